#include "workspace/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "util/text_util.h"

namespace mirelo::workspace {

char32_t code_point_at(std::string_view s, size_t i, size_t* len) {
  Utf8Step st = utf8_step(s, i);
  if (len) *len = st.len;
  return st.cp;
}

size_t previous_char_start(std::string_view s, size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool is_word_char(char32_t c) {
  if (c == '_') return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_isdigit(static_cast<UChar32>(c));
}

std::string_view trim_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n;
    char32_t c = code_point_at(s, b, &n);
    if (!is_white_space(c)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t p = previous_char_start(s, e);
    if (!is_white_space(code_point_at(s, p))) break;
    e = p;
  }
  return s.substr(b, e - b);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  UErrorCode ec = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), &ec);
  ec = U_ZERO_ERROR;
  std::vector<UChar> in(static_cast<size_t>(n16) + 1);
  u_strFromUTF8(in.data(), n16 + 1, nullptr, s.data(), static_cast<int32_t>(s.size()), &ec);
  if (U_FAILURE(ec)) return std::string(s);
  std::vector<UChar> low(static_cast<size_t>(n16) * 3 + 4);
  ec = U_ZERO_ERROR;
  int32_t nl = u_strToLower(low.data(), static_cast<int32_t>(low.size()), in.data(), n16, "", &ec);
  if (U_FAILURE(ec)) return std::string(s);
  std::string out(static_cast<size_t>(nl) * 3 + 4, '\0');
  int32_t n8 = 0;
  ec = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n8, low.data(), nl, &ec);
  if (U_FAILURE(ec)) return std::string(s);
  out.resize(static_cast<size_t>(n8));
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

size_t utf16_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;  // outside the Basic Multilingual Plane: a surrogate pair
  }
  return n;
}

size_t byte_offset_of_char(std::string_view s, size_t n) {
  size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

}  // namespace mirelo::workspace
