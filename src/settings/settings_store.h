#pragma once
// Placeholder shape of the settings store; the settings work replaces it.
#include <string>

#include <nlohmann/json.hpp>

namespace mirelo::settings {

class SettingsStore {
 public:
  static SettingsStore load(const std::string& settings_path);
  nlohmann::json settings = nlohmann::json::object();
  std::string settings_path;
};

}  // namespace mirelo::settings
