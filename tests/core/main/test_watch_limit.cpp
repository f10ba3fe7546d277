// Run inside a user namespace of its own (see CMakeLists.txt), where the number of inotify
// watches can be lowered for this process alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "loop_app.h"
#include "main/watchers.h"
#include "../workspace/support.h"
#include "util/file_helpers.h"
#include "util/json_util.h"

using namespace mirelo;
using ws_test::LoopApp;
using ws_test::put;
using ws_test::Scratch;
namespace fs = std::filesystem;

namespace {

constexpr int kLimit = 200;

bool lower_watch_limit() {
  std::ofstream out("/proc/sys/user/max_inotify_watches");
  out << kLimit << "\n";
  out.close();
  return out.good();
}

}  // namespace

TEST(WatchLimit, DocumentsStayWatchedAndTheShortageIsSaidOnce) {
  if (!lower_watch_limit()) GTEST_SKIP() << "the watch limit cannot be lowered here";
  LoopApp app;
  AppState st;
  Scratch dir;
  std::string root = dir / "big";
  for (int i = 0; i < 3 * kLimit; ++i) fs::create_directories(root + "/d" + std::to_string(i));
  std::string doc = root + "/a.md";
  put(doc, "one\n");

  watch_folder(st, app, root);
  ASSERT_TRUE(app.pump_until([&] { return !app.events("watch-limit").empty(); }, 20000));
  size_t folders = st.folder_watcher.with([](auto& w) { return w->watched().size(); });
  EXPECT_LE(folders, static_cast<size_t>(kLimit) - kDocumentWatchReserve);
  EXPECT_GT(folders, 1u);

  // The document opened after the folder is still told of, at once.
  st.documents.known_contents.with([&](auto& m) { m[path_key(doc)] = "one\n"; });
  watch_files(st, app, {doc});
  { std::ofstream(doc, std::ios::trunc) << "two\n"; }
  ASSERT_TRUE(app.pump_until([&] { return !app.events("file-changed").empty(); }, 10000));
  EXPECT_EQ(json::parse(app.events("file-changed")[0].payload)[0]["content"], "two\n");

  // The check the page makes before a save sees a change the moment it is made, and only once.
  { std::ofstream(doc, std::ios::trunc) << "three\n"; }
  json seen = outside_change(st, doc);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["content"], "three\n");
  EXPECT_TRUE(outside_change(st, doc).is_null());
  fs::remove(doc);
  EXPECT_EQ(outside_change(st, doc)["deleted"], true);

  // Said once, however often watches are refused.
  watch_folder(st, app, root);
  app.pump(1500);
  EXPECT_EQ(app.events("watch-limit").size(), 1u);
  st.file_watcher.with([](auto& w) { w.reset(); });
  st.folder_watcher.with([](auto& w) { w.reset(); });
}
