#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <random>

#include "fileio/text_codec.h"
#include "test_support.h"
#include "util/text_util.h"

using namespace mirelo;
using namespace mirelo::fileio;
using fileio_test::hex;

namespace {

std::string utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

const std::string kFFFD = "\xEF\xBF\xBD";

struct DetectCase {
  const char* name;
  std::string bytes;
  std::string content;
  const char* encoding;
  const char* eol;
  bool bom;
};

}  // namespace

TEST(Codec, DetectsEncodingMarkAndLineEnds) {
  const DetectCase cases[] = {
      {"empty", "", "", "utf8", "lf", false},
      {"UTF-8 mark only", "\xEF\xBB\xBF", "", "utf8", "lf", true},
      {"UTF-16LE mark only", "\xFF\xFE", "", "utf16le", "lf", true},
      {"UTF-16BE mark only", "\xFE\xFF", "", "utf16be", "lf", true},
      {"two bytes of a UTF-8 mark are no mark", "\xEF\xBB", "\xE9\x94\x98", "gb18030", "lf", false},
      {"one byte", "a", "a", "utf8", "lf", false},
      {"mark then an invalid byte stays UTF-8", "\xEF\xBB\xBF" "a\xFF" "b", "a" + kFFFD + "b", "utf8", "lf", true},
      {"the same bytes without the mark, which GB18030 cannot read either", "a\xFF" "b", "a" + kFFFD + "b", "utf8", "lf", false},
      {"NUL in UTF-8", std::string("a\0b\n", 4), std::string("a\0b\n", 4), "utf8", "lf", false},
      {"truncated four-byte UTF-8 is one replacement", "\xEF\xBB\xBF\xF0\x9F\x98", kFFFD, "utf8", "lf", true},
      {"a surrogate in UTF-8 is three", "\xEF\xBB\xBF\xED\xA0\x80", kFFFD + kFFFD + kFFFD, "utf8", "lf", true},
      {"UTF-16LE odd tail", std::string("\xFF\xFE" "A\0B", 5), "A" + kFFFD, "utf16le", "lf", true},
      {"UTF-16BE odd tail", std::string("\xFE\xFF\0A\0", 5), "A" + kFFFD, "utf16be", "lf", true},
      {"a second mark is text", "\xFF\xFE\xFF\xFE", "\xEF\xBB\xBF", "utf16le", "lf", true},
      {"lone high surrogate at the end", "\xFF\xFE\x3D\xD8", kFFFD, "utf16le", "lf", true},
      {"lone high surrogate before a letter", std::string("\xFF\xFE\x3D\xD8" "A\0", 6), kFFFD + "A", "utf16le", "lf", true},
      {"surrogate pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80", "utf16be", "lf", true},
      {"UTF-16 with CRLF", std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10), "a\nb", "utf16le", "crlf", true},
      {"valid UTF-8 Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", "utf8", "lf", false},
      {"GBK Chinese", "\xD6\xD0\xCE\xC4\r\n", "\xE4\xB8\xAD\xE6\x96\x87\n", "gb18030", "crlf", false},
      {"Latin-1 that GB18030 cannot read stays UTF-8", "caf\xE9!", "caf" + kFFFD + "!", "utf8", "lf", false},
  };
  for (const auto& c : cases) {
    TextDocument d = decode_document(c.bytes);
    EXPECT_EQ(hex(d.content), hex(c.content)) << c.name;
    EXPECT_EQ(d.encoding, c.encoding) << c.name;
    EXPECT_EQ(d.eol, c.eol) << c.name;
    EXPECT_EQ(d.bom, c.bom) << c.name;
    EXPECT_EQ(d.size, c.bytes.size()) << c.name;
  }
}

// Bytes that are not text are told apart from those that are; only a clean GB18030 reading wins.
TEST(Codec, TellsStrayBytesAndWhatTheTextCannotGiveBack) {
  const std::string zh = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;
    bool malformed, round_trips;
  };
  const Case cases[] = {
      {"UTF-8 note with a stray A0", zh + "\n\xA0\n" + zh + "\n", "utf8", true, false},
      {"UTF-8 note with a stray FF", zh + "\n\xFF\n" + zh, "utf8", true, false},
      {"clean GBK", "\xD6\xD0\xCE\xC4\n", "gb18030", false, true},
      {"GB18030 four-byte sequence", "\x81\x30\x81\x30", "gb18030", false, true},
      {"marked UTF-8 with a bad byte", "\xEF\xBB\xBF" "a\xFF", "utf8", true, false},
      {"UTF-16 odd tail", std::string("\xFF\xFE" "A\0B", 5), "utf16le", true, false},
      {"mixed line ends", "a\r\nb\nc\r\n", "utf8", false, false},
      {"lone CR", "a\rb", "utf8", false, false},
      {"plain CRLF", "a\r\nb\r\n", "utf8", false, true},
  };
  for (const auto& c : cases) {
    TextDocument d = decode_document(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << c.name;
    EXPECT_EQ(d.malformed, c.malformed) << c.name;
    EXPECT_EQ(round_trips(c.bytes, d), c.round_trips) << c.name;
  }
  // An edit by the program keeps each line's own end while the lines stay; stray bytes refuse it.
  EXPECT_EQ(hex(*encode_edit("[x](b.md)\ny\nz", "[x](a.md)\r\ny\nz")), hex("[x](b.md)\r\ny\nz"));
  EXPECT_EQ(hex(*encode_edit("\xE4\xB8\xAD\nb\n", "\xD6\xD0\r\na\n")), hex("\xD6\xD0\r\nb\n"));
  EXPECT_EQ(hex(*encode_edit("a\nnew\nb\n", "a\r\nb\r\n")), hex("a\r\nnew\r\nb\r\n"));
  EXPECT_FALSE(encode_edit("a\n", zh + "\xA0\n").has_value());
}

// An edit over a file with mixed line ends: lines the edit left keep their own end, an edited
// line the end it had, a new line that of the line before it (the first line: the one after).
TEST(Codec, EditsKeepEachLinesOwnEnd) {
  struct Case {
    const char *name, *old_bytes, *text, *want;
  };
  const Case cases[] = {
      {"edited line", "a\r\nb\r\nc\nd\n", "a\nbX\nc\nd\n", "a\r\nbX\r\nc\nd\n"},
      {"new line after CRLF", "a\r\nb\nc\n", "a\nnew\nb\nc\n", "a\r\nnew\r\nb\nc\n"},
      {"new line after LF", "a\r\nb\nc\r\n", "a\nb\nnew\nc\n", "a\r\nb\nnew\nc\r\n"},
      {"new first line", "a\nb\r\n", "new\na\nb\n", "new\na\nb\r\n"},
      {"line removed", "a\r\nb\nc\r\nd\n", "a\nc\nd\n", "a\r\nc\r\nd\n"},
      {"lone CR kept", "a\rb\nc\n", "a\nb\nc2\n", "a\rb\nc2\n"},
      {"line end added at the end", "a\r\nb\nc", "a\nb\nc\nd", "a\r\nb\nc\nd"},
      {"repeated lines", "x\r\n\r\nx\n\nx\r\n", "x\n\nx\n\nx\nnew\n", "x\r\n\r\nx\n\nx\r\nnew\r\n"},
  };
  for (const auto& c : cases) {
    auto out = encode_keeping_line_ends(c.text, c.old_bytes, "utf8", false);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(hex(*out), hex(c.want)) << c.name;
  }
  // GB18030 bytes keep their encoding; a file whose lines all end alike needs nothing of this.
  EXPECT_EQ(hex(*encode_keeping_line_ends("\xE4\xB8\xAD!\nb\n", "\xD6\xD0\r\nb\n", "gb18030", false)),
            hex("\xD6\xD0!\r\nb\n"));
  EXPECT_FALSE(encode_keeping_line_ends("a\nb\n", "a\r\nc\r\n", "utf8", false).has_value());
  EXPECT_FALSE(encode_keeping_line_ends("a\nb\n", "a\nc", "utf8", false).has_value());
}

TEST(Codec, LineEndVoteAndNormalising) {
  struct Case {
    std::string text, eol, normalized;
  };
  const Case cases[] = {
      {"a\r\nb\r\nc\nd", "crlf", "a\nb\nc\nd"},  // two CR LF against one LF
      {"a\r\nb\nc", "lf", "a\nb\nc"},            // a tie
      {"a\rb\rc", "lf", "a\nb\nc"},              // lone CR take no part
      {"no line end", "lf", "no line end"},
      {"a\r\n", "crlf", "a\n"},
      {"\r\r\n", "crlf", "\n\n"},
      {"\r\n\r\n\n\n", "lf", "\n\n\n\n"},
      {"\n\r", "lf", "\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vote_line_ends(c.text), c.eol) << hex(c.text);
    std::string t = c.text;
    normalize_line_ends(t);
    EXPECT_EQ(hex(t), hex(c.normalized));
  }
}

TEST(Codec, EncodesPerEncodingLineEndAndMark) {
  struct Case {
    std::string text;
    const char* encoding;
    const char* eol;
    bool bom;
    std::string bytes;
  };
  const Case cases[] = {
      {"a\nb", "utf8", "crlf", false, "a\r\nb"},
      {"a\r\nb", "utf8", "crlf", false, "a\r\nb"},  // not doubled
      {"a\r\nb", "utf8", "lf", false, "a\r\nb"},    // kept as it is
      {"a\rb", "utf8", "crlf", false, "a\rb"},
      {"x\n", "utf8", "weird", true, "\xEF\xBB\xBFx\n"},
      {"x", "UTF16LE", "lf", true, "\xEF\xBB\xBFx"},  // names are exact
      {"x", "latin1", "lf", false, "x"},
      {"x", "gb18030", "lf", true, "x"},  // never a mark
      {"\xE4\xB8\xAD", "gbk", "lf", true, "\xD6\xD0"},
      {"\xF0\x9F\x98\x80", "utf16be", "lf", false, std::string("\xD8\x3D\xDE\x00", 4)},
      {"\xF0\x9F\x98\x80", "utf16le", "lf", true, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)},
      {"a\nb", "utf16le", "crlf", true, std::string("\xFF\xFE" "a\0\r\0\n\0b\0", 10)},
      {"a\nb", "utf16be", "lf", false, std::string("\0a\0\n\0b", 6)},
      {utf8(0x20AC), "gb18030", "lf", false, "\xA2\xE3"},
      {utf8(0x0080), "gb18030", "lf", false, "\x81\x30\x81\x30"},
      {utf8(0xE5E5), "gb18030", "lf", false, "&#58853;"},
      {utf8(0xE7C7), "gb18030", "lf", false, "\x81\x35\xF4\x37"},
      {utf8(0x1E3F), "gb18030", "lf", false, "\xA8\xBC"},
      {utf8(0x3000), "gb18030", "lf", false, "\xA1\xA1"},  // the first of its two codes
      {utf8(0xFE10), "gb18030", "lf", false, "\xA6\xD9"},
      {utf8(0xE78D), "gb18030", "lf", false, "\xA6\xD9"},  // its old code
      {utf8(0x9FB4), "gb18030", "lf", false, "\xFE\x59"},
      {utf8(0xFFFF), "gb18030", "lf", false, "\x84\x31\xA4\x39"},
      {utf8(0x10000), "gb18030", "lf", false, "\x90\x30\x81\x30"},
      {utf8(0x10FFFF), "gb18030", "lf", false, "\xE3\x32\x9A\x35"},
      {"a\xFF" "b", "gb18030", "lf", false, "a\x84\x31\xA4\x37" "b"},  // bad UTF-8 is U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(encode_text(c.text, c.encoding, c.eol, c.bom)), hex(c.bytes))
        << hex(c.text) << " as " << c.encoding << "/" << c.eol << "/" << c.bom;
  }
}

// Every encoding, mark and line end the reader recognises comes back byte for byte.
TEST(Codec, RoundTripsEveryFormByteForByte) {
  fileio_test::TempDir dir;
  const std::string text = "# \xE6\xA0\x87\xE9\xA2\x98\n\xE6\xAD\xA3\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x82\xAC\n\nlast";
  struct Form {
    const char* encoding;
    bool bom;
    bool reads_bom;  // GB18030 has no mark to write
  };
  const Form forms[] = {{"utf8", false, false},   {"utf8", true, true},     {"utf16le", true, true},
                        {"utf16be", true, true},  {"gb18030", false, false}, {"gb18030", true, false}};
  for (const auto& f : forms) {
    for (const char* eol : {"lf", "crlf"}) {
      std::string bytes = encode_text(text, f.encoding, eol, f.bom);
      std::string path = dir / (std::string(f.encoding) + eol + (f.bom ? "-bom" : "") + ".md");
      fileio_test::write_bytes(path, bytes);
      auto doc = read_text_file(path);
      ASSERT_TRUE(doc.ok()) << doc.error();
      EXPECT_EQ(doc->content, text) << f.encoding << " " << eol;
      EXPECT_EQ(doc->encoding, f.encoding);
      EXPECT_EQ(doc->eol, eol);
      EXPECT_EQ(doc->bom, f.reads_bom);
      EXPECT_EQ(doc->size, bytes.size());
      EXPECT_EQ(hex(encode_text(doc->content, doc->encoding, doc->eol, doc->bom)), hex(bytes));
    }
  }
  // Pure ASCII written as GB18030 is valid UTF-8, and reads back as such with the same bytes.
  std::string ascii = encode_text("plain\n", "gb18030", "crlf", true);
  auto d = decode_document(ascii);
  EXPECT_EQ(d.encoding, "utf8");
  EXPECT_FALSE(d.bom);
  EXPECT_EQ(encode_text(d.content, d.encoding, d.eol, d.bom), ascii);
}

TEST(Codec, ReadFailuresAreTheSystemsTexts) {
  fileio_test::TempDir dir;
  auto missing = read_text_file(dir / "none.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();

  auto folder = read_text_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().find("(os error 21)"), std::string::npos) << folder.error();

  auto nul = read_text_file(dir.path() + std::string("/a\0b", 4));
  ASSERT_FALSE(nul.ok());
  EXPECT_NE(nul.error().find("(os error 22)"), std::string::npos) << nul.error();

  // A FIFO with no writer answers at once instead of waiting.
  std::string fifo = dir / "pipe.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = read_text_file(fifo);
  ASSERT_TRUE(piped.ok()) << piped.error();
  EXPECT_EQ(piped->content, "");

  fileio_test::write_bytes(dir / "big.md", std::string(3 * 1024 * 1024 + 1, 'x'));
  auto big = read_text_file(dir / "big.md", 3 * 1024 * 1024);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "文件太大（4 MB）");
  EXPECT_TRUE(read_text_file(dir / "big.md", 3 * 1024 * 1024 + 1).ok());
}

// Random text in every recognised form, written and read back: the same text and the same bytes.
TEST(Codec, PropertyRandomTextRoundTrips) {
  fileio_test::TempDir dir;
  std::mt19937 rng(4242);
  // Pools that a writer meets: ASCII, CJK, symbols, emoji, and the edges of the planes.
  const std::vector<std::pair<char32_t, char32_t>> pools = {
      {0x20, 0x7E}, {0x4E00, 0x9FFF}, {0x3000, 0x303F}, {0xFF00, 0xFFEF}, {0x80, 0x24F},
      {0xE000, 0xF8FF}, {0x1F300, 0x1F64F}, {0x20000, 0x2A6DF}, {0x10FF00, 0x10FFFF}, {0xFFF0, 0xFFFD}};
  struct Form {
    const char* encoding;
    bool bom;
  };
  const Form forms[] = {{"utf8", false}, {"utf8", true}, {"utf16le", true}, {"utf16be", true}, {"gb18030", false}};
  int tried = 0, mismatches = 0, read_as_utf8 = 0;
  for (const auto& f : forms) {
    bool gb = std::string(f.encoding) == "gb18030";
    for (int n = 0; n < 600; ++n) {
      std::string text;
      int len = static_cast<int>(rng() % 120);
      for (int k = 0; k < len; ++k) {
        if (rng() % 9 == 0) {
          text.push_back('\n');
          continue;
        }
        auto [lo, hi] = pools[rng() % pools.size()];
        char32_t cp = lo + rng() % (hi - lo + 1);
        // A leading U+FEFF would read as a mark; U+E5E5 and the old private-use codes of GB18030
        // have no code of their own there. Neither is a fault of the round trip.
        if (k == 0 && cp == 0xFEFF) cp = 'a';
        if (gb && (cp == 0xE5E5 || (cp >= 0xE78D && cp <= 0xE796) || (cp >= 0xE81E && cp <= 0xE864))) cp = 'b';
        append_utf8(text, cp);
      }
      const char* eol = rng() % 2 ? "crlf" : "lf";
      std::string bytes = encode_text(text, f.encoding, eol, f.bom);
      std::string path = dir / "r.md";
      fileio_test::write_bytes(path, bytes);
      auto doc = read_text_file(path);
      ++tried;
      if (!doc.ok()) {
        ++mismatches;
        continue;
      }
      bool same_bytes = encode_text(doc->content, doc->encoding, doc->eol, doc->bom) == bytes;
      // GB18030 bytes that happen to be valid UTF-8 are read as UTF-8, by rule.
      bool ambiguous = gb && utf8_valid(bytes);
      if (ambiguous) ++read_as_utf8;
      bool same_text = ambiguous || doc->content == text;
      if (!same_bytes || !same_text) {
        ++mismatches;
        ADD_FAILURE() << f.encoding << " bom " << f.bom << " " << eol << ": " << hex(text);
      }
    }
  }
  std::cout << "round trip: " << tried << " cases, " << mismatches << " mismatches (" << read_as_utf8
            << " GB18030 texts were valid UTF-8)\n";
  RecordProperty("cases", tried);
  RecordProperty("mismatches", mismatches);
  EXPECT_EQ(mismatches, 0);
}
