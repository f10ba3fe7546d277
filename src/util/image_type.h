#pragma once
// What kind of picture a file holds, told by its first bytes, never by its name.
#include <optional>
#include <string>
#include <string_view>

namespace mirelo {

// The content type of an image file by its first bytes: PNG, JPEG, GIF, WebP, BMP, ICO, TIFF,
// AVIF, HEIF or SVG; none for anything else (a key file, a document, a program), whatever its
// name says.
std::optional<std::string> sniff_image_type(std::string_view bytes);

// Whether a web page shows images of this content type: every type above but TIFF and HEIF.
bool page_shows_image_type(std::string_view type);

}  // namespace mirelo
