// The decoders against a browser's: data/decoder_reference.bin holds what Node's TextDecoder
// answered (tools/gb18030/generate.mjs) for every GB18030 two-byte code, the edges of every
// four-byte run, truncated and broken tails, and random byte strings in GB18030, UTF-16 and UTF-8.
#include <gtest/gtest.h>

#include <cstring>

#include "fileio/text_codec.h"
#include "test_support.h"
#include "util/text_util.h"

using namespace mirelo;
using namespace mirelo::fileio;
using fileio_test::hex;

namespace {

struct Reader {
  std::string data;
  size_t pos = 0;
  bool ok = true;
  uint8_t u8() {
    if (pos >= data.size()) {
      ok = false;
      return 0;
    }
    return static_cast<uint8_t>(data[pos++]);
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  std::string bytes(size_t n) {
    if (pos + n > data.size()) {
      ok = false;
      return {};
    }
    std::string s = data.substr(pos, n);
    pos += n;
    return s;
  }
};

Reader load() {
  Reader r;
  r.data = fileio_test::read_bytes(std::string(FILEIO_TEST_DATA) + "/decoder_reference.bin");
  return r;
}

char32_t first_code_point(const std::string& s) {
  std::u32string out;
  unsigned char b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return b;
  if (b < 0xE0) return (b & 0x1F) << 6 | (s[1] & 0x3F);
  if (b < 0xF0) return (b & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F);
  return (b & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 | (s[3] & 0x3F);
}

}  // namespace

TEST(Conformance, EveryTwoByteCodeDecodesAsTheBrowserDoes) {
  Reader r = load();
  ASSERT_EQ(r.bytes(4), "MWDR") << "run tools/gb18030/generate.mjs";
  uint32_t first = r.u32(), last = r.u32();
  ASSERT_EQ(first, 0x81u);
  ASSERT_EQ(last, 0xFEu);
  int compared = 0, wrong = 0;
  for (uint32_t lead = first; lead <= last; ++lead) {
    for (uint32_t b = 0; b <= 0xFF; ++b) {
      std::string expected = r.bytes(r.u8());
      ASSERT_TRUE(r.ok);
      std::string in{static_cast<char>(lead), static_cast<char>(b)};
      std::string got = decode_gb18030(in);
      ++compared;
      if (got != expected && ++wrong <= 20) ADD_FAILURE() << hex(in) << ": " << hex(got) << " != " << hex(expected);
    }
  }
  EXPECT_EQ(compared, 126 * 256);
  EXPECT_EQ(wrong, 0);
}

TEST(Conformance, FourByteEdgesTailsAndOtherDecoders) {
  Reader r = load();
  r.bytes(4);
  r.u32();
  r.u32();
  for (int i = 0; i < 126 * 256; ++i) r.bytes(r.u8());
  uint32_t count = r.u32();
  ASSERT_TRUE(r.ok);
  ASSERT_GT(count, 5000u);
  int per_kind[5] = {0, 0, 0, 0, 0}, wrong = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = r.u8();
    bool valid = r.u8() != 0;
    std::string in = r.bytes(r.u8());
    std::string expected = r.bytes(r.u8());
    ASSERT_TRUE(r.ok) << "case " << i;
    std::string got;
    switch (kind) {
      case 1: got = decode_gb18030(in); break;
      case 2: got = decode_utf16(in, false); break;
      case 3: got = decode_utf16(in, true); break;
      case 4:
        got = utf8_lossy(in);
        if (utf8_valid(in) != valid && ++wrong <= 20) ADD_FAILURE() << "validity of " << hex(in);
        break;
      default: FAIL() << "unknown kind " << int(kind);
    }
    per_kind[kind]++;
    if (got != expected && ++wrong <= 20)
      ADD_FAILURE() << "kind " << int(kind) << " " << hex(in) << ": " << hex(got) << " != " << hex(expected);
  }
  EXPECT_EQ(r.pos, r.data.size());
  EXPECT_EQ(wrong, 0);
  for (int k = 1; k <= 4; ++k) EXPECT_GT(per_kind[k], 500) << "kind " << k;
}

// Node has no GB18030 encoder, so the encoder is held to the decoder: every scalar value comes
// back as itself, except the few the standard writes otherwise.
TEST(Conformance, EncoderInvertsTheDecoderForEveryScalarValue) {
  int wrong = 0, two = 0, four = 0;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, cp);
    std::string bytes = encode_gb18030(text);
    std::string back = decode_gb18030(bytes);
    bool encode_only = (cp >= 0xE78D && cp <= 0xE796) ||
                       cp == 0xE81E || cp == 0xE826 || cp == 0xE82B || cp == 0xE82C || cp == 0xE832 ||
                       cp == 0xE843 || cp == 0xE854 || cp == 0xE864;
    bool good;
    if (cp < 0x80) {
      good = bytes == text;
    } else if (cp == 0xE5E5) {
      good = bytes == "&#58853;";
    } else if (encode_only) {
      // Written with the two bytes that now decode to the character GB18030-2022 moved there.
      good = bytes.size() == 2 && first_code_point(back) != cp && first_code_point(back) >= 0x9FB4;
    } else {
      good = back == text && (bytes.size() == 2 || bytes.size() == 4);
    }
    if (bytes.size() == 2) ++two;
    if (bytes.size() == 4) ++four;
    if (!good && ++wrong <= 20) ADD_FAILURE() << "U+" << std::hex << uint32_t(cp) << " -> " << hex(bytes);
  }
  EXPECT_EQ(wrong, 0);
  // Each two-byte code is written for exactly one code point except A1A1/A3A0 (both U+3000),
  // the 18 codes shared by an old private-use code point, and the unmapped ones.
  EXPECT_GT(two, 21000);
  EXPECT_GT(four, 1000000);
}
