#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "images/image_files.h"
#include "support.h"
#include "util/text_util.h"

using namespace img_test;
using mirelo::kKeepUriComponent;
using mirelo::percent_encode;

namespace {

std::string enc(const std::string& s) { return percent_encode(s, kKeepUriComponent); }

// TMPDIR and XDG_RUNTIME_DIR of a test's own, put back afterwards.
struct TempEnv {
  TempEnv(const std::string& tmp, const std::string& run) {
    save("TMPDIR", m_tmp);
    save("XDG_RUNTIME_DIR", m_run);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  }
  ~TempEnv() {
    restore("TMPDIR", m_tmp);
    restore("XDG_RUNTIME_DIR", m_run);
  }

 private:
  static void save(const char* k, std::optional<std::string>& v) {
    if (const char* e = std::getenv(k)) v = e;
  }
  static void restore(const char* k, const std::optional<std::string>& v) {
    if (v) ::setenv(k, v->c_str(), 1);
    else ::unsetenv(k);
  }
  std::optional<std::string> m_tmp, m_run;
};

}  // namespace

TEST(SaveImage, NamesAreCleanedAndNeverReused) {
  struct Case {
    std::string proposed;
    std::string stored;
  };
  const std::string forty(40, 'a');
  const Case cases[] = {
      {"image.png", "image.png"},
      {"image.png", "image-1.png"},
      {"image.png", "image-2.png"},
      {"截图 2024.PNG", "截图_2024.PNG"},
      {"clip", "clip.png"},
      {"", "image-3.png"},  // no name is "image.png"
      {".png", "_png.png"},
      {std::string(50, 'a') + ".jpg", forty + ".jpg"},
      {"!!!.gif", "___.gif"},
      {"a-b_c.d.webp", "a-b_c_d.webp"},
      {"照片😀.jpeg", "照片_.jpeg"},
      // The extension is kept only when it is a short run of letters and digits, and never a
      // document's: a "note.md" in the asset folder would turn up as a document.
      {"note.md", "note.png"},
      {"x.TXT", "x.png"},
      {"bad.p\x01g", "bad.png"},
      {"long.abcdefghijk", "long.png"},
      {"ten.abcdefghij", "ten.abcdefghij"},
      {"dots.", "dots.png"},
      // Only the final component counts.
      {"../../escape.png", "escape.png"},
  };
  Core core;
  Folder docs;
  std::string doc = docs / "a.md";
  for (const auto& c : cases) {
    json r = core.saved("bytes of " + c.proposed, enc(c.proposed), enc(doc));
    EXPECT_EQ(r["local"], docs / ("assets/" + c.stored)) << c.proposed;
    EXPECT_EQ(r["src"], "assets/" + c.stored) << c.proposed;
    EXPECT_EQ(get(docs / ("assets/" + c.stored)), "bytes of " + c.proposed) << c.proposed;
  }
  EXPECT_FALSE(exists(docs.path() + "/../escape.png"));
}

TEST(SaveImage, FolderFollowsTheSettings) {
  struct Case {
    json folder, custom;
    std::string doc_name;
    std::string stored;  // relative to the scratch folder, or absolute when it begins with "/"
    std::string src;
  };
  Folder abs;
  const std::string out = abs / "pics";
  const Case cases[] = {
      {nullptr, nullptr, "a.md", "n/assets/pic.png", "assets/pic.png"},
      {"assets", nullptr, "a.md", "n/assets/pic.png", "assets/pic.png"},
      {"doc-assets", nullptr, "My Note.md", "n/My Note.assets/pic.png", "My Note.assets/pic.png"},
      {"same", nullptr, "a.md", "n/pic.png", "pic.png"},
      {"custom", "", "a.md", "n/assets/pic.png", "assets/pic.png"},
      {"custom", "img", "a.md", "n/img/pic.png", "img/pic.png"},
      {"custom", "../shared", "a.md", "n/../shared/pic.png", "../shared/pic.png"},
      {"custom", out, "a.md", out + "/pic.png", ""},
      {"Same", nullptr, "a.md", "n/assets/pic.png", "assets/pic.png"},  // exact names only
      {5, nullptr, "a.md", "n/assets/pic.png", "assets/pic.png"},
  };
  for (const auto& c : cases) {
    Core core;
    Folder docs;
    if (!c.folder.is_null()) core.set("imageFolder", c.folder);
    if (!c.custom.is_null()) core.set("imageCustomDir", c.custom);
    json r = core.saved("png", enc("pic.png"), enc(docs / ("n/" + c.doc_name)));
    std::string stored = c.stored[0] == '/' ? c.stored : docs / c.stored;
    EXPECT_EQ(r["local"], stored) << c.folder << " " << c.custom;
    EXPECT_TRUE(exists(stored)) << stored;
    if (!c.src.empty()) EXPECT_EQ(r["src"], c.src) << c.folder << " " << c.custom;
    else EXPECT_EQ(r["src"].get<std::string>().substr(0, 3), "../") << r["src"];
    EXPECT_FALSE(r.contains("error") || r.contains("uploaded"));
  }
}

TEST(SaveImage, RelativeSourcesAndFileUrls) {
  using mirelo::relative_image_src;
  struct Case {
    std::optional<std::string> doc;
    std::string saved, src;
  };
  const Case cases[] = {
      {"/home/u/notes/a.md", "/home/u/notes/assets/x.png", "assets/x.png"},
      {"/home/u/notes/a.md", "/data/img/x.png", "../../../data/img/x.png"},
      {"/home/u/notes/a.md", "/home/u/notes/a.assets/y.png", "a.assets/y.png"},
      {"/home/u/notes/a.md", "/home/u/other/x.png", "../other/x.png"},
      {"/home//u/./notes/a.md", "/home/u/notes/assets/x.png", "assets/x.png"},
      {"/a.md", "/assets/x.png", "assets/x.png"},
      {std::nullopt, "/tmp/Mirelo/assets/a b.png", "file:///tmp/Mirelo/assets/a%20b.png"},
      {std::nullopt, "/t/100%#?.png", "file:///t/100%25%23%3F.png"},
      {std::nullopt, "/t/图.png", "file:///t/%E5%9B%BE.png"},
      {"/n/a.md", "rel/x.png", "rel/x.png"},  // one relative, one absolute
  };
  for (const auto& c : cases) EXPECT_EQ(relative_image_src(c.doc, c.saved), c.src) << c.saved;
}

TEST(SaveImage, UnsavedDocumentsUseAPrivateTemporaryFolder) {
  Folder tmp, run;
  TempEnv env(tmp.path(), run.path());
  Core core;
  json r = core.saved("x", enc("shot.png"), "");
  const std::string folder = tmp / "Mirelo/assets";
  EXPECT_EQ(r["local"], folder + "/shot.png");
  EXPECT_EQ(r["src"], "file://" + folder + "/shot.png");
  struct stat sb{};
  ASSERT_EQ(::stat((tmp / "Mirelo").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  // A relative document path would land in the working folder: it counts as no document.
  json rel = core.saved("y", enc("rel.png"), enc("notes/a.md"));
  EXPECT_EQ(rel["local"], folder + "/rel.png");
  EXPECT_FALSE(exists("notes/assets/rel.png"));
}

TEST(SaveImage, ASharedFolderSomeoneElsePlantedIsNotUsed) {
  Folder tmp, run, elsewhere;
  TempEnv env(tmp.path(), run.path());
  // The shared name is a link into a folder of the other user's choosing.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (tmp / "Mirelo").c_str()), 0);
  Core core;
  json r = core.saved("x", enc("shot.png"), "");
  EXPECT_EQ(r["local"], run / "Mirelo/assets/shot.png");
  EXPECT_FALSE(exists(elsewhere / "assets"));

  // A plain file under the name is no folder either.
  Folder tmp2;
  TempEnv env2(tmp2.path(), run.path());
  put(tmp2 / "Mirelo", "not a folder");
  EXPECT_EQ(core.saved("x", enc("two.png"), "")["local"], run / "Mirelo/assets/two.png");
}

TEST(SaveImage, LinksInTheFolderAreNeverWrittenThrough) {
  Core core;
  Folder docs, outside;
  put(outside / "target.png", "precious");
  fs::create_directories(docs / "assets");
  ASSERT_EQ(::symlink((outside / "target.png").c_str(), (docs / "assets/image.png").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "nothing-yet.png").c_str(), (docs / "assets/image-1.png").c_str()), 0);
  json r = core.saved("new", enc("image.png"), enc(docs / "a.md"));
  EXPECT_EQ(r["local"], docs / "assets/image-2.png");
  EXPECT_EQ(get(outside / "target.png"), "precious");
  EXPECT_FALSE(exists(outside / "nothing-yet.png"));
}

TEST(SaveImage, FailuresAndBadCalls) {
  Core core;
  Folder docs;
  // A JSON call instead of raw bytes.
  auto json_call = core.call_json("save_image", json::object());
  EXPECT_EQ(json_call.kind, mirelo::platform::Reply::Kind::Error);
  EXPECT_EQ(json_call.data, "请求格式不对");
  // The folder cannot be made: a file holds its name.
  put(docs / "assets", "file");
  auto r = core.save("x", "a.png", enc(docs / "a.md"));
  EXPECT_EQ(r.kind, mirelo::platform::Reply::Kind::Error);
  EXPECT_NE(r.data.find("(os error"), std::string::npos) << r.data;
  // A header with a byte outside visible ASCII reads as empty: the default name.
  json ok = core.saved("x", "caf\xC3\xA9.png", enc(docs / "b/a.md"));
  EXPECT_EQ(ok["src"], "assets/image.png");
}

TEST(SaveImage, UploadOnlyWhenAskedAndConfigured) {
  Folder docs;
  {
    Core core;  // mode off: saved, not uploaded, no error
    json r = core.saved("x", "a.png", enc(docs / "a.md"), "1");
    EXPECT_EQ(r, json({{"local", docs / "assets/a.png"}, {"src", "assets/a.png"}}));
  }
  {
    Core core;  // nothing listens: the local copy stays and the answer says why
    core.set("uploadMode", "picgo");
    core.set("picgoUrl", "http://127.0.0.1:9/upload");
    json r = core.saved(kPng, "b.png", enc(docs / "a.md"), "1");
    EXPECT_EQ(r["src"], "assets/b.png");
    EXPECT_EQ(r["error"], "连接不到 PicGo：请先打开 PicGo / PicList 并开启 Server（默认端口 36677）");
    EXPECT_FALSE(r.contains("uploaded"));
    EXPECT_TRUE(exists(docs / "assets/b.png"));
    // "0" never uploads.
    EXPECT_FALSE(core.saved("x", "c.png", enc(docs / "a.md"), "0").contains("error"));
  }
  {
    Core core;  // a mode of neither kind goes to the uploader, which says it has none
    core.set("uploadMode", "ftp");
    json r = core.saved("x", "d.png", enc(docs / "a.md"), "1");
    EXPECT_EQ(r["error"], "还没有设置图床，请在“偏好设置 → 图片”里选择上传方式");
  }
}

TEST(ReadBinary, RefusesFilesAbove256MiB) {
  Core core;
  Folder f;
  const std::string big = f / "big.png";
  put(big, "");
  ASSERT_EQ(::truncate(big.c_str(), (256ll << 20) + 1), 0);  // sparse: no disk used
  auto r = core.call_json("read_binary", {{"path", big}});
  EXPECT_EQ(r.kind, mirelo::platform::Reply::Kind::Error);
  EXPECT_EQ(r.data, "文件太大（257 MB）");
  ASSERT_EQ(::truncate(big.c_str(), 256ll << 20), 0);
  EXPECT_EQ(core.call_json("read_binary", {{"path", big}}).kind, mirelo::platform::Reply::Kind::Bytes);
}

// The trash of the scratch folders is the test's own, on the same disk.
int main(int argc, char** argv) {
  std::string data = disk_base() + "/trash-home";
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("HOME", disk_base().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
