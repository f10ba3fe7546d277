#pragma once
// The key-value store: small JSON values the page keeps across runs, one file per entry in the
// folder "state" of the configuration folder.
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace mirelo::settings {

// The entry's file name: every character that is not a letter, a digit, "-", "." or "_"
// becomes "_", then ".json". Never holds a "/", so it always lies inside "state".
std::string kv_file_name(const std::string& name);
std::string kv_path(const std::string& config_dir, const std::string& name);

// The stored value; null for a missing entry and for anything unreadable. An entry file that is
// there but not UTF-8 JSON is moved aside first, so the next kv_set does not replace it; the
// copy's path goes to `kept_aside` when given.
nlohmann::json kv_get(const std::string& config_dir, const std::string& name, std::string* kept_aside = nullptr);
Result<void> kv_set(const std::string& config_dir, const std::string& name, const nlohmann::json& value);

}  // namespace mirelo::settings
