/*
 * Tells an image's content type from the bytes at its start. Fixed signatures are tried first,
 * then the brands in an ISO media header, and last a small scan for SVG, which is text and has no
 * signature of its own. The first match wins, and short or empty input matches nothing.
 */
#include "util/image_type.h"

#include <algorithm>
#include <cstdint>

namespace mirelo {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads four bytes, highest first. The caller must know that `at + 4` is within the view. Going
// through unsigned char keeps a byte such as 0xFF from being sign-extended over its neighbours.
uint32_t be32(std::string_view b, size_t at) {
  auto u = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// An SVG file: after a BOM, the XML declaration, comments and a doctype, the first element is svg.
bool is_svg(std::string_view b) {
  size_t i = starts_with(b, "\xEF\xBB\xBF") ? 3 : 0;
  // The cap bounds where an item may begin, so a large text made of comments is not walked to its
  // end.
  const size_t limit = std::min<size_t>(b.size(), 64 * 1024);
  while (i < limit) {
    while (i < limit && is_space(b[i])) ++i;
    if (i >= limit || b[i] != '<') return false;
    std::string_view rest = b.substr(i);
    std::string_view close;
    if (starts_with(rest, "<?")) close = "?>";
    else if (starts_with(rest, "<!--")) close = "-->";
    else if (starts_with(rest, "<!")) close = ">";
    else {
      // The fifth byte must exist and end the name: "<svg>" and "<svg width" pass, "<svgx" does
      // not.
      if (!starts_with(rest, "<svg") || rest.size() < 5) return false;
      char c = rest[4];
      return is_space(c) || c == '>' || c == '/';
    }
    size_t end = rest.find(close, 2);
    if (end == std::string_view::npos) return false;
    i += end + close.size();
  }
  return false;
}

// An ISO media file's type box: the major brand, then the compatible ones.
bool has_brand(std::string_view b, std::initializer_list<std::string_view> brands) {
  if (b.size() < 16 || b.substr(4, 4) != "ftyp") return false;
  size_t box = std::min<size_t>(be32(b, 0), b.size());
  if (box < 16) return false;
  // With a box of 24 bytes this compares offsets 8, 16 and 20: the major brand and two compatible
  // ones.
  for (size_t at = 8; at + 4 <= box; at += 4) {
    if (at == 12) continue;  // the minor version
    if (std::find(brands.begin(), brands.end(), b.substr(at, 4)) != brands.end()) return true;
  }
  return false;
}

bool is_bmp(std::string_view b) {
  // 26 bytes are the 14-byte file header plus the smallest DIB header, 12 bytes. "BM" alone could
  // open a plain text, so the little-endian header size at offset 14 must also be a known one.
  if (b.size() < 26 || !starts_with(b, "BM")) return false;
  uint32_t dib = static_cast<unsigned char>(b[14]) | static_cast<unsigned char>(b[15]) << 8 |
                 static_cast<unsigned char>(b[16]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(b[17])) << 24;
  return dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
}

}  // namespace

std::optional<std::string> sniff_image_type(std::string_view b) {
  if (starts_with(b, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "image/gif";
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (is_bmp(b)) return "image/bmp";
  // The explicit length 4 matters: a literal cut at its first NUL would be an empty prefix, which
  // every input matches. An icon count of zero in bytes 4 and 5 is refused.
  if (b.size() >= 6 && starts_with(b, std::string_view("\0\0\1\0", 4)) && (b[4] != 0 || b[5] != 0)) return "image/x-icon";
  if (starts_with(b, std::string_view("II*\0", 4)) || starts_with(b, std::string_view("MM\0*", 4))) return "image/tiff";
  // A file that also names an AVIF brand is AVIF, whatever HEIF brand it leads with.
  if (has_brand(b, {"avif", "avis"})) return "image/avif";
  if (has_brand(b, {"heic", "heix", "mif1", "msf1"})) return "image/heif";
  if (is_svg(b)) return "image/svg+xml";
  return std::nullopt;
}

bool page_shows_image_type(std::string_view type) { return type != "image/tiff" && type != "image/heif"; }

}  // namespace mirelo
