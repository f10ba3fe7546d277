#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "images/image_files.h"
#include "support.h"
#include "workspace/folder_walk.h"

using namespace img_test;

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// The unused images of a tree, as paths below its root, sorted.
struct Scan {
  std::vector<std::string> rel;
  bool truncated = false;
};
Scan scan(Core& core, const Folder& root) {
  auto r = core.call_json("unused_images", {{"root", root.path()}});
  EXPECT_EQ(r.kind, mirelo::platform::Reply::Kind::Json) << r.data;
  json j = json::parse(r.data);
  Scan s;
  s.truncated = j["truncated"].get<bool>();
  for (const auto& i : j["images"]) {
    std::string p = i["path"];
    EXPECT_EQ(p.rfind(root.path() + "/", 0), 0u) << p;
    s.rel.push_back(p.substr(root.path().size() + 1));
  }
  std::sort(s.rel.begin(), s.rel.end());
  return s;
}

using List = std::vector<std::string>;

}  // namespace

TEST(UnusedImages, EveryFormOfReferenceProtectsItsImage) {
  struct Case {
    std::string doc;     // the text of a.md
    List unused;         // of assets/x.png, assets/y.png, assets/my pic.png
  };
  const List all = {"assets/my pic.png", "assets/x.png", "assets/y.png"};
  const Case cases[] = {
      {"", all},
      {"![a](assets/x.png)", {"assets/my pic.png", "assets/y.png"}},
      {"![a](./assets/../assets/X.PNG \"title\")", {"assets/my pic.png", "assets/y.png"}},
      {"<img alt=\"\" src='assets/y.png'>", {"assets/my pic.png", "assets/x.png"}},
      {"<img src=assets/y.png width=30>", {"assets/my pic.png", "assets/x.png"}},
      {"![a](assets/my%20pic.png)", {"assets/x.png", "assets/y.png"}},
      {"![a](<assets/my pic.png>)", {"assets/x.png", "assets/y.png"}},
      {"![a](<assets/x.png>)", {"assets/my pic.png", "assets/y.png"}},
      {"![a][pic]\n\n[pic]: assets/x.png \"t\"\n  [other]: <assets/my pic.png>\n", {"assets/y.png"}},
      {"![a](file://" + std::string("ROOT") + "/assets/y.png)", {"assets/my pic.png", "assets/x.png"}},
      {"![a](https://cdn.test/assets/x.png) ![b](data:image/png;base64,AAAA)", all},
  };
  for (const auto& c : cases) {
    Core core;
    Folder root;
    std::string text = c.doc;
    if (auto at = text.find("ROOT"); at != std::string::npos) text.replace(at, 4, root.path());
    put(root / "a.md", text);
    for (auto n : {"x.png", "y.png", "my pic.png"}) put(root / (std::string("assets/") + n), "img");
    put(root / "assets/notes.txt", "not an image");
    Scan s = scan(core, root);
    EXPECT_EQ(s.rel, c.unused) << c.doc;
    EXPECT_FALSE(s.truncated);
  }
}

TEST(UnusedImages, WhichFoldersAreSearched) {
  Core core;
  Folder root;
  put(root / "a.md", "![](assets/used.png)");
  put(root / "b.md", "nothing");
  put(root / "assets/used.png", "1");
  put(root / "assets/free.PNG", "12");
  put(root / "b.assets/stem.gif", "123");
  put(root / "c.assets/orphan.png", "1234");  // no c.md: not a candidate
  put(root / "assets/sub/deep.png", "1");      // sub-folders are not searched
  fs::create_directories(root / "assets/old.png");  // a folder named like an image stays out
  put(root / "assets/old.png/inside.png", "1");
  ASSERT_EQ(::symlink((root / "assets/used.png").c_str(), (root / "assets/link.png").c_str()), 0);
  put(root / "sub/c.md", "![](../assets/free.PNG)");  // a document of a sub-folder counts too
  put(root / "sub/assets/s.webp", "12345");

  Scan s = scan(core, root);
  EXPECT_EQ(s.rel, List({"b.assets/stem.gif", "sub/assets/s.webp"}));

  auto r = core.call_json("unused_images", {{"root", root.path()}});
  for (const auto& i : json::parse(r.data)["images"])
    EXPECT_EQ(i["size"], i["path"].get<std::string>().ends_with("s.webp") ? 5 : 3) << i;

  // Not a folder: nothing, and no error.
  EXPECT_EQ(core.call_json("unused_images", {{"root", root / "a.md"}}).data, R"({"images":[],"truncated":false})");
  Folder empty;
  EXPECT_EQ(scan(core, empty).rel, List());
}

TEST(UnusedImages, AnImageStillNamedByADocumentSaysSo) {
  Core core;
  Folder root;
  // sub/moved.md came from the top folder: its old relative path leads nowhere now.
  put(root / "sub/moved.md", "![](assets/old%20one.png) and <img src=\"assets/Pic.JPG\">");
  put(root / "a.md", "see free.pngs and free.PNG2: no picture's name");
  put(root / "assets/old one.png", "1");
  put(root / "assets/Pic.JPG", "1");
  put(root / "assets/pic.jpg", "1");  // another name in another letter case
  put(root / "assets/free.png", "1");
  put(root / "assets/one.png", "1");  // "old one.png" ends with it: kept unticked, to be safe
  auto r = core.call_json("unused_images", {{"root", root.path()}});
  std::map<std::string, bool> named;
  ASSERT_EQ(r.kind, mirelo::platform::Reply::Kind::Json) << r.data;
  json answer = json::parse(r.data);
  for (const auto& i : answer["images"]) named[fs::path(i["path"].get<std::string>()).filename()] = i["named"];
  EXPECT_EQ(named, (std::map<std::string, bool>{
                       {"Pic.JPG", true}, {"free.png", false}, {"old one.png", true}, {"one.png", true}, {"pic.jpg", false}}));
}

TEST(UnusedImages, AWalkCutShortSaysSo) {
  Core core;
  Folder root;
  put(root / "a.md", "");
  put(root / "assets/deep.png", "1");
  // A document below the walk's depth limit uses the image; the scan never reads it.
  std::string deep = root.path();
  for (unsigned i = 0; i <= mirelo::workspace::kMaxDepth; ++i) deep += "/d" + std::to_string(i);
  std::string rel;
  for (unsigned i = 0; i <= mirelo::workspace::kMaxDepth; ++i) rel += "../";
  put(deep + "/far.md", "![](" + rel + "assets/deep.png)");
  Scan s = scan(core, root);
  EXPECT_EQ(s.rel, List({"assets/deep.png"}));
  EXPECT_TRUE(s.truncated);

  // Deep folders without documents cut nothing.
  fs::remove(deep + "/far.md");
  put(deep + "/pic.png", "1");
  EXPECT_FALSE(scan(core, root).truncated);

  // Past the walk's file limit it enters no more folders, so the answer may be missing uses.
  Folder many;
  put(many / "assets/x.png", "1");
  for (uint64_t i = 0; i <= mirelo::workspace::kWalkFileLimit; ++i) {
    put(many / ("d/" + std::to_string(i) + ".md"), "");
    put(many / ("e/" + std::to_string(i) + ".md"), "");
  }
  EXPECT_TRUE(scan(core, many).truncated);
}

// The limit is checked only between folders: one folder of more files than the limit is read
// whole, and nothing was left out.
TEST(UnusedImages, ReachingTheFileLimitWithEverythingReadIsNotTruncated) {
  Core core;
  Folder root;
  put(root / "a.md", "");
  put(root / "assets/x.png", "1");
  for (uint64_t i = 0; i <= mirelo::workspace::kWalkFileLimit; ++i) put(root / ("d/" + std::to_string(i) + ".md"), "");
  Scan s = scan(core, root);
  EXPECT_FALSE(s.truncated);
  EXPECT_EQ(s.rel, List({"assets/x.png"}));
}

TEST(TrashFiles, MovesWhatExistsAndCountsIt) {
  Core core;
  Folder f;
  struct statfs sf{};
  ASSERT_EQ(::statfs(f.path().c_str(), &sf), 0);
  if (sf.f_type == kTmpfsMagic) GTEST_SKIP() << "the build folder is on tmpfs, which has no trash";
  put(f / "assets/gone.png", "bye");
  auto r = core.call_json("trash_files", {{"files", {f / "assets/gone.png", f / "assets/missing.png"}}});
  EXPECT_EQ(r.data, "1");
  EXPECT_FALSE(exists(f / "assets/gone.png"));
  std::string trash = std::string(::getenv("XDG_DATA_HOME")) + "/Trash";
  bool found = false;
  for (const auto& e : fs::directory_iterator(trash + "/files"))
    if (e.path().filename().string().rfind("gone", 0) == 0 && get(e.path()) == "bye") found = true;
  EXPECT_TRUE(found);
  EXPECT_EQ(core.call_json("trash_files", {{"files", json::array()}}).data, "0");

  // A link goes as a link; dot names, relative paths and NUL name no entry and move nothing.
  Folder outside;
  put(outside / "kept.png", "keep");
  put(f / "assets/still.png", "here");
  fs::create_symlink(outside / "kept.png", f / "assets/link.png");
  auto links = core.call_json("trash_files", {{"files", {f / "assets/link.png", f / "assets/..", f / "assets/.",
                                                          "assets/still.png", f / "assets/still.png" + std::string(1, '\0')}}});
  EXPECT_EQ(links.data, "1");
  EXPECT_FALSE(exists(f / "assets/link.png"));
  EXPECT_EQ(get(outside / "kept.png"), "keep");
  EXPECT_EQ(get(f / "assets/still.png"), "here");
  EXPECT_EQ(core.call_json("trash_files", {{"files", {1}}}).kind, mirelo::platform::Reply::Kind::Error);
}
