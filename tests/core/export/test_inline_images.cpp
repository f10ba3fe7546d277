#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../temp_dir.h"
#include "export/inline_images.h"
#include "workspace/refs.h"

using namespace mirelo;
using mirelo_test::TempDir;
using mirelo_test::write_bytes;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
const std::string kIco = std::string("\0\0\1\0\1\0\x10\x10", 8);
const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n";

std::string b64(const std::string& s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= s.size(); i += 3) {
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += a[v >> k & 63];
  }
  if (s.size() - i == 1) {
    unsigned v = (unsigned char)s[i] << 16;
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += "==";
  } else if (s.size() - i == 2) {
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
    out += a[v >> 18 & 63];
    out += a[v >> 12 & 63];
    out += a[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string data(const std::string& type, const std::string& bytes) { return "data:" + type + ";base64," + b64(bytes); }

class InlineImages : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir / "docs/assets/x.png", kPng);
    write_bytes(dir / "docs/assets/a&b.png", kPng);
    write_bytes(dir / "docs/photo.jpg", kJpeg);
    write_bytes(dir / "docs/favicon.ICO", kIco);
    write_bytes(dir / "docs/noext", kPng);
    write_bytes(dir / "docs/draw.svg", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    write_bytes(dir / "docs/mislabelled.png", kJpeg);
    write_bytes(dir / "home/.ssh/id_ed25519", kKey);
    write_bytes(dir / "home/.ssh/key.png", kKey);
    write_bytes(dir / "docs/notes.svg", "<html><svg></svg></html>");
    ::mkdir((dir / "docs/folder.png").c_str(), 0700);
  }
  std::string run(const std::string& html, std::optional<std::string> doc, const exporting::InlineLimits& limits = {}) {
    return exporting::inline_images(html, doc, workspace::resolve_local_ref, limits);
  }
  std::string doc() const { return dir / "docs/note.md"; }
  TempDir dir;
};

TEST_F(InlineImages, AddressesByKindAndBase) {
  const std::string x = dir / "docs/assets/x.png";
  const std::string png = data("image/png", kPng);
  struct Case {
    std::string html;
    bool with_doc;
    std::string want;
  } cases[] = {
      {"<p>no images at all</p>", true, "<p>no images at all</p>"},
      {"<img src=\"asset://localhost/" + x + "\" alt=\"a\">", false, "<img src=\"" + png + "\" alt=\"a\">"},
      {"<img src=\"http://asset.localhost/" + x + "\">", false, "<img src=\"" + png + "\">"},
      {"<img src=\"file://" + x + "\">", false, "<img src=\"" + png + "\">"},
      {"<img src=\"assets/x.png\">", true, "<img src=\"" + png + "\">"},
      {"<img src=\"assets/x.png\">", false, "<img src=\"assets/x.png\">"},
      {"<img alt='q' src='assets/x.png' title='t'>", true, "<img alt='q' src=\"" + png + "\" title='t'>"},
      {"<img src=\"assets/a&amp;b.png\">", true, "<img src=\"" + png + "\">"},
      {"<img src=\"assets/x.png?v=1&amp;w=2\">", true, "<img src=\"" + png + "\">"},
      {"<img src=\"https://example.com/x.png\">", true, "<img src=\"https://example.com/x.png\">"},
      {"<img src=\"HTTP://example.com/x.png\">", true, "<img src=\"HTTP://example.com/x.png\">"},
      {"<img src=\"data:image/gif;base64,R0lG\">", true, "<img src=\"data:image/gif;base64,R0lG\">"},
      {"<img src=\"folder.png\">", true, "<img src=\"folder.png\">"},
      {"<img src=\"missing.png\">", true, "<img src=\"missing.png\">"},
      {"<img src=assets/x.png>", true, "<img src=assets/x.png>"},
      {"<img src=\"\">", true, "<img src=\"\">"},
      {"<IMG src=\"assets/x.png\">", true, "<IMG src=\"assets/x.png\">"},
      {"<img SRC=\"assets/x.png\">", true, "<img SRC=\"assets/x.png\">"},
      {"<imgx src=\"assets/x.png\">", true, "<imgx src=\"assets/x.png\">"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.html, c.with_doc ? std::optional(doc()) : std::nullopt), c.want) << c.html;
  }
}

TEST_F(InlineImages, ContentTypeComesFromTheBytes) {
  struct Case {
    std::string file;
    std::string want;  // "" stays a link
  } cases[] = {
      {"photo.jpg", data("image/jpeg", kJpeg)},
      {"favicon.ICO", data("image/x-icon", kIco)},
      {"noext", data("image/png", kPng)},
      {"mislabelled.png", data("image/jpeg", kJpeg)},
      {"draw.svg", data("image/svg+xml", mirelo_test::read_bytes(dir / "docs/draw.svg"))},
      {"notes.svg", ""},
      {"../home/.ssh/id_ed25519", ""},
      {"../home/.ssh/key.png", ""},
  };
  for (const auto& c : cases) {
    std::string html = "<img src=\"" + c.file + "\">";
    std::string want = c.want.empty() ? html : "<img src=\"" + c.want + "\">";
    EXPECT_EQ(run(html, doc()), want) << c.file;
  }
}

TEST_F(InlineImages, OnlyTheSrcAttributeItselfCounts) {
  const std::string key = dir / "home/.ssh/id_ed25519";
  const std::string png = data("image/png", kPng);
  struct Case {
    std::string html, want;
  } cases[] = {
      // The address inside another attribute's value is text, not the image's address.
      {"<img alt=\"see src='" + key + "'\" src=\"assets/x.png\">", "<img alt=\"see src='" + key + "'\" src=\"" + png + "\">"},
      {"<img title='a > b' src=\"assets/x.png\">", "<img title='a > b' src=\"" + png + "\">"},
      {"<img data-src=\"assets/x.png\" src=\"https://e.com/y.png\">", "<img data-src=\"assets/x.png\" src=\"https://e.com/y.png\">"},
      // A browser takes the first of two src attributes.
      {"<img src=\"https://e.com/y.png\" src=\"assets/x.png\">", "<img src=\"https://e.com/y.png\" src=\"assets/x.png\">"},
      {"<!-- <img src=\"assets/x.png\"> --><img src=\"assets/x.png\">", "<!-- <img src=\"assets/x.png\"> --><img src=\"" + png + "\">"},
      {"<p>a <img src=\"assets/x.png\"> b <img src='assets/x.png'/></p>", "<p>a <img src=\"" + png + "\"> b <img src=\"" + png + "\"/></p>"},
      {"<img src=\"assets/x.png\"", "<img src=\"assets/x.png\""},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.html, doc()), c.want) << c.html;
}

TEST_F(InlineImages, SizeCapsKeepLinks) {
  write_bytes(dir / "docs/big.png", kPng + std::string(4096, 'x'));
  exporting::InlineLimits small{1024, 64 * 1024};
  EXPECT_EQ(run("<img src=\"big.png\">", doc(), small), "<img src=\"big.png\">");
  // Past the budget of one page, later images stay links.
  exporting::InlineLimits budget{1 << 20, data("image/png", kPng).size() * 2};
  std::string out = run("<img src=\"assets/x.png\"><img src=\"assets/x.png\"><img src=\"assets/x.png\">", doc(), budget);
  std::string png = data("image/png", kPng);
  EXPECT_EQ(out, "<img src=\"" + png + "\"><img src=\"" + png + "\"><img src=\"assets/x.png\">");
}

}  // namespace
