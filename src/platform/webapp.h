#pragma once
// Our web-view layer: one frameless window holding the page, the page and asset schemes, the
// command channel, events to the page, window operations, dialogs, clipboard, file drops, window
// state and single instance. It knows nothing of documents or settings.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_handle.h"
#include "platform/op_args.h"

namespace mirelo::platform {

struct AppConfig {
  std::string app_id;
  std::string title;
  std::string version;  // "major.minor.patch"
  std::string window_label = "main";
  int width = 1200, height = 800, min_width = 640, min_height = 420;
  std::string start_path = "/renderer/index.html";
  std::string state_file;   // the window-state file; empty keeps no state
  bool automation = false;  // let WebKitWebDriver drive the window (tests only)
  // Local files above this are not served to the page: reading them would swamp the web process.
  unsigned long long max_asset_bytes = 0;  // 0: no limit
};

class WebApp final : public AppHandle {
 public:
  // Returns false when the name is not a command (the layer then rejects the call).
  using CommandHandler = std::function<bool(Call&&, Responder)>;
  using LaunchHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  explicit WebApp(AppConfig cfg);
  ~WebApp() override;

  // Sets what the web view reads from the process environment; call first, before any thread starts.
  static void prepare_process();
  // Opens the display, the program named `app_id` (the X11 window class and Wayland app id a
  // desktop entry is matched by) and called `title` for people; false when there is no display.
  static bool init_display(int& argc, char**& argv, const std::string& app_id, const std::string& title);

  void on_command(CommandHandler h);
  void on_setup(std::function<void()> h);
  void on_second_instance(LaunchHandler h);
  void on_close_request(std::function<void()> h);
  // Each time our page starts loading, on the main thread, before any of its scripts runs.
  void on_page_load(std::function<void()> h);

  // Runs the event loop; a second launch hands its arguments to the running instance and returns 0.
  int run(const std::vector<std::string>& args);

  void restore_window_state();
  // Runs `fn` on the main loop once, `seconds` from now; never once the loop has ended.
  void run_after(unsigned seconds, std::function<void()> fn);

  void show_main() override;
  void unminimize_main() override;
  void emit(const std::string& event, std::string json_payload) override;
  void save_window_state() override;
  void exit(int code) override;
  void run_on_main(std::function<void()> fn) override;
  void print_pdf(PdfJob job, std::function<void(std::string error)> done) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
};

// The names of the layer's own operations the page may call, in table order.
std::vector<std::string> platform_op_names();

// Each operation's name with the arguments its reader takes, in table order.
std::vector<std::pair<std::string, std::vector<OpArgKind>>> platform_op_kinds();

}  // namespace mirelo::platform
