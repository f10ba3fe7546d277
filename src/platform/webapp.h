#pragma once
// Our web-view layer: one frameless window holding the page, the page and asset schemes, the
// command channel, events to the page, window operations, dialogs, clipboard, file drops, window
// state and single instance. It knows nothing of documents or settings.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::platform {

// One call from the page.
struct Call {
  std::string name;
  bool raw = false;                            // body is raw bytes rather than JSON text
  std::string body;                            // JSON text, or the raw bytes
  std::map<std::string, std::string> headers;  // names in lower case
  const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string data;  // JSON text, bytes, or the error text
  static Reply json_text(std::string t) { return {Kind::Json, std::move(t)}; }
  static Reply bytes(std::string b) { return {Kind::Bytes, std::move(b)}; }
  static Reply error(std::string t) { return {Kind::Error, std::move(t)}; }
};

// Answers a call once; callable from any thread. A call whose responder is dropped unanswered is
// rejected, so the page never waits forever.
using Responder = std::function<void(Reply)>;

// What the core's commands may ask of the window layer.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void show_main() = 0;  // show, then focus
  virtual void unminimize_main() = 0;
  // Sends an event to the page; payload is JSON text (an array of handler arguments). Any thread.
  virtual void emit(const std::string& event, std::string json_payload) = 0;
  virtual void save_window_state() = 0;
  virtual void exit(int code) = 0;
  virtual void run_on_main(std::function<void()> fn) = 0;
};

struct AppConfig {
  std::string app_id;
  std::string title;
  std::string window_label = "main";
  int width = 1200, height = 800, min_width = 640, min_height = 420;
  std::string start_path = "/renderer/index.html";
  std::string state_file;   // the window-state file; empty keeps no state
  bool automation = false;  // let WebKitWebDriver drive the window (tests only)
};

class WebApp final : public AppHandle {
 public:
  // Returns false when the name is not a command (the layer then rejects the call).
  using CommandHandler = std::function<bool(Call&&, Responder)>;
  using LaunchHandler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  explicit WebApp(AppConfig cfg);
  ~WebApp() override;

  void on_command(CommandHandler h);
  void on_setup(std::function<void()> h);
  void on_second_instance(LaunchHandler h);
  void on_close_request(std::function<void()> h);

  // Runs the event loop; a second launch hands its arguments to the running instance and returns 0.
  int run(const std::vector<std::string>& args);

  void restore_window_state();

  void show_main() override;
  void unminimize_main() override;
  void emit(const std::string& event, std::string json_payload) override;
  void save_window_state() override;
  void exit(int code) override;
  void run_on_main(std::function<void()> fn) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
};

// Content type for a file name, by extension.
std::string content_type_for(std::string_view path);

}  // namespace mirelo::platform
