/*
 * Reads the process's environment into a ConfigEnv and resolves the configuration folder from that
 * struct alone. The first usable value wins: XDG_CONFIG_HOME, HOME, the user database, then, for
 * the program's own folder only, the temporary one.
 */
#include "main/config_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace mirelo {

ConfigEnv config_env_from_process() {
  ConfigEnv env;
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) env.xdg_config_home = x;
  if (const char* h = std::getenv("HOME")) env.home = h;
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) env.user_db_home = pw->pw_dir;
  std::error_code ec;
  env.temp_dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || env.temp_dir.empty()) env.temp_dir = "/tmp";
  return env;
}

static std::string join(const std::string& a, const std::string& b) {
  if (!a.empty() && a.back() == '/') return a + b;
  return a + "/" + b;
}

std::optional<std::string> config_base(const ConfigEnv& env) {
  // An empty or relative XDG_CONFIG_HOME is passed over: "conf" with HOME "/home/u/" gives
  // "/home/u/.config", the slash not doubled.
  if (env.xdg_config_home && !env.xdg_config_home->empty() && (*env.xdg_config_home)[0] == '/')
    return *env.xdg_config_home;
  if (env.home && !env.home->empty()) return join(*env.home, ".config");
  if (env.user_db_home && !env.user_db_home->empty()) return join(*env.user_db_home, ".config");
  return std::nullopt;
}

std::string config_dir(const ConfigEnv& env) {
  auto base = config_base(env);
  return join(base ? *base : env.temp_dir, "Mirelo");
}

}  // namespace mirelo
