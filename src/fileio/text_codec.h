#pragma once
// Documents as the editor holds them (text with LF line ends) and as they lie on disk (their own
// encoding, line ends and byte-order mark). Pure functions; no state.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/file_helpers.h"
#include "util/result.h"

namespace mirelo::fileio {

struct TextDocument {
  std::string content;  // CR LF and lone CR replaced by LF
  std::string encoding;  // "utf8", "utf16le", "utf16be" or "gb18030"
  std::string eol;       // "crlf" or "lf"
  bool bom = false;
  uint64_t size = 0;  // bytes on disk, mark included
};

// Chooses the decoding by the first bytes and decodes as browsers do.
TextDocument decode_document(std::string bytes);

// Files above this are refused when opened: reading them whole would stall the window.
inline constexpr uint64_t kMaxOpenBytes = 256ull << 20;

// Reads and decodes a whole file. Fails with the system's error text, or, for a file larger than
// `max_bytes`, with "文件太大（{n} MB）" before anything is read.
Result<TextDocument> read_text_file(const std::string& path, uint64_t max_bytes = kNoLimit);

// The file's bytes for the editor's text. Never fails: what GB18030 cannot hold is written as a
// numeric character reference.
std::string encode_text(std::string_view text, std::string_view encoding, std::string_view eol, bool bom);

// "crlf" when CR LF pairs outnumber the LF that stand alone, else "lf".
std::string_view vote_line_ends(std::string_view text);
// Every CR LF, then every remaining CR, becomes LF.
void normalize_line_ends(std::string& text);

// The decoders and the encoder behind the above, per the WHATWG Encoding Standard (no marks).
std::string decode_gb18030(std::string_view bytes);
std::string decode_utf16(std::string_view bytes, bool big_endian);
std::string encode_gb18030(std::string_view text);

}  // namespace mirelo::fileio
