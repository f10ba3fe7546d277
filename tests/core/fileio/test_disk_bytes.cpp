// What a save leaves on disk and in the history for files that are more than plain text: stray
// bytes, mixed line ends, links, hard links, read-only and special files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "command_fixture.h"
#include "fileio/history.h"
#include "main/dispatcher.h"
#include "test_support.h"
#include "util/file_helpers.h"

using namespace mirelo;
using fileio_test::hex;
using fileio_test::read_bytes;
using fileio_test::TempDir;
using fileio_test::write_bytes;

namespace {

class DiskBytes : public fileio_test::CommandTest {
 protected:
  json open(const std::string& path) {
    auto a = call("open_path", {{"path", path}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.value;
  }
  // Saves a text in the form the document was opened with, as the page does.
  mirelo_test::Answer save(const json& doc, const std::string& text, bool confirmed = false) {
    json args = {{"filePath", doc["path"]}, {"content", text},    {"encoding", doc["encoding"]},
                 {"eol", doc["eol"]},       {"bom", doc["bom"]}, {"manual", true}};
    if (confirmed) args["confirmed"] = true;
    return call("save_file", {{"args", args}});
  }
  // The bytes of every version file, oldest first.
  std::vector<std::string> version_bytes(const std::string& path) {
    fileio::History h(st.history_dir);
    std::vector<std::string> out;
    auto list = h.entries(path);
    for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(read_bytes(h.dir_for(path) + "/" + it->id + ".md"));
    return out;
  }
};

const std::string kZh1 = "\xE7\xAC\xAC\xE4\xB8\x80\xE6\xAE\xB5";  // 第一段
const std::string kZh2 = "\xE7\xAC\xAC\xE4\xBA\x8C\xE6\xAE\xB5";  // 第二段

}  // namespace

// A save without an edit writes the file's own bytes; the first save that changes them leaves
// those bytes in the history, whatever the text alone could give back.
TEST_F(DiskBytes, UnchangedBytesSurviveAndReplacedOnesAreKept) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;
    bool malformed;
  };
  const Case cases[] = {
      {"UTF-8 with a stray A0", kZh1 + "\n\xA0\n" + kZh2 + "\n", "utf8", true},
      {"UTF-8 with a stray FF", kZh1 + "\n\n\xFF" + kZh2 + "\n", "utf8", true},
      {"mixed line ends", kZh1 + "\r\n" + kZh2 + "\n" + kZh1 + "\r\n", "utf8", false},
      {"lone CR", "a\rb\n", "utf8", false},
      {"clean GBK", "\xD6\xD0\xCE\xC4\r\n\xB5\xDA\xB6\xFE\r\n", "gb18030", false},
      {"UTF-16 with a lone surrogate", std::string("\xFF\xFE" "a\0\x3D\xD8\n\0", 8), "utf16le", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = work / ("doc" + std::to_string(n++) + ".md");
    write_bytes(path, c.bytes);
    json doc = open(path);
    EXPECT_EQ(doc["encoding"], c.encoding) << c.name;
    EXPECT_EQ(doc.value("malformed", false), c.malformed) << c.name;

    auto same = save(doc, doc["content"].get<std::string>());
    ASSERT_TRUE(same.ok) << c.name << ": " << same.text;
    EXPECT_EQ(hex(read_bytes(path)), hex(c.bytes)) << c.name;

    auto edited = save(doc, doc["content"].get<std::string>() + "\nmore\n");
    ASSERT_TRUE(edited.ok) << c.name << ": " << edited.text;
    EXPECT_NE(read_bytes(path), c.bytes) << c.name;
    auto versions = version_bytes(path);
    ASSERT_FALSE(versions.empty()) << c.name;
    bool held = false;
    for (const auto& v : versions) held = held || v == c.bytes || v == doc["content"].get<std::string>();
    EXPECT_TRUE(held) << c.name;
    if (c.malformed) {
      EXPECT_EQ(hex(versions.front()), hex(c.bytes)) << c.name;
    }
    // The kept version reads back as the file showed it.
    auto list = call("history_list", {{"file", path}}).value;
    auto oldest = call("history_read", {{"file", path}, {"id", list.back()["id"]}});
    ASSERT_TRUE(oldest.ok) << c.name << ": " << oldest.text;
  }
}

// An edit saved over a file with mixed line ends changes only the edited line's bytes; a line
// end the user picks for the document is written on every line.
TEST_F(DiskBytes, AnEditKeepsEachLinesOwnLineEnd) {
  const std::string path = work / "mixed.md";
  const std::string bytes = "# A\r\n\r\n- one\r\n\r\n## B\n- two\n";
  write_bytes(path, bytes);
  json doc = open(path);
  EXPECT_EQ(doc["eol"], "crlf");
  auto edited = save(doc, "# A\n\n- one more\n- new\n\n## B\n- two\n");
  ASSERT_TRUE(edited.ok) << edited.text;
  EXPECT_EQ(hex(read_bytes(path)), hex("# A\r\n\r\n- one more\r\n- new\r\n\r\n## B\n- two\n"));
  doc["eol"] = "lf";
  ASSERT_TRUE(save(doc, "# A\n\n- one\n").ok);
  EXPECT_EQ(hex(read_bytes(path)), hex("# A\n\n- one\n"));
}

// Another program's text under an open document becomes a version before the save replaces it,
// also when the document has a history already.
TEST_F(DiskBytes, OutsideTextIsKeptBeforeASaveReplacesIt) {
  const std::string path = work / "a.md";
  write_bytes(path, "mine v1\n");
  json doc = open(path);
  ASSERT_TRUE(save(doc, "mine v2\n").ok);
  ASSERT_TRUE(save(doc, "mine v3\n").ok);
  write_bytes(path, "written by another program\n");
  ASSERT_TRUE(save(doc, "mine v4\n").ok);
  EXPECT_EQ(read_bytes(path), "mine v4\n");
  auto versions = version_bytes(path);
  EXPECT_NE(std::find(versions.begin(), versions.end(), "written by another program\n"), versions.end());
  // Its own saves are not kept twice.
  EXPECT_EQ(std::count(versions.begin(), versions.end(), "mine v3\n"), 1);
}

// A rename or move is the program's own doing: the rewrite of the document's image references and
// the new path are known to the next save, which keeps no version of bytes the program wrote
// itself, asks about no link and sees no outside change. Bytes another program wrote stay its.
TEST_F(DiskBytes, RenamedAndMovedDocumentsStayTheProgramsOwn) {
  struct Case {
    const char* name;
    bool saved_before;
    const char* op;
    const char* a;  // under the case's folder
    const char* b;  // a name, or a folder under the case's folder
    const char* now_at;
    const char* refs;  // the image folder the text names afterwards
  };
  const Case cases[] = {
      {"rename carrying the image folder", true, "rename", "sub/a.md", "b", "sub/b.md", "b.assets"},
      {"rename of the folder holding it", true, "rename", "sub", "sub2", "sub2/a.md", "a.assets"},
      {"move into another folder", true, "move", "sub/a.md", "", "a.md", "a.assets"},
      {"another program's bytes renamed", false, "rename", "sub/a.md", "b", "sub/b.md", "b.assets"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string root = work / ("case" + std::to_string(n++));
    write_bytes(root + "/sub/a.md", "# A\n\n![x](a.assets/x.png)\n");
    write_bytes(root + "/sub/a.assets/x.png", "png");
    json doc = open(root + "/sub/a.md");
    if (c.saved_before) {
      ASSERT_TRUE(save(doc, "# A\n\n![x](a.assets/x.png)\nmine\n").ok) << c.name;
    }
    const std::string before = read_bytes(root + "/sub/a.md");

    std::string b = std::string(c.op) == "move" ? root + "/" + c.b : c.b;
    auto r = call("file_op", {{"op", c.op}, {"a", root + "/" + c.a}, {"b", b}});
    ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
    const std::string now_at = root + "/" + c.now_at;
    ASSERT_TRUE(r.value.contains("path")) << c.name << ": " << r.value.dump();
    const std::string on_disk = read_bytes(now_at);
    EXPECT_NE(on_disk.find(std::string("](") + c.refs + "/x.png)"), std::string::npos) << c.name << ": " << on_disk;
    EXPECT_EQ(call("recheck_file", {{"path", now_at}}).value, nullptr) << c.name;

    doc["path"] = now_at;
    auto saved = save(doc, on_disk + "after\n");
    ASSERT_TRUE(saved.ok) << c.name << ": " << saved.text;
    EXPECT_FALSE(saved.value.contains("question")) << c.name << ": " << saved.value.dump();
    auto versions = version_bytes(now_at);
    if (c.saved_before) {
      EXPECT_EQ(versions, std::vector<std::string>{on_disk + "after\n"}) << c.name;
    } else {
      EXPECT_NE(std::find(versions.begin(), versions.end(), on_disk), versions.end()) << c.name;
      EXPECT_NE(on_disk, before) << c.name;
    }
  }
}

TEST_F(DiskBytes, LinksHardLinksReadOnlyAndSpecialFiles) {
  // A link swapped in after the open: asked about, nothing written until agreed.
  const std::string doc_path = work / "doc.md", rc = work / "bashrc";
  write_bytes(doc_path, "doc\n");
  write_bytes(rc, "export A=1\n");
  json doc = open(doc_path);
  ASSERT_EQ(::unlink(doc_path.c_str()), 0);
  ASSERT_EQ(::symlink(rc.c_str(), doc_path.c_str()), 0);
  auto asked = save(doc, "doc edited\n");
  ASSERT_TRUE(asked.ok) << asked.text;
  EXPECT_EQ(asked.value["question"], "link");
  EXPECT_EQ(read_bytes(rc), "export A=1\n");
  auto agreed = save(doc, "doc edited\n", true);
  ASSERT_TRUE(agreed.ok) << agreed.text;
  EXPECT_FALSE(agreed.value.contains("question"));
  EXPECT_EQ(read_bytes(rc), "doc edited\n");

  // A link that was there at the open is written through without a question, and stays a link.
  const std::string real = work / "real.md", link = work / "link.md";
  write_bytes(real, "real\n");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  json linked = open(link);
  auto through = save(linked, "real edited\n");
  ASSERT_TRUE(through.ok);
  EXPECT_FALSE(through.value.contains("question"));
  EXPECT_EQ(read_bytes(real), "real edited\n");
  struct stat lsb{};
  ASSERT_EQ(::lstat(link.c_str(), &lsb), 0);
  EXPECT_TRUE(S_ISLNK(lsb.st_mode));

  // Hard links: both names keep one file.
  const std::string h1 = work / "h1.md", h2 = work / "h2.md";
  write_bytes(h1, "shared\n");
  ASSERT_EQ(::link(h1.c_str(), h2.c_str()), 0);
  struct stat before{}, after{};
  ASSERT_EQ(::stat(h1.c_str(), &before), 0);
  ASSERT_TRUE(save(open(h1), "shared and longer than before\n").ok);
  ASSERT_TRUE(save(open(h1), "short\n").ok);
  ASSERT_EQ(::stat(h1.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_bytes(h2), "short\n");

  // Read-only: an unedited save passes, an edit asks, an agreed one writes and keeps the mode.
  const std::string ro = work / "ro.md";
  write_bytes(ro, "locked\n");
  ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
  json rodoc = open(ro);
  auto plain = save(rodoc, "locked\n");
  ASSERT_TRUE(plain.ok);
  EXPECT_FALSE(plain.value.contains("question"));
  auto q = save(rodoc, "changed\n");
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.value["question"], "readonly");
  EXPECT_EQ(read_bytes(ro), "locked\n");
  ASSERT_TRUE(save(rodoc, "changed\n", true).ok);
  EXPECT_EQ(read_bytes(ro), "changed\n");
  struct stat rsb{};
  ASSERT_EQ(::stat(ro.c_str(), &rsb), 0);
  EXPECT_EQ(rsb.st_mode & 07777, 0444u);

  // A FIFO is refused at the open and never replaced by a save.
  const std::string fifo = work / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto opened = call("open_path", {{"path", fifo}});
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.text.find("不是普通文件"), std::string::npos) << opened.text;
  auto onto = call("save_file", {{"args", {{"filePath", fifo}, {"content", "x"}, {"manual", true}}}});
  EXPECT_FALSE(onto.ok);
  struct stat fsb{};
  ASSERT_EQ(::lstat(fifo.c_str(), &fsb), 0);
  EXPECT_TRUE(S_ISFIFO(fsb.st_mode));
}

// A folder on the document's way swapped for a link to another folder after the open: the save
// asks as for a swapped-in link, whether or not the other folder has a file of that name, and
// writes nothing there until agreed.
TEST_F(DiskBytes, AFolderSwappedForALinkAsksBeforeTheTextGoesThere) {
  for (bool taken : {true, false}) {
    std::string top = work / (taken ? "shared-a" : "shared-b");
    std::filesystem::create_directories(top + "/team");
    std::filesystem::create_directories(top + "/private");
    write_bytes(top + "/team/README.md", "team\n");
    if (taken) write_bytes(top + "/private/README.md", "private\n");
    json doc = open(top + "/team/README.md");
    ASSERT_EQ(::rename((top + "/team").c_str(), (top + "/team-moved").c_str()), 0);
    ASSERT_EQ(::symlink("private", (top + "/team").c_str()), 0);

    auto asked = save(doc, "mine\n");
    ASSERT_TRUE(asked.ok) << asked.text;
    EXPECT_EQ(asked.value.value("question", ""), "link") << taken << ": " << asked.value.dump();
    EXPECT_EQ(asked.value.value("target", ""), std::filesystem::canonical(top + "/private").string() + "/README.md");
    if (taken) {
      EXPECT_EQ(read_bytes(top + "/private/README.md"), "private\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(top + "/private/README.md"));
    }

    auto agreed = save(doc, "mine\n", true);
    ASSERT_TRUE(agreed.ok) << agreed.text;
    EXPECT_EQ(read_bytes(top + "/private/README.md"), "mine\n");
    EXPECT_EQ(read_bytes(top + "/team-moved/README.md"), "team\n");
    // Agreed once, the next save goes there without a question.
    auto next = save(doc, "mine again\n");
    ASSERT_TRUE(next.ok) << next.text;
    EXPECT_FALSE(next.value.contains("question")) << next.value.dump();
  }
}

// Everything the program keeps in its configuration folder is its owner's alone, including what
// an earlier run left readable by others.
TEST_F(DiskBytes, TheConfigurationFolderIsTheOwnersAlone) {
  write_bytes(cfg / "history/old/1.md", "left by an earlier run");
  ::chmod((cfg / "history/old/1.md").c_str(), 0644);
  ::chmod((cfg / "history/old").c_str(), 0755);
  ::chmod(cfg.path().c_str(), 0755);
  make_private_tree(cfg.path());

  const std::string doc = work / "private.md";
  write_bytes(doc, "secret\n");
  ::chmod(doc.c_str(), 0600);
  ASSERT_TRUE(save(open(doc), "secret, edited\n").ok);
  ASSERT_TRUE(call("draft_save", {{"list", json::array({{{"id", "t1"}, {"content", "draft"}}})}}).ok);
  ASSERT_TRUE(call("set_settings", {{"patch", {{"theme", "dark"}}}}).ok);
  ASSERT_TRUE(call("kv_set", {{"name", "sync-x"}, {"value", {{"a", 1}}}}).ok);

  int seen = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(cfg.path()); it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat sb{};
    ASSERT_EQ(::lstat(it->path().c_str(), &sb), 0);
    if (S_ISDIR(sb.st_mode)) {
      EXPECT_EQ(sb.st_mode & 07777, 0700u) << it->path();
    } else {
      EXPECT_EQ(sb.st_mode & 077, 0u) << it->path();
    }
    ++seen;
  }
  EXPECT_GE(seen, 8);
  struct stat top{};
  ASSERT_EQ(::stat(cfg.path().c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 07777, 0700u);
}
