// The kind of each setting is its default's: a member of another kind is refused in a patch and
// set aside in a stored file, so every reader can take the record's kinds for granted.
#include <cmath>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "util/json_util.h"

namespace mirelo::settings {

using nlohmann::json;

namespace {

// What a default alone does not tell: a whole-number default that also takes fractions, the
// null defaults that stand for a text or an object, the list a null empties and the groups a
// null replaces whole.
struct AlsoKind {
  const char* key;
  json::value_t also;
};
constexpr AlsoKind kAlso[] = {
    {"lineHeight", json::value_t::number_float},
    {"lastFolder", json::value_t::string},
    {"lastFile", json::value_t::string},
    {"session", json::value_t::object},
    {"recent", json::value_t::null},
    {"pdf", json::value_t::null},
    {"ai", json::value_t::null},
    {"customUpload", json::value_t::null},
    {"sync", json::value_t::null},
};

bool same_kind(const json& value, const json& def) {
  switch (def.type()) {
    case json::value_t::boolean: return value.is_boolean();
    case json::value_t::string: return value.is_string();
    case json::value_t::array: return value.is_array();
    case json::value_t::object: return value.is_object();
    case json::value_t::null: return value.is_null();
    case json::value_t::number_float: return value.is_number();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      if (value.is_number_integer()) return true;
      if (!value.is_number_float()) return false;
      {
        double d = value.get<double>();
        return std::isfinite(d) && d == std::floor(d);
      }
    default: return false;
  }
}

bool also_fits(const std::string& key, const json& value) {
  for (const AlsoKind& a : kAlso) {
    if (key != a.key) continue;
    if (a.also == json::value_t::number_float) return value.is_number();
    if (value.type() == a.also) return true;
  }
  return false;
}

const char* expected(const std::string& key, const json& def) {
  if (key == "lineHeight") return "a number";
  if (key == "lastFolder" || key == "lastFile") return "a string or null";
  if (key == "session") return "an object or null";
  if (key == "recent") return "an array or null";
  switch (def.type()) {
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return also_fits(key, nullptr) ? "an object or null" : "an object";
    case json::value_t::number_float: return "a number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    default: return "null";
  }
}

std::string got(const json& value) {
  if (value.is_number_float()) return "a fraction";
  return json_kind(value);
}

// Appends the dotted key of every member of `value` whose kind is not its default's; members
// the defaults lack are the page's own and take any kind.
void collect(const json& value, const json& defaults, const std::string& prefix, std::vector<KindError>& out) {
  for (const auto& [key, member] : value.items()) {
    auto def = defaults.find(key);
    if (def == defaults.end()) continue;
    std::string dotted = prefix.empty() ? key : prefix + "." + key;
    // Only top-level keys have kinds beside their default's.
    if (!same_kind(member, *def) && !(prefix.empty() && also_fits(key, member))) {
      out.push_back(KindError{dotted, std::string("invalid type: ") + got(member) + ", expected " +
                                          expected(prefix.empty() ? key : dotted, *def)});
      continue;
    }
    if (member.is_object() && def->is_object()) collect(member, *def, dotted, out);
  }
}

// The sensible values of the numbers a patch may set; 0 is named apart where it means "none"
// (the whole window for the width, the default size for large files).
struct Range {
  const char* key;
  long long low;
  long long high;
  bool zero_too;
};
constexpr Range kRanges[] = {
    {"fontSize", 8, 72, false},
    {"editorWidth", 320, 10000, true},
    {"largeFileKB", 1, 999999, true},
    {"autoSaveDelay", 100, 600000, false},
};

}  // namespace

std::vector<KindError> out_of_range(const json& patch) {
  std::vector<KindError> out;
  if (!patch.is_object()) return out;
  for (const Range& r : kRanges) {
    auto it = patch.find(r.key);
    if (it == patch.end() || !it->is_number()) continue;
    double v = it->get<double>();
    if (std::isfinite(v) && ((v >= double(r.low) && v <= double(r.high)) || (r.zero_too && v == 0))) continue;
    std::string range = std::to_string(r.low) + " to " + std::to_string(r.high);
    if (r.zero_too) range = "0 or " + range;
    out.push_back(KindError{r.key, dump_compact(*it) + " is out of range, expected " + range});
  }
  return out;
}

std::vector<KindError> wrong_kinds(const json& record) {
  std::vector<KindError> out;
  if (record.is_object()) collect(record, default_settings(), "", out);
  return out;
}

void drop_member(json& record, const std::string& dotted) {
  json* at = &record;
  size_t start = 0;
  for (size_t dot; (dot = dotted.find('.', start)) != std::string::npos; start = dot + 1) {
    auto it = at->find(dotted.substr(start, dot - start));
    if (it == at->end() || !it->is_object()) return;
    at = &*it;
  }
  if (at->is_object()) at->erase(dotted.substr(start));
}

}  // namespace mirelo::settings
