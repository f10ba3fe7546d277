#pragma once
#include <string>
#include <string_view>

namespace mirelo {

// True when the bytes are well-formed UTF-8 (NUL bytes are allowed).
bool utf8_valid(std::string_view bytes);

// Decodes UTF-8 as browsers do: every maximal ill-formed subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// "%XX" becomes the byte; anything else, including a lone "%" or "+", is kept.
std::string percent_decode(std::string_view text);

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ! ~ * ' ( ) (the page's URI-component set).
std::string percent_encode_component(std::string_view text);

// The value of one "x-" request header as commands read it: empty when absent or when it holds
// a byte other than tab or visible ASCII, else percent-decoded and read as lossy UTF-8.
std::string header_text(const std::string* raw_value);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace mirelo
