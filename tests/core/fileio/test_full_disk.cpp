// Saves on a full disk, on real file systems: a small tmpfs (fallocate works) and a loop-mounted
// ext2 image (no fallocate). A save that cannot be done without risking the old bytes fails and
// leaves them as they were, and the failure is not taken for another program's change.
// Mounting needs root (as in CI); elsewhere the tests are skipped and say why.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "command_fixture.h"
#include "util/file_helpers.h"

using namespace mirelo;
using namespace fileio_test;

namespace {

int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A small file system mounted on a folder of its own for one test.
class SmallDisk {
 public:
  SmallDisk(const std::string& kind, const std::string& where) : m_dir(where + "/mnt") {
    std::filesystem::create_directories(m_dir);
    if (kind == "tmpfs") {
      if (::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, "size=512k") != 0) m_why = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
    } else {
      m_image = where + "/disk.img";
      if (run("truncate -s 2M '" + m_image + "'") != 0 || run("mkfs.ext2 -q -F -m 0 '" + m_image + "'") != 0)
        m_why = "mkfs.ext2 is not there or failed";
      else if (run("mount -o loop '" + m_image + "' '" + m_dir + "'") != 0)
        m_why = "cannot loop-mount an ext2 image (needs root and loop devices)";
    }
    m_mounted = m_why.empty();
  }
  ~SmallDisk() {
    if (!m_mounted) return;
    run("chattr -R -i '" + m_dir + "'");
    ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  const std::string& why() const { return m_why; }
  const std::string& dir() const { return m_dir; }

  // Takes every free byte: blocks in large pieces, then down to single bytes.
  void fill() {
    int fd = ::open((m_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(64 * 1024, 'z');
    for (size_t n = chunk.size(); n > 0; n /= 2)
      while (::write(fd, chunk.data(), n) == static_cast<ssize_t>(n)) {
      }
    ::fsync(fd);
    ::close(fd);
  }

 private:
  std::string m_dir, m_image, m_why;
  bool m_mounted = false;
};

std::string lines(int n, const std::string& word) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + " " + std::to_string(i) + " of the document, a line of some length\n";
  return out;
}

// Each way a save writes a file where it stands: a file with a second name, and a file in a
// folder that takes no new files (set immutable).
enum class InPlace { HardLink, FolderTakesNoFiles };

class FullDisk : public CommandTest, public ::testing::WithParamInterface<const char*> {
 protected:
  mirelo_test::Answer save(const std::string& path, const std::string& text) {
    return call("save_file", {{"args", {{"filePath", path}, {"content", text}, {"manual", true}}}});
  }
  // The document is open in the page: its text is what the core last read or wrote.
  void open(const std::string& path) { ASSERT_TRUE(call("open_path", {{"path", path}}).ok); }

  void check_save_on_full_disk(SmallDisk& disk, InPlace how) {
    std::string folder = disk.dir() + "/docs";
    std::filesystem::create_directories(folder);
    std::string doc = folder + "/doc.md", twin = disk.dir() + "/twin.md";
    const std::string old = lines(1500, "old");
    ASSERT_LT(old.size(), 120u * 1024);
    write_bytes(doc, old);
    if (how == InPlace::HardLink) {
      ASSERT_EQ(::link(doc.c_str(), twin.c_str()), 0);
    } else if (run("chattr +i '" + folder + "'") != 0) {
      GTEST_SKIP() << "this file system takes no immutable flag on a folder";
    }
    open(doc);
    disk.fill();

    // Longer than the file: there is no room for it, and the old text stays whole.
    const std::string longer = lines(1900, "new");
    auto failed = save(doc, longer);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.text.find("保存失败"), std::string::npos) << failed.text;
    EXPECT_EQ(read_bytes(doc), old);
    if (how == InPlace::HardLink) {
      EXPECT_EQ(read_bytes(twin), old);
    }
    // Nothing changed on disk that the page should offer to load as another program's change.
    auto again = call("recheck_file", {{"path", doc}});
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_TRUE(again.value.is_null()) << again.value.dump();

    // Shorter: it fits in the room the file already has, and is written.
    const std::string shorter = lines(1200, "short");
    auto saved = save(doc, shorter);
    EXPECT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(read_bytes(doc), shorter);
    if (how == InPlace::HardLink) {
      EXPECT_EQ(read_bytes(twin), shorter);
    }
  }
};

TEST_P(FullDisk, AHardLinkedDocumentKeepsItsTextWhenTheSaveDoesNotFit) {
  SmallDisk disk(GetParam(), work.path());
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  check_save_on_full_disk(disk, InPlace::HardLink);
}

TEST_P(FullDisk, ADocumentInAFolderThatTakesNoFilesKeepsItsTextWhenTheSaveDoesNotFit) {
  SmallDisk disk(GetParam(), work.path());
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  check_save_on_full_disk(disk, InPlace::FolderTakesNoFiles);
}

// The plain replace on a full disk: the temporary file cannot be written, the file stays.
TEST_P(FullDisk, AReplaceThatDoesNotFitLeavesTheFileAndNoTemporaryName) {
  SmallDisk disk(GetParam(), work.path());
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::string doc = disk.dir() + "/plain.md";
  const std::string old = lines(300, "old");
  write_bytes(doc, old);
  disk.fill();
  auto w = write_file_atomic(doc, old + lines(300, "more"));
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(read_bytes(doc), old);
  for (const auto& e : std::filesystem::directory_iterator(disk.dir()))
    EXPECT_EQ(e.path().filename().string().find(".mirelo-"), std::string::npos) << e.path();
}

// An HTML export written over an older one: with no room for the new page the old file keeps
// every byte, the call fails with the system's words, and no temporary name is left behind.
TEST_P(FullDisk, AnExportOverAnOlderOneKeepsItWhenTheNewOneDoesNotFit) {
  SmallDisk disk(GetParam(), work.path());
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::string page = disk.dir() + "/note.html";
  const std::string old = "<!doctype html><p>" + lines(500, "old") + "</p>";
  write_bytes(page, old);
  disk.fill();
  auto failed = call("write_text", {{"path", page}, {"content", "<!doctype html><p>" + lines(700, "new") + "</p>"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, os_error_text(ENOSPC));
  EXPECT_EQ(failed.code, ErrorCode::NoRoom);
  EXPECT_EQ(read_bytes(page), old);
  for (const auto& e : std::filesystem::directory_iterator(disk.dir()))
    EXPECT_EQ(e.path().filename().string().find(".mirelo-"), std::string::npos) << e.path();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FullDisk, ::testing::Values("tmpfs", "ext2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
