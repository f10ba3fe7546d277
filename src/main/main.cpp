// Mirelo's entry point: resolve the configuration folder, load the settings, build the state,
// wire the window layer to the dispatcher and run the event loop.
#include <cstdio>
#include <thread>

#include "fileio/text_codec.h"
#include "main/app_state.h"
#include "main/commands_net.h"
#include "main/commands_shell.h"
#include "main/config_paths.h"
#include "main/dispatcher.h"
#include "main/document_answers.h"
#include "net/http_client.h"
#include "platform/webapp.h"
#include "settings/settings_store.h"
#include "util/file_helpers.h"
#include "util/paths.h"

namespace mirelo {

static int run_app(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Answered before the display, the settings or a running window are touched.
  if (auto text = info_option_text(args, settings::app_version())) {
    std::fputs(text->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Before the settings thread: the environment is not changed while another thread reads it.
  platform::WebApp::prepare_process();

  ConfigEnv env = config_env_from_process();
  std::string cfg_dir = config_dir(env);
  auto base = config_base(env);

  AppState st;
  st.command_line = args;
  st.config_dir = cfg_dir;
  st.history_dir = cfg_dir + "/history";
  st.drafts_dir = cfg_dir + "/drafts";
  // The secret store answers over the session bus: its round trips overlap the display's and
  // the web view's start rather than preceding them. Nothing reads the settings before setup.
  std::thread settings_loader([&st, cfg_dir] {
    // What earlier runs left readable by others (versions, drafts, settings) is tightened first.
    make_private_tree(cfg_dir);
    st.settings_store.unsafe_ref() = settings::SettingsStore::load(cfg_dir + "/settings.json", settings::SecretStore::system());
  });
  auto settings_loaded = [&settings_loader] {
    if (settings_loader.joinable()) settings_loader.join();
  };

  platform::AppConfig cfg;
  cfg.app_id = "com.norva.mirelo";
  cfg.title = "Mirelo";
  cfg.version = settings::app_version();
  cfg.max_asset_bytes = fileio::kMaxOpenBytes;
  if (base) cfg.state_file = *base + "/com.norva.mirelo/.window-state.json";
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") cfg.automation = true;

  if (!platform::WebApp::init_display(argc, argv, cfg.app_id, cfg.title)) {
    settings_loaded();
    std::fprintf(stderr, "Mirelo 启动失败: cannot open display\n");
    return 1;
  }

  platform::WebApp app(cfg);
  Dispatcher dispatcher(st, app, build_command_table());
  app.on_command([&dispatcher](platform::Call&& call, platform::Responder respond) {
    return dispatcher.dispatch(std::move(call), std::move(respond));
  });
  app.on_setup([&app, &st, &settings_loaded] {
    settings_loaded();
    app.restore_window_state();
    // A page that never reports ready must not leave the window hidden.
    app.run_after(3, [&app] { app.show_main(); });
    bool check_update =
        st.settings_store.with([](settings::SettingsStore& s) { return settings::setting<bool>(s, "checkUpdate"); });
    if (check_update) start_update_check(st, app, std::chrono::seconds(8));
  });
  app.on_close_request([&app] { app.emit("request-close", "[]"); });
  app.on_page_load([&st] { st.page_booting = true; });
  app.on_second_instance([&app, &st, &dispatcher](const std::vector<std::string>& fwd, const std::string& cwd) {
    app.unminimize_main();
    app.show_main();
    // Read among the page's own opens and saves, off the window's thread.
    dispatcher.post_ordered([&app, &st, paths = collect_doc_args(fwd, cwd)] {
      for (const auto& path : paths) {
        auto doc = st.documents.open(path);
        if (!doc) {
          app.emit("open-refused", dump_compact(json::array({doc.error()})));
          continue;
        }
        app.emit("open-file", dump_compact(json::array({doc_record(*doc)})));
      }
    });
  });
  int rc = app.run(args);
  settings_loaded();
  // Requests still running would hold up the worker threads' end.
  net::abort_all();
  return rc;
}

}  // namespace mirelo

int main(int argc, char** argv) { return mirelo::run_app(argc, argv); }
