/*
 * Text helpers for UTF-8, percent escapes and splitting. One strict decoder step underlies both
 * the validity check and the lossy repair, so the two agree on what counts as malformed. Bad input
 * is replaced, kept as it stands or answered with false or an empty string, and nothing here
 * reports an error.
 */
#include "util/text_util.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace mirelo {

// The lead byte carries the top bits and each following byte six more. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one character at `i`, which must be inside the view. The length is at least 1 even for
// bad input, so a loop that adds it always moves forward.
Utf8Step utf8_step(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, true};
  size_t need;
  char32_t cp;
  // Bounds for the first continuation byte only; the loop widens them again after it. E0 and F0
  // raise the lower bound to shut out overlong forms, ED lowers the upper one to shut out
  // surrogates, and F4 to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) return {kReplacementChar, j - i, false};
    unsigned char c = static_cast<unsigned char>(s[j]);
    // The offending byte is not consumed. For E2 82 41 the length is 2, so the 'A' is read next as
    // a character of its own.
    if (c < lo || c > hi) return {kReplacementChar, j - i, false};
    cp = cp << 6 | (c & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, need + 1, true};
}

bool utf8_valid(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Documents are mostly ASCII runs: those go eight bytes at a time, the rest by the one step.
    while (bytes.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      uint64_t high = w & 0x8080808080808080ull;
      if (high) {
        // The lowest set bit marks the first non-ASCII byte: if that is the third, the bit is 23
        // and 23 / 8 skips two bytes. On big-endian machines the index stays and the code below
        // steps over the ASCII bytes singly.
        if constexpr (std::endian::native == std::endian::little) i += std::countr_zero(high) / 8;
        break;
      }
      i += 8;
    }
    if (i >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Step st = utf8_step(bytes, i);
    if (!st.valid) return false;
    i += st.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    Utf8Step st = utf8_step(bytes, i);
    if (st.valid) {
      out.append(bytes.substr(i, st.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.len;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present. "%41" becomes "A", while "%4" and "%zz" stay as written; a '+'
    // is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
  std::string out;
  for (unsigned char c : text) {
    // Works byte by byte, so a multi-byte character becomes several escapes. `keep` can spare
    // ASCII characters only; the test on 0x80 holds even if it contains other bytes.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 (c < 0x80 && keep.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex_digit(c >> 4, true));
      out.push_back(hex_digit(c & 15, true));
    }
  }
  return out;
}

std::string header_text(const std::string* raw_value) {
  if (!raw_value) return {};
  for (unsigned char c : *raw_value) {
    // One byte outside tab and printable ASCII rejects the whole value, since other characters are
    // expected in percent form.
    if (c != 9 && (c < 32 || c > 126)) return {};
  }
  // Decoding comes first because the escapes may spell invalid UTF-8, which the lossy pass then
  // replaces.
  return utf8_lossy(percent_decode(*raw_value));
}

// The pieces are views into `s`, so its storage must outlive them. "/a//b/" split at '/' gives "a"
// and "b".
std::vector<std::string_view> split_nonempty(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(sep, i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace mirelo
