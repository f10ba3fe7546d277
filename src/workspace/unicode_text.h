#pragma once
// Character-level helpers over valid UTF-8 text, with Unicode's own classes (ICU).
#include <cstddef>
#include <string>
#include <string_view>

namespace mirelo::workspace {

// The code point starting at byte i and its length; i must be at a sequence start.
char32_t code_point_at(std::string_view s, size_t i, size_t* len = nullptr);
// The start of the code point that ends just before byte i.
size_t previous_char_start(std::string_view s, size_t i);

// Unicode alphabetic or numeric, or "_".
bool is_word_char(char32_t c);
bool is_white_space(char32_t c);
// A Unicode decimal digit (any script).
bool is_decimal_digit(char32_t c);

// White space trimmed at both ends, as Unicode defines white space.
std::string_view trim_space(std::string_view s);
// The full Unicode lower-case form.
std::string to_lower(std::string_view s);

// Lengths of valid UTF-8 text in code points and in UTF-16 code units.
size_t char_count(std::string_view s);
size_t utf16_length(std::string_view s);
// Byte offset after the first n code points (the size when the text is shorter).
size_t byte_offset_of_char(std::string_view s, size_t n);

}  // namespace mirelo::workspace
