#pragma once
// The update manifest: {version, notes, url} on the maker's server, compared with the running
// version.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_util.h"
#include "util/result.h"

namespace mirelo::net {

inline constexpr const char* kUpdateManifestUrl = "https://update.norva.com/update.json";
inline constexpr uint64_t kUpdateTimeoutS = 20;

std::vector<uint64_t> split_version(std::string_view v);
// Compares the first three numbers; later ones do not count.
bool version_newer(std::string_view candidate, std::string_view current);
// "?t=<ms>" or "&t=<ms>" appended so no cache answers.
std::string with_cache_breaker(const std::string& url, uint64_t now_ms);

// The manifest with `current` and `hasUpdate` set (a manifest that is not an object comes back
// unchanged), or the failure text.
Result<json> fetch_update_info(const std::string& url, const std::string& current);

// Whether the start-up check announces this result, given the version the user skips.
bool should_announce(const json& info, const std::string& skip_version);

}  // namespace mirelo::net
