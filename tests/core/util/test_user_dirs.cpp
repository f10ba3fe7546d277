#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>

#include "../fileio/test_support.h"
#include "util/user_dirs.h"

using namespace mirelo;
using fileio_test::TempDir;
using fileio_test::write_bytes;

TEST(UserDirs, ReadsTheDocumentsEntry) {
  TempDir root;
  // GLib reads the folders once per process: they must be ours before its first look.
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  if (std::string(g_get_user_config_dir()) != root / "config" || std::string(g_get_home_dir()) != "/home/u")
    GTEST_SKIP() << "GLib resolved the user's folders before this test";
  struct Case {
    const char* text;
    const char* want;  // nullptr: none
  };
  // GLib keeps a folder it has once read when the entry goes, so the cases without one come first.
  const Case cases[] = {
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", nullptr},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", nullptr},
      {"", nullptr},
      {"XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n", "/home/u/文档"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/u"},
  };
  for (const auto& c : cases) {
    write_bytes(root / "config/user-dirs.dirs", c.text);
    auto got = user_documents_dir();
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
}
