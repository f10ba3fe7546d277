/*
 * Checks how drafts are kept as one JSON file each in a folder, calling the draft functions
 * directly on temporary folders. A draft's id is reduced to a file name when it is saved, yet the
 * full id stays in the record and is what clearing compares. Listing reads the folder back sorted
 * by order. Restoring is stricter: it returns only well-formed drafts and moves damaged files
 * aside, so that nothing unreadable is deleted.
 */
#include <gtest/gtest.h>

#include <map>

#include "fileio/drafts.h"
#include "test_support.h"

using namespace mirelo;
using namespace mirelo::fileio;
using fileio_test::exists;
using fileio_test::read_bytes;
using fileio_test::TempDir;
using fileio_test::write_bytes;

TEST(Drafts, IdsAreReducedToSafeFileNames) {
  TempDir root;
  const std::string dir = root / "drafts";
  struct Case {
    const char* id;
    const char* file;
  };
  // ASCII letters, digits, "-" and "_" are kept and the rest is dropped, with no replacement
  // character. So "a b/c" becomes "abc", and "..." leaves nothing before the extension.
  const Case cases[] = {{"tab-1_a", "tab-1_a.json"}, {"a b/c", "abc.json"},   {"../../evil", "evil.json"},
                        {"/etc/passwd", "etcpasswd.json"}, {"...", ".json"}, {"标签7", "7.json"}};
  for (const auto& c : cases) EXPECT_EQ(draft_file_path(dir, c.id), dir + "/" + c.file) << c.id;

  json list = json::array({json{{"id", "../../evil"}, {"content", "x"}}, json{{"id", "..."}, {"content", "dots"}}});
  auto stored = save_drafts(dir, list, 5);
  // The ids come back as the caller sent them, not in their reduced form, so the page can match
  // them to its own drafts.
  EXPECT_EQ(stored, (std::vector<std::string>{"../../evil", "..."}));
  EXPECT_TRUE(exists(dir + "/evil.json"));
  EXPECT_FALSE(exists(root / "evil.json"));
  // This is where "../../evil" would lead from the drafts folder if the id were used unchanged.
  EXPECT_FALSE(exists(root.path() + "/../evil.json"));
  // ".json" is still a draft file.
  auto records = list_json_records(dir);
  ASSERT_EQ(records.size(), 2u);
}

TEST(Drafts, StoresObjectsWithTextIdsStampedAndWhole) {
  TempDir root;
  const std::string dir = root / "d";
  // Three entries are skipped without failing the rest: the numeric id, the one that is not an
  // object and the one without an id.
  json list = json::array({
      json{{"id", 7}, {"content", "numeric id"}},
      "not an object",
      json{{"id", "a"}, {"content", "first"}, {"time", 1}, {"baseMtime", 1700000000123}, {"baseSize", 42},
           {"filePath", "/x.md"}, {"order", 1}},
      json{{"content", "no id"}},
      json{{"id", "a b"}, {"content", "same file as ab"}},
      json{{"id", "ab"}, {"content", "later wins"}},
  });
  auto stored = save_drafts(dir, list, 999);
  // "a b" and "ab" both reduce to ab.json. Both are reported as stored, but the later one
  // overwrites the earlier, so two files remain for three ids.
  EXPECT_EQ(stored, (std::vector<std::string>{"a", "a b", "ab"}));
  auto a = parse_json(read_bytes(dir + "/a.json"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->value["time"], 999);  // the page's time is replaced
  EXPECT_EQ(a->value["baseMtime"], 1700000000123);
  EXPECT_EQ(a->value["baseSize"], 42);
  // Compact, keys sorted.
  EXPECT_EQ(read_bytes(dir + "/a.json"),
            "{\"baseMtime\":1700000000123,\"baseSize\":42,\"content\":\"first\",\"filePath\":\"/x.md\","
            "\"id\":\"a\",\"order\":1,\"time\":999}");
  EXPECT_EQ(parse_json(read_bytes(dir + "/ab.json"))->value["content"], "later wins");
  EXPECT_EQ(list_json_records(dir).size(), 2u);
}

TEST(Drafts, ListedByOrderStably) {
  TempDir root;
  const std::string dir = root / "d";
  write_bytes(dir + "/two.json", "{\"id\":\"two\",\"order\":2}");
  write_bytes(dir + "/none.json", "{\"id\":\"none\"}");
  write_bytes(dir + "/minus.json", "{\"id\":\"minus\",\"order\":-1}");
  write_bytes(dir + "/zero.json", "{\"id\":\"zero\",\"order\":0}");
  write_bytes(dir + "/frac.json", "{\"id\":\"frac\",\"order\":1.5}");
  // 2^63, one more than a signed 64-bit integer can hold.
  write_bytes(dir + "/huge.json", "{\"id\":\"huge\",\"order\":9223372036854775808}");
  write_bytes(dir + "/text.json", "{\"id\":\"text\",\"order\":\"9\"}");
  write_bytes(dir + "/broken.json", "{not json");
  write_bytes(dir + "/notes.txt", "{\"id\":\"txt\"}");
  write_bytes(dir + "/upper.JSON", "{\"id\":\"upper\"}");
  auto records = list_json_records(dir);
  // Seven of the ten files count: the broken one is skipped, and so are notes.txt and upper.JSON,
  // as the extension must be exactly ".json".
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records.front()["id"], "minus");
  EXPECT_EQ(records.back()["id"], "two");
  // These five must fall between -1 and 2, so neither the huge number nor the text "9" is taken at
  // its face value. Their order among themselves is left open, since it depends on how the folder
  // is listed.
  for (size_t i = 1; i + 1 < records.size(); ++i) {
    std::string id = records[i]["id"];
    EXPECT_TRUE(id == "none" || id == "zero" || id == "frac" || id == "huge" || id == "text") << id;
  }
  EXPECT_TRUE(list_json_records(root / "missing").empty());
}

TEST(Drafts, ClearKeepsTheNamedAndWhatItCannotRead) {
  TempDir root;
  const std::string dir = root / "d";
  save_drafts(dir, json::array({json{{"id", "keep"}}, json{{"id", "go"}}, json{{"id", "also go"}}}), 1);
  write_bytes(dir + "/noid.json", "{\"content\":\"x\"}");
  write_bytes(dir + "/broken.json", "nope");
  // "also go" is removed through its file alsogo.json. The two files written by hand stay, because
  // neither yields an id that could be compared with the list.
  clear_drafts(dir, {"keep"});
  EXPECT_TRUE(exists(dir + "/keep.json"));
  EXPECT_FALSE(exists(dir + "/go.json"));
  EXPECT_FALSE(exists(dir + "/alsogo.json"));
  EXPECT_TRUE(exists(dir + "/noid.json"));
  EXPECT_TRUE(exists(dir + "/broken.json"));
  remove_draft_file(dir, "keep");
  // Removing a draft that has no file is quietly accepted.
  remove_draft_file(dir, "never existed");
  EXPECT_FALSE(exists(dir + "/keep.json"));
}

// A draft whose members are not of the draft format's types is never restored: its file is
// moved aside as it was and named, and the well-formed drafts beside it still come back.
TEST(Drafts, WrongTypedDraftsAreKeptAsideNotRestored) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Null is wrong for content and saved, although good.json below has null for filePath, baseMtime
  // and baseSize and is still restored.
  const Case cases[] = {
      {"content a number", R"({"id":"a","filePath":"/d/a.md","content":3,"saved":"x","order":0})"},
      {"content null", R"({"id":"a","content":null})"},
      {"content missing", R"({"id":"a","filePath":"/d/a.md","saved":"x"})"},
      {"id a number", R"({"id":7,"content":"x"})"},
      {"id missing", R"({"content":"x"})"},
      {"filePath a number", R"({"id":"a","filePath":1,"content":"x"})"},
      {"saved null", R"({"id":"a","content":"x","saved":null})"},
      {"encoding a number", R"({"id":"a","content":"x","encoding":3,"eol":"lf"})"},
      {"eol a list", R"({"id":"a","content":"x","eol":["lf"]})"},
      {"bom text", R"({"id":"a","content":"x","bom":"yes"})"},
      {"order text", R"({"id":"a","content":"x","order":"1"})"},
      {"baseMtime text", R"({"id":"a","content":"x","baseMtime":"5"})"},
      {"not an object", R"(["a","x"])"},
  };
  for (const auto& c : cases) {
    TempDir root;
    const std::string dir = root / "drafts";
    write_bytes(dir + "/a.json", c.text);
    write_bytes(dir + "/good.json",
                R"({"id":"good","filePath":null,"content":"kept","saved":"","encoding":"utf8","eol":"lf","bom":false,"order":1,"time":5,"baseMtime":null,"baseSize":null})");
    write_bytes(dir + "/broken.json", R"({"id":"b","content":)");
    // The JSON is well formed, but the byte E9 followed by a quote is not valid UTF-8.
    write_bytes(dir + "/latin1.json", "{\"id\":\"l\",\"content\":\"\xE9\"}");
    std::vector<std::string> kept;
    auto drafts = restorable_drafts(dir, kept);
    ASSERT_EQ(drafts.size(), 1u) << c.what;
    EXPECT_EQ(drafts[0]["id"], "good") << c.what;
    // Each damaged file is moved aside whole and named, whether it is the wrong shape, not JSON
    // or not UTF-8.
    ASSERT_EQ(kept.size(), 3u) << c.what;
    std::map<std::string, std::string> copies;
    // Cutting each name at ".bad-" gives back the original path. Three distinct keys prove that
    // each damaged file has exactly one copy.
    for (const auto& k : kept) copies[k.substr(0, k.find(".bad-"))] = k;
    ASSERT_EQ(copies.size(), 3u) << c.what;
    EXPECT_EQ(read_bytes(copies[dir + "/a.json"]), c.text) << c.what;
    EXPECT_EQ(read_bytes(copies[dir + "/broken.json"]), R"({"id":"b","content":)") << c.what;
    EXPECT_EQ(read_bytes(copies[dir + "/latin1.json"]), "{\"id\":\"l\",\"content\":\"\xE9\"}") << c.what;
    for (const char* n : {"/a.json", "/broken.json", "/latin1.json"}) EXPECT_FALSE(exists(dir + n)) << c.what << n;
    // Once aside, a later start or clean-up no longer sees it.
    kept.clear();
    EXPECT_EQ(restorable_drafts(dir, kept).size(), 1u);
    EXPECT_TRUE(kept.empty());
    // Even with nothing to keep, clearing must not touch the copies, which may hold the only
    // remains of a user's text.
    clear_drafts(dir, {});
    for (const auto& [orig, copy] : copies) EXPECT_TRUE(exists(copy)) << c.what << copy;
  }
}
