/*
 * Checks the two ways a folder is read: the tree, nested and sorted for display, and the walk,
 * which hands over the path of one document after another. Most tests build a scratch folder and
 * compare both views of it, since they differ on purpose over asset folders and over names that
 * are not UTF-8. The helpers reduce each view to a plain list of names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support.h"
#include "workspace/folder_walk.h"

using namespace mirelo::workspace;
using ws_test::put;
using ws_test::Scratch;
namespace fs = std::filesystem;

namespace {

// Goes through the JSON text, so the tests see the tree in its serialised form.
nlohmann::json tree_of(const std::string& dir) { return nlohmann::json::parse(tree_to_json(read_folder_tree(dir))); }

std::vector<std::string> names(const nlohmann::json& nodes) {
  std::vector<std::string> out;
  // The slash keeps a folder distinct from a document of the same name; the order is left as the
  // tree gives it.
  for (const auto& n : nodes) out.push_back(n["name"].get<std::string>() + (n["dir"].get<bool>() ? "/" : ""));
  return out;
}

std::vector<std::string> walked(const std::string& dir) {
  std::vector<std::string> out;
  uint64_t counter = 0;
  // Cuts the root and the slash after it, leaving a relative path.
  walk_markdown_files(dir, 0, counter, [&](const std::string& p) { out.push_back(p.substr(dir.size() + 1)); });
  // Sorted by bytes, as the walk's own order is not relied on; capitals therefore come first in
  // the expected lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(FolderTree, KeepsDocumentsAndVisibleFoldersInNaturalOrder) {
  Scratch d;
  for (auto n : {"b.md", "a.txt", "c.png", ".hidden.md", "ch10.md", "ch9.md", "Ch1.md", "file2.md", "file10.md",
                 "File1.md", "a01.md", "a1.md", "a.md", "README.MD", "x.md.bak", "md", "n99999999999999999999.md",
                 "n100.md"})
    put(d / n, "x");
  for (auto f : {"notes", "empty", "pics", "node_modules", ".git", ".obsidian", "assets", "Chapter1.assets",
                 "IMG.ASSETS", "Assets"})
    fs::create_directories(d / f);
  put(d / "pics/p.png", "x");
  put(d / "notes/inner.md", "x");
  put(d / "node_modules/m.md", "x");
  put(d / "assets/in-assets.md", "x");

  auto tree = tree_of(d.path());
  // Folders come before documents. Pictures, dot names, "x.md.bak" and the bare "md" drop out, as
  // do the tool and asset folders, while "Assets" stays.
  EXPECT_EQ(names(tree), (std::vector<std::string>{
                             "Assets/", "empty/", "notes/", "pics/", "a01.md", "a1.md", "a.md", "a.txt", "b.md",
                             "Ch1.md", "ch9.md", "ch10.md", "File1.md", "file2.md", "file10.md", "n100.md",
                             "n99999999999999999999.md", "README.MD"}));
  for (const auto& n : tree) {
    EXPECT_EQ(n["path"], d / n["name"].get<std::string>());
    // A folder has a children list even when it is empty; a document has no such key.
    if (n["dir"]) ASSERT_TRUE(n.contains("children"));
    else EXPECT_FALSE(n.contains("children"));
  }
  // The indexes rely on the order checked above: 1 is empty, 2 is notes, 3 is pics.
  EXPECT_EQ(tree[1]["children"], nlohmann::json::array());  // empty
  EXPECT_EQ(tree[3]["children"], nlohmann::json::array());  // only pictures
  EXPECT_EQ(names(tree[2]["children"]), std::vector<std::string>{"inner.md"});

  // The walk goes into asset folders but never into tool folders or dot folders.
  EXPECT_EQ(walked(d.path()),
            (std::vector<std::string>{"Ch1.md", "File1.md", "README.MD", "a.md", "a.txt", "a01.md", "a1.md",
                                      "assets/in-assets.md", "b.md", "ch10.md", "ch9.md", "file10.md", "file2.md",
                                      "n100.md", "n99999999999999999999.md", "notes/inner.md"}));
}

TEST(FolderTree, NaturalCompareRules) {
  struct Case {
    const char* a;
    const char* b;
    // Not plain byte order: "a1.md" goes before "a.md", although the dot is the smaller byte.
    int want;
  } cases[] = {
      {"file2.md", "file10.md", -1}, {"File1.md", "file2.md", -1}, {"a01.md", "a1.md", 0},
      {"a1.md", "a.md", -1},         {"ch9", "Ch10", -1},          {"x", "x", 0},
      {"a", "ab", -1},               {"Ünïcode", "ünïcode", 0},
      // Digits of another script are compared as text, not as numbers.
      {"\xd9\xa2", "\xd9\xa1\xd9\xa0", 1},
      // A run too long for 64 bits compares as text.
      {"99999999999999999999", "2", 1},
  };
  for (const auto& c : cases) {
    // Only the sign of the result counts, so any magnitude is accepted.
    int got = natural_compare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
  }
}

TEST(FolderWalk, NeverFollowsLinksAndStopsAtDepth) {
  Scratch d;
  fs::create_directories(d / "real");
  put(d / "real/in.md", "x");
  fs::create_directory_symlink(d / "real", d / "x.md");      // a link named like a document
  fs::create_directory_symlink(d.path(), d / "real/loop");   // a loop back to the root
  fs::create_directory_symlink(d / "real", d / "linked");    // a link to a folder
  auto tree = tree_of(d.path());
  // A link is judged by its name alone: "x.md" is listed as a document though it points to a
  // folder, while "linked" and "loop" vanish, so the loop is never entered.
  EXPECT_EQ(names(tree), (std::vector<std::string>{"real/", "x.md"}));
  EXPECT_EQ(names(tree[0]["children"]), std::vector<std::string>{"in.md"});
  EXPECT_EQ(walked(d.path()), (std::vector<std::string>{"real/in.md", "x.md"}));

  // Ten levels: the walk takes the root and eight levels below it.
  Scratch deep;
  std::string p = deep.path();
  for (int i = 0; i <= 10; ++i) {
    put(p + "/f" + std::to_string(i) + ".md", "x");
    p += "/d" + std::to_string(i);
  }
  // One document per level, f0.md in the root to f8.md eight levels down, makes nine.
  EXPECT_EQ(walked(deep.path()).size(), 9u);
  auto t = tree_of(deep.path());
  // Folders sort first, so index 0 is the next level down. The JSON assignment takes its value by
  // copy, so the child outlives the tree it replaces.
  for (int level = 0; level < 8; ++level) t = t[0]["children"];
  ASSERT_EQ(names(t), (std::vector<std::string>{"d8/", "f8.md"}));
  EXPECT_EQ(t[0]["children"], nlohmann::json::array());  // the ninth level is listed, not opened
}

TEST(FolderWalk, LimitIsTestedWhenAFolderIsEntered) {
  Scratch one;
  for (int i = 0; i < 6000; ++i) put(one / ("n" + std::to_string(i) + ".md"), "");
  // A folder once entered is read to its end, however many documents it holds.
  EXPECT_EQ(walked(one.path()).size(), 6000u);

  Scratch three;
  for (auto sub : {"a", "b", "c"})
    for (int i = 0; i < 3000; ++i) put(three / (std::string(sub) + "/n" + std::to_string(i) + ".md"), "");
  // After one subfolder the count of 3000 still lets the next be entered; at 6000 the last is
  // skipped, whichever it is.
  EXPECT_EQ(walked(three.path()).size(), 6000u);
}

TEST(FolderWalk, NamesThatAreNotUtf8) {
  Scratch d;
  std::string raw = "caf\xe9.md";  // Latin-1, not UTF-8
  put(d / raw, "# t");
  auto tree = tree_of(d.path());
  ASSERT_EQ(tree.size(), 1u);
  // The tree replaces the stray byte with U+FFFD in both name and path, so this path does not lead
  // to the file on disk.
  EXPECT_EQ(tree[0]["name"], "caf\xEF\xBF\xBD.md");
  EXPECT_EQ(tree[0]["path"], d / "caf\xEF\xBF\xBD.md");
  // The walk hands over the real bytes, so the file can still be read.
  auto w = walked(d.path());
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], raw);
  EXPECT_TRUE(ws_test::exists(d / w[0]));
}

TEST(FolderWalk, IgnoredEntriesAndAssetFolders) {
  for (auto n : {".x", "node_modules", ".git", ".svn", ".idea", ".vscode", "__pycache__", ".obsidian", ".trash"})
    EXPECT_TRUE(is_ignored_entry(n)) << n;
  // Tool folder names are matched with their case, and only a leading dot hides an entry.
  for (auto n : {"Node_modules", "git", "notes", "a.git"}) EXPECT_FALSE(is_ignored_entry(n)) << n;
  for (auto n : {"assets", "note.assets", "IMG.ASSETS"}) EXPECT_TRUE(is_asset_folder_name(n)) << n;
  // The bare name "assets" must be lower case, whereas the ".assets" ending is accepted in
  // capitals too.
  for (auto n : {"Assets", "assets2", "x.assetsy"}) EXPECT_FALSE(is_asset_folder_name(n)) << n;
}
