#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fileio/text_codec.h"
#include "support.h"
#include "workspace/articles.h"
#include "workspace/folder_walk.h"

using namespace mirelo::workspace;
using ws_test::put;
using ws_test::Scratch;

namespace {

LegacyDecoder gb() {
  return [](std::string_view b) { return mirelo::fileio::decode_gb18030(b); };
}

struct Described {
  std::string title, excerpt;
};

Described describe(const std::string& text, const std::string& name = "Notes.MD") {
  Described d;
  describe_head(text, name, d.title, d.excerpt);
  return d;
}

}  // namespace

TEST(Articles, TitlesAndExcerpts) {
  struct Case {
    const char* what;
    std::string text;
    std::string title, excerpt;
  } cases[] = {
      {"heading markup", "intro\n## **Hello** _world_\n", "Hello world", "intro"},
      {"front matter gives no title", "---\ntitle: Front\n---\n\nbody line\n", "Notes", "body line"},
      {"front matter not at the start stays", "a\n---\nb\n---\n", "Notes", "a b"},
      {"byte-order mark", "\xEF\xBB\xBF# T\nx\n", "T", "x"},
      {"plain lines joined",
       "**bold** word\n\n> quoted line\n- item with [a link](http://x/y)\n", "Notes",
       "bold word quoted line - item with a link"},
      {"lines that give no excerpt",
       "| a | b |\n<div>\n![img](a.png)\n[TOC]\n---\n```js\ncode line\n```\n~~~\n  # h\nplain\n", "h",
       "code line plain"},
      {"markup-only line leaves two spaces", "a\n**\nb\n", "Notes", "a  b"},
      {"CRLF", "# T\r\nline one\r\nline two\r\n", "T", "line one line two"},
      {"empty heading text still wins", "#  **\nx", "", "x"},
      {"an underlined title before the first # heading", "ls\n===\n\n列出目录内容。\n\n## 语法\n", "ls", "列出目录内容。"},
      {"an underline in code is no title", "```\nx\n===\n```\n## Real\n", "Real", "x "},
      {"tags and images are not text",
       "<div align=\"center\">«NexT»</div>\n\n# ![logo](https://x/l.png) zhlint\n\nA <b>linter</b> for ![i](a.png) 中文\n",
       "zhlint", "A linter for  中文"},
      {"a badge or an empty link is not text; a link is its text",
       "# lunar [![npm](https://img.shields.io/npm/v/lunar.svg)](https://www.npmjs.com/package/lunar)\n\n"
       "[![Build](https://travis-ci.org/x.svg)](https://travis-ci.org/x) [![cov](c.svg)](https://c/x)\n\n"
       "A [calendar](https://x/y) library []()\n",
       "lunar", "A calendar library"},
      {"a heading that is one link", "## [查看文档](https://example.com/docs)\n", "查看文档", ""},
      {"a badge line between two lines", "one\n[![a](b.svg)](c)\ntwo\n", "Notes", "one two"},
  };
  for (const auto& c : cases) {
    auto d = describe(c.text);
    EXPECT_EQ(d.title, c.title) << c.what;
    EXPECT_EQ(d.excerpt, c.excerpt) << c.what;
  }
  // At most 120 characters, counted as characters, not bytes.
  std::string han;
  for (int i = 0; i < 200; ++i) han += "\xe6\xb1\x89";
  EXPECT_EQ(describe(han).excerpt, han.substr(0, 360));
  EXPECT_EQ(describe("", "a.markdown").title, "a");
  EXPECT_EQ(describe("", "a.md.md").title, "a.md");
}

TEST(Articles, HeadCutOffRule) {
  // A character cut by the 4096-byte read is dropped; the rest stays UTF-8.
  std::string text = std::string(4094, 'a') + "\xe4\xb8\xad";
  EXPECT_EQ(decode_head(std::string_view(text).substr(0, 4096), gb()), std::string(4094, 'a'));
  // Invalid UTF-8 elsewhere: the head is GB18030.
  std::string gbk = mirelo::fileio::encode_gb18030("# 标题\n正文内容\n");
  EXPECT_EQ(decode_head(gbk, gb()), "# 标题\n正文内容\n");
  // A GBK head cut in the middle of a character still decodes (the last one is replaced).
  auto d = describe(decode_head(gbk.substr(0, gbk.size() - 2), gb()));
  EXPECT_EQ(d.title, "标题");
}

TEST(Articles, ListReadsOnlyTheHeadAndSortsNewestFirst) {
  Scratch d;
  put(d / "late.md", std::string(5000, 'x') + "\n# Too late\n");
  put(d / "gbk.md", mirelo::fileio::encode_gb18030("# 中文标题\n第一行\n"));
  put(d / "plain.txt", "no heading here\n");
  put(d / "skip.png", "x");
  ws_test::set_mtime(d / "late.md", 1000);
  ws_test::set_mtime(d / "gbk.md", 3000);
  ws_test::set_mtime(d / "plain.txt", 2000);
  auto list = list_articles(d.path(), gb());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "gbk.md");
  EXPECT_EQ(list[0].title, "中文标题");
  EXPECT_EQ(list[0].excerpt, "第一行");
  EXPECT_EQ(list[0].mtime, 3000000u);
  EXPECT_EQ(list[1].title, "plain");
  EXPECT_EQ(list[2].title, "late");
  EXPECT_EQ(list[2].size, 5012u);
  EXPECT_EQ(list[2].excerpt.size(), 120u);
  auto j = nlohmann::json::parse(articles_to_json(list));
  EXPECT_EQ(j[0]["path"], d / "gbk.md");

  EXPECT_TRUE(list_articles(d / "late.md", gb()).empty());
  EXPECT_TRUE(list_articles(d / "missing", gb()).empty());
}

TEST(Articles, FirstTwoThousandInWalkOrderThenNewestFirst) {
  Scratch d;
  for (int i = 0; i < 2500; ++i) {
    std::string p = d / ("n" + std::to_string(i) + ".md");
    put(p, "x");
    // Pairs share a time, so equal times must keep the walk's order.
    ws_test::set_mtime(p, 100000 + i / 2);
  }
  std::vector<std::string> order;
  uint64_t counter = 0;
  walk_markdown_files(d.path(), 0, counter, [&](const std::string& p) { order.push_back(p); });
  std::vector<std::string> first(order.begin(), order.begin() + 2000);

  auto list = list_articles(d.path(), gb());
  ASSERT_EQ(list.size(), 2000u);
  std::vector<std::string> got;
  for (auto& a : list) got.push_back(a.path);
  auto sorted_got = got, sorted_first = first;
  std::sort(sorted_got.begin(), sorted_got.end());
  std::sort(sorted_first.begin(), sorted_first.end());
  EXPECT_EQ(sorted_got, sorted_first);
  for (size_t i = 1; i < list.size(); ++i) {
    ASSERT_GE(list[i - 1].mtime, list[i].mtime);
    if (list[i - 1].mtime == list[i].mtime) {
      auto pos = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
      EXPECT_LT(pos(list[i - 1].path), pos(list[i].path));
    }
  }
}
