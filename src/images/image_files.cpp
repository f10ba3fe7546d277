#include "images/image_files.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include "fileio/text_codec.h"
#include "util/file_helpers.h"
#include "util/glib_handles.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "workspace/file_ops.h"
#include "workspace/folder_walk.h"
#include "workspace/pattern.h"
#include "workspace/refs.h"
#include "workspace/unicode_text.h"

namespace mirelo {

namespace {

std::string str_setting(const json& settings, const char* key) {
  if (!settings.is_object()) return "";
  auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : "";
}

// Stem and extension as a path's file name splits them: a name that begins with its only dot
// has no extension.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// A folder of ours alone: created 0700 when missing, and refused when it is a link, not a
// folder, or someone else's.
bool own_private_folder(const std::string& dir) {
  if (make_folders(dir, 0700) != 0) return false;
  struct stat sb{};
  if (::lstat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid()) return false;
  if ((sb.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
  return true;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path[0] == '/') out.push_back("/");
  for (std::string_view c : split_nonempty(path, '/')) {
    // An inner "." does not count; a leading one does (a relative path's start).
    if (c == "." && !out.empty()) continue;
    out.emplace_back(c);
  }
  return out;
}

// Each form in which a document uses an image; group 1 is the address.
const std::vector<workspace::Pattern>& ref_patterns() {
  static const std::vector<workspace::Pattern> pats = [] {
    std::vector<workspace::Pattern> v;
    const char* sources[] = {
        // ![alt](address "title"), the address optionally in angle brackets
        R"re(!\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\))re",
        // ![alt](<address with spaces>)
        R"re(!\[[^\]]*\]\(\s*<([^<>\n]+)>(?:\s+"[^"]*")?\s*\))re",
        // <img src="..."> and <img src='...'>
        R"re(<img[^>]+src=["']([^"']+)["'])re",
        // <img src=address>
        R"re(<img[^>]+src=([^\s"'>]+))re",
        // [label]: address, the target of ![alt][label]
        R"re(^[ \t]{0,3}\[[^\]]+\]:[ \t]*<?([^\s<>]+)>?)re",
        R"re(^[ \t]{0,3}\[[^\]]+\]:[ \t]*<([^<>\n]+)>)re",
    };
    for (const char* s : sources) {
      workspace::PatternOptions o;
      o.multiline = true;
      if (auto p = workspace::Pattern::compile(s, o)) v.push_back(std::move(*p));
    }
    return v;
  }();
  return pats;
}

const workspace::Pattern& image_name_pattern() {
  static const workspace::Pattern p = [] {
    workspace::PatternOptions o;
    o.caseless = true;
    return std::move(*workspace::Pattern::compile(R"re(\.(png|jpe?g|gif|webp|svg|bmp|avif|ico)$)re", o));
  }();
  return p;
}

// Whether a Markdown document lies in a folder the walk did not enter for its depth.
bool documents_below_depth_limit(const std::string& dir, unsigned depth) {
  // Listed whole first, so one listing is open at a time however deep.
  std::vector<FolderEntry> entries;
  list_folder(dir, entries);
  std::vector<std::string> subs;
  for (const auto& e : entries)
    if (e.folder && !workspace::is_ignored_entry(e.name)) subs.push_back(join_path(dir, e.name));
  for (const auto& s : subs) {
    if (depth + 1 > workspace::kMaxDepth) {
      bool found = false;
      uint64_t counter = 0;
      workspace::walk_markdown_files(s, 0, counter, [&](const std::string&) { found = true; });
      if (found) return true;
    } else if (documents_below_depth_limit(s, depth + 1)) {
      return true;
    }
  }
  return false;
}

// Whether a Markdown document within the walk's depth is missing from `seen`: the file limit
// stops the walk only between folders, so reaching it may still have left nothing out.
bool documents_not_seen(const std::string& dir, unsigned depth, const std::unordered_set<std::string>& seen) {
  if (depth > workspace::kMaxDepth) return false;
  // Listed whole first, so one listing is open at a time however deep.
  std::vector<FolderEntry> entries;
  list_folder(dir, entries);
  std::vector<std::string> subs;
  for (const auto& e : entries) {
    if (workspace::is_ignored_entry(e.name)) continue;
    std::string p = join_path(dir, e.name);
    if (e.folder) subs.push_back(std::move(p));
    else if (is_markdown_name(e.name) && !seen.count(p)) return true;
  }
  for (const auto& s : subs)
    if (documents_not_seen(s, depth + 1, seen)) return true;
  return false;
}

}  // namespace

Result<std::string> temp_image_folder() {
  const char* env = std::getenv("TMPDIR");
  std::string tmp = env && *env ? env : "/tmp";
  std::string app = join_path(tmp, "Mirelo");
  std::string assets = app + "/assets";
  if (own_private_folder(app) && own_private_folder(assets)) return assets;
  // Someone else holds the shared name: the runtime folder is ours by construction.
  std::string run = join_path(g_get_user_runtime_dir(), "Mirelo");
  std::string run_assets = run + "/assets";
  if (int e = make_folders(run_assets, 0700)) return err(os_error_text(e));
  if (!own_private_folder(run) || !own_private_folder(run_assets)) return err(os_error_text(EACCES));
  return run_assets;
}

std::string image_folder_for(const std::optional<std::string>& doc, const json& settings,
                             const std::string& temp_folder) {
  if (!doc) return temp_folder;
  std::string base = parent_of(*doc);
  std::string mode = str_setting(settings, "imageFolder");
  if (mode == "doc-assets") {
    return join_path(base, utf8_lossy(image_folder_name(file_name_of(*doc))));
  }
  if (mode == "same") return base;
  if (mode == "custom") {
    std::string dir = str_setting(settings, "imageCustomDir");
    if (dir.empty()) return join_path(base, "assets");
    if (dir[0] == '/') return dir;
    return join_path(base, dir);
  }
  return join_path(base, "assets");
}

std::string sanitize_image_stem(std::string_view name) {
  std::string stem = utf8_lossy(split_name(file_name_of(name)).first);
  std::string out;
  size_t i = 0;
  for (size_t n = 0; n < 40 && i < stem.size(); ++n) {
    char32_t c = next_code_point(stem, i);
    if (c == '-' || (c != '_' && workspace::is_word_char(c))) append_utf8(out, c);
    else out.push_back('_');
  }
  return out.empty() ? "image" : out;
}

std::string image_extension(std::string_view name) {
  const std::string file = file_name_of(name);
  std::string_view ext = split_name(file).second;
  if (ext.empty() || ext.size() > 10) return ".png";
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return ".png";
  // A document in an asset folder would join the folder's documents.
  if (is_markdown_name("x." + std::string(ext))) return ".png";
  return "." + std::string(ext);
}

Result<std::string> write_new_image(const std::string& folder, const std::string& stem, const std::string& ext,
                                    std::string_view bytes) {
  for (uint64_t n = 0;; ++n) {
    std::string name = n == 0 ? stem + ext : stem + "-" + std::to_string(n) + ext;
    std::string path = join_path(folder, name);
    // Claimed in one step: a name taken meanwhile, or a link planted in its place, moves on.
    // The name appears only with the whole image behind it, so a crash leaves no cut-off file.
    int e = write_file_new(path, bytes, 0644);
    if (e == 0) return path;
    if ((e == EEXIST || e == ELOOP) && n < 100000) continue;
    return err(os_error_text(e));
  }
}

std::string path_to_text(const std::string& path) {
  if (path.empty() || path[0] != '/') return utf8_lossy(path);
  return "file://" + percent_encode(path, kKeepFileUrlPath);
}

std::string relative_image_src(const std::optional<std::string>& doc, const std::string& saved) {
  if (!doc) return path_to_text(saved);
  std::string base = parent_of(*doc);
  bool saved_abs = !saved.empty() && saved[0] == '/';
  bool base_abs = !base.empty() && base[0] == '/';
  if (saved_abs != base_abs) return path_to_text(saved);
  auto s = components(saved);
  auto b = components(base);
  std::vector<std::string> out;
  size_t i = 0, j = 0;
  while (true) {
    bool has_s = i < s.size(), has_b = j < b.size();
    if (!has_s && !has_b) break;
    if (out.empty() && has_s && has_b && s[i] == b[j]) {
      ++i, ++j;
      continue;
    }
    if (!has_b) {
      for (; i < s.size(); ++i) out.push_back(s[i]);
      break;
    }
    if (!has_s) {
      out.push_back("..");
      ++j;
      continue;
    }
    if (b[j] == ".") {
      out.push_back(s[i]);
      ++i, ++j;
      continue;
    }
    if (b[j] == "..") return path_to_text(saved);
    for (; j < b.size(); ++j) out.push_back("..");
    for (; i < s.size(); ++i) out.push_back(s[i]);
    break;
  }
  std::string joined;
  for (const auto& c : out) {
    if (!joined.empty()) joined += "/";
    joined += c;
  }
  for (auto& c : joined)
    if (c == '\\') c = '/';
  if (!joined.empty() && joined[0] == '/') return path_to_text(saved);
  return utf8_lossy(joined);
}

std::string path_compare_key(const std::string& path) {
  std::vector<std::string> kept;
  for (auto& c : components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty() && kept.back() != "/") kept.pop_back();
      continue;
    }
    kept.push_back(utf8_lossy(c));
  }
  std::string out;
  for (const auto& c : kept) {
    if (!out.empty() && out != "/") out += "/";
    out += c;
  }
  for (auto& c : out)
    if (c == '\\') c = '/';
  return workspace::to_lower(out);
}

std::vector<std::string> image_refs_of(std::string_view text) {
  struct Hit {
    size_t at;
    std::string ref;
  };
  std::vector<Hit> hits;
  for (const auto& p : ref_patterns()) {
    workspace::Pattern::Scratch scratch(p);
    size_t from = 0;
    while (from <= text.size()) {
      workspace::Span whole, g1;
      if (!p.find2(text, from, scratch, whole, g1) || !whole.found) break;
      if (g1.found) hits.push_back({g1.start, std::string(text.substr(g1.start, g1.end - g1.start))});
      from = whole.end > whole.start ? whole.end : whole.end + 1;
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
  std::vector<std::string> out;
  for (size_t k = 0; k < hits.size(); ++k)
    if (k == 0 || hits[k].at != hits[k - 1].at || hits[k].ref != hits[k - 1].ref) out.push_back(hits[k].ref);
  return out;
}

namespace {

// The text that ends at each image extension of a document (".png", ".JPG"…): where a name of a
// picture it mentions would end.
void add_name_ends(std::string_view text, std::vector<std::string>& ends) {
  static constexpr std::string_view kExts[] = {"png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "avif", "ico"};
  constexpr size_t kLongestName = 255;
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    for (std::string_view ext : kExts) {
      size_t end = dot + 1 + ext.size();
      if (end > text.size()) continue;
      bool same = true;
      for (size_t k = 0; k < ext.size() && same; ++k)
        same = std::tolower(static_cast<unsigned char>(text[dot + 1 + k])) == ext[k];
      if (!same || (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))) continue;
      size_t from = end > kLongestName ? end - kLongestName : 0;
      std::string_view piece = text.substr(from, end - from);
      ends.emplace_back(piece);
      // A name with spaces is often written percent-encoded in an address.
      if (piece.find('%') != std::string_view::npos) ends.push_back(percent_decode(piece));
      break;
    }
  }
}

}  // namespace

UnusedScan scan_unused_images(const std::string& root) {
  UnusedScan scan;
  if (!is_folder(root)) return scan;
  std::unordered_set<std::string> used;
  std::vector<std::string> folders;
  auto add_folder = [&](const std::string& f) {
    if (!is_folder(f)) return;
    auto key = components(f);
    for (const auto& known : folders)
      if (components(known) == key) return;
    folders.push_back(f);
  };
  uint64_t counter = 0;
  std::unordered_set<std::string> seen;
  std::vector<std::string> name_ends;
  workspace::walk_markdown_files(root, 0, counter, [&](const std::string& doc) {
    seen.insert(doc);
    std::string base = parent_of(doc);
    if (auto d = fileio::read_text_file(doc, fileio::kMaxOpenBytes)) {
      for (const auto& ref : image_refs_of(d->content))
        if (auto p = workspace::resolve_local_ref(ref, base)) used.insert(path_compare_key(*p));
      add_name_ends(d->content, name_ends);
    }
    add_folder(join_path(base, "assets"));
    add_folder(join_path(base, utf8_lossy(image_folder_name(file_name_of(doc)))));
  });
  scan.truncated = documents_below_depth_limit(root, 0) ||
                   (counter > workspace::kWalkFileLimit && documents_not_seen(root, 0, seen));

  const auto& names = image_name_pattern();
  workspace::Pattern::Scratch scratch(names);
  for (const auto& folder : folders) {
    for (const auto& raw : folder_names(folder)) {
      std::string name = utf8_lossy(raw);
      if (!names.find(name, 0, scratch).found) continue;
      std::string path = join_path(folder, raw);
      struct stat sb{};
      // Only files: a folder named like an image would go to the trash with all it holds.
      if (::lstat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
      if (used.count(path_compare_key(path))) continue;
      bool named = std::any_of(name_ends.begin(), name_ends.end(), [&](const std::string& e) { return e.ends_with(name); });
      scan.images.push_back({utf8_lossy(path), static_cast<uint64_t>(sb.st_size), named});
    }
  }
  return scan;
}

int trash_paths(const std::vector<std::string>& paths) {
  int moved = 0;
  for (const auto& p : paths) {
    // What the file operations refuse is refused here too: a relative path, a NUL, and a path
    // whose last part is "." or "..", which GIO would read as a folder further up.
    if (!workspace::check_path_argument(p) || file_name_of(p).empty()) continue;
    GRef<GFile> f(g_file_new_for_path(p.c_str()));
    GError* raw = nullptr;
    if (g_file_trash(f.get(), nullptr, &raw)) ++moved;
    GErrorPtr owned(raw);
  }
  return moved;
}

}  // namespace mirelo
