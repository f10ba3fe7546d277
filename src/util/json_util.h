#pragma once
// JSON reading as the core needs it: lone UTF-16 surrogate escapes read as U+FFFD instead of
// failing the whole call, and members given twice are reported (the default reader keeps the last).
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace mirelo {

using json = nlohmann::json;

struct ParsedJson {
  json value;
  // JSON pointers of members that appeared more than once, e.g. "/args/content".
  std::vector<std::string> duplicates;
};

// Values nested deeper than this are refused by `parse_json`.
inline constexpr size_t kMaxJsonDepth = 1000;

Result<ParsedJson> parse_json(std::string_view text);

// True when a member directly inside the object at `pointer` ("" for the root) was given twice.
bool has_duplicate_member(const ParsedJson& parsed, const std::string& pointer);

// Compact text, invalid UTF-8 in strings replaced rather than thrown.
std::string dump_compact(const json& j);
// Two-space indent, as settings.json is written.
std::string dump_pretty(const json& j);

// A short name for a JSON value's kind, for error texts.
const char* json_kind(const json& j);

}  // namespace mirelo
