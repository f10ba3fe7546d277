#include "main/commands_shell.h"

#include <sys/stat.h>

#include "main/command_table.h"
#include "util/text_util.h"
#include "util/paths.h"
#include "workspace/opener.h"

namespace mirelo {

std::vector<std::string> collect_doc_args(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> out;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] == '-') continue;
    if (!is_markdown_name(a)) continue;
    std::string abs = normal_path(absolute_path_string(a, cwd));
    // A pipe, device or socket named as a document stays in, so its open is refused with a word.
    struct stat sb{};
    bool special = abs.find('\0') == std::string::npos && ::stat(abs.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode) &&
                   !S_ISDIR(sb.st_mode);
    if (!is_regular_file(abs) && !special) continue;
    out.push_back(abs);
  }
  return out;
}

std::optional<std::string> info_option_text(const std::vector<std::string>& args, const std::string& version) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--version") return "Mirelo " + version + "\n";
    if (a == "--help" || a == "-h")
      return "Usage: mirelo [FILE...]\n"
             "Mirelo, a what-you-see-is-what-you-get Markdown editor.\n"
             "Opens each Markdown or text FILE in a tab; with a window already open, hands them to it.\n"
             "\n"
             "  -h, --help     print this help and exit\n"
             "      --version  print the version and exit\n";
  }
  return std::nullopt;
}

void register_shell_commands(CommandTable& t) {
  t.add("platform_info", ThreadKind::Main, {}, [](Ctx&) {
    json info = json::object();
    info["platform"] = "linux";
    info["titlebarHeight"] = 36;
    // Fixed member order: platform, then titlebarHeight (also the sorted order).
    return ok_json(info);
  });
  t.add("app_ready", ThreadKind::Main, {}, [](Ctx& c) {
    c.st.page_booting = false;
    c.app.show_main();
    return ok_null();
  });
  // Only web and mail addresses reach the desktop; anything else is ignored without an error.
  // The launch runs from the main loop, after the answer, and its outcome is dropped.
  t.add("open_external", ThreadKind::Main, {arg::text("url")}, [](Ctx& c) {
    std::string url = c.args.text("url");
    if (workspace::is_external_address(url)) c.app.run_on_main([url] { workspace::open_address_async(url); });
    return ok_null();
  });
  // The end waits for the file work the page asked for before it (a save, drafts, the session).
  t.add("exit_app", ThreadKind::MainThenOrdered, {}, [](Ctx& c) {
    c.app.save_window_state();
    platform::AppHandle& app = c.app;
    return c.then_ordered([&app] {
      app.run_on_main([&app] { app.exit(0); });
      return ok_null();
    });
  });
}

}  // namespace mirelo
