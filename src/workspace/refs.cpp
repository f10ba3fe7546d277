#include "workspace/refs.h"

#include "util/text_util.h"
#include "workspace/folder_walk.h"
#include "workspace/unicode_text.h"

namespace mirelo::workspace {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Scheme tests ignore ASCII letter case; the prefixes are ASCII.
bool starts_with_nocase(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != p[i]) return false;
  }
  return true;
}

std::string decoded(std::string_view s) { return utf8_lossy(percent_decode(s)); }

// The path of a file URL on this machine: no host or "localhost"; query and fragment dropped.
std::optional<std::string> file_url_path(std::string_view ref) {
  std::string_view rest = ref.substr(5);  // after "file:"
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string_view path = rest;
  if (starts_with(rest, "//")) {
    std::string_view after = rest.substr(2);
    size_t slash = after.find('/');
    std::string_view host = after.substr(0, slash);
    if (!host.empty() && to_lower(host) != "localhost") return std::nullopt;
    path = slash == std::string_view::npos ? std::string_view("/") : after.substr(slash);
  }
  std::string p = decoded(path);
  if (p.empty() || p[0] != '/') p = "/" + p;
  if (p.find('\0') != std::string::npos) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::string> resolve_local_ref(std::string_view reference, const std::string& base) {
  std::string_view r = reference;
  if (starts_with_nocase(r, "data:")) return std::nullopt;
  for (std::string_view prefix : {"asset://localhost/", "http://asset.localhost/", "https://asset.localhost/"}) {
    if (starts_with_nocase(r, prefix)) return decoded(r.substr(prefix.size()));
  }
  if (starts_with_nocase(r, "http:") || (r.size() > 5 && starts_with_nocase(r, "https:"))) return std::nullopt;
  if (starts_with_nocase(r, "file:")) return file_url_path(r);
  std::string_view path = reference;
  size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string p = decoded(path);
  if (!p.empty() && p[0] == '/') return p;
  return join_path(base, p);
}

}  // namespace mirelo::workspace
