/*
 * Path helpers that work on the text alone, except for the folder, regular-file and working-folder
 * queries, which ask the system. They report trouble through an empty string, false or a default
 * type rather than an error. Letter case is folded by hand for ASCII, so the process locale has no
 * influence on which names match.
 */
#include "util/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <vector>

#include "util/text_util.h"

namespace mirelo {

// Only joins: "." and ".." segments stay until `normal_path` takes them out. With an empty `cwd` a
// relative path comes back still relative.
std::string absolute_path_string(const std::string& path, const std::string& cwd) {
  if (!path.empty() && path[0] == '/') return path;
  if (cwd.empty()) return path;
  if (cwd.back() == '/') return cwd + path;
  return cwd + "/" + path;
}

std::string normal_path(const std::string& path) {
  if (path.empty()) return path;
  const bool abs = path[0] == '/';
  // The segments are views into `path`, which outlives them; the result is built as a new string.
  std::vector<std::string_view> parts;
  for (std::string_view seg : split_nonempty(path, '/')) {
    if (seg == ".") continue;
    if (seg == "..") {
      // A ".." removes the segment before it unless that is itself a kept "..". So "a/../../b"
      // gives "../b", while "/../b" gives "/b" because an absolute path drops what it cannot
      // climb.
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!abs) parts.push_back(seg);
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", becomes "."; an empty input was already
  // returned as empty.
  return out.empty() ? "." : out;
}

// The trimming loop stops at one character, so "/" is never reduced to nothing. "/a/b/" is trimmed
// to "/a/b" and gives "/a".
std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  // "a//b" has the folder "a", as "a/b" does.
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "." and ".." name a folder by position, so they yield no usable file name.
  if (name == "." || name == ".." || name == "/") return "";
  return std::string(name);
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool is_folder(const std::string& path) {
  struct stat sb{};
  // The NUL test comes first because `c_str()` would end at the NUL, and stat would then answer
  // for a shorter path than the one given.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

std::string current_dir() {
  std::vector<char> buf(PATH_MAX);
  // A failed getcwd, for example after the folder was removed, gives an empty string, which
  // `absolute_path_string` takes as no folder to join to.
  if (getcwd(buf.data(), buf.size())) return buf.data();
  return {};
}

bool is_markdown_name(const std::string& name) {
  // Case folding as a Unicode-aware matcher does it: K also matches the Kelvin sign.
  std::string low;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // E2 84 AA is the UTF-8 form of the Kelvin sign, U+212A. Its three bytes fold to one 'k', so
    // `low` can be shorter than `name`.
    if (c == 0xE2 && i + 2 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x84 &&
        static_cast<unsigned char>(name[i + 2]) == 0xAA) {
      low.push_back('k');
      i += 2;
      continue;
    }
    low.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
  }
  for (const char* ext : {".md", ".markdown", ".mdown", ".mkd", ".txt"}) {
    std::string e(ext);
    // Equal length is enough, so a file named just ".md" matches.
    if (low.size() >= e.size() && low.compare(low.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

bool is_regular_file(const std::string& path) {
  struct stat sb{};
  return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // Built once, on the first call that gets this far. Keys are lower case because the extension is
  // folded before the lookup.
  static const std::map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"},
      {"md", "text/markdown; charset=utf-8"}, {"markdown", "text/markdown; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
      {"avif", "image/avif"}, {"bmp", "image/bmp"}, {"ico", "image/x-icon"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"}, {"wasm", "application/wasm"}, {"mp4", "video/mp4"},
      {"webm", "video/webm"}, {"ogg", "audio/ogg"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
      {"m4a", "audio/mp4"}, {"pdf", "application/pdf"}, {"xml", "application/xml"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string image_folder_name(std::string_view doc_name) {
  size_t dot = doc_name.rfind('.');
  // "notes.v2.md" gives "notes.v2.assets" and ".md" gives ".md.assets". The name ".." is kept
  // whole, since its last dot is at index 1 and would otherwise cut it to ".".
  std::string_view stem = dot == std::string_view::npos || dot == 0 || doc_name == ".." ? doc_name : doc_name.substr(0, dot);
  return std::string(stem) + ".assets";
}

bool has_image_folder_suffix(std::string_view name) {
  constexpr std::string_view kSuffix = ".assets";
  // Keeps the subtraction below from wrapping around. The bare name ".assets" is long enough and
  // matches.
  if (name.size() < kSuffix.size()) return false;
  std::string_view end = name.substr(name.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace mirelo
