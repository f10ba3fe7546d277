#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fileio/text_codec.h"
#include "support.h"
#include "util/file_helpers.h"
#include "util/text_util.h"
#include "workspace/file_ops.h"

using namespace mirelo::workspace;
using mirelo::json;
using ws_test::exists;
using ws_test::get;
using ws_test::put;
namespace fs = std::filesystem;

namespace {

constexpr long kTmpfsMagic = 0x01021994;

std::string disk_scratch_base() { return std::string(WORKSPACE_DISK_SCRATCH); }

struct Folder : ws_test::Scratch {
  Folder() : ws_test::Scratch(disk_scratch_base()) {}
};

// The rewrite the program uses: the document's own encoding, line ends and mark kept.
void rewrite(const std::string& path, const EditText& edit) {
  auto doc = mirelo::fileio::read_text_file(path);
  if (!doc) return;
  auto t = edit(doc->content);
  if (t) (void)mirelo::write_file_atomic(path, mirelo::fileio::encode_text(*t, doc->encoding, doc->eol, doc->bom));
}

// Every answer has exactly one of its four forms.
json op(const std::string& name, const std::string& a, const std::string& b = "") {
  json r = file_op(name, a, b, rewrite);
  EXPECT_EQ(r.size(), 1u) << r.dump();
  EXPECT_TRUE(r.contains("path") || r.contains("error") || r.contains("ok") || r.contains("exists")) << r.dump();
  return r;
}

json path_of(const std::string& p) { return json{{"path", p}}; }
json error_of(const std::string& e) { return json{{"error", e}}; }

}  // namespace

TEST(FileOps, CreateFilesAndFolders) {
  Folder f;
  EXPECT_EQ(op("create-file", f.path(), "notes"), path_of(f / "notes.md"));
  EXPECT_EQ(op("create-file", f.path(), "Other.MD"), path_of(f / "Other.MD"));
  EXPECT_EQ(op("create-file", f.path(), ""), path_of(f / "未命名.md"));
  EXPECT_EQ(op("create-file", f.path(), "  "), path_of(f / "未命名-1.md"));
  EXPECT_EQ(op("create-file", f.path(), "a/b"), path_of(f / "a_b.md"));
  EXPECT_EQ(op("create-file", f.path(), "x\\:*?\"<>|y"), path_of(f / "x________y.md"));
  put(f / "notes.md", "keep");
  EXPECT_EQ(op("create-file", f.path(), "notes"), error_of("“notes.md” 已存在"));
  EXPECT_EQ(get(f / "notes.md"), "keep");
  // A dangling link in the way is not followed out of the folder.
  Folder outside;
  fs::create_symlink(outside / "escaped.md", f / "link.md");
  EXPECT_EQ(op("create-file", f.path(), "link"), error_of("“link.md” 已存在"));
  EXPECT_FALSE(exists(outside / "escaped.md"));
  fs::create_symlink(outside / "free.md", f / "未命名-2.md");
  EXPECT_EQ(op("create-file", f.path(), ""), path_of(f / "未命名-3.md"));
  EXPECT_FALSE(exists(outside / "free.md"));

  EXPECT_EQ(op("create-folder", f.path(), ""), path_of(f / "新建文件夹"));
  EXPECT_EQ(op("create-folder", f.path(), ""), error_of("“新建文件夹” 已存在"));
  EXPECT_EQ(op("create-folder", f.path(), ".."), error_of("“..” 已存在"));
  EXPECT_EQ(op("create-folder", f / "new/deeper", "x"), path_of(f / "new/deeper/x"));
  EXPECT_TRUE(fs::is_directory(f / "new/deeper/x"));
}

TEST(FileOps, RenameCarriesTheImageFolderAndEveryReferenceForm) {
  Folder f;
  fs::create_directories(f / "a.assets");
  put(f / "a.assets/x.png", "png");
  std::string text =
      "![](a.assets/x.png)\r\n![](./a.assets/x.png)\r\n<img src=\"a.assets/x.png\">\r\n<img src='a.assets/x.png'>\r\n"
      "[r]: a.assets/x.png\r\nkeep: a.assets/x.png (b.assets/y) (za.assets/x)\r\n";
  put(f / "a.md", mirelo::fileio::encode_text(mirelo::fileio::decode_document(text).content, "utf8", "crlf", true));
  EXPECT_EQ(op("rename", f / "a.md", "b"), path_of(f / "b.md"));
  EXPECT_FALSE(exists(f / "a.md"));
  EXPECT_TRUE(exists(f / "b.assets/x.png"));
  EXPECT_FALSE(exists(f / "a.assets"));
  std::string want =
      "\xEF\xBB\xBF![](b.assets/x.png)\r\n![](./b.assets/x.png)\r\n<img src=\"b.assets/x.png\">\r\n"
      "<img src='b.assets/x.png'>\r\n[r]: b.assets/x.png\r\nkeep: a.assets/x.png (b.assets/y) (za.assets/x)\r\n";
  EXPECT_EQ(get(f / "b.md"), want);

  // Percent-encoded references, as the page writes names with spaces and Chinese characters.
  fs::create_directories(f / "我的 笔记.assets");
  std::string enc_old = mirelo::percent_encode("我的 笔记.assets", mirelo::kKeepUri);
  EXPECT_EQ(enc_old, "%E6%88%91%E7%9A%84%20%E7%AC%94%E8%AE%B0.assets");
  put(f / "我的 笔记.md", "![](" + enc_old + "/p.png) ![](./" + enc_old + "/q.png) (我的 笔记.assets/r.png)");
  EXPECT_EQ(op("rename", f / "我的 笔记.md", "新.md"), path_of(f / "新.md"));
  std::string enc_new = mirelo::percent_encode("新.assets", mirelo::kKeepUri);
  EXPECT_EQ(get(f / "新.md"), "![](" + enc_new + "/p.png) ![](./" + enc_new + "/q.png) (新.assets/r.png)");
  EXPECT_TRUE(fs::is_directory(f / "新.assets"));
}

TEST(FileOps, RenameRefusals) {
  Folder f;
  put(f / "a.md", "(a.assets/x)");
  fs::create_directories(f / "a.assets");
  fs::create_directories(f / "c.assets");
  // The image folder goes along only to a free name; the document is renamed all the same.
  EXPECT_EQ(op("rename", f / "a.md", "c"), path_of(f / "c.md"));
  EXPECT_TRUE(fs::is_directory(f / "a.assets"));
  EXPECT_EQ(get(f / "c.md"), "(a.assets/x)");

  EXPECT_EQ(op("rename", f / "c.md", "   "), error_of("名称不能为空"));
  put(f / "notes.txt", "t");
  EXPECT_EQ(op("rename", f / "notes.txt", "plan"), path_of(f / "plan.txt"));
  EXPECT_EQ(op("rename", f / "plan.txt", "b.png"), path_of(f / "b.png.txt"));
  put(f / "other.md", "other");
  EXPECT_EQ(op("rename", f / "c.md", "other"), error_of("“other.md” 已存在"));
  EXPECT_EQ(get(f / "other.md"), "other");
  EXPECT_EQ(get(f / "c.md"), "(a.assets/x)");
  // A change of letter case is no rename onto the same file when the file system tells case apart.
  put(f / "A.md", "upper");
  put(f / "a.md", "lower");
  EXPECT_EQ(op("rename", f / "A.md", "a.md"), error_of("“a.md” 已存在"));
  EXPECT_EQ(get(f / "a.md"), "lower");
  fs::create_directories(f / "dir");
  EXPECT_EQ(op("rename", f / "dir", "new name.v2"), path_of(f / "new name.v2"));
  EXPECT_EQ(op("rename", f / "other.md", "other"), path_of(f / "other.md"));
  EXPECT_EQ(op("Rename", f / "other.md", "x"), error_of("未知操作"));
}

TEST(FileOps, DuplicateMoveExists) {
  Folder f;
  put(f / "a.md", "text");
  fs::permissions(f / "a.md", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(op("duplicate", f / "a.md"), path_of(f / "a 副本.md"));
  EXPECT_EQ(op("duplicate", f / "a.md"), path_of(f / "a 副本-1.md"));
  EXPECT_EQ(get(f / "a 副本-1.md"), "text");
  EXPECT_EQ(fs::status(f / "a 副本.md").permissions(), fs::status(f / "a.md").permissions());
  fs::create_directories(f / "sub");
  EXPECT_TRUE(op("duplicate", f / "sub").contains("error"));

  EXPECT_EQ(op("move", f / "a.md", f.path()), path_of(f / "a.md"));
  EXPECT_EQ(op("move", f / "a.md", f / "sub"), path_of(f / "sub/a.md"));
  put(f / "a.md", "second");
  EXPECT_EQ(op("move", f / "a.md", f / "sub"), error_of("目标文件夹里已有 “a.md”"));
  EXPECT_EQ(get(f / "sub/a.md"), "text");
  EXPECT_TRUE(op("move", f / "a.md", f / "missing").contains("error"));
  EXPECT_TRUE(op("move", f / "..", f / "sub").contains("error"));

  EXPECT_EQ(op("exists", f / "a.md"), json({{"exists", true}}));
  EXPECT_EQ(op("exists", f / "nope"), json({{"exists", false}}));
}

TEST(FileOps, PathsWithNulOrRelativeAreRefused) {
  Folder f;
  fs::create_directories(f / "notes");
  put(f / "notes/x.md", "x");
  std::string with_nul = f / "notes";
  with_nul += std::string(1, '\0') + "/x.md";
  for (auto name : {"trash", "rename", "duplicate", "move", "create-file", "create-folder"}) {
    json r = op(name, with_nul, f.path());
    EXPECT_TRUE(r.contains("error")) << name;
  }
  EXPECT_TRUE(fs::is_directory(f / "notes"));
  EXPECT_TRUE(exists(f / "notes/x.md"));
  EXPECT_TRUE(op("create-file", f.path(), std::string("a\0b", 3)).contains("error"));

  // Empty or relative folders would land in the working folder.
  Folder cwd;
  auto old = fs::current_path();
  fs::current_path(cwd.path());
  for (auto [name, a, b] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"create-file", "", "n"}, {"create-file", "rel", "n"}, {"create-folder", "", "d"},
           {"create-folder", ".", ""}, {"move", f / "notes/x.md", ""}, {"move", f / "notes/x.md", "rel"},
           {"duplicate", "x.md", ""}, {"trash", "x.md", ""}})
    EXPECT_TRUE(op(name, a, b).contains("error")) << name << " " << a;
  EXPECT_TRUE(fs::is_empty(cwd.path()));
  fs::current_path(old);
  EXPECT_TRUE(exists(f / "notes/x.md"));
}

// Each failure carries the code callers branch on, and changes nothing; the page reads its text.
TEST(FileOps, FailuresCarryTheirCode) {
  using mirelo::ErrorCode;
  Folder f;
  put(f / "a.md", "a");
  put(f / "b.md", "b");
  fs::create_directories(f / "into");
  put(f / "into/a.md", "taken");
  struct Case {
    const char* op;
    std::string a, b;
    ErrorCode code;
  };
  const Case cases[] = {
      {"create-file", f.path(), "a", ErrorCode::Exists},
      {"create-folder", f.path(), "into", ErrorCode::Exists},
      {"rename", f / "a.md", "b", ErrorCode::Exists},
      {"move", f / "a.md", f / "into", ErrorCode::Exists},
      {"rename", f / "a.md", "  ", ErrorCode::Refused},
      {"rename", "a.md", "x", ErrorCode::Refused},
      {"move", f / "a.md", "into", ErrorCode::Refused},
      {"Rename", f / "a.md", "x", ErrorCode::Refused},
      {"duplicate", f / "into", "", ErrorCode::Refused},
      {"create-file", f / "missing", "x", ErrorCode::NotFound},
      {"rename", f / "gone.md", "x", ErrorCode::NotFound},
      {"move", f / "gone.md", f / "into", ErrorCode::NotFound},
  };
  for (const auto& c : cases) {
    auto r = run_file_op(c.op, c.a, c.b, rewrite);
    ASSERT_FALSE(r) << c.op << " " << c.a << " " << r->dump();
    EXPECT_EQ(r.code(), c.code) << c.op << " " << c.a << ": " << r.error();
    EXPECT_EQ(op(c.op, c.a, c.b), error_of(r.error())) << c.op << " " << c.a;
  }
  EXPECT_EQ(get(f / "a.md"), "a");
  EXPECT_EQ(get(f / "b.md"), "b");
  EXPECT_EQ(get(f / "into/a.md"), "taken");
  EXPECT_FALSE(exists(f / "x.md"));
}

TEST(FileOps, RacesNeverOverwrite) {
  Folder f;
  // Many creates of one name at once: one wins, the others are told it exists.
  std::atomic<int> won{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        auto r = run_file_op("create-file", f.path(), "race" + std::to_string(k), rewrite);
        if (r && r->contains("path")) ++won;
        else if (!r && r.code() == mirelo::ErrorCode::Exists) ++refused;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 50);
  EXPECT_EQ(refused, 350);

  // Renames of different documents to one name: one lands, every other document stays whole.
  threads.clear();
  for (int i = 0; i < 8; ++i) put(f / ("src" + std::to_string(i) + ".md"), "doc " + std::to_string(i));
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { file_op("rename", f / ("src" + std::to_string(i) + ".md"), "target", rewrite); });
  for (auto& t : threads) t.join();
  int left = 0;
  for (int i = 0; i < 8; ++i) left += exists(f / ("src" + std::to_string(i) + ".md"));
  EXPECT_EQ(left, 7);
  EXPECT_EQ(get(f / "target.md").rfind("doc ", 0), 0u);

  // Moves into one folder at once.
  fs::create_directories(f / "into");
  threads.clear();
  for (int i = 0; i < 8; ++i) {
    fs::create_directories(f / ("m" + std::to_string(i)));
    put(f / ("m" + std::to_string(i) + "/same.md"), std::to_string(i));
  }
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { file_op("move", f / ("m" + std::to_string(i) + "/same.md"), f / "into", rewrite); });
  for (auto& t : threads) t.join();
  left = 0;
  for (int i = 0; i < 8; ++i) left += exists(f / ("m" + std::to_string(i) + "/same.md"));
  EXPECT_EQ(left, 7);
}

TEST(FileOps, TrashMovesToTheTrashAndNeverDeletes) {
  Folder f;
  struct statfs sf{};
  ASSERT_EQ(::statfs(f.path().c_str(), &sf), 0);
  if (sf.f_type == kTmpfsMagic) GTEST_SKIP() << "the build folder is on tmpfs, which has no trash";
  put(f / "gone.md", "bye");
  fs::create_directories(f / "folder");
  put(f / "folder/in.md", "x");
  EXPECT_EQ(op("trash", f / "gone.md"), json({{"ok", true}}));
  EXPECT_EQ(op("trash", f / "folder"), json({{"ok", true}}));
  EXPECT_FALSE(exists(f / "gone.md"));
  EXPECT_FALSE(exists(f / "folder"));
  std::string trash = std::string(g_get_user_data_dir()) + "/Trash";
  EXPECT_EQ(get(trash + "/files/gone.md"), "bye");
  EXPECT_EQ(get(trash + "/files/folder/in.md"), "x");
  EXPECT_TRUE(exists(trash + "/info/gone.md.trashinfo"));
  EXPECT_TRUE(op("trash", f / "missing.md").contains("error"));
}

// A link is trashed as a link: what it points to, outside the folder, stays where it is. A path
// ending in "." or ".." names no entry of its own and is refused, as rename and move refuse it.
TEST(FileOps, TrashTakesLinksNotTheirTargetsAndRefusesDotNames) {
  Folder f, outside;
  struct statfs sf{};
  ASSERT_EQ(::statfs(f.path().c_str(), &sf), 0);
  if (sf.f_type == kTmpfsMagic) GTEST_SKIP() << "the build folder is on tmpfs, which has no trash";
  put(outside / "kept.md", "keep");
  put(outside / "dir/in.md", "keep too");
  put(f / "sub/doc.md", "x");
  fs::create_symlink(outside / "kept.md", f / "file-link.md");
  fs::create_symlink(outside / "dir", f / "dir-link");
  fs::create_symlink(f / "nothing", f / "dangling.md");
  for (const char* name : {"file-link.md", "dir-link", "dangling.md"}) {
    EXPECT_EQ(op("trash", f / name), json({{"ok", true}})) << name;
    EXPECT_FALSE(exists(f / name)) << name;
  }
  EXPECT_EQ(get(outside / "kept.md"), "keep");
  EXPECT_EQ(get(outside / "dir/in.md"), "keep too");

  for (const std::string& a : {f / "sub/..", f / "sub/.", f / "sub/../", std::string("/")}) {
    EXPECT_TRUE(op("trash", a).contains("error")) << a;
    EXPECT_EQ(op("trash", a), op("rename", a, "x")) << a;
  }
  EXPECT_EQ(get(f / "sub/doc.md"), "x");
}

TEST(FileOps, RewriteAndSanitize) {
  EXPECT_EQ(rewrite_asset_refs("(x.assets/(x.assets/", "x.assets", "y.assets"), "(y.assets/(y.assets/");
  EXPECT_EQ(sanitize_file_name("  \xE3\x80\x80 a:b \t"), "a_b");
}

// The trash of the scratch folders is the test's own, on the same disk.
int main(int argc, char** argv) {
  std::string data = disk_scratch_base() + "/trash-home";
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("HOME", disk_scratch_base().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
