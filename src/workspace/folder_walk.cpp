/*
 * Lists a folder's Markdown documents and builds the sorted sidebar tree with its JSON. The public
 * functions open the root and hand its descriptor to a recursive helper, which opens each
 * subfolder relative to its parent's descriptor and stops at kMaxDepth. The document walks go in
 * listing order, whereas the tree is sorted by keys that split names into text and number runs.
 * Paths stay raw bytes for file access and become valid text for the tree.
 */
#include "workspace/folder_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "util/fd.h"
#include "util/file_helpers.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "workspace/unicode_text.h"

namespace mirelo::workspace {

namespace {

constexpr std::string_view kIgnoredNames[] = {"node_modules", ".git",        ".svn",      ".idea",
                                              ".vscode",      "__pycache__", ".obsidian", ".trash"};

// A folder that cannot be listed, wholly or in part, shows what could be read of it.
std::vector<FolderEntry> entries_of(int fd) {
  std::vector<FolderEntry> entries;
  list_folder_at(fd, entries);
  return entries;
}

// A NUL would cut the path short at c_str(), so it is refused. Unlike open_child, this follows a
// link, so the root itself may be one.
int open_root(const std::string& dir) {
  if (dir.empty() || dir.find('\0') != std::string::npos) return -1;
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Opening by name under the parent's descriptor keeps the walk in the folder it listed, even if a
// folder above is renamed meanwhile. O_NOFOLLOW makes a link fail to open.
int open_child(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// False once the visitor has ended the walk.
bool walk_fd(const std::string& dir, int fd, unsigned depth, uint64_t& counter, uint64_t limit,
             const StoppingVisitor& visit) {
  // Returns true because a limit only skips this folder; the parent goes on with its other
  // entries. The count is tested on entry alone, so a folder entered at 5000 is still handed over
  // whole: with 300 documents directly in it the counter reaches 5300. Asset folders are entered
  // here, though the tree hides them.
  if (depth > kMaxDepth || counter > limit) return true;
  std::vector<FolderEntry> entries = entries_of(fd);
  for (auto& e : entries) {
    if (is_ignored_entry(e.name)) continue;
    if (e.folder) {
      UniqueFd sub(open_child(fd, e.name));
      // A folder swapped for a link after the listing is not entered.
      if (sub.get() >= 0 && !walk_fd(join_path(dir, e.name), sub.get(), depth + 1, counter, limit, visit)) return false;
      continue;
    }
    if (!is_markdown_name(e.name)) continue;
    ++counter;
    if (!visit(join_path(dir, e.name))) return false;
  }
  return true;
}

// A stretch of a name that is all digits or holds none. low is filled for numbers too, since a
// number may meet a text run in the comparison.
struct Run {
  bool numeric = false;
  uint64_t number = 0;
  std::string low;
};

// Splits a name where digits begin or end: "Part10b" gives "part", 10, "b". A digit run that
// from_chars cannot take whole, such as one above 2^64 - 1, stays non-numeric and is compared as
// text.
std::vector<Run> natural_key(std::string_view name) {
  std::vector<Run> runs;
  size_t i = 0;
  while (i < name.size()) {
    bool digit = is_decimal_digit(code_point_at(name, i));
    size_t j = i;
    while (j < name.size()) {
      size_t n;
      char32_t c = code_point_at(name, j, &n);
      if (is_decimal_digit(c) != digit) break;
      j += n;
    }
    std::string_view run = name.substr(i, j - i);
    Run r;
    if (digit) {
      auto [p, ec] = std::from_chars(run.data(), run.data() + run.size(), r.number);
      r.numeric = ec == std::errc() && p == run.data() + run.size();
    }
    r.low = to_lower(run);
    runs.push_back(std::move(r));
    i = j;
  }
  return runs;
}

// Compares run by run; the first difference decides and a name that runs out first comes first.
// "a2" precedes "a10" because 2 < 10, where plain text order would reverse them. "a02" and "a2"
// compare as equal, so 0 does not mean the same name.
int compare_keys(const std::vector<Run>& a, const std::vector<Run>& b) {
  for (size_t i = 0;; ++i) {
    if (i >= a.size()) return i >= b.size() ? 0 : -1;
    if (i >= b.size()) return 1;
    const Run& x = a[i];
    const Run& y = b[i];
    int c;
    if (x.numeric && y.numeric) {
      c = x.number < y.number ? -1 : x.number > y.number ? 1 : 0;
    } else {
      c = x.low.compare(y.low);
      c = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (c != 0) return c;
  }
}

// Holds the key beside its node so that it is computed once per entry and not in each comparison.
struct Sorted {
  std::vector<Run> key;
  FolderNode node;
};

void tree_folders(const std::string& dir, int fd, unsigned depth,
                  const std::function<void(const std::string&, unsigned)>& fn) {
  if (depth > kMaxDepth) return;
  fn(dir, depth);
  // A folder at kMaxDepth is reported but not read: the tree shows its entries, but nothing inside
  // its subfolders.
  if (depth == kMaxDepth) return;
  std::vector<FolderEntry> entries = entries_of(fd);
  for (auto& e : entries) {
    if (!e.folder || is_ignored_entry(e.name) || is_asset_folder_name(e.name)) continue;
    UniqueFd sub(open_child(fd, e.name));
    if (sub.get() >= 0) tree_folders(join_path(dir, e.name), sub.get(), depth + 1, fn);
  }
}

std::vector<FolderNode> tree_fd(const std::string& dir, const std::string& dir_text, int fd, unsigned depth) {
  std::vector<FolderNode> out;
  if (depth > kMaxDepth) return out;
  std::vector<FolderEntry> entries = entries_of(fd);
  // Byte order first, so that names the natural order calls equal ("a02", "a2") come out the same
  // way whatever order the listing had; the stable sort below keeps it.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  std::vector<Sorted> nodes;
  nodes.reserve(entries.size());
  for (auto& e : entries) {
    if (is_ignored_entry(e.name)) continue;
    FolderNode n;
    if (e.folder) {
      if (is_asset_folder_name(e.name)) continue;
    } else if (!is_markdown_name(e.name)) {
      continue;
    }
    n.name = path_to_string(e.name);
    n.path = join_path(dir_text, n.name);
    if (e.folder) {
      n.dir = true;
      UniqueFd sub(open_child(fd, e.name));
      // A folder that cannot be opened, or lies too deep to be read, still appears, with no
      // children.
      if (sub.get() >= 0) n.children = tree_fd(join_path(dir, e.name), n.path, sub.get(), depth + 1);
    }
    const std::string& text = n.name;
    // The key must be taken before n is moved into the list on the next line.
    std::vector<Run> key = natural_key(text);
    nodes.push_back(Sorted{std::move(key), std::move(n)});
  }
  // Sorting indices keeps the nodes (and their subtrees) where they are.
  std::vector<uint32_t> order(nodes.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
    const Sorted& a = nodes[x];
    const Sorted& b = nodes[y];
    // Folders come before files; names are compared only within the same kind.
    if (a.node.dir != b.node.dir) return a.node.dir;
    return compare_keys(a.key, b.key) < 0;
  });
  out.reserve(nodes.size());
  for (uint32_t i : order) out.push_back(std::move(nodes[i].node));
  return out;
}

void json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // Finds the leading part that needs no escaping and appends it at once; from the first special
  // character on, each byte is handled singly. Bytes from 0x80 up pass unchanged, so the input
  // must already be valid UTF-8, as path_to_string makes it.
  size_t plain = 0;
  while (plain < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[plain]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++plain;
  }
  out.append(s.substr(0, plain));
  for (char ch : s.substr(plain)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20) {
      out += "\\u00";
      out.push_back(hex_digit(c >> 4));
      out.push_back(hex_digit(c));
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void write_nodes(std::string& out, const std::vector<FolderNode>& nodes) {
  out.push_back('[');
  bool first = true;
  for (const auto& n : nodes) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":";
    json_string(out, n.name);
    out += ",\"path\":";
    json_string(out, n.path);
    // Files carry no "children" key; folders have one even when it is an empty array.
    out += n.dir ? ",\"dir\":true,\"children\":" : ",\"dir\":false";
    if (n.dir) write_nodes(out, n.children);
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace

// Any leading dot is enough. The listed names are compared exactly, so "Node_Modules" is not
// ignored.
bool is_ignored_entry(std::string_view name) {
  if (!name.empty() && name[0] == '.') return true;
  for (auto n : kIgnoredNames)
    if (name == n) return true;
  return false;
}

bool is_asset_folder_name(std::string_view name) {
  if (name == "assets") return true;
  return has_image_folder_suffix(name);
}

// Pure ASCII is valid UTF-8 already and is copied without the conversion.
std::string path_to_string(std::string_view path) {
  for (unsigned char c : path)
    if (c >= 0x80) return utf8_lossy(path);
  return std::string(path);
}

// The counter belongs to the caller and runs on across calls, so several roots can share one
// limit; once past it, a call returns before opening anything.
void walk_markdown_files(const std::string& dir, unsigned depth, uint64_t& counter, const Visitor& visit) {
  if (depth > kMaxDepth || counter > kWalkFileLimit) return;
  UniqueFd fd(open_root(dir));
  if (fd.get() < 0) return;
  walk_fd(dir, fd.get(), depth, counter, kWalkFileLimit, [&](const std::string& path) {
    visit(path);
    return true;
  });
}

void walk_every_markdown_file(const std::string& dir, const StoppingVisitor& visit) {
  UniqueFd fd(open_root(dir));
  if (fd.get() < 0) return;
  uint64_t counter = 0;
  // With UINT64_MAX the count never ends the walk, but kMaxDepth still applies.
  walk_fd(dir, fd.get(), 0, counter, UINT64_MAX, visit);
}

// A root that cannot be opened gives an empty tree, the same as a folder with nothing to show.
std::vector<FolderNode> read_folder_tree(const std::string& dir, unsigned depth) {
  UniqueFd fd(open_root(dir));
  if (fd.get() < 0) return {};
  return tree_fd(dir, path_to_string(dir), fd.get(), depth);
}

std::string tree_to_json(const std::vector<FolderNode>& tree) {
  std::string out;
  out.reserve(1 << 16);
  write_nodes(out, tree);
  return out;
}

int natural_compare(std::string_view a, std::string_view b) { return compare_keys(natural_key(a), natural_key(b)); }

// `depth` is the level given to `dir` itself; a caller starting above 0 gets that many fewer
// levels below it.
void for_each_tree_folder(const std::string& dir, unsigned depth,
                          const std::function<void(const std::string&, unsigned)>& fn) {
  UniqueFd fd(open_root(dir));
  if (fd.get() < 0) return;
  tree_folders(dir, fd.get(), depth, fn);
}

}  // namespace mirelo::workspace
