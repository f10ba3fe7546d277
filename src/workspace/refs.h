#pragma once
// The local file behind a link or image target of a document.
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::workspace {

// Relative paths are taken against `base`; asset and file URLs give their path; web addresses
// and data URIs give none. Text only: the disk is not touched.
std::optional<std::string> resolve_local_ref(std::string_view reference, const std::string& base);

}  // namespace mirelo::workspace
