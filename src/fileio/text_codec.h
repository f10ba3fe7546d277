#pragma once
// Documents as the editor holds them (text with LF line ends) and as they lie on disk (their own
// encoding, line ends and byte-order mark). Pure functions; no state.
#include <cstdint>
#include <optional>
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
  // Some bytes were not text in the chosen encoding and stand as U+FFFD in `content`: writing
  // the text back would change them.
  bool malformed = false;
};

// Chooses the decoding by the first bytes and decodes as browsers do. Bytes that are not UTF-8
// are taken for GB18030 only when GB18030 reads every one of them; otherwise they stay UTF-8,
// with U+FFFD for what is not text.
TextDocument decode_document(std::string bytes);

// Files above this are refused when opened: reading them whole would stall the window.
inline constexpr uint64_t kMaxOpenBytes = 256ull << 20;

// Reads and decodes a whole file. Fails with the system's error text, or, for a file larger than
// `max_bytes`, with "文件太大（{n} MB）" before anything is read.
// The bytes of a document after an edit made by the program, not the user (references rewritten):
// each line keeps the line end it had in `old_bytes` while the line count stays; nothing when
// `old_bytes` hold bytes that are not text, which such an edit must not turn into U+FFFD.
std::optional<std::string> encode_edit(std::string_view text, std::string_view old_bytes);

// The bytes of an edited text over a file whose lines end in more than one way: each line the
// edit left keeps its own end, a changed line that of the line it replaces, a new line that of
// the line before it. Nothing when the file's lines all end alike.
std::optional<std::string> encode_keeping_line_ends(std::string_view text, std::string_view old_bytes,
                                                    std::string_view encoding, bool bom);

Result<TextDocument> read_text_file(const std::string& path, uint64_t max_bytes = kNoLimit);

// The file's bytes for the editor's text. Never fails: what GB18030 cannot hold is written as a
// numeric character reference.
std::string encode_text(std::string_view text, std::string_view encoding, std::string_view eol, bool bom);

// "crlf" when CR LF pairs outnumber the LF that stand alone, else "lf".
std::string_view vote_line_ends(std::string_view text);
// Every CR LF, then every remaining CR, becomes LF.
void normalize_line_ends(std::string& text);

// The decoders and the encoder behind the above, per the WHATWG Encoding Standard (no marks).
// `malformed`, when given, tells whether any bytes were replaced by U+FFFD.
std::string decode_gb18030(std::string_view bytes, bool* malformed = nullptr);
std::string decode_utf16(std::string_view bytes, bool big_endian, bool* malformed = nullptr);

// Whether the bytes are exactly what `encode_text` writes for their own decoding: false for a
// file with stray bytes or mixed line ends, whose text alone cannot give its bytes back.
bool round_trips(std::string_view bytes, const TextDocument& doc);
std::string encode_gb18030(std::string_view text);

}  // namespace mirelo::fileio
