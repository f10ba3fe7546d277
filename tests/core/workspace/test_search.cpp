/*
 * Checks folder search end to end: each test writes documents into a scratch folder, searches it
 * through a reader that decodes files, and inspects the matches, totals and stop flags. The small
 * cases go through a one-document helper that flattens matches to strings. The larger ones build
 * folders sized just around the limits on matches, document size, number of documents and running
 * time, so changing a limit means changing the numbers here.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "fileio/text_codec.h"
#include "support.h"
#include "workspace/folder_search.h"
#include "util/json_util.h"
#include "workspace/folder_walk.h"

using namespace mirelo::workspace;
using ws_test::put;
using ws_test::Scratch;

namespace {

// Adapts the text file reader to the callback the search expects: the size limit is passed
// through, a failure is handed on as an error, and only the decoded content is kept.
DocumentReader reader() {
  return [](const std::string& path, uint64_t max) -> mirelo::Result<std::string> {
    auto d = mirelo::fileio::read_text_file(path, max);
    if (!d) return mirelo::err(d.error());
    return std::move(d->content);
  };
}

SearchResult run(const std::string& dir, const std::string& query, bool regex = false, bool cs = false,
                 bool word = false) {
  return search_folder(dir, SearchOpts{query, regex, cs, word}, reader());
}

// The matching lines of a one-document folder, as "line:col:len".
std::vector<std::string> hits(const std::string& text, const std::string& query, bool regex = false,
                              bool cs = false, bool word = false) {
  // A fresh folder for each call, so no document of an earlier case can add matches.
  Scratch d;
  put(d / "a.md", text);
  auto r = run(d.path(), query, regex, cs, word);
  std::vector<std::string> out;
  for (const auto& f : r.files)
    for (const auto& m : f.matches)
      out.push_back(std::to_string(m.line) + ":" + std::to_string(m.col) + ":" + std::to_string(m.len));
  return out;
}

using V = std::vector<std::string>;

}  // namespace

TEST(Search, LiteralRegexCaseAndWholeWord) {
  struct Case {
    const char* what;
    std::string text, query;
    bool regex, cs, word;
    // Lines and columns count from 0, and columns and lengths count UTF-16 units. An emoji takes
    // two, so in the emoji case "cat" starts at 2 + 1 for the space = 3, giving "0:3:3".
    V want;
  } cases[] = {
      {"literal dot", "axb\na.b\n", "a.b", false, false, false, {"1:0:3"}},
      {"regex dot", "axb\na.b\n", "a.b", true, false, false, {"0:0:3", "1:0:3"}},
      {"one match per line, the first", "x cat cat cat", "cat", false, false, false, {"0:2:3"}},
      {"caseless Unicode", "ÄBC\näbc", "äbc", false, false, false, {"0:0:3", "1:0:3"}},
      {"case-sensitive", "ÄBC\näbc", "äbc", false, true, false, {"1:0:3"}},
      {"whole word", "the cat sat\nconcatenate\ncat_x\n", "cat", false, false, true, {"0:4:3"}},
      {"whole word skips a joined match, takes a later one", "concat cat", "cat", false, false, true, {"0:7:3"}},
      {"Chinese letters are word characters", "我们的猫\n猫\n", "猫", false, false, true, {"1:0:1"}},
      {"digits of any script join a word", "x\xd9\xa3" "cat", "cat", false, false, true, {}},
      {"emoji counts two units", "\xF0\x9F\x98\x80 cat", "cat", false, false, false, {"0:3:3"}},
      {"astral match length", "a\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false, false, false, {"0:1:2"}},
      {"anchors are per line", "b a\na b\n", "^a", true, false, false, {"1:0:1"}},
      {"no match across lines", "a\nb\n", "a\\sb", true, false, false, {}},
      {"empty matches are passed over", "abc\n", "x*", true, false, false, {}},
      {"Unicode digit class", "٣\n", "\\d", true, false, false, {"0:0:1"}},
      {"literal with a line end never matches", "a\nb", "a\nb", false, false, false, {}},
      {"CRLF document", "one\r\ntwo\r\n", "two$", true, false, false, {"1:0:3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits(c.text, c.query, c.regex, c.cs, c.word), c.want) << c.what;
}

TEST(Search, ErrorsAndEmptyQuery) {
  Scratch d;
  put(d / "a.md", "(x)");
  auto r = run(d.path(), "(", true);
  // Only the fixed prefix is compared; the detail after it is left open.
  EXPECT_EQ(r.error.rfind("正则表达式有误：", 0), 0u) << r.error;
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(run(d.path(), "(").files.size(), 1u);  // literal
  // An empty query finds nothing rather than matching every line.
  r = run(d.path(), "");
  EXPECT_TRUE(r.files.empty());
  EXPECT_EQ(r.total, 0u);
  // A folder that does not exist gives an empty result, not a failure.
  EXPECT_TRUE(run(d / "missing", "x").files.empty());
}

TEST(Search, ExcerptAndTitle) {
  Scratch d;
  std::string before(40, 'b');
  // The match sits at column 40, past the 30 characters of lead the excerpt keeps. The excerpt is
  // therefore an ellipsis, 30 + 5 + 125 = 160 characters of the line, and the match at offset 1 +
  // 30 = 31. The line number counts the three front matter lines.
  put(d / "a.md", "---\n# Front title\n---\n" + before + "MATCH" + std::string(300, 'c') + "\n");
  put(d / "b.md", "short MATCH line");
  auto r = run(d.path(), "match");
  ASSERT_EQ(r.files.size(), 2u);
  for (const auto& f : r.files) {
    const auto& m = f.matches.at(0);
    // Told apart by name, so the test does not depend on the order of the results.
    if (f.name == "a.md") {
      EXPECT_EQ(f.title, "Front title");
      EXPECT_EQ(m.text, "\xE2\x80\xA6" + std::string(30, 'b') + "MATCH" + std::string(125, 'c'));
      EXPECT_EQ(m.offset, 31u);
      EXPECT_EQ(m.col, 40u);
      EXPECT_EQ(m.line, 3u);
    } else {
      // Without a heading the file name serves as the title.
      EXPECT_EQ(f.title, "b.md");
      EXPECT_EQ(m.text, "short MATCH line");
      // The match has only six characters before it, so nothing is cut and the offset equals the
      // column.
      EXPECT_EQ(m.offset, 6u);
    }
  }
}

TEST(Search, Caps) {
  {
    Scratch d;
    std::string text;
    for (int i = 0; i < 250; ++i) text += "hit\n";
    put(d / "a.md", text);
    auto r = run(d.path(), "hit");
    ASSERT_EQ(r.files.size(), 1u);
    // One document gives at most 200 matches, and the total counts those kept, not the 250
    // present.
    EXPECT_EQ(r.files[0].matches.size(), 200u);
    EXPECT_EQ(r.total, 200u);
  }
  {
    // Documents of 199 matches: after 15 of them (2985) the 16th is still read in full.
    Scratch d;
    std::string text;
    for (int i = 0; i < 199; ++i) text += "hit\n";
    for (int i = 0; i < 20; ++i) put(d / ("f" + std::to_string(i) + ".md"), text);
    auto r = run(d.path(), "hit");
    EXPECT_EQ(r.files.size(), 16u);
    // The total may overshoot its cap, because the cap ends the search between documents: 2985
    // lets the 16th in, 3184 keeps the other four out.
    EXPECT_EQ(r.total, 16u * 199u);
  }
  {
    // Exactly 8 MiB is searched, one byte more is not.
    Scratch d;
    std::string big(8u << 20, 'x');
    // Four bytes replace four, so the size stays at exactly 8 MiB.
    big.replace(0, 4, "hit\n");
    put(d / "a.md", big);
    put(d / "b.md", big + "x");
    auto r = run(d.path(), "hit");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].name, "a.md");
  }
}

TEST(Search, RunawayPatternGivesUpPerLine) {
  Scratch d;
  // The nested repeats can split 60 letters in exponentially many ways, and the "b" makes each of
  // them fail at the end anchor.
  std::string lines = std::string(60, 'a') + "b\n" + "aaa\n";
  put(d / "a.md", lines);
  auto r = run(d.path(), "(a+)+$", true);
  // The first line hits the match limit, which counts as no match; the second matches.
  ASSERT_EQ(r.files.size(), 1u);
  ASSERT_EQ(r.files[0].matches.size(), 1u);
  EXPECT_EQ(r.files[0].matches[0].line, 1u);
}

TEST(Search, StopsAtTheNextDocumentWhenAskedTo) {
  Scratch d;
  for (int i = 0; i < 50; ++i) put(d / ("f" + std::to_string(i) + ".md"), "hit");
  int asked = 0;
  // The question is put before each document: three answers of false let three through, the fourth
  // ends the search, and it is not asked again.
  auto r = search_folder(d.path(), SearchOpts{"hit"}, reader(), [&] { return ++asked > 3; });
  EXPECT_EQ(r.files.size(), 3u);
  EXPECT_EQ(asked, 4);
}

TEST(Search, DocumentsInOtherEncodings) {
  Scratch d;
  // The query is UTF-8, so both documents match only if they are decoded before the search.
  put(d / "gb.md", mirelo::fileio::encode_gb18030("标题\n这里有关键词\n"));
  put(d / "u16.md", mirelo::fileio::encode_text("关键词", "utf16le", "lf", true));
  auto r = run(d.path(), "关键词");
  EXPECT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.total, 2u);
}

TEST(Search, ReadsEveryDocumentOfALargeFolder) {
  // 10,000 documents in 100 folders: more than the tree's walk hands over.
  Scratch d;
  for (int f = 0; f < 100; ++f)
    for (int i = 0; i < 100; ++i) put(d / ("dir" + std::to_string(f) + "/doc" + std::to_string(i) + ".md"), "plain text\n");
  // A second needle in a tool folder, which must show up neither in the walk's count nor in the
  // results.
  put(d / "node_modules/x.md", "needle\n");
  std::vector<std::string> order;
  walk_every_markdown_file(d.path(), [&](const std::string& p) {
    order.push_back(p);
    return true;
  });
  ASSERT_EQ(order.size(), 10000u);
  // Directory order is not known beforehand, so the needle goes into whichever document the walk
  // met last, where a search that stopped early would miss it.
  put(order.back(), "plain text\nthe needle is here\n");
  uint64_t counter = 0;
  bool tree_walk_sees_it = false;
  walk_markdown_files(d.path(), 0, counter, [&](const std::string& p) { tree_walk_sees_it |= p == order.back(); });
  EXPECT_FALSE(tree_walk_sees_it);

  auto r = run(d.path(), "needle");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].path, order.back());
  EXPECT_EQ(r.files[0].matches[0].line, 1u);
  EXPECT_EQ(r.total, 1u);
}

TEST(Search, ARunawayPatternIsEndedMidFileByANewSearchOrTheClock) {
  // Each line backtracks up to the match limit: the whole folder would take minutes.
  Scratch d;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::string(30, 'a') + "\n";
  for (int i = 0; i < 20; ++i) put(d / ("f" + std::to_string(i) + ".md"), text);
  // Each "a" can match in two ways and no line holds a digit, so all 30-letter lines fail only
  // after heavy backtracking.
  const SearchOpts runaway{"(a|a)*\\d", true};

  // A newer search (or the pane closing) is seen within the first document.
  int asked = 0, read = 0;
  // Counts the documents opened. If the stop question came only between documents, the third one
  // would follow two reads; a single read proves it is also asked inside a document.
  auto counting = [&](const std::string& p, uint64_t max) { ++read; return reader()(p, max); };
  auto r = search_folder(d.path(), runaway, counting, [&] { return ++asked > 2; });
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(read, 1);

  // Left alone, the time limit ends it and says so.
  r = search_folder(d.path(), runaway, reader(), {}, 0.3);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(mirelo::json::parse(search_result_to_json(r))["timedOut"], true);
  // A search that ran to its end leaves the key out altogether instead of writing false.
  EXPECT_FALSE(mirelo::json::parse(search_result_to_json(run(d.path(), "zzz"))).contains("timedOut"));
}
