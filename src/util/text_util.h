#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mirelo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One step of the WHATWG UTF-8 decoder at byte `i`: the code point and the bytes it takes. An
// ill-formed sequence takes only its maximal subpart and reads as U+FFFD with `valid` false.
struct Utf8Step {
  char32_t cp;
  size_t len;
  bool valid;
};
Utf8Step utf8_step(std::string_view s, size_t i);

// The code point at `i` (U+FFFD for an ill-formed subpart), moving `i` past it.
inline char32_t next_code_point(std::string_view s, size_t& i) {
  Utf8Step st = utf8_step(s, i);
  i += st.len;
  return st.cp;
}

// The digit of a value 0-15, lower case unless `upper`.
inline char hex_digit(unsigned v, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 15];
}
// The value of a hex digit of either case; -1 for any other character.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when the bytes are well-formed UTF-8 (NUL bytes are allowed).
bool utf8_valid(std::string_view bytes);

// Decodes UTF-8 as browsers do: every maximal ill-formed subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// "%XX" becomes the byte; anything else, including a lone "%" or "+", is kept.
std::string percent_decode(std::string_view text);

// The ASCII punctuation a percent-encoder keeps as it is, besides A-Z a-z 0-9.
// The page's URI-component set.
inline constexpr std::string_view kKeepUriComponent = "-_.!~*'()";
// The page's whole-URI set, as a Markdown reference to a renamed folder may be written.
inline constexpr std::string_view kKeepUri = "-_.!~*'();/?:@&=+$,#%";
// The path of a file URL: every visible ASCII byte but those that would end or change it.
inline constexpr std::string_view kKeepFileUrlPath = "!$&'()*+,-./:;=@[\\]^_|~";

// Every byte except A-Z a-z 0-9 and those of `keep` becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text, std::string_view keep);

// The value of one "x-" request header as commands read it: empty when absent or when it holds
// a byte other than tab or visible ASCII, else percent-decoded and read as lossy UTF-8.
std::string header_text(const std::string* raw_value);

// ASCII white space (space, tab, CR, LF, FF, VT) trimmed at both ends.
inline std::string_view trim_ascii_space(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// The pieces between `sep`, empty ones left out: "/a//b/" by '/' gives "a", "b". The views point
// into `s`.
std::vector<std::string_view> split_nonempty(std::string_view s, char sep);

}  // namespace mirelo
