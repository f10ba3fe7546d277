#include <gtest/gtest.h>

#include "util/text_util.h"

using namespace mirelo;

TEST(HeaderText, DecodingRules) {
  struct Case {
    const char* raw;  // nullptr: header absent
    const char* want;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"%E4%BD%A0", "你"},
      {"a%2Fb%20c", "a/b c"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"a+b", "a+b"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E4%BD", "\xEF\xBF\xBD"},
      {"tab\there", "tab\there"},
      {"caf\xC3\xA9", ""},  // a raw byte above 126
      {"line\nbreak", ""},
  };
  for (const auto& c : cases) {
    std::string raw = c.raw ? c.raw : "";
    EXPECT_EQ(header_text(c.raw ? &raw : nullptr), c.want) << (c.raw ? c.raw : "(absent)");
  }
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in, want;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xF0\x9F\x98", R},                 // truncated 4-byte sequence: one replacement
      {"\xED\xA0\x80", R + R + R},         // encoded surrogate: three
      {"\xC0\xAF", R + R},                 // overlong
      {"\xE2\x82", R},
      {"\xE2\x82x", R + "x"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80\xBF", R + R},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.want);
    EXPECT_EQ(utf8_valid(c.in), c.in == c.want);
  }
}

TEST(Percent, ComponentEncodingMatchesThePage) {
  EXPECT_EQ(percent_encode("My Notes/#1", kKeepUriComponent), "My%20Notes%2F%231");
  EXPECT_EQ(percent_encode("a-b_c.d!e~f*g'h(i)", kKeepUriComponent), "a-b_c.d!e~f*g'h(i)");
  EXPECT_EQ(percent_encode("你", kKeepUriComponent), "%E4%BD%A0");
}

TEST(Percent, EachKeptSetKeepsItsOwnBytes) {
  struct Case {
    std::string_view keep, in, want;
  } cases[] = {
      {kKeepUriComponent, "a/b?c#d%e f", "a%2Fb%3Fc%23d%25e%20f"},
      {kKeepUri, "我的 笔记.assets/#?%;@&=+$,", "%E6%88%91%E7%9A%84%20%E7%AC%94%E8%AE%B0.assets/#?%;@&=+$,"},
      {kKeepFileUrlPath, "/a b/\"#%<>?`{}~![]^|.png", "/a%20b/%22%23%25%3C%3E%3F%60%7B%7D~![]^|.png"},
      {kKeepFileUrlPath, "/x\ty\x7f\xff", "/x%09y%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in, c.keep), c.want) << c.in;
}

// The validator skips ASCII eight bytes at a time: a bad byte anywhere in or after such a run
// must still be seen.
TEST(TextUtil, Utf8ValidityAtEveryOffset) {
  for (const std::string bad : {"\xff", "\xe4\xb8", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"}) {
    for (size_t at = 0; at <= 24; ++at) {
      std::string s = std::string(at, 'a') + bad + std::string(24, 'b');
      EXPECT_FALSE(utf8_valid(s)) << at;
      std::string good = std::string(at, 'a') + "\xe4\xb8\xad\xf0\x9f\x98\x80" + std::string(at % 9, 'c');
      EXPECT_TRUE(utf8_valid(good)) << at;
    }
  }
}
