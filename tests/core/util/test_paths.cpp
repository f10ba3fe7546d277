#include <gtest/gtest.h>

#include "util/paths.h"

using namespace mirelo;

TEST(NormalPath, OneSpellingPerPath) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"/d/a.md", "/d/a.md"},
      {"/d/./b.md", "/d/b.md"},
      {"/d/../d/b.md", "/d/b.md"},
      {"/d//sub///b.md", "/d/sub/b.md"},
      {"/d/sub/../../e/./f.md", "/e/f.md"},
      {"/d/sub/", "/d/sub"},
      {"/../../a.md", "/a.md"},  // nothing above the root
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"a/../../b.md", "../b.md"},  // a relative path keeps what lies above it
      {"./a.md", "a.md"},
      {"a/..", "."},
      {"", ""},
      {"/d/..a/b..md", "/d/..a/b..md"},  // dots inside names are names
      {"/d/.../a.md", "/d/.../a.md"},
      {"/d/a\\..\\b.md", "/d/a\\..\\b.md"},  // a backslash is a character of a Linux name
  };
  for (const auto& c : cases) EXPECT_EQ(normal_path(c.in), c.want) << c.in;
}
