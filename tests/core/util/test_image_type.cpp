#include <gtest/gtest.h>

#include "util/image_type.h"

using namespace mirelo;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10);
const std::string kIco = std::string("\0\0\1\0\1\0\x10\x10", 8);
const std::string kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n";

TEST(SniffImageType, MagicBytes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {kPng, "image/png"},
      {kJpeg, "image/jpeg"},
      {"GIF89a\x01\0", "image/gif"},
      {"GIF87a\x01\0", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) + std::string(10, '\0'), "image/bmp"},
      {kIco, "image/x-icon"},
      {std::string("\0\0\0\x18" "ftypavif\0\0\0\0avifmif1", 24), "image/avif"},
      {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0mif1avif", 24), "image/avif"},
      {std::string("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24), std::nullopt},
      {"<svg viewBox=\"0 0 1 1\"></svg>", "image/svg+xml"},
      {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x\">\n<svg>", "image/svg+xml"},
      {"<svgfoo>", std::nullopt},
      {"BMP is a word", std::nullopt},
      {std::string("\0\0\1\0\0\0", 6), std::nullopt},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {std::string("II*\0\x08\0\0\0", 8), "image/tiff"},
      {std::string("MM\0*\0\0\0\x08", 8), "image/tiff"},
      {std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24), "image/heif"},
      {kKey, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_type(c.bytes), c.want) << c.bytes;
}

// TIFF and HEIF go to an image host but never into a page.
TEST(SniffImageType, PagesShowAllButTiffAndHeif) {
  for (auto t : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/x-icon", "image/avif", "image/svg+xml"})
    EXPECT_TRUE(page_shows_image_type(t)) << t;
  for (auto t : {"image/tiff", "image/heif"}) EXPECT_FALSE(page_shows_image_type(t)) << t;
}

}  // namespace
