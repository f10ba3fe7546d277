/*
 * Turns file bytes into UTF-8 text with "\n" line ends and back again. decode_raw picks the
 * encoding and leaves the line ends alone; decode_document then votes on them and normalises. For
 * files that mix line ends, encode_edit restores them by position and encode_keeping_line_ends by
 * matching old lines with new ones. Both of these decode the old bytes again, because a normalised
 * text no longer shows its original ends, and both finish in encode_text.
 */
#include "fileio/text_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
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

// `lf` counts every "\n", those in pairs included, so lf - crlf is the number of bare ones. A tie
// goes to "lf": "a\r\nb\nc" has one of each. A lone "\r" has no vote.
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

// Works in place: the write index never passes the read index, since a pair shrinks to one
// character. "a\r\nb\rc" becomes "a\nb\nc".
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
  // The vote must come first, as no "\r" is left to count after normalising.
  doc.eol = std::string(vote_line_ends(doc.content));
  normalize_line_ends(doc.content);
  return doc;
}

// When the edit keeps the number of line ends, each goes back by position: old "a\r\nb\nc" with
// text "x\ny\nz" gives "x\r\ny\nz". With another number the majority end is used throughout.
// Malformed old bytes give nullopt.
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
  // "lf" makes encode_text leave line ends as they are, so the joined ones survive.
  return encode_text(joined, raw.encoding, "lf", raw.bom);
}

namespace {

// Lines of `a` and `b` that stay, as pairs: common ends, then lines found once on each side as
// anchors (longest increasing run), each gap again; a gap without anchors pairs nothing.
void match_lines(const std::vector<std::string_view>& a, size_t a0, size_t a1, const std::vector<std::string_view>& b,
                 size_t b0, size_t b1, std::vector<std::pair<size_t, size_t>>& out) {
  while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) out.emplace_back(a0++, b0++);
  // Collected from the end backwards, so it is appended in reverse to keep `out` ascending.
  std::vector<std::pair<size_t, size_t>> tail;
  while (a0 < a1 && b0 < b1 && a[a1 - 1] == b[b1 - 1]) tail.emplace_back(--a1, --b1);
  if (a0 < a1 && b0 < b1) {
    struct Seen {
      int na = 0, nb = 0;
      size_t ia = 0, ib = 0;
    };
    std::unordered_map<std::string_view, Seen> seen;
    for (size_t i = a0; i < a1; ++i) {
      Seen& e = seen[a[i]];
      if (!e.na++) e.ia = i;
    }
    for (size_t j = b0; j < b1; ++j) {
      auto it = seen.find(b[j]);
      if (it != seen.end() && !it->second.nb++) it->second.ib = j;
    }
    std::vector<std::pair<size_t, size_t>> pairs;
    for (const auto& [line, e] : seen)
      if (e.na == 1 && e.nb == 1) pairs.emplace_back(e.ia, e.ib);
    // The map yields pairs in no set order; the search below needs them ascending in `a`.
    std::sort(pairs.begin(), pairs.end());
    // tails[n] is the pair that ends a run of length n + 1 with the smallest index in `b`, and
    // `prev` links each pair to the one before it. For `b` indexes 2, 0, 1 the 0 replaces the 2,
    // then 1 extends it, leaving the run 0, 1.
    std::vector<size_t> tails, prev(pairs.size(), SIZE_MAX);
    for (size_t k = 0; k < pairs.size(); ++k) {
      size_t lo = 0, hi = tails.size();
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (pairs[tails[mid]].second < pairs[k].second) lo = mid + 1;
        else hi = mid;
      }
      if (lo > 0) prev[k] = tails[lo - 1];
      if (lo == tails.size()) tails.push_back(k);
      else tails[lo] = k;
    }
    std::vector<std::pair<size_t, size_t>> chain;
    for (size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = prev[k]) chain.push_back(pairs[k]);
    std::reverse(chain.begin(), chain.end());
    size_t pa = a0, pb = b0;
    for (const auto& [i, j] : chain) {
      // A line repeated in the whole range may be unique within this smaller gap and so become an
      // anchor there.
      match_lines(a, pa, i, b, pb, j, out);
      out.emplace_back(i, j);
      pa = i + 1;
      pb = j + 1;
    }
    // Without an anchor the range would be unchanged and the recursion would not end.
    if (!chain.empty()) match_lines(a, pa, a1, b, pb, b1, out);
  }
  out.insert(out.end(), tail.rbegin(), tail.rend());
}

}  // namespace

// Gives nullopt unless the old text mixes line ends. Otherwise old "a\r\nb\nc" with text
// "a\nx\nb\nc" gives "a\r\nx\r\nb\nc": matched lines keep their ends and the new "x" copies the
// one before.
std::optional<std::string> encode_keeping_line_ends(std::string_view text, std::string_view old_bytes,
                                                    std::string_view encoding, bool bom) {
  TextDocument raw = decode_raw(std::string(old_bytes));
  const std::string& r = raw.content;
  std::vector<std::string_view> old_lines, ends;
  size_t from = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] != '\r' && r[i] != '\n') continue;
    size_t n = r[i] == '\r' && i + 1 < r.size() && r[i + 1] == '\n' ? 2 : 1;
    old_lines.emplace_back(r.data() + from, i - from);
    ends.emplace_back(r.data() + i, n);
    i += n - 1;
    from = i + 1;
  }
  bool mixed = false;
  for (const auto& e : ends) mixed = mixed || e != ends.front();
  if (!mixed) return std::nullopt;
  // The last line has no end; an empty entry keeps `ends` as long as `old_lines`.
  old_lines.emplace_back(r.data() + from, r.size() - from);
  ends.emplace_back();
  std::vector<std::string_view> lines;
  from = 0;
  // Runs one past the text so that the last line, even an empty one, is stored too.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n') continue;
    lines.push_back(text.substr(from, i - from));
    from = i + 1;
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  match_lines(old_lines, 0, old_lines.size(), lines, 0, lines.size(), pairs);
  // A closing pair past both lists lets the loop below also handle lines after the last match.
  pairs.emplace_back(old_lines.size(), lines.size());
  const std::string_view majority = vote_line_ends(r) == "crlf" ? "\r\n" : "\n";
  std::vector<std::string_view> new_ends(lines.size());
  size_t pa = 0, pb = 0;
  for (const auto& [i, j] : pairs) {
    // A changed line takes the end of the line it stands for, a new one that of the line before.
    for (size_t k = pb; k < j; ++k) {
      // Counts changed lines off against the old ones in the same gap; once `o` reaches `i`, the
      // remaining lines are additions.
      size_t o = pa + (k - pb);
      std::string_view before = k > 0 ? new_ends[k - 1] : std::string_view();
      new_ends[k] = o < i ? ends[o] : !before.empty() ? before : i < ends.size() ? ends[i] : std::string_view();
    }
    if (j < lines.size()) new_ends[j] = ends[i];
    pa = i + 1;
    pb = j + 1;
  }
  std::string joined;
  joined.reserve(text.size() + lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    joined.append(lines[k]);
    // An end is still empty where the old last line is now followed by others.
    if (k + 1 < lines.size()) joined.append(new_ends[k].empty() ? majority : new_ends[k]);
  }
  return encode_text(joined, encoding, "lf", bom);
}

namespace {

// Byte order marks decide first, then valid UTF-8, then GB18030. If that fails as well, the text
// is read as lossy UTF-8 and marked malformed. A mark is cut from the content and remembered in
// `bom`.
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
    // `v` looks into `bytes` and must not be used after this move.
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

// Mixed line ends fail as well: "a\r\nb\nc" votes "lf" and would be written without its "\r".
bool round_trips(std::string_view bytes, const TextDocument& doc) {
  if (doc.malformed) return false;
  return encode_text(doc.content, doc.encoding, doc.eol, doc.bom) == bytes;
}

Result<TextDocument> read_text_file(const std::string& path, uint64_t max_bytes) {
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes) return bytes.failure();
  return decode_document(std::move(*bytes));
}

std::string encode_text(std::string_view text, std::string_view encoding, std::string_view eol, bool bom) {
  std::string converted;
  if (eol == "crlf") {
    converted.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\n') {
        // An existing "\r\n" is handled as a unit below, so it never becomes "\r\r\n".
        converted += "\r\n";
      } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        converted += "\r\n";
        ++i;
      } else {
        converted.push_back(c);
      }
    }
    // `converted` is declared outside the block because `text` now points into it.
    text = converted;
  }
  std::string out;
  if (encoding == "gbk" || encoding == "gb18030") {
    // No mark exists for GB18030, whatever `bom` says.
    out = encode_gb18030(text);
  } else if (encoding == "utf16le" || encoding == "utf16be") {
    bool be = encoding == "utf16be";
    // A UTF-8 byte needs at most two bytes in UTF-16, plus two for the mark.
    out.reserve(text.size() * 2 + 2);
    if (bom) out += be ? "\xFE\xFF" : "\xFF\xFE";
    detail::append_utf16(out, text, be);
  } else {
    // Any other encoding name is written as UTF-8.
    out.reserve(text.size() + 3);
    if (bom) out += "\xEF\xBB\xBF";
    out.append(text);
  }
  return out;
}

}  // namespace mirelo::fileio
