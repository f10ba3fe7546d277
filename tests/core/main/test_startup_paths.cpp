/*
 * Checks how the configuration folder is chosen and which launch arguments count as documents to
 * open. The folder rules are tested twice: as a pure function over given values, then through a
 * forked child whose real environment is cleared and reset, so the test process keeps its own. The
 * document tests build a scratch folder of real files, links and a directory, because the result
 * depends on what exists on disk.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/commands_shell.h"
#include "main/config_paths.h"
#include "util/paths.h"

using namespace mirelo;
namespace fs = std::filesystem;

TEST(ConfigPaths, ResolutionTable) {
  struct Case {
    std::optional<std::string> xdg, home, db;
    std::string want_dir;
    std::optional<std::string> want_base;
  };
  // An empty or relative first value is passed over, so "rel/cfg" with home "/home/u" gives
  // "/home/u/.config/Mirelo". An empty home counts as unset and yields to the third value. With
  // none usable, the folder falls under "/tmpx" and there is no base.
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/home/db", "/x/cfg/Mirelo", "/x/cfg"},
      {"", "/home/u", "/home/db", "/home/u/.config/Mirelo", "/home/u/.config"},
      {"rel/cfg", "/home/u", "/home/db", "/home/u/.config/Mirelo", "/home/u/.config"},
      {std::nullopt, "", "/home/db", "/home/db/.config/Mirelo", "/home/db/.config"},
      {std::nullopt, std::nullopt, "/home/db", "/home/db/.config/Mirelo", "/home/db/.config"},
      {std::nullopt, std::nullopt, "", "/tmpx/Mirelo", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, "/tmpx/Mirelo", std::nullopt},
  };
  for (const auto& c : cases) {
    ConfigEnv env{c.xdg, c.home, c.db, "/tmpx"};
    EXPECT_EQ(config_dir(env), c.want_dir);
    EXPECT_EQ(config_base(env), c.want_base);
  }
}

// The process environment as start-up reads it, in a child with a controlled environment.
static std::string dir_in_child(const char* xdg, const char* home) {
  int fd[2];
  if (pipe(fd) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    clearenv();
    if (xdg) setenv("XDG_CONFIG_HOME", xdg, 1);
    if (home) setenv("HOME", home, 1);
    std::string d = config_dir(config_env_from_process());
    ssize_t n = write(fd[1], d.data(), d.size());
    // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed a second time.
    _exit(n == static_cast<ssize_t>(d.size()) ? 0 : 1);
  }
  // The parent must drop its own write end first, or the read loop below would never see end of
  // file.
  close(fd[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(ConfigPaths, FromTheProcessEnvironment) {
  EXPECT_EQ(dir_in_child("/abs/x", "/h"), "/abs/x/Mirelo");
  EXPECT_EQ(dir_in_child("relative", "/h"), "/h/.config/Mirelo");
  EXPECT_EQ(dir_in_child("", "/h"), "/h/.config/Mirelo");
  // Without HOME the user database's entry is used.
  std::string db = dir_in_child(nullptr, nullptr);
  const std::string tail = "/.config/Mirelo";
  // The strict size comparison demands a non-empty home before the tail and keeps the subtraction
  // from wrapping.
  EXPECT_TRUE(db.size() > tail.size() && db.compare(db.size() - tail.size(), tail.size(), tail) == 0) << db;
  EXPECT_EQ(dir_in_child(nullptr, ""), db);
}

TEST(CollectDocArgs, KeepsExistingDocumentsInOrder) {
  fs::path dir = fs::temp_directory_path() / ("mirelo-args-" + std::to_string(getpid()));
  // A directory with a document's extension, to show that the name alone is not enough.
  fs::create_directories(dir / "sub.md");
  for (const char* f : {"a.md", "B.MARKDOWN", "c.txt", "d.pdf", "e.mKd", "f.mdown", "g.md.bak"})
    std::ofstream(dir / f) << "x";
  fs::create_symlink(dir / "a.md", dir / "link.md");
  fs::create_symlink(dir / "gone.md", dir / "dangling.md");
  std::string d = dir.string();
  std::vector<std::string> args = {"/usr/bin/mirelo", "--automation", d + "/a.md", "-x.md", d + "/d.pdf",
                                   d + "/missing.md", "c.txt", d + "/B.MARKDOWN", d + "/sub.md",
                                   d + "/link.md", d + "/dangling.md", d + "/e.mKd", d + "/f.mdown",
                                   d + "/g.md.bak", d + "/a.md"};
  auto got = collect_doc_args(args, d);
  // Links keep their own path, the dangling one is dropped, and a.md given twice stays twice.
  std::vector<std::string> want = {d + "/a.md", d + "/c.txt", d + "/B.MARKDOWN", d + "/link.md",
                                   d + "/e.mKd", d + "/f.mdown", d + "/a.md"};
  EXPECT_EQ(got, want);
  // Relative names resolve against the folder the launch was made in.
  EXPECT_TRUE(collect_doc_args({"mirelo", "c.txt"}, "/nonexistent").empty());
  EXPECT_TRUE(collect_doc_args({"mirelo"}, d).empty());
  EXPECT_TRUE(collect_doc_args({}, d).empty());
  fs::remove_all(dir);
}

TEST(CollectDocArgs, MarkdownNames) {
  // The last name spells its k as the Kelvin sign U+212A, which case folding maps to k; the
  // literal is split so that the d isn't read as another hex digit.
  for (const char* yes : {"a.md", "A.MD", "x.Markdown", "x.mdown", "x.mkd", "x.TXT", "x.m\xE2\x84\xAA" "d"})
    EXPECT_TRUE(is_markdown_name(yes)) << yes;
  for (const char* no : {"a.mdx", "md", "a.md ", "a.pdf", "a.txt.gz", ""}) EXPECT_FALSE(is_markdown_name(no)) << no;
}
