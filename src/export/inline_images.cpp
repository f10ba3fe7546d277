/*
 * Copies an HTML text in one pass and replaces the src of img tags with base64 data URIs made from
 * local files. inline_images finds each tag, scan_img_tag locates the quoted value, and Inliner
 * asks the caller's resolve function for a path, then reads and checks the file. A tag whose
 * address is remote, unresolved, unreadable, of an unsuitable type or over a limit is copied as it
 * stands. One Inliner serves one call, so its cache and running total start afresh each time.
 */
#include "export/inline_images.h"

#include <sys/stat.h>

#include <map>

#include <glib.h>

#include "util/file_helpers.h"
#include "util/glib_handles.h"
#include "util/image_type.h"
#include "util/paths.h"

namespace mirelo::exporting {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string base64(std::string_view bytes) {
  GCharPtr out(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return out.get();
}

struct SrcAttr {
  size_t value_begin = 0;  // the opening quote
  size_t value_end = 0;    // one past the closing quote
  std::string value;
};

// Reads an img tag's attributes from just after "<img"; `tag_end` gets one past its ">" (or the
// end of the text). Only the first src counts, as in a browser, and only when it is written
// src="..." or src='...' with something inside.
std::optional<SrcAttr> scan_img_tag(std::string_view html, size_t p, size_t& tag_end) {
  std::optional<SrcAttr> src;
  bool seen_src = false;
  const size_t n = html.size();
  while (p < n) {
    while (p < n && (is_space(html[p]) || html[p] == '/')) ++p;
    if (p >= n) break;
    if (html[p] == '>') {
      tag_end = p + 1;
      return src;
    }
    size_t name_begin = p;
    if (html[p] == '=') ++p;  // a stray "=" starts a name, as browsers read it
    while (p < n && !is_space(html[p]) && html[p] != '/' && html[p] != '>' && html[p] != '=') ++p;
    std::string_view name = html.substr(name_begin, p - name_begin);
    size_t after_name = p;
    // q looks ahead for a = while p stays behind the name: in alt src="a.png" the next round then
    // reads src as a name of its own.
    size_t q = p;
    while (q < n && is_space(html[q])) ++q;
    if (q >= n || html[q] != '=') continue;  // an attribute without a value
    ++q;
    while (q < n && is_space(html[q])) ++q;
    size_t v_begin = q, v_end;
    bool quoted = q < n && (html[q] == '"' || html[q] == '\'');
    if (quoted) {
      size_t close = html.find(html[q], q + 1);
      if (close == std::string_view::npos) break;
      v_end = close + 1;
    } else {
      while (q < n && !is_space(html[q]) && html[q] != '>') ++q;
      v_end = q;
    }
    p = v_end;
    if (name != "src" || seen_src) continue;
    // Set even when the value is refused below, so a later src does not take its place.
    seen_src = true;
    // With the tag at offset 0 and src="a.png" after one space, the name ends at 8, the quote is
    // at 9 and v_end is 16, which gives 16 - 9 - 2 = 5 characters. Spaces around the = fail the
    // second test, src="" the last.
    if (quoted && v_begin == after_name + 1 && v_end - v_begin > 2)
      src = SrcAttr{v_begin, v_end, std::string(html.substr(v_begin + 1, v_end - v_begin - 2))};
  }
  tag_end = n;
  return std::nullopt;  // a tag that never ends is not a tag
}

// The character after the name must end it, so a tag named image is not taken for img.
bool starts_img_tag(std::string_view html, size_t lt) {
  if (html.compare(lt, 4, "<img") != 0 || lt + 4 >= html.size()) return false;
  char c = html[lt + 4];
  return is_space(c) || c == '/' || c == '>';
}

std::string replace_amp(std::string s) {
  // Going on from at + 1 decodes one level only: &amp;amp; becomes &amp; and stays so.
  for (size_t at = s.find("&amp;"); at != std::string::npos; at = s.find("&amp;", at + 1)) s.replace(at, 5, "&");
  return s;
}

class Inliner {
 public:
  Inliner(std::optional<std::string> base, const ResolveRef& resolve, const InlineLimits& limits)
      : m_base(std::move(base)), m_resolve(resolve), m_limits(limits) {}

  // The data URI for an address, or none when it stays.
  const std::string* data_uri(const std::string& src) {
    // Lower case serves the scheme tests only; resolve gets the original spelling, since paths can
    // differ by case.
    std::string low = ascii_lower(src);
    if (starts_with(low, "data:")) return nullptr;
    // Tested before http:, because an asset.localhost address with that scheme counts as local.
    bool local = low.find("asset.localhost/") != std::string::npos || starts_with(low, "asset://");
    if (!local) {
      if (starts_with(low, "http:") || starts_with(low, "https:")) return nullptr;
      if (!starts_with(low, "file:") && !m_base) return nullptr;
    }
    auto path = m_resolve(replace_amp(src), m_base.value_or(""));
    if (!path) return nullptr;
    // Keyed by the resolved path, so two spellings of one file are read once; a failed read is
    // remembered too.
    auto [it, fresh] = m_cache.try_emplace(*path);
    if (fresh) it->second = read_image(*path);
    if (!it->second) return nullptr;
    // Counts the encoded text once per use, since each use adds it to the output again. An image
    // that does not fit is skipped, and a smaller one later can still go in.
    if (m_total + it->second->size() > m_limits.max_total) return nullptr;
    m_total += it->second->size();
    return &*it->second;
  }

 private:
  std::optional<std::string> read_image(const std::string& path) const {
    struct stat sb{};
    // c_str() would end at an embedded NUL and name another file. Only regular files pass, so a
    // pipe cannot block the read.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
    if (static_cast<uint64_t>(sb.st_size) > m_limits.max_file) return std::nullopt;
    auto bytes = read_file_bytes(path, m_limits.max_file);
    if (!bytes) return std::nullopt;
    auto type = sniff_image_type(*bytes);
    if (!type || !page_shows_image_type(*type)) return std::nullopt;
    return "data:" + *type + ";base64," + base64(*bytes);
  }

  std::optional<std::string> m_base;
  const ResolveRef& m_resolve;
  const InlineLimits& m_limits;
  std::map<std::string, std::optional<std::string>> m_cache;
  uint64_t m_total = 0;
};

}  // namespace

std::string inline_images(std::string_view html, const std::optional<std::string>& doc_path, const ResolveRef& resolve,
                          const InlineLimits& limits) {
  std::optional<std::string> base;
  if (doc_path) {
    std::string dir = parent_of(*doc_path);
    if (!dir.empty()) base = std::move(dir);
  }
  Inliner inliner(std::move(base), resolve, limits);
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      // An img tag inside a comment is copied untouched, and a comment that is never closed runs
      // to the end of the text.
      size_t close = html.find("-->", lt + 4);
      size_t end = close == std::string_view::npos ? html.size() : close + 3;
      out.append(html, i, end - i);
      i = end;
      continue;
    }
    if (!starts_img_tag(html, lt)) {
      out.append(html, i, lt + 1 - i);
      i = lt + 1;
      continue;
    }
    size_t tag_end = 0;
    auto src = scan_img_tag(html, lt + 4, tag_end);
    const std::string* uri = src ? inliner.data_uri(src->value) : nullptr;
    if (!uri) {
      out.append(html, i, tag_end - i);
    } else {
      out.append(html, i, src->value_begin - i);
      out += '"';
      out += *uri;
      out += '"';
      out.append(html, src->value_end, tag_end - src->value_end);
    }
    i = tag_end;
  }
  if (i < html.size()) out.append(html, i, std::string_view::npos);
  return out;
}

}  // namespace mirelo::exporting
