// The kind of each setting is its default's: a member of another kind is refused in a patch and
// set aside in a stored file, so every reader can take the record's kinds for granted. kinds.json
// lists what a default alone does not tell: a whole-number default that also takes fractions, the
// null defaults that stand for a text or an object, the list a null empties and the groups a null
// replaces whole. Only top-level settings are listed there; the members of a group keep their
// defaults' kinds.
#include <cmath>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "util/json_util.h"

namespace mirelo::settings {

using nlohmann::json;

namespace {

// The kinds a setting can take, as kinds.json names them.
enum Kind : unsigned {
  kBoolean = 1,
  kInteger = 2,  // a number without a fraction, however it is written
  kNumber = 4,
  kString = 8,
  kArray = 16,
  kObject = 32,
  kNull = 64,
};
struct KindName {
  Kind kind;
  const char* name;
  const char* text;
};
// In the order a refusal names them.
constexpr KindName kKindNames[] = {
    {kBoolean, "boolean", "a boolean"}, {kInteger, "integer", "an integer"}, {kNumber, "number", "a number"},
    {kString, "string", "a string"},    {kArray, "array", "an array"},       {kObject, "object", "an object"},
    {kNull, "null", "null"},
};

// kinds.json, embedded at build time; the page's type check reads the same file.
constexpr char kKindsJson[] =
#include "settings/kinds_json.inc"
    ;

unsigned kind_named(const std::string& name) {
  for (const KindName& k : kKindNames)
    if (name == k.name) return k.kind;
  return 0;
}

unsigned kind_of_default(const json& def) {
  switch (def.type()) {
    case json::value_t::boolean: return kBoolean;
    case json::value_t::string: return kString;
    case json::value_t::array: return kArray;
    case json::value_t::object: return kObject;
    case json::value_t::null: return kNull;
    case json::value_t::number_float: return kNumber;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return kInteger;
    default: return 0;
  }
}

unsigned kinds_listed(const json& listed) {
  unsigned kinds = 0;
  if (listed.is_object())
    for (const auto& [name, on] : listed.items())
      if (on.is_boolean() && on.get<bool>()) kinds |= kind_named(name);
  return kinds;
}

// The kinds of a member: those kinds.json lists for a top-level setting, else its default's.
unsigned kinds_of(const std::string& key, const json& def, bool top) {
  if (top) {
    const json& listed = kind_exceptions();
    if (auto it = listed.find(key); it != listed.end()) return kinds_listed(*it);
  }
  return kind_of_default(def);
}

bool fits(const json& value, unsigned kinds) {
  if ((kinds & kBoolean) && value.is_boolean()) return true;
  if ((kinds & kNumber) && value.is_number()) return true;
  if ((kinds & kString) && value.is_string()) return true;
  if ((kinds & kArray) && value.is_array()) return true;
  if ((kinds & kObject) && value.is_object()) return true;
  if ((kinds & kNull) && value.is_null()) return true;
  if ((kinds & kInteger) && value.is_number()) {
    if (value.is_number_integer()) return true;
    double d = value.get<double>();
    return std::isfinite(d) && d == std::floor(d);
  }
  return false;
}

std::string expected(unsigned kinds) {
  std::string out;
  for (const KindName& k : kKindNames) {
    if (!(kinds & k.kind)) continue;
    if (!out.empty()) out += " or ";
    out += k.text;
  }
  return out;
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
    unsigned kinds = kinds_of(key, *def, prefix.empty());
    if (!fits(member, kinds)) {
      out.push_back(KindError{dotted, std::string("invalid type: ") + got(member) + ", expected " + expected(kinds)});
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

const json& kind_exceptions() {
  static const json kinds = json::parse(kKindsJson);
  return kinds;
}

std::vector<std::string> kind_data_errors(const json& kinds, const json& defaults) {
  std::vector<std::string> out;
  if (!kinds.is_object()) return {"not an object"};
  for (const auto& [key, listed] : kinds.items()) {
    auto def = defaults.find(key);
    if (def == defaults.end()) {
      out.push_back(key + ": no default");
      continue;
    }
    if (!listed.is_object()) {
      out.push_back(key + ": not an object of kinds");
      continue;
    }
    for (const auto& [name, on] : listed.items()) {
      if (!kind_named(name)) out.push_back(key + ": no kind is named " + name);
      else if (!on.is_boolean() || !on.get<bool>()) out.push_back(key + ": " + name + " is not true");
    }
    // The default itself must pass, or every start would set it aside.
    if (!fits(*def, kinds_listed(listed))) out.push_back(key + ": its default is not " + expected(kinds_listed(listed)));
  }
  return out;
}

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
