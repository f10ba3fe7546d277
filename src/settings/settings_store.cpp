#include "settings/settings_store.h"

namespace mirelo::settings {

SettingsStore SettingsStore::load(const std::string& settings_path) {
  SettingsStore s;
  s.settings_path = settings_path;
  return s;
}

}  // namespace mirelo::settings
