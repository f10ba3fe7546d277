// GB18030 and UTF-16 per the WHATWG Encoding Standard. The GB18030 tables come from a browser's
// decoder (tools/gb18030/generate.mjs), so files open here as they would in a browser.
#include <array>
#include <cstdint>

#include "fileio/text_codec.h"
#include "util/text_util.h"

namespace mirelo::fileio {

namespace {

struct GbRun {
  uint32_t ptr;
  uint16_t cp;
  uint16_t len;
};
struct GbEncodeOnly {
  uint16_t cp;
  uint16_t code;
};

#include "fileio/gb18030_data.inc"

// Two-byte code for each BMP code point (0 when it has none); where the index holds a code point
// twice the first pointer wins, as the standard's index pointer says.
constexpr std::array<uint16_t, 0x10000> make_encode_table() {
  std::array<uint16_t, 0x10000> t{};
  for (int p = static_cast<int>(std::size(kGbIndex)) - 1; p >= 0; --p) {
    uint16_t cp = kGbIndex[p];
    if (cp == 0) continue;
    unsigned lead = p / 190 + 0x81, trail = p % 190;
    t[cp] = static_cast<uint16_t>(lead << 8 | (trail + (trail < 0x3F ? 0x40 : 0x41)));
  }
  for (const auto& e : kGbEncodeOnly) t[e.cp] = e.code;
  return t;
}
constexpr auto kEncode2 = make_encode_table();

// The four-byte runs ordered by code point, for the encoder.
constexpr std::array<GbRun, std::size(kGbRuns)> make_runs_by_cp() {
  std::array<GbRun, std::size(kGbRuns)> r{};
  for (size_t i = 0; i < r.size(); ++i) r[i] = kGbRuns[i];
  for (size_t i = 1; i < r.size(); ++i) {
    GbRun v = r[i];
    size_t j = i;
    for (; j > 0 && r[j - 1].cp > v.cp; --j) r[j] = r[j - 1];
    r[j] = v;
  }
  return r;
}
constexpr auto kRunsByCp = make_runs_by_cp();

char32_t four_byte_code_point(uint32_t pointer) {
  if (pointer <= kGbBmpLastPointer) {
    size_t lo = 0, hi = std::size(kGbRuns);
    while (hi - lo > 1) {
      size_t mid = (lo + hi) / 2;
      if (kGbRuns[mid].ptr <= pointer) lo = mid;
      else hi = mid;
    }
    return kGbRuns[lo].cp + (pointer - kGbRuns[lo].ptr);
  }
  if (pointer >= kGbSuppFirstPointer && pointer <= kGbSuppLastPointer)
    return 0x10000 + (pointer - kGbSuppFirstPointer);
  return 0;
}

// The four-byte pointer of a BMP code point outside the two-byte index; -1 when there is none.
long four_byte_pointer(char32_t cp) {
  size_t lo = 0, hi = kRunsByCp.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kRunsByCp[mid].cp + kRunsByCp[mid].len <= cp) lo = mid + 1;
    else hi = mid;
  }
  if (lo < kRunsByCp.size() && kRunsByCp[lo].cp <= cp) return kRunsByCp[lo].ptr + (cp - kRunsByCp[lo].cp);
  return -1;
}

void append_four(std::string& out, uint32_t pointer) {
  out.push_back(static_cast<char>(pointer / 12600 + 0x81));
  pointer %= 12600;
  out.push_back(static_cast<char>(pointer / 1260 + 0x30));
  pointer %= 1260;
  out.push_back(static_cast<char>(pointer / 10 + 0x81));
  out.push_back(static_cast<char>(pointer % 10 + 0x30));
}

void append_reference(std::string& out, char32_t cp) {
  out += "&#";
  out += std::to_string(static_cast<uint32_t>(cp));
  out += ';';
}

// Writes one code point as UTF-8 at `p`; the caller has made room for four bytes.
inline char* put_utf8(char* p, char32_t cp) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string decode_gb18030(std::string_view s, bool* malformed) {
  bool bad = false;
  const size_t n = s.size();
  // No input byte yields more than three bytes of UTF-8 (a lone byte read as U+FFFD).
  std::string out(n * 3, '\0');
  char* w = out.data();
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t i = 0;
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      *w++ = static_cast<char>(b);
      ++i;
      continue;
    }
    if (b == 0x80) {
      w = put_utf8(w, 0x20AC);
      ++i;
      continue;
    }
    if (b == 0xFF) {
      w = put_utf8(w, kReplacementChar), bad = true;
      ++i;
      continue;
    }
    // b is a lead byte, 0x81 to 0xFE. A truncated sequence at the end is one error.
    if (i + 1 >= n) {
      w = put_utf8(w, kReplacementChar), bad = true;
      break;
    }
    unsigned char b2 = at(i + 1);
    if (b2 >= 0x30 && b2 <= 0x39) {
      if (i + 2 >= n) {
        w = put_utf8(w, kReplacementChar), bad = true;
        break;
      }
      unsigned char b3 = at(i + 2);
      if (b3 < 0x81 || b3 > 0xFE) {
        // Only the lead is used up; the digit and what follows are read again.
        w = put_utf8(w, kReplacementChar), bad = true;
        i += 1;
        continue;
      }
      if (i + 3 >= n) {
        w = put_utf8(w, kReplacementChar), bad = true;
        break;
      }
      unsigned char b4 = at(i + 3);
      if (b4 < 0x30 || b4 > 0x39) {
        w = put_utf8(w, kReplacementChar), bad = true;
        i += 1;
        continue;
      }
      uint32_t pointer = (b - 0x81) * 12600u + (b2 - 0x30) * 1260u + (b3 - 0x81) * 10u + (b4 - 0x30);
      char32_t cp = four_byte_code_point(pointer);
      w = put_utf8(w, cp ? cp : kReplacementChar);
      if (!cp) bad = true;
      i += 4;
      continue;
    }
    if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x80 && b2 <= 0xFE)) {
      unsigned pointer = (b - 0x81) * 190u + (b2 - (b2 < 0x7F ? 0x40 : 0x41));
      if (char32_t cp = kGbIndex[pointer]) {
        w = put_utf8(w, cp);
        i += 2;
        continue;
      }
    }
    w = put_utf8(w, kReplacementChar), bad = true;
    // An ASCII second byte is not swallowed by the bad pair.
    i += b2 < 0x80 ? 1 : 2;
  }
  out.resize(static_cast<size_t>(w - out.data()));
  if (malformed) *malformed = bad;
  return out;
}

std::string encode_gb18030(std::string_view text) {
  if (all_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = next_code_point(text, i);
    if (cp == 0xE5E5) {
      // A3 A0 decodes to U+3000, so this one cannot be written.
      append_reference(out, cp);
    } else if (cp >= 0x10000) {
      append_four(out, kGbSuppFirstPointer + (cp - 0x10000));
    } else if (uint16_t code = kEncode2[cp]) {
      out.push_back(static_cast<char>(code >> 8));
      out.push_back(static_cast<char>(code & 0xFF));
    } else if (long p = four_byte_pointer(cp); p >= 0) {
      append_four(out, static_cast<uint32_t>(p));
    } else {
      append_reference(out, cp);
    }
  }
  return out;
}

std::string decode_utf16(std::string_view s, bool big_endian, bool* malformed) {
  bool bad = false;
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  long lead = -1;  // a high surrogate waiting for its partner
  size_t i = 0;
  for (; i + 1 < s.size(); i += 2) {
    unsigned char a = static_cast<unsigned char>(s[i]), c = static_cast<unsigned char>(s[i + 1]);
    char32_t unit = big_endian ? (a << 8 | c) : (c << 8 | a);
    if (lead >= 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead = -1;
        continue;
      }
      // The lone high surrogate is an error; this unit is read on its own.
      append_utf8(out, kReplacementChar), bad = true;
      lead = -1;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacementChar), bad = true;
    } else {
      append_utf8(out, unit);
    }
  }
  // An odd byte, a waiting surrogate, or both, end in a single error.
  if (i < s.size() || lead >= 0) append_utf8(out, kReplacementChar), bad = true;
  if (malformed) *malformed = bad;
  return out;
}

namespace detail {
void append_utf16(std::string& out, std::string_view text, bool big_endian) {
  auto unit = [&](char32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  for (size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}
}  // namespace detail

}  // namespace mirelo::fileio
