#pragma once
// The core's one holder of the settings: the record, the secrets kept apart from it, and the
// path of settings.json. Lives in AppState behind its own lock.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

#include "settings/secret_store.h"

namespace mirelo::settings {

// What the page sees in place of a stored AI key; sent back, it means "unchanged".
inline constexpr const char* kAiKeyMask = "••••••••••••";

// The product version the view reports.
const char* app_version();

class SettingsStore {
 public:
  std::string settings_path;
  std::string ai_key;
  nlohmann::json values = nlohmann::json::object();  // always an object
  std::map<std::string, std::string> sync_secrets;   // "password", "secretKey"

  // Where secrets are kept; null keeps them in memory only.
  std::shared_ptr<SecretStore> secrets;
  // Per secret ("aiKey", "password", "secretKey"): whether its current text is in the secret
  // store (an empty text needs no keeping and counts as kept).
  std::map<std::string, bool> secrets_persisted;
  // Upload and publishing credentials held in the secret store, by store entry: the text the
  // store holds. They stay in `values` for their users and are left out of settings.json while
  // the store holds their current text.
  std::map<std::string, std::string> stored_fields;
  // settings.json existed but could not be used; the first save copies it aside before
  // replacing it.
  bool keep_unusable_file = false;
  // Why the last save of settings.json did not reach the disk; empty when it did.
  std::string write_failure;
  // What the start-up could not read and kept aside, for the page to tell the user once: the
  // store ("settings", "recent", "session") and the path of the copy.
  std::vector<std::pair<std::string, std::string>> kept_aside;

  // Builds the store at start-up: defaults, the stored file merged over them, secrets.
  static SettingsStore load(const std::string& settings_path, std::shared_ptr<SecretStore> secrets = nullptr);
};

// defaults.json, the one list of settings and their defaults.
const nlohmann::json& default_settings();
// kinds.json: the settings that take other kinds than their default's, each with every kind it
// takes ("lastFolder": {"string": true, "null": true}); each other setting keeps its default's.
const nlohmann::json& kind_exceptions();
// What is wrong in such a list against the defaults: a key with no default, a kind of no known
// name ("boolean", "integer", "number", "string", "array", "object", "null"), a list its default
// does not fit.
std::vector<std::string> kind_data_errors(const nlohmann::json& kinds, const nlohmann::json& defaults);

// A member whose kind is not its default's: its dotted key ("fontSize", "pdf.header") and why.
struct KindError {
  std::string key;
  std::string why;
};
// Every such member of a record or patch, in key order; members the defaults lack take any kind.
std::vector<KindError> wrong_kinds(const nlohmann::json& record);
// The numbers of a patch outside what their setting can mean (a font of 1e308 px, a negative
// size), in key order.
std::vector<KindError> out_of_range(const nlohmann::json& patch);
// The secrets of a patch given as anything but text: such a member would delete the stored one.
std::vector<KindError> secrets_not_text(const nlohmann::json& patch);
// Removes one member by its dotted key, so the default under it shows again after a merge.
void drop_member(nlohmann::json& record, const std::string& dotted);
void merge_settings(nlohmann::json& values, const nlohmann::json& patch);
// Writes settings.json; a failure is also kept in `write_failure` for the notice told once a run.
Result<void> save_settings(SettingsStore& store);
nlohmann::json settings_view(const SettingsStore& store, const std::string& version);
void settings_put(SettingsStore& store, const std::string& key, nlohmann::json value);

namespace setting_detail {
// The member at a key, dotted into groups ("pdf.pageSize"); null when there is none.
const nlohmann::json* member_at(const nlohmann::json& record, std::string_view key);
template <class T>
bool read_as(const nlohmann::json& v, T& out) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = v;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (v.is_null()) out.reset();
    else if (v.is_string()) out = v.get<std::string>();
    else return false;
    return true;
  } else {
    static_assert(sizeof(T) == 0, "a setting reads as bool, std::string, std::optional<std::string> or json");
  }
}
}  // namespace setting_detail

// One setting by its key ("theme", or "pdf.pageSize" inside a group) as T: bool, std::string,
// std::optional<std::string> for a text that may be null, or nlohmann::json for any kind. The
// record's member, or where the record has none (a group nulled in the file) the default from
// defaults.json; a member of another kind than T (the kind rule keeps them out of the record)
// reads as T's empty value, off.
template <class T>
T setting(const SettingsStore& store, std::string_view key) {
  const nlohmann::json* at = setting_detail::member_at(store.values, key);
  if (!at) at = setting_detail::member_at(default_settings(), key);
  T out{};
  if (at && setting_detail::read_as(*at, out)) return out;
  return T{};
}
// The reader's form for a text that may be absent.
inline std::optional<std::string> settings_str(const SettingsStore& store, const std::string& key) {
  return setting<std::optional<std::string>>(store, key);
}
// Moves the path to the front of `recent`, sets `lastFile` and saves.
void push_recent(SettingsStore& store, const std::string& path);

// Keeps a sync secret ("password" or "secretKey") in memory and in the secret store; true
// when the store accepted it.
bool store_sync_secret(SettingsStore& store, const std::string& name, const std::string& text);
// Keeps the AI key in memory and in the secret store; true when the store accepted it.
bool store_ai_key(SettingsStore& store, const std::string& text);

// The work of set_settings on a patch object: secrets out, merge, save; answers the view.
nlohmann::json apply_settings_patch(SettingsStore& store, const nlohmann::json& patch, const std::string& version);

}  // namespace mirelo::settings
