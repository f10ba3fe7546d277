#pragma once
// The core's one holder of the settings: the record, the secrets kept apart from it, and the
// path of settings.json. Lives in AppState behind its own lock.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mirelo::settings {

class SettingsStore {
 public:
  std::string settings_path;
  std::string ai_key;
  nlohmann::json values = nlohmann::json::object();  // always an object
  std::map<std::string, std::string> sync_secrets;   // "password", "secretKey"

  // Builds the store at start-up: defaults, the stored file merged over them, secrets.
  static SettingsStore load(const std::string& settings_path);
};

void merge_settings(nlohmann::json& values, const nlohmann::json& patch);
void save_settings(SettingsStore& store);
nlohmann::json settings_view(const SettingsStore& store, const std::string& version);
void settings_put(SettingsStore& store, const std::string& key, nlohmann::json value);
std::optional<std::string> settings_str(const SettingsStore& store, const std::string& key);
// Moves the path to the front of `recent`, sets `lastFile` and saves.
void push_recent(SettingsStore& store, const std::string& path);

}  // namespace mirelo::settings
