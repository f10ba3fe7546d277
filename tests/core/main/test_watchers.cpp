/*
 * Runs document and folder watching against real files in a scratch folder and checks which events
 * come out of the loop, how many, and how long after the change. Each test starts a watch, changes
 * the disk, then pumps the loop until an event arrives or until a quiet time has passed. The text
 * recorded in known_contents decides whether a write counts as news, so tests record it before
 * they write. Silence is only proved by pumping for longer than the delay that precedes an event.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "loop_app.h"
#include "main/watchers.h"
#include "../workspace/support.h"
#include "util/file_helpers.h"
#include "util/json_util.h"

using namespace mirelo;
using ws_test::Clock;
using ws_test::LoopApp;
using ws_test::put;
using ws_test::Scratch;
namespace fs = std::filesystem;

namespace {

// Each thread of the process has one entry under /proc/self/task. The dot check leaves out "." and
// "..", and a folder that cannot be opened counts as 0.
int thread_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (struct dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

long ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

class Watching : public ::testing::Test {
 protected:
  // The body runs before any member is destroyed, so both watchers go while the app, the state and
  // the scratch folder still exist.
  ~Watching() override {
    st.file_watcher.with([](auto& w) { w.reset(); });
    st.folder_watcher.with([](auto& w) { w.reset(); });
  }
  void opened(const std::string& path, const std::string& text) {
    st.documents.known_contents.with([&](auto& m) { m[path_key(path)] = text; });
  }
  // Indexing the map adds an empty entry for a path that was never recorded, so "" can also mean
  // unknown.
  std::string known(const std::string& path) {
    return st.documents.known_contents.with([&](auto& m) { return m[path_key(path)]; });
  }
  // Another program's write: a new file written in place.
  static void write_in_place(const std::string& path, const std::string& text) {
    // Truncating keeps the same inode under the name, which is the opposite case to
    // replace_by_rename.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // An editor's save: a new file renamed over the old one.
  static void replace_by_rename(const std::string& path, const std::string& text) {
    put(path + ".tmp~", text);
    fs::rename(path + ".tmp~", path);
  }

  LoopApp app;  // first: its main context outlives the watchers
  AppState st;
  Scratch dir;
};

}  // namespace

TEST_F(Watching, DocumentWrittenByAnotherProgram) {
  std::string f = dir / "a.md";
  put(f, "one\n");
  // Recorded and stored text are equal at the start, so only the write below can differ from what
  // is known.
  opened(f, "one\n");
  watch_files(st, app, {f});
  write_in_place(f, "two\n");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("file-changed").empty(); }));
  auto ev = json::parse(app.events("file-changed")[0].payload);
  EXPECT_EQ(ev[0]["path"], f);
  EXPECT_EQ(ev[0]["content"], "two\n");
  EXPECT_EQ(ev[0]["encoding"], "utf8");
  EXPECT_EQ(ev[0]["eol"], "lf");
  EXPECT_EQ(ev[0]["bom"], false);
  EXPECT_EQ(known(f), "two\n");

  // Our own save (its text recorded first) and a change of line ends only stay silent.
  app.clear();
  opened(f, "three\nlines\n");
  write_in_place(f, "three\nlines\n");
  write_in_place(f, "three\r\nlines\r\n");
  // Longer than the delay before an event, so a wrongly queued one would have come out by now.
  app.pump(1200);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Watching, ABurstOfWritesGivesOneEventAfterTheLast) {
  std::string f = dir / "a.md";
  put(f, "0");
  opened(f, "0");
  watch_files(st, app, {f});
  Clock::time_point last;
  // The writes come about 30 ms apart, well inside the delay, so each one has to push the event
  // back. Only "v3" may be reported.
  for (int i = 1; i <= 3; ++i) {
    write_in_place(f, "v" + std::to_string(i));
    last = Clock::now();
    app.pump(30);
  }
  app.pump(1500);
  auto evs = app.events("file-changed");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(json::parse(evs[0].payload)[0]["content"], "v3");
  // `last` is taken after the write has returned, so the measured gap can only be shorter than the
  // real wait, not longer.
  EXPECT_GE(ms_between(last, evs[0].at), 340);
}

TEST_F(Watching, ReplacedDeletedAndMadeAgain) {
  std::string f = dir / "a.md";
  put(f, "start");
  opened(f, "start");
  watch_files(st, app, {f});
  // Twice on purpose: after the first rename the name points to a new inode, and a watch tied to
  // the old one would miss the second.
  for (std::string text : {"first replace", "second replace"}) {
    app.clear();
    replace_by_rename(f, text);
    ASSERT_TRUE(app.pump_until([&] { return !app.events("file-changed").empty(); })) << text;
    EXPECT_EQ(json::parse(app.events("file-changed")[0].payload)[0]["content"], text);
  }
  app.clear();
  fs::remove(f);
  ASSERT_TRUE(app.pump_until([&] { return !app.events("file-deleted").empty(); }));
  // A deletion carries an array of bare paths, while file-changed carries an array of objects.
  EXPECT_EQ(app.events("file-deleted")[0].payload, json::array({f}).dump());
  // The watch is on the name, so a file made again under it is seen.
  app.clear();
  put(f, "back again");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("file-changed").empty(); }));
  EXPECT_EQ(json::parse(app.events("file-changed")[0].payload)[0]["content"], "back again");
  EXPECT_TRUE(app.events("file-deleted").empty());
  // Renamed away: deleted.
  app.clear();
  fs::rename(f, dir / "elsewhere.md");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("file-deleted").empty(); }));
}

TEST_F(Watching, WatchedSetFollowsTheTabs) {
  std::string a = dir / "a.md", b = dir / "b.md";
  put(a, "a");
  put(b, "b");
  fs::create_directories(dir / "folder.md");
  // Only two of the five paths are existing regular files. The explicit length 3 keeps the NUL
  // inside the last one; without it the string would end at "a".
  watch_files(st, app, {a, b, dir / "missing.md", dir / "folder.md", std::string("a\0b", 3)});
  EXPECT_EQ(st.watched_files.with([](auto& w) { return w; }), (std::set<std::string>{a, b}));
  EXPECT_EQ(st.file_watcher.with([](auto& w) { return w->size(); }), 2u);
  // An empty list leaves the watcher object in place with nothing in it, which is why it can still
  // be asked for its size.
  watch_files(st, app, {});
  EXPECT_EQ(st.file_watcher.with([](auto& w) { return w->size(); }), 0u);
  write_in_place(a, "changed");
  app.pump(800);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(Watching, FolderUnderADotFolderSkipsToolFoldersAndFollowsNewOnes) {
  // The root itself lies below a dot folder, so the rule that skips dot names may only look at
  // names under the root.
  std::string root = dir / ".config/notes";
  for (auto sub : {"sub", "node_modules/pkg", ".git/objects", "assets", "sub/a.assets"}) fs::create_directories(root + "/" + sub);
  put(root + "/sub/read-me.md", "x");
  watch_folder(st, app, root);
  auto watched = [&] {
    auto w = st.folder_watcher.with([](auto& fw) { return fw->watched(); });
    std::sort(w.begin(), w.end());
    return w;
  };
  // The folders are waited for, not expected at once. Of all those made above only the root and
  // "sub" count; both kinds of assets folder are left out as well.
  ASSERT_TRUE(app.pump_until([&] { return watched().size() == 2; }));
  EXPECT_EQ(watched(), (std::vector<std::string>{root, root + "/sub"}));

  // Tool folders and reads make no refresh.
  put(root + "/.git/objects/x", "x");
  put(root + "/node_modules/pkg/index.md", "x");
  put(root + "/.hidden.md", "x");
  { std::ifstream in(root + "/sub/read-me.md"); std::string s; in >> s; }
  app.pump(1000);
  EXPECT_TRUE(app.events().empty());

  auto before = Clock::now();
  put(root + "/sub/new.md", "new");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("menu").empty(); }));
  // Creating and writing one file raises several notifications. The extra time would let a second
  // refresh show itself.
  app.pump(800);
  auto menus = app.events("menu");
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].payload, "[\"refresh-folder\"]");
  EXPECT_GE(ms_between(before, menus[0].at), 590);

  // A new folder is watched from then on, also after a quiet spell.
  app.clear();
  // Two levels are made at once, so "deeper" may exist before "fresh" has a watch. It must then be
  // found by looking into the new folder.
  fs::create_directories(root + "/sub/fresh/deeper");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("menu").empty(); }));
  app.pump(300);
  app.clear();
  put(root + "/sub/fresh/deeper/late.md", "late");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("menu").empty(); }));

  // A folder moved away is no longer watched.
  app.clear();
  fs::rename(root + "/sub/fresh", dir / "moved-out");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("menu").empty(); }));
  EXPECT_EQ(watched(), (std::vector<std::string>{root, root + "/sub"}));
}

TEST_F(Watching, TenThousandFilesMakeOneRefreshAndNoThreadStorm) {
  std::string root = dir / "ws";
  fs::create_directories(root + "/old");
  watch_folder(st, app, root);
  app.pump(200);
  // Taken with the watch running but before the two helper threads start. They use up the
  // allowance of 2 checked below, so watching may add no thread of its own while both are alive.
  int baseline = thread_count();
  std::atomic<bool> writing{true};
  std::atomic<int> most{0};
  // Only this thread writes `most`, so the separate load and store lose nothing. No assertion that
  // returns early may stand before the joins, as destroying a joinable thread ends the process.
  std::thread sampler([&] {
    while (writing) {
      most = std::max(most.load(), thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::atomic<bool> wrote{false};
  Clock::time_point last;
  std::thread writer([&] {
    for (int i = 0; i < 10000; ++i) {
      // Files 0 to 999 go to burst0 and 9000 to 9999 to burst9; the folder is made at the first
      // file of each thousand.
      std::string sub = root + "/burst" + std::to_string(i / 1000);
      if (i % 1000 == 0) fs::create_directories(sub);
      put(sub + "/n" + std::to_string(i) + ".md", "x");
    }
    last = Clock::now();
    wrote = true;
  });
  // The loop keeps running while the files are written, as the program's would.
  app.pump_until([&] { return wrote.load(); }, 60000);
  // `last` is a plain variable, and the join is what makes it readable here.
  writer.join();
  app.pump(1500);
  writing = false;
  sampler.join();
  auto menus = app.events("menu");
  ASSERT_GE(menus.size(), 1u);
  EXPECT_LE(menus.size(), 3u);
  EXPECT_GE(ms_between(last, menus.back().at), 590);  // the last refresh follows the last write
  EXPECT_LE(most.load(), baseline + 2);  // the sampler itself, at most one more

  // Whatever was lost to a full queue, every new folder is watched afterwards.
  app.clear();
  // burst9 is the last folder made, so its creation is the most likely to have been lost.
  put(root + "/burst9/after.md", "x");
  ASSERT_TRUE(app.pump_until([&] { return !app.events("menu").empty(); }));
}
