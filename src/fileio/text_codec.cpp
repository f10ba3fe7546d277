#include "fileio/text_codec.h"

#include <cstring>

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

TextDocument decode_document(std::string bytes) {
  TextDocument doc;
  doc.size = bytes.size();
  std::string_view v(bytes);
  if (starts_with(v, "\xEF\xBB\xBF")) {
    doc.content = utf8_lossy(v.substr(3));
    doc.encoding = "utf8";
    doc.bom = true;
  } else if (starts_with(v, "\xFF\xFE")) {
    doc.content = decode_utf16(v.substr(2), false);
    doc.encoding = "utf16le";
    doc.bom = true;
  } else if (starts_with(v, "\xFE\xFF")) {
    doc.content = decode_utf16(v.substr(2), true);
    doc.encoding = "utf16be";
    doc.bom = true;
  } else if (utf8_valid(v)) {
    doc.content = std::move(bytes);
    doc.encoding = "utf8";
  } else {
    doc.content = decode_gb18030(v);
    doc.encoding = "gb18030";
  }
  doc.eol = std::string(vote_line_ends(doc.content));
  normalize_line_ends(doc.content);
  return doc;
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
