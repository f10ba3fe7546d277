#pragma once
#include <optional>
#include <string>

namespace mirelo {

// What the configuration folder is resolved from; each member empty when absent.
struct ConfigEnv {
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> home;
  std::optional<std::string> user_db_home;  // the user database's home folder
  std::string temp_dir;
};

ConfigEnv config_env_from_process();

// The base under which the program's folder and the window-state folder lie; nothing when
// there is no home folder (the window state then has no place).
std::optional<std::string> config_base(const ConfigEnv& env);

// The program's own configuration folder: the base (or the temporary folder) joined with "Mirelo".
std::string config_dir(const ConfigEnv& env);

}  // namespace mirelo
