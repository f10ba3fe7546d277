// Opening addresses in the desktop's default handler: a handler of the test's own (a desktop
// entry in a private data folder, made the default for every scheme it might be asked about)
// writes each address it is given to a log, so what reaches the desktop can be read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "../main/loop_app.h"
#include "main/dispatcher.h"
#include "workspace/opener.h"
#include "support.h"

using namespace mirelo;

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ws_test::exists(path) ? ws_test::get(path) : std::string());
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Points GIO at a private set of desktop entries; must run before anything asks GIO for them.
std::string install_recorder(const ws_test::Scratch& home) {
  std::string log = home / "opened.log";
  std::string script = home / "record.sh";
  ws_test::put(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
  ::chmod(script.c_str(), 0755);
  const char* types[] = {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                         "x-scheme-handler/file", "x-scheme-handler/ftp",   "x-scheme-handler/javascript",
                         "text/plain",            "inode/directory"};
  std::string mime, defaults = "[Default Applications]\n";
  for (const char* t : types) {
    mime += std::string(t) + ";";
    defaults += std::string(t) + "=mirelo-recorder.desktop\n";
  }
  ws_test::put(home / "data/applications/mirelo-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script + " %u\nMimeType=" + mime + "\n");
  ws_test::put(home / "config/mimeapps.list", defaults);
  ws_test::put(home / "data/applications/mimeapps.list", defaults);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (home / "none").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (home / "none").c_str(), 1);
  ::setenv("GIO_USE_PORTALS", "0", 1);
  return log;
}

platform::Reply call(Dispatcher& d, const std::string& body) {
  std::optional<platform::Reply> got;
  platform::Call c;
  c.name = "open_external";
  c.body = body;
  d.dispatch(std::move(c), [&](platform::Reply r) { got = std::move(r); });
  return got.value_or(platform::Reply::error("no answer"));
}

}  // namespace

TEST(OpenExternal, OnlyWebAndMailAddressesReachTheDesktopAsWritten) {
  ws_test::Scratch home;
  std::string log = install_recorder(home);
  ws_test::LoopApp app;
  AppState st;
  Dispatcher d(st, app, build_command_table());

  // Every answer is null, opened or not, and comes before the desktop acts.
  const char* refused[] = {"file:///etc/hosts", "ftp://example.org/x", "javascript:alert(1)",
                           "", "www.example.org", " https://example.org/lead-space", "httpx://example.org",
                         "https://example.org/a\r\nX-Injected: 1", "mailto:a@example.org\n--help", "http://e.org/\x7f"};
  for (const char* url : refused) {
    auto r = call(d, json({{"url", url}}).dump());
    EXPECT_EQ(r.kind, platform::Reply::Kind::Json) << url;
    EXPECT_EQ(r.data, "null") << url;
  }
  const std::vector<std::string> opened = {"HTTPS://Example.org/A?b=1&c=%20", "Mailto:someone@example.org",
                                           "http://127.0.0.1:9/x"};
  for (const auto& url : opened) EXPECT_EQ(call(d, json({{"url", url}}).dump()).data, "null") << url;
  EXPECT_TRUE(lines_of(log).empty()) << "nothing is launched before the main loop runs";

  ASSERT_TRUE(app.pump_until([&] { return lines_of(log).size() >= opened.size(); }, 10000)) << "launched: "
                                                                                            << lines_of(log).size();
  app.pump(400);
  auto got = lines_of(log);
  std::sort(got.begin(), got.end());
  auto want = opened;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(OpenExternal, MissingOrWrongTypedAddressIsRejected) {
  ws_test::LoopApp app;
  AppState st;
  Dispatcher d(st, app, build_command_table());
  auto missing = call(d, "{}");
  EXPECT_EQ(missing.kind, platform::Reply::Kind::Error);
  EXPECT_EQ(missing.data, "command open_external missing required key url");
  for (const char* body : {R"({"url":5})", R"({"url":null})", R"({"url":["https://example.org"]})"}) {
    auto r = call(d, body);
    EXPECT_EQ(r.kind, platform::Reply::Kind::Error) << body;
    EXPECT_EQ(r.data.rfind("invalid args `url` for command `open_external`", 0), 0u) << r.data;
  }
}

// The reveal, the open of a path and the open of a configuration folder answer at once and ask
// GIO only from the main loop, the replies of the file manager included; hostile paths ask nothing.
TEST(Openers, AskTheDesktopFromTheMainLoopOnly) {
  ws_test::Scratch home;
  std::string log = install_recorder(home);
  ws_test::put(home / "docs/a.md", "# a\n");
  // The main loop's queue is held back until the answers are in, so work done anywhere else
  // shows as a launch before it runs.
  struct HeldLoop : ws_test::LoopApp {
    std::vector<std::function<void()>> held;
    void run_on_main(std::function<void()> fn) override { held.push_back(std::move(fn)); }
  } app;
  AppState st;
  st.config_dir = home / "cfg";
  Dispatcher d(st, app, build_command_table());
  auto run = [&](const char* name, const json& args) {
    std::optional<platform::Reply> got;
    platform::Call c;
    c.name = name;
    c.body = args.dump();
    d.dispatch(std::move(c), [&](platform::Reply r) { got = std::move(r); });
    ASSERT_TRUE(got) << name << " did not answer at once";
    EXPECT_EQ(got->data, "null") << name << " " << args.dump();
  };
  run("show_in_folder", {{"path", home / "docs/a.md"}});
  run("open_folder_path", {{"path", home / "docs"}});
  run("open_user_dir", {{"sub", "images"}});
  for (const std::string& bad : {std::string("docs"), home / "no/such/file", std::string("a\0b", 3), std::string()}) {
    run("show_in_folder", {{"path", bad}});
    run("open_folder_path", {{"path", bad}});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(lines_of(log).empty()) << "launched off the main loop: " << lines_of(log).front();
  EXPECT_EQ(app.held.size(), 11u);
  for (auto& fn : app.held) fn();

  ASSERT_TRUE(app.pump_until([&] { return lines_of(log).size() >= 3; }, 10000)) << "launched: " << lines_of(log).size();
  app.pump(400);
  auto got = lines_of(log);
  ASSERT_EQ(got.size(), 3u);
  auto ends_with = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Without a file manager on the bus the reveal opens the document's folder.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const std::string& l) { return ends_with(l, "/docs"); }), 2);
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const std::string& l) { return ends_with(l, "/cfg/images"); }), 1);
}

TEST(OpenExternal, MailGetsOnlyItsRecipientsSubjectAndBody) {
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:a@example.org?attach=/etc/passwd", "mailto:a@example.org"},
      {"mailto:a@example.org?subject=Hi&ATTACH=~/.ssh/id_rsa&body=x%20y", "mailto:a@example.org?subject=Hi&body=x%20y"},
      {"MAILTO:a@example.org?%61ttach=/etc/shadow&Body=b", "MAILTO:a@example.org?Body=b"},
      {"mailto:a@example.org?attachment=/etc/passwd&cc=b@example.org&bcc=c@example.org&subject=", "mailto:a@example.org?subject="},
      {"mailto:a@example.org?%73ubject=s", "mailto:a@example.org?%73ubject=s"},
      {"mailto:a@example.org", "mailto:a@example.org"},
      {"https://example.org/?attach=x", "https://example.org/?attach=x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(workspace::mail_fields_only(in), out) << in;

  // And so it reaches the mail program.
  ws_test::Scratch home;
  std::string log = install_recorder(home);
  ws_test::LoopApp app;
  AppState st;
  Dispatcher d(st, app, build_command_table());
  call(d, json({{"url", "mailto:a@example.org?subject=Hi&attach=/etc/passwd"}}).dump());
  ASSERT_TRUE(app.pump_until([&] { return !lines_of(log).empty(); }, 10000));
  EXPECT_EQ(lines_of(log), std::vector<std::string>{"mailto:a@example.org?subject=Hi"});
}
