// The folder listing of the sync engine and the guarded write it downloads through, via the
// real command table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../dispatch_call.h"
#include "../fake_app.h"
#include "../temp_dir.h"
#include "main/dispatcher.h"
#include "workspace/sync_files.h"
#include "util/file_helpers.h"
#include "util/text_util.h"

using namespace mirelo;
using mirelo_test::TempDir;
using mirelo_test::write_bytes;

namespace {

using mirelo_test::Answer;

// Each test gets a fresh configuration folder and a separate work folder. The configuration folder
// doubles as a place outside the listed root that links can point to. Calls go through send, which
// waits for the answer, so a test can look at the disk right after.
class SyncFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    st.config_dir = cfg.path();
    dispatcher = std::make_unique<Dispatcher>(st, app, build_command_table());
  }
  Answer send(const std::string& name, const std::string& body, bool raw, std::map<std::string, std::string> headers = {}) {
    return mirelo_test::dispatch_and_wait(*dispatcher, name, body, raw, std::move(headers));
  }
  Answer list(const std::string& root, bool full) {
    json args{{"root", root}};
    if (full) args["full"] = true;
    return send("list_files", dump_compact(args), false);
  }
  Answer write(const std::string& path, const std::string& bytes, const std::string& root) {
    // Both paths travel percent-encoded in headers because the body holds the raw bytes. An empty
    // root sends no x-root header at all, which is a different request from one whose x-root is
    // empty.
    std::map<std::string, std::string> h{{"x-path", percent_encode(path, kKeepUriComponent)}};
    if (!root.empty()) h["x-root"] = percent_encode(root, kKeepUriComponent);
    return send("write_binary", bytes, true, h);
  }

  TempDir cfg, work;
  AppState st;
  test::FakeApp app;
  std::unique_ptr<Dispatcher> dispatcher;
};

std::set<std::string> paths_of(const json& files) {
  std::set<std::string> out;
  for (const auto& f : files) out.insert(f.at("path").get<std::string>());
  return out;
}

}  // namespace

TEST_F(SyncFiles, ListsRegularFilesWithRelativePathsAndLeavesTheRestOut) {
  write_bytes(work / "a.md", "abc");
  write_bytes(work / "docs/b.md", "x");
  write_bytes(work / ".git/config", "x");
  write_bytes(work / "docs/.hidden.md", "x");
  write_bytes(work / "node_modules/p/i.js", "x");
  write_bytes(work / "docs/__pycache__/c.pyc", "x");
  std::filesystem::create_directories(work / "empty");
  write_bytes(cfg / "outside.md", "secret");
  // Both links lead out of the work folder, one to a file and one to a folder, so following either
  // would bring foreign names into the listing.
  ASSERT_EQ(::symlink((cfg / "outside.md").c_str(), (work / "link.md").c_str()), 0);
  ASSERT_EQ(::symlink(cfg.path().c_str(), (work / "docs/linkdir").c_str()), 0);

  auto plain = list(work.path(), false);
  ASSERT_TRUE(plain.ok) << plain.text;
  ASSERT_TRUE(plain.value.is_array());
  EXPECT_EQ(paths_of(plain.value), (std::set<std::string>{"a.md", "docs/b.md"}));
  for (const auto& f : plain.value) {
    if (f["path"] == "a.md") {
      EXPECT_EQ(f["size"], 3);
      EXPECT_EQ(f["mtime"], file_mtime_ms(work / "a.md"));
      // Comparing the whole dump pins the entry to these three members; one more would fail here.
      // The time is taken from the entry itself, as its value is checked just above.
      EXPECT_EQ(f.dump(), json({{"mtime", f["mtime"]}, {"path", "a.md"}, {"size", 3}}).dump());
    }
  }

  // The full form names the links, so the engine never writes a remote file over one.
  auto full = list(work.path(), true);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(paths_of(full.value["files"]), (std::set<std::string>{"a.md", "docs/b.md"}));
  auto blocked = full.value["blocked"].get<std::set<std::string>>();
  EXPECT_EQ(blocked, (std::set<std::string>{"link.md", "docs/linkdir"}));
  EXPECT_TRUE(full.value["unlisted"].empty());
  EXPECT_FALSE(full.value["truncated"].get<bool>());

  // A missing folder, a plain file and an empty root each give an empty listing in both forms.
  for (const std::string& root : {work / "missing", work / "a.md", std::string()}) {
    auto none = list(root, true);
    EXPECT_TRUE(none.value["files"].empty()) << root;
    EXPECT_TRUE(list(root, false).value.empty()) << root;
  }
}

TEST_F(SyncFiles, DepthLimitAndUnreadableFoldersAreReported) {
  std::string deep = work.path(), rel;
  // Puts one file at each of 21 nested levels. The file in d20 must be listed and the one in d21
  // must not; d21 itself is then named as unlisted.
  for (int i = 1; i <= 21; ++i) {
    deep += "/d" + std::to_string(i);
    rel += (rel.empty() ? "" : "/") + std::string("d") + std::to_string(i);
    write_bytes(deep + "/f.md", "x");
  }
  write_bytes(work / "locked/inside.md", "x");
  ::chmod((work / "locked").c_str(), 0);
  bool can_lock = ::access((work / "locked").c_str(), R_OK) != 0;  // root reads everything

  auto full = list(work.path(), true);
  auto files = paths_of(full.value["files"]);
  std::string at20 = rel.substr(0, rel.rfind('/'));
  EXPECT_TRUE(files.count(at20 + "/f.md"));
  EXPECT_FALSE(files.count(rel + "/f.md"));
  EXPECT_TRUE(full.value["truncated"].get<bool>());
  auto unlisted = full.value["unlisted"].get<std::set<std::string>>();
  EXPECT_TRUE(unlisted.count(rel));
  if (can_lock) {
    EXPECT_TRUE(unlisted.count("locked"));
  }
  ::chmod((work / "locked").c_str(), 0700);
}

TEST_F(SyncFiles, EntryCapStopsEnteringFoldersAndSaysSo) {
  SyncListing l;
  // Fills the listing to one entry past the cap before the walk starts, so no large tree is needed
  // on disk. The unchanged count below shows that sub/a.md was not added.
  for (size_t i = 0; i <= kSyncMaxEntries; ++i) l.files.push_back(json{{"path", "x"}});
  write_bytes(work / "sub/a.md", "x");
  list_files_walk(work / "sub", "sub", 1, l);
  EXPECT_EQ(l.files.size(), kSyncMaxEntries + 1);
  EXPECT_TRUE(l.truncated);
  EXPECT_EQ(l.unlisted, std::vector<std::string>{"sub"});
}

TEST_F(SyncFiles, SyncWritesNeverGoThroughLinks) {
  write_bytes(cfg / "target.txt", "keep");
  std::filesystem::create_directories(work / "real");
  ASSERT_EQ(::symlink(cfg.path().c_str(), (work / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((cfg / "target.txt").c_str(), (work / "filelink.md").c_str()), 0);
  write_bytes(work / "plain", "x");

  // The rows run in order and share the folder. The first must create real/new on its way, and the
  // second creates a.md, so real/../a.md is refused although it names an existing file inside the
  // root. The others go through a link, below a plain file, onto a folder or outside the root.
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {work / "real/new/a.md", true},
      {work / "a.md", true},
      {work / "dirlink/target.txt", false},
      {work / "dirlink/new.md", false},
      {work / "filelink.md", false},
      {work / "plain/under.md", false},
      {work / "real", false},
      {work / "real/../a.md", false},
      {cfg / "elsewhere.md", false},
  };
  for (const auto& c : cases) {
    auto a = write(c.path, "new", work.path());
    EXPECT_EQ(a.ok, c.ok) << c.path << ": " << a.text;
  }
  std::string kept;
  std::ifstream(cfg / "target.txt") >> kept;
  EXPECT_EQ(kept, "keep");
  // A write that followed dirlink would have created this file in the configuration folder.
  EXPECT_FALSE(std::filesystem::exists(cfg / "new.md"));

  // Other writers name no folder and keep their behaviour.
  EXPECT_TRUE(write(work / "dirlink/other.bin", "b", "").ok);

  // A root header that is there but reads as empty is no licence to write anywhere.
  for (const std::string& root : {std::string(), std::string("%"), std::string("caf\xC3\xA9")}) {
    // The root is sent as it stands, without encoding: empty, a lone percent sign, and bytes
    // outside ASCII. The path is the link to target.txt, so an unguarded write would change that
    // file.
    auto a = send("write_binary", "new", true, {{"x-path", percent_encode(work / "filelink.md", kKeepUriComponent)}, {"x-root", root}});
    EXPECT_FALSE(a.ok) << "root header \"" << root << "\"";
  }
  std::ifstream(cfg / "target.txt") >> kept;
  EXPECT_EQ(kept, "keep");
}
