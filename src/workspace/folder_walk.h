#pragma once
// Which entries of a folder belong to the workspace, the bounded walk over its Markdown
// documents, and the sidebar tree.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/paths.h"

namespace mirelo::workspace {

// Folders are entered down to this many levels below the root.
inline constexpr unsigned kMaxDepth = 8;
// The walk stops entering folders once it has handed over more than this many files.
inline constexpr uint64_t kWalkFileLimit = 5000;

// Dot names and the fixed names of tool folders ("node_modules", ".git", ...).
bool is_ignored_entry(std::string_view name);
// Folders the tree hides: "assets" and names ending in ".assets" (any letter case).
bool is_asset_folder_name(std::string_view name);
// A path's bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_to_string(std::string_view path);

using Visitor = std::function<void(const std::string& path)>;

// Hands every Markdown file below `dir` to `visit`, in listing order. Symbolic links are never
// followed (a link counts as a file); unreadable folders and entries are passed over.
void walk_markdown_files(const std::string& dir, unsigned depth, uint64_t& counter, const Visitor& visit);

// Answers false to end the walk.
using StoppingVisitor = std::function<bool(const std::string& path)>;

// The same walk with no limit on the number of files, for answers that must see every document
// (the folder search): it ends only when `visit` answers false.
void walk_every_markdown_file(const std::string& dir, const StoppingVisitor& visit);

struct FolderNode {
  std::string name;  // as text
  std::string path;  // as text
  bool dir = false;
  std::vector<FolderNode> children;
};

// The sidebar tree of `dir`: folders first, then natural name order.
std::vector<FolderNode> read_folder_tree(const std::string& dir, unsigned depth = 0);
// The tree as the JSON array the page reads.
std::string tree_to_json(const std::vector<FolderNode>& tree);

// Natural order of two names of the same kind: negative, zero or positive.
int natural_compare(std::string_view a, std::string_view b);

// The folders below `dir` whose entries the tree shows (`dir` itself included), with their
// depth; stops at `kMaxDepth`. Links are not followed.
void for_each_tree_folder(const std::string& dir, unsigned depth,
                          const std::function<void(const std::string& path, unsigned depth)>& fn);

}  // namespace mirelo::workspace
