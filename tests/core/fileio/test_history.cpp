#include <gtest/gtest.h>

#include <filesystem>

#include "fileio/history.h"
#include "test_support.h"

using namespace mirelo::fileio;
using fileio_test::exists;
using fileio_test::read_bytes;
using fileio_test::TempDir;
using fileio_test::write_bytes;

namespace {

struct FakeClock {
  uint64_t now = 1700000000000;
  Clock fn() {
    return [this] { return now; };
  }
};

std::vector<std::string> ids(const std::vector<HistoryEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.id);
  return out;
}

}  // namespace

TEST(History, FolderIsTheHashOfTheExactPath) {
  EXPECT_EQ(history_folder_name("abc"), "a9993e364706816aba3e");  // SHA-1 "abc" test vector
  TempDir root;
  History h(root.path());
  EXPECT_EQ(h.dir_for("/docs/README.md"), root.path() + "/" + history_folder_name("/docs/README.md"));
  EXPECT_NE(h.dir_for("/docs/README.md"), h.dir_for("/docs/readme.md"));
}

TEST(History, VersionNames) {
  struct Case {
    const char* name;
    bool ok;
    uint64_t time;
  };
  const Case cases[] = {
      {"1700000000000.md", true, 1700000000000}, {"+5.md", true, 5}, {"007.md", true, 7},
      {"18446744073709551615.md", true, UINT64_MAX}, {"18446744073709551616.md", false, 0},
      {".md", false, 0}, {"+.md", false, 0}, {"-1.md", false, 0}, {"abc.md", false, 0},
      {"1.MD", false, 0}, {"1.md.bak", false, 0}, {"1 .md", false, 0}, {"meta.json", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t t = 0;
    EXPECT_EQ(parse_version_name(c.name, t), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(t, c.time) << c.name;
    }
  }
}

// One document's history through a sequence of stores, with a clock the test moves.
TEST(History, StoresByForceGapAndClock) {
  TempDir root;
  FakeClock clock;
  History h(root.path(), clock.fn());
  const std::string doc = "/notes/a.md";
  struct Step {
    int64_t advance_ms;
    const char* text;
    bool force;
    bool stored;
  };
  const Step steps[] = {
      {0, "one", false, true},         // no versions yet: even an automatic store counts
      {1000, "one", true, false},      // equal to the newest, even when forced
      {500, "two", true, true},        // manual, half a second later
      {100000, "three", false, false}, // automatic, 100 s after the newest
      {80000, "three", false, true},   // 180 s after the newest
      {-600000, "four", false, false}, // clock set back: the gap reads as 0
      {0, "four", true, true},         // forced: named newest + 1
  };
  uint64_t last_stored = 0;
  for (const auto& s : steps) {
    clock.now = static_cast<uint64_t>(static_cast<int64_t>(clock.now) + s.advance_ms);
    EXPECT_EQ(h.take_snapshot(doc, s.text, s.force), s.stored) << s.text << " at " << clock.now;
    auto es = h.entries(doc);
    ASSERT_FALSE(es.empty());
    if (s.stored) {
      EXPECT_EQ(*h.read(doc, es.front().id), s.text);
      EXPECT_GT(es.front().time, last_stored);
      last_stored = es.front().time;
    }
  }
  auto es = h.entries(doc);
  ASSERT_EQ(es.size(), 4u);
  // The version stored with the clock set back is named one past the newest and lists first.
  EXPECT_EQ(es[0].time, es[1].time + 1);
  EXPECT_EQ(*h.read(doc, es[0].id), "four");
  EXPECT_EQ(es[0].size, 4u);
  EXPECT_EQ(read_bytes(h.dir_for(doc) + "/meta.json"), "{\"path\":\"/notes/a.md\"}");
}

TEST(History, KeepsTheHundredNewest) {
  TempDir root;
  FakeClock clock;
  History h(root.path(), clock.fn());
  for (int i = 0; i < 101; ++i) {
    clock.now += 1;
    ASSERT_TRUE(h.take_snapshot("/d.md", "v" + std::to_string(i), true));
  }
  auto es = h.entries("/d.md");
  ASSERT_EQ(es.size(), 100u);
  EXPECT_EQ(*h.read("/d.md", es.front().id), "v100");
  EXPECT_EQ(*h.read("/d.md", es.back().id), "v1");
}

// README.md and readme.md are different files, so they keep different histories.
TEST(History, PathsDifferingInCaseKeepTheirOwnHistory) {
  TempDir root;
  FakeClock clock;
  History h(root.path(), clock.fn());
  ASSERT_TRUE(h.take_snapshot("/w/README.md", "upper", true));
  clock.now += 10;
  ASSERT_TRUE(h.take_snapshot("/w/readme.md", "lower", true));
  auto up = h.entries("/w/README.md"), low = h.entries("/w/readme.md");
  ASSERT_EQ(up.size(), 1u);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(*h.read("/w/README.md", up[0].id), "upper");
  EXPECT_EQ(*h.read("/w/readme.md", low[0].id), "lower");
}

// History stored under the lower-cased path by earlier versions stays readable for the path
// its meta.json names, and only for that one.
TEST(History, ReadsFoldersKeyedByTheLowerCasedPath) {
  TempDir root;
  FakeClock clock;
  const std::string legacy = root.path() + "/" + history_folder_name("/w/ärger/notes.md");
  write_bytes(legacy + "/meta.json", "{\"path\":\"/w/Ärger/Notes.md\"}");
  write_bytes(legacy + "/1000.md", "old text");
  History h(root.path(), clock.fn());

  EXPECT_EQ(h.dir_for("/w/Ärger/Notes.md"), legacy);
  EXPECT_EQ(ids(h.entries("/w/Ärger/Notes.md")), std::vector<std::string>{"1000"});
  EXPECT_TRUE(h.entries("/w/ärger/NOTES.md").empty());  // same lower case, another file
  // New versions join the old folder, so the document keeps one history.
  EXPECT_TRUE(h.take_snapshot("/w/Ärger/Notes.md", "new text", true));
  EXPECT_EQ(h.entries("/w/Ärger/Notes.md").size(), 2u);
  EXPECT_FALSE(exists(root.path() + "/" + history_folder_name("/w/Ärger/Notes.md")));

  // Once a folder under the exact path exists, it wins.
  write_bytes(root.path() + "/" + history_folder_name("/w/Ärger/Notes.md") + "/5.md", "exact");
  EXPECT_EQ(ids(h.entries("/w/Ärger/Notes.md")), std::vector<std::string>{"5"});
}

TEST(History, IdsCannotLeaveTheFolder) {
  TempDir root;
  History h(root.path());
  std::string dir = h.dir_for("/d.md");
  write_bytes(dir + "/5.md", "five");
  write_bytes(dir + "/12.md", "twelve");
  write_bytes(dir + "/.md", "not a version");
  write_bytes(root.path() + "/7.md", "outside");

  struct Case {
    const char* id;
    const char* text;  // nullptr: fails
  };
  const Case reads[] = {{"5", "five"}, {"+5", "five"}, {"../5", "five"}, {"1/../2", "twelve"},
                        {"/etc/passwd", nullptr}, {"", nullptr}, {"../../7", nullptr}};
  for (const auto& c : reads) {
    auto r = h.read("/d.md", c.id);
    if (c.text) {
      ASSERT_TRUE(r.ok()) << c.id << ": " << r.error();
      EXPECT_EQ(*r, c.text) << c.id;
    } else {
      EXPECT_FALSE(r.ok()) << c.id;
    }
  }
  auto missing = h.read("/d.md", "99");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);

  h.remove("/d.md", "no digits");
  EXPECT_TRUE(exists(dir + "/.md"));
  h.remove("/d.md", "../../7");
  EXPECT_TRUE(exists(root.path() + "/7.md"));
  h.remove("/d.md", "../5");
  EXPECT_FALSE(exists(dir + "/5.md"));
}

TEST(History, UnreadableVersionsNeverCompareEqual) {
  TempDir root;
  FakeClock clock;
  History h(root.path(), clock.fn());
  std::string dir = h.dir_for("/d.md");
  write_bytes(dir + "/1.md", "bad \xFF");
  // A version holding a file's own bytes reads as the file showed them.
  EXPECT_EQ(*h.read("/d.md", "1"), "bad \xEF\xBF\xBD");
  EXPECT_TRUE(h.take_snapshot("/d.md", "bad \xFF", true));
  EXPECT_EQ(h.entries("/d.md").size(), 2u);
}

TEST(History, StoringFailsQuietlyWhenTheFolderCannotBeMade) {
  TempDir root;
  write_bytes(root / "file", "x");
  History h(root / "file");  // a file where the history root should be
  EXPECT_FALSE(h.take_snapshot("/d.md", "text", true));
  EXPECT_TRUE(h.entries("/d.md").empty());
}
