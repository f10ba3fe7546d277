#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <cerrno>
#include <mutex>
#include <vector>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include "../settings/test_support.h"
#include "util/file_helpers.h"
#include "util/thread_pool.h"

using namespace mirelo;
using namespace testsupport;

TEST(FileHelpers, TimesInMilliseconds) {
  auto before = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  uint64_t now = now_millis();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 5000u);

  TempDir d;
  std::string f = d / "a.md";
  ASSERT_TRUE(write_file(f, "x"));
  struct Case {
    time_t sec;
    long nsec;
    uint64_t want;
  };
  const Case cases[] = {
      {1700000000, 123456789, 1700000000123ull},  // sub-millisecond part rounded down
      {0, 999999, 0},
      {1, 0, 1000},
      {-5, 0, 0},  // before the epoch
  };
  for (const auto& c : cases) {
    struct timespec ts[2] = {{c.sec, c.nsec}, {c.sec, c.nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    EXPECT_EQ(file_mtime_ms(f), c.want) << c.sec;
  }

  EXPECT_EQ(file_mtime_ms(d / "missing"), 0u);
  struct timespec dts[2] = {{1600000000, 5000000}, {1600000000, 5000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, d.path().c_str(), dts, 0), 0);
  EXPECT_EQ(file_mtime_ms(d.path()), 1600000000005ull);

  // Through a link, the time of the file it names.
  ASSERT_EQ(symlink(f.c_str(), (d / "link").c_str()), 0);
  EXPECT_EQ(file_mtime_ms(d / "link"), file_mtime_ms(f));
}

TEST(FileHelpers, AbsolutePathsAndKeys) {
  TempDir d;
  std::string old = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  struct Case {
    std::string in, want;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"notes/a.md", d.path() + "/notes/a.md"},
      {"/home/u/../x/./a.md", "/home/u/../x/./a.md"},  // nothing is normalised
      {"/", "/"},
      {"", d.path() + "/"},
      {"/doc/caf\xE9.md", "/doc/caf" + R + ".md"},  // bytes that are not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(absolute_path_string(c.in), c.want) << c.in;
    EXPECT_EQ(path_key(c.in), c.want) << c.in;
  }
  ASSERT_EQ(chdir(old.c_str()), 0);

  // Linux names are case-sensitive: two spellings are two documents, two keys.
  EXPECT_NE(path_key("/d/README.md"), path_key("/d/readme.md"));
  EXPECT_NE(path_key("/d/\xC3\x84.md"), path_key("/d/\xC3\xA4.md"));  // Ä and ä
  EXPECT_EQ(path_key("/d/README.md"), "/d/README.md");
}

TEST(FileHelpers, OsErrorText) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(AtomicReplace, ContentsAndPermissions) {
  struct Case {
    const char* what;
    int existing_mode;  // -1: no file before
    unsigned want_mode;
  };
  const Case cases[] = {
      {"new file takes 0666 less the umask", -1, 0644},
      {"private file stays private", 0600, 0600},
      {"executable bit kept", 0755, 0755},
      {"odd bits kept", 0640, 0640},
  };
  mode_t old_umask = umask(022);
  for (const auto& c : cases) {
    TempDir d;
    std::string f = d / "doc.md";
    if (c.existing_mode >= 0) {
      ASSERT_TRUE(write_file(f, "old text that is longer than the new one"));
      ASSERT_EQ(chmod(f.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    auto r = write_file_atomic(f, "new");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(read_file(f), "new") << c.what;
    EXPECT_EQ(mode_of(f), c.want_mode) << c.what;
    EXPECT_EQ(names_in(d.path()), std::set<std::string>{"doc.md"}) << c.what;
  }
  umask(old_umask);
}

TEST(AtomicReplace, OddTargets) {
  TempDir d;
  // A missing folder fails with the system's "not found" text and creates nothing.
  auto r = write_file_atomic(d / "no/such/doc.md", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  // A bare file name lands in the working folder, and so does its temporary file.
  std::string old = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  r = write_file_atomic("bare.md", "bare");
  ASSERT_EQ(chdir(old.c_str()), 0);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(d / "bare.md"), "bare");

  // A name at the length limit still saves although the temporary name would be longer.
  std::string longname(250, 'n');
  longname += ".md";
  ASSERT_TRUE(write_file(d / longname, "old"));
  r = write_file_atomic(d / longname, "long");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(d / longname), "long");

  // Empty contents and bytes that are no text at all.
  std::string bin("\0\xFF\xFE\n\r", 5);
  r = write_file_atomic(d / "bin", bin);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_file(d / "bin"), bin);
  r = write_file_atomic(d / "bin", "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_file(d / "bin"), "");

  // A folder in the target's place is refused, and stays a folder.
  std::filesystem::create_directory(d / "dir.md");
  r = write_file_atomic(d / "dir.md", "x");
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(std::filesystem::is_directory(d / "dir.md"));
  EXPECT_FALSE(has_temp_file(d.path()));
}

TEST(AtomicReplace, SymbolicLinksKeepTheLink) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link name -> what it points at
    std::string save_through;
    std::string real_file;  // relative to the scratch folder
  };
  const Case cases[] = {
      {"relative link", {{"link.md", "real/doc.md"}}, "link.md", "real/doc.md"},
      {"absolute link", {{"link.md", "@/real/doc.md"}}, "link.md", "real/doc.md"},
      {"chain of links", {{"a.md", "b.md"}, {"b.md", "real/doc.md"}}, "a.md", "real/doc.md"},
      {"link in a sub-folder pointing up", {{"sub/l.md", "../real/doc.md"}}, "sub/l.md", "real/doc.md"},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::filesystem::create_directories(d / "real");
    std::filesystem::create_directories(d / "sub");
    std::string real = d / c.real_file;
    ASSERT_TRUE(write_file(real, "old"));
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    for (const auto& [name, dest] : c.links) {
      std::string to = dest[0] == '@' ? d.path() + dest.substr(1) : dest;
      ASSERT_EQ(symlink(to.c_str(), (d / name).c_str()), 0) << c.what;
    }
    auto r = write_file_atomic(d / c.save_through, "new");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(read_file(real), "new") << c.what;
    EXPECT_EQ(mode_of(real), 0604u) << c.what;
    for (const auto& [name, dest] : c.links)
      EXPECT_TRUE(std::filesystem::is_symlink(d / name)) << c.what << ": " << name;
    EXPECT_FALSE(has_temp_file(d / "real")) << c.what;
    EXPECT_FALSE(has_temp_file(d.path())) << c.what;
  }

  // A dangling link creates the file it names.
  TempDir d;
  ASSERT_EQ(symlink("made.md", (d / "dangling.md").c_str()), 0);
  ASSERT_TRUE(write_file_atomic(d / "dangling.md", "born").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(d / "dangling.md"));
  EXPECT_EQ(read_file(d / "made.md"), "born");

  // A loop of links is an error, not a hang, and the links stay.
  ASSERT_EQ(symlink("y", (d / "x").c_str()), 0);
  ASSERT_EQ(symlink("x", (d / "y").c_str()), 0);
  auto r = write_file_atomic(d / "x", "loop");
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(std::filesystem::is_symlink(d / "x"));
}

// Folder and file attributes that refuse one step of the replace (root only: chattr).
TEST(AtomicReplace, RefusedSteps) {
  if (!is_root()) GTEST_SKIP() << "chattr needs root";
  struct Case {
    const char* what;
    const char* attr;
    bool on_folder;
    bool want_ok;
    std::string want_text;
  };
  const Case cases[] = {
      // No new file can be made in the folder; the target itself is rewritten in place.
      {"immutable folder", "+i", true, true, "new"},
      // Files can be made but not renamed or removed; the target is rewritten in place.
      {"append-only folder", "+a", true, true, "new"},
      // The target refuses both the rename and the rewrite: an error, and the old text stays.
      {"append-only file", "+a", false, false, "old"},
      {"immutable file", "+i", false, false, "old"},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string dir = d / "f";
    std::filesystem::create_directory(dir);
    std::string f = dir + "/doc.md";
    ASSERT_TRUE(write_file(f, "old"));
    std::string on = c.on_folder ? dir : f;
    if (!sh("chattr " + std::string(c.attr) + " '" + on + "'")) GTEST_SKIP() << "chattr not supported here";
    auto r = write_file_atomic(f, "new");
    bool leftover = has_temp_file(dir);
    sh("chattr -i -a '" + on + "'");
    EXPECT_EQ(r.ok(), c.want_ok) << c.what << ": " << (r.ok() ? "" : r.error());
    if (!c.want_ok) {
      EXPECT_EQ(r.error(), "Operation not permitted (os error 1)") << c.what;
    }
    EXPECT_EQ(read_file(f), c.want_text) << c.what;
    // An append-only folder cannot lose the temporary file; everywhere else none is left.
    if (std::string(c.attr) != "+a" || !c.on_folder) {
      EXPECT_FALSE(leftover) << c.what;
    }
  }
}

// A full disk must never cost the old text (root only: mounts a small tmpfs).
TEST(AtomicReplace, FullDiskKeepsTheOldText) {
  if (!is_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
  struct Case {
    const char* what;
    const char* options;
    size_t new_size;
    std::string want_error;
  };
  const Case cases[] = {
      {"data does not fit", "size=64k", 1 << 20, "No space left on device (os error 28)"},
      {"no inode left for the temporary file", "size=1m,nr_inodes=2", 10, "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string mnt = d / "small";
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(mount("tmpfs", mnt.c_str(), "tmpfs", 0, c.options), 0) << strerror(errno);
    std::string f = mnt + "/doc.md";
    const std::string old_text = "the old text, still wanted\n";
    bool wrote = write_file(f, old_text);
    auto r = write_file_atomic(f, std::string(c.new_size, 'x'));
    std::string after = read_file(f);
    bool leftover = has_temp_file(mnt);
    auto names = names_in(mnt);
    umount2(mnt.c_str(), MNT_DETACH);
    ASSERT_TRUE(wrote) << c.what;
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.want_error) << c.what;
    EXPECT_EQ(after, old_text) << c.what;
    EXPECT_FALSE(leftover) << c.what;
    EXPECT_EQ(names, std::set<std::string>{"doc.md"}) << c.what;
  }
}

namespace {

std::string version_text(int i) {
  // Versions differ in length and in every byte, so any mix of two shows.
  std::string s = "v" + std::to_string(i) + "\n";
  s.append(static_cast<size_t>(200000 + (i % 7) * 13001), static_cast<char>('a' + i % 26));
  return s;
}

bool is_whole_version(const std::string& text) {
  if (text.size() < 3 || text[0] != 'v') return false;
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return false;
  int i = std::atoi(text.substr(1, nl - 1).c_str());
  return text == version_text(i);
}

}  // namespace

// The reliability figure: a writer killed at random points always leaves one whole version.
TEST(AtomicReplace, KilledWriterLeavesOldOrNewText) {
  TempDir d;
  std::string f = d / "doc.md";
  ASSERT_TRUE(write_file(f, version_text(0)));
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  const int kills = 150;
  int bad = 0, leftovers = 0;
  for (int k = 0; k < kills; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 1;; ++i)
        if (!write_file_atomic(f, version_text(k * 1000 + i)).ok()) _exit(3);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself at kill " << k;
    if (!is_whole_version(read_file(f))) ++bad;
    for (const auto& n : names_in(d.path())) {
      if (n == "doc.md") continue;
      ++leftovers;  // a temporary file of the killed writer, which the next save ignores
      std::filesystem::remove(d / n);
    }
  }
  std::printf("killed writers: %d, bad files: %d, temporary files left by kills: %d\n", kills, bad, leftovers);
  RecordProperty("kills", kills);
  RecordProperty("bad_files", bad);
  EXPECT_EQ(bad, 0);
}

namespace {

// The id of a process that has ended.
pid_t ended_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

std::string temp_for(const std::string& name, long long pid, uint64_t stamp) {
  return "." + name + ".mirelo-" + std::to_string(pid) + "-" + std::to_string(stamp) + ".tmp";
}

}  // namespace

// Only what a writer that can no longer finish left behind goes; a live writer's file, a newer
// one and anything named otherwise stay.
TEST(StaleTemporaryFiles, OnlyThoseOfEndedWritersGo) {
  TempDir d;
  pid_t gone = ended_pid();
  uint64_t old = now_millis() - 60000;
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {temp_for("a.md", gone, old), true},
      {temp_for("a.md", getpid(), 1000), true},  // this process id, from before this run
      {temp_for("a.md", getppid(), old), false},  // its writer is still running
      {temp_for("b.md", gone, now_millis() + 600000), false},  // newer than this run
      {"a.md.mirelo-" + std::to_string(gone) + "-1000.tmp", false},
      {".a.md.mirelo-x-1000.tmp", false},
      {".a.md.mirelo-" + std::to_string(gone) + "-1000.tmp.md", false},
      {".notes.tmp", false},
      {"a.md", false},
  };
  for (const auto& c : cases) ASSERT_TRUE(write_file(d / c.name, "x")) << c.name;
  remove_stale_temp_files(d.path());
  for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(d / c.name), c.removed) << c.name;
}

// A new file appears whole under its name or not at all, and never replaces what is there.
TEST(WriteFileNew, ClaimsOnlyAFreeName) {
  TempDir d;
  EXPECT_EQ(write_file_new(d / "a.png", "image", 0600), 0);
  EXPECT_EQ(read_file(d / "a.png"), "image");
  EXPECT_EQ(mode_of(d / "a.png") & 0077, 0u);
  EXPECT_EQ(write_file_new(d / "a.png", "other"), EEXIST);
  EXPECT_EQ(read_file(d / "a.png"), "image");
  ASSERT_EQ(symlink((d / "nowhere").c_str(), (d / "link.png").c_str()), 0);
  EXPECT_EQ(write_file_new(d / "link.png", "x"), EEXIST);  // a link, even a dangling one, is taken
  EXPECT_FALSE(std::filesystem::exists(d / "nowhere"));
  EXPECT_EQ(write_file_new(d / "missing/a.png", "x"), ENOENT);
  EXPECT_FALSE(has_temp_file(d.path()));
}

// A listing keeps names' bytes as they are and calls a link to a folder no folder; the form on
// a descriptor lists from the start each time and leaves the descriptor open.
TEST(ListFolder, EntriesTypesAndFailures) {
  TempDir d;
  const std::string bad = "bad-\xff\xfe.md";
  ASSERT_TRUE(write_file(d / "a.md", "x"));
  ASSERT_TRUE(write_file(d / bad, "x"));
  ASSERT_EQ(::mkdir((d / "sub").c_str(), 0700), 0);
  ASSERT_TRUE(write_file(d / "sub/inner.md", "x"));
  ASSERT_EQ(symlink((d / "sub").c_str(), (d / "to-sub").c_str()), 0);
  ASSERT_EQ(symlink((d / "nowhere").c_str(), (d / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
  const std::map<std::string, bool> want = {{"a.md", false},   {bad, false},       {"sub", true},
                                            {"to-sub", false}, {"dangling", false}, {"pipe", false}};
  auto as_map = [](const std::vector<FolderEntry>& v) {
    std::map<std::string, bool> m;
    for (const auto& e : v) EXPECT_TRUE(m.emplace(e.name, e.folder).second) << e.name;
    return m;
  };

  std::vector<FolderEntry> got;
  EXPECT_EQ(list_folder(d.path(), got), 0);
  EXPECT_EQ(as_map(got), want);
  EXPECT_EQ(folder_names(d.path()).size(), want.size());

  int fd = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int round = 0; round < 2; ++round) {
    got.clear();
    EXPECT_EQ(list_folder_at(fd, got), 0) << round;
    EXPECT_EQ(as_map(got), want) << round;
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);  // still open, still the caller's
  ::close(fd);

  // Failures add nothing to what the caller already holds.
  struct Case {
    std::string dir;
    int error;
  };
  const Case cases[] = {
      {d / "missing", ENOENT},
      {d / "a.md", ENOTDIR},
      {d / "to-sub", 0},  // a link given as the folder itself is followed
      {d.path() + std::string("\0/sub", 5), EINVAL},
  };
  for (const auto& c : cases) {
    std::vector<FolderEntry> out = {{"kept", false}};
    EXPECT_EQ(list_folder(c.dir, out), c.error) << c.dir;
    EXPECT_EQ(out.size(), c.error ? 1u : 2u) << c.dir;
    EXPECT_EQ(folder_names(c.dir).size(), c.error ? 0u : 1u) << c.dir;
  }
  EXPECT_EQ(list_folder_at(-1, got), EBADF);

  // A folder removed while open lists as empty.
  ASSERT_EQ(::mkdir((d / "gone").c_str(), 0700), 0);
  fd = ::open((d / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::rmdir((d / "gone").c_str()), 0);
  got.clear();
  EXPECT_EQ(list_folder_at(fd, got), 0);
  EXPECT_TRUE(got.empty());
  ::close(fd);
}

// One thread runs its jobs in the order posted; at its end it runs what is still queued, or
// drops it, as it was told; a job that throws stops nothing.
TEST(ThreadPool, OneThreadKeepsOrderAndEndsAsTold) {
  for (auto at_end : {mirelo::ThreadPool::AtEnd::Finish, mirelo::ThreadPool::AtEnd::Drop}) {
    std::vector<int> ran;
    std::mutex mu;
    {
      mirelo::ThreadPool pool(1, at_end);
      std::atomic<bool> go{false};
      pool.post([&] {
        while (!go) std::this_thread::yield();
      });
      pool.post([] { throw 1; });
      for (int i = 0; i < 50; ++i)
        pool.post([&, i] {
          std::lock_guard<std::mutex> lk(mu);
          ran.push_back(i);
        });
      if (at_end == mirelo::ThreadPool::AtEnd::Finish) {
        go = true;
        pool.wait_idle();
        EXPECT_EQ(ran.size(), 50u);
        pool.post([&] {
          std::lock_guard<std::mutex> lk(mu);
          ran.push_back(50);
        });
      } else {
        go = true;
      }
    }
    for (size_t i = 1; i < ran.size(); ++i) EXPECT_LT(ran[i - 1], ran[i]);
    if (at_end == mirelo::ThreadPool::AtEnd::Finish) {
      EXPECT_EQ(ran.size(), 51u);
    }
  }
}
