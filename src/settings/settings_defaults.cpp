#include "settings/settings_store.h"

namespace mirelo::settings {

namespace {

// defaults.json, embedded at build time; the page tests read the same file. The hosted service's
// token is empty there, so its requests carry no Authorization.
constexpr char kDefaults[] =
#include "settings/defaults_json.inc"
    ;

}  // namespace

const nlohmann::json& default_settings() {
  static const nlohmann::json defaults = nlohmann::json::parse(kDefaults);
  return defaults;
}

}  // namespace mirelo::settings
