#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../temp_dir.h"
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

TEST(PathParts, ParentNameAndJoinOnTheText) {
  struct Case {
    const char* in;
    const char* parent;
    const char* name;
  };
  const Case cases[] = {
      {"/d/a.md", "/d", "a.md"},
      {"/d/sub/", "/d", "sub"},  // a trailing separator names the same folder
      {"/d/sub//", "/d", "sub"},
      {"/d//a.md", "/d", "a.md"},
      {"/a.md", "/", "a.md"},
      {"/", "/", ""},
      {"//", "/", ""},
      {"a.md", "", "a.md"},  // a bare name lies in the current folder
      {"a.md/", "", "a.md"},
      {"sub/a.md", "sub", "a.md"},
      {".", "", ""},
      {"..", "", ""},
      {"/d/.", "/d", ""},  // "." and ".." are names here; normal_path gives their meaning
      {"/d/..", "/d", ""},
      {"/d/.hidden", "/d", ".hidden"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_of(c.in), c.parent) << c.in;
    EXPECT_EQ(file_name_of(c.in), c.name) << c.in;
  }

  struct Join {
    const char* folder;
    const char* name;
    const char* want;
  };
  const Join joins[] = {
      {"/d", "a.md", "/d/a.md"},
      {"/d/", "a.md", "/d/a.md"},
      {"/", "a.md", "/a.md"},
      {"", "a.md", "a.md"},
      {".", "a.md", "./a.md"},
      {"/d", "..", "/d/.."},
      {"/d", "", "/d/"},
  };
  for (const auto& j : joins) EXPECT_EQ(join_path(j.folder, j.name), j.want) << j.folder << " + " << j.name;
}

TEST(PathParts, IsFolderFollowsLinksAndRefusesNul) {
  mirelo_test::TempDir tmp;
  const std::string& base = tmp.path();
  std::filesystem::create_directories(base + "/sub");
  { std::ofstream(base + "/file.md") << "x"; }
  std::filesystem::create_directory_symlink(base + "/sub", base + "/link");
  std::filesystem::create_symlink(base + "/gone", base + "/dangling");
  EXPECT_TRUE(is_folder(base + "/sub"));
  EXPECT_TRUE(is_folder(base + "/sub/"));
  EXPECT_TRUE(is_folder(base + "/link"));
  EXPECT_TRUE(is_folder("/"));
  EXPECT_FALSE(is_folder(base + "/file.md"));
  EXPECT_FALSE(is_folder(base + "/dangling"));
  EXPECT_FALSE(is_folder(base + "/missing"));
  EXPECT_FALSE(is_folder(""));
  EXPECT_FALSE(is_folder(base + std::string("/sub\0/x", 8)));  // not the folder before the NUL
}
