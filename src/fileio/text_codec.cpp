#include "fileio/text_codec.h"

#include <cstring>
#include <vector>

#include "util/text_util.h"

namespace mirelo::fileio {

namespace detail {
void append_utf16(std::string& out, std::string_view text, bool big_endian);
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view vote_line_ends(std::string_view text) {
  size_t lf = 0, crlf = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!hit) break;
    const char* nl = static_cast<const char*>(hit);
    ++lf;
    if (nl > text.data() && nl[-1] == '\r') ++crlf;
    p = nl + 1;
  }
  return crlf > lf - crlf ? "crlf" : "lf";
}

void normalize_line_ends(std::string& text) {
  size_t first = text.find('\r');
  if (first == std::string::npos) return;
  size_t w = first;
  for (size_t r = first; r < text.size(); ++r) {
    char c = text[r];
    if (c == '\r') {
      text[w++] = '\n';
      if (r + 1 < text.size() && text[r + 1] == '\n') ++r;
    } else {
      text[w++] = c;
    }
  }
  text.resize(w);
}

namespace {
// Decoded text before the line ends are voted on and normalised.
TextDocument decode_raw(std::string bytes);
}  // namespace

TextDocument decode_document(std::string bytes) {
  TextDocument doc = decode_raw(std::move(bytes));
  doc.eol = std::string(vote_line_ends(doc.content));
  normalize_line_ends(doc.content);
  return doc;
}

std::optional<std::string> encode_edit(std::string_view text, std::string_view old_bytes) {
  TextDocument raw = decode_raw(std::string(old_bytes));
  if (raw.malformed) return std::nullopt;
  std::vector<std::string_view> ends;
  const std::string& r = raw.content;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '\r') {
      bool pair = i + 1 < r.size() && r[i + 1] == '\n';
      ends.push_back(pair ? "\r\n" : "\r");
      if (pair) ++i;
    } else if (r[i] == '\n') {
      ends.push_back("\n");
    }
  }
  size_t lines = 0;
  for (char c : text)
    if (c == '\n') ++lines;
  if (lines != ends.size())
    return encode_text(text, raw.encoding, vote_line_ends(raw.content), raw.bom);
  std::string joined;
  joined.reserve(text.size() + ends.size());
  size_t k = 0;
  for (char c : text) {
    if (c == '\n') joined.append(ends[k++]);
    else joined.push_back(c);
  }
  return encode_text(joined, raw.encoding, "lf", raw.bom);
}

namespace {

TextDocument decode_raw(std::string bytes) {
  TextDocument doc;
  doc.size = bytes.size();
  std::string_view v(bytes);
  if (starts_with(v, "\xEF\xBB\xBF")) {
    doc.malformed = !utf8_valid(v.substr(3));
    doc.content = utf8_lossy(v.substr(3));
    doc.encoding = "utf8";
    doc.bom = true;
  } else if (starts_with(v, "\xFF\xFE")) {
    doc.content = decode_utf16(v.substr(2), false, &doc.malformed);
    doc.encoding = "utf16le";
    doc.bom = true;
  } else if (starts_with(v, "\xFE\xFF")) {
    doc.content = decode_utf16(v.substr(2), true, &doc.malformed);
    doc.encoding = "utf16be";
    doc.bom = true;
  } else if (utf8_valid(v)) {
    doc.content = std::move(bytes);
    doc.encoding = "utf8";
  } else {
    // One stray byte in a UTF-8 note must not turn the whole note into GB18030 mojibake.
    bool gb_bad = false;
    std::string gb = decode_gb18030(v, &gb_bad);
    if (!gb_bad) {
      doc.content = std::move(gb);
      doc.encoding = "gb18030";
    } else {
      doc.content = utf8_lossy(v);
      doc.encoding = "utf8";
      doc.malformed = true;
    }
  }
  return doc;
}

}  // namespace

bool round_trips(std::string_view bytes, const TextDocument& doc) {
  if (doc.malformed) return false;
  return encode_text(doc.content, doc.encoding, doc.eol, doc.bom) == bytes;
}

Result<TextDocument> read_text_file(const std::string& path, uint64_t max_bytes) {
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes) return err(bytes.error());
  return decode_document(std::move(*bytes));
}

std::string encode_text(std::string_view text, std::string_view encoding, std::string_view eol, bool bom) {
  std::string converted;
  if (eol == "crlf") {
    converted.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\n') {
        converted += "\r\n";
      } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        converted += "\r\n";
        ++i;
      } else {
        converted.push_back(c);
      }
    }
    text = converted;
  }
  std::string out;
  if (encoding == "gbk" || encoding == "gb18030") {
    // No mark exists for GB18030, whatever `bom` says.
    out = encode_gb18030(text);
  } else if (encoding == "utf16le" || encoding == "utf16be") {
    bool be = encoding == "utf16be";
    out.reserve(text.size() * 2 + 2);
    if (bom) out += be ? "\xFE\xFF" : "\xFF\xFE";
    detail::append_utf16(out, text, be);
  } else {
    out.reserve(text.size() + 3);
    if (bom) out += "\xEF\xBB\xBF";
    out.append(text);
  }
  return out;
}

}  // namespace mirelo::fileio
