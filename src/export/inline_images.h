#pragma once
// Local images of an exported page, carried inside it as data URIs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::exporting {

// Turns an image address into a local path, relative ones against `base`; none for web
// addresses, data URIs and anything else that names no local file.
using ResolveRef = std::function<std::optional<std::string>(std::string_view ref, const std::string& base)>;

struct InlineLimits {
  uint64_t max_file = 32ull << 20;    // a bigger file stays a link
  uint64_t max_total = 256ull << 20;  // bytes inlined into one page, all images together
};

// The page with the `src` of each lower-case img tag that names a readable local image replaced
// by a double-quoted data URI. `doc_path` gives the folder relative addresses start from; without
// it only asset and file URLs are inlined. Everything else stays as it was.
std::string inline_images(std::string_view html, const std::optional<std::string>& doc_path, const ResolveRef& resolve,
                          const InlineLimits& limits = {});

}  // namespace mirelo::exporting
