/*
 * Finds the user's Documents folder by reading the user-dirs.dirs text in the configuration folder
 * and picking one key out of it. The home folder is looked up first, because it serves both as the
 * fallback for locating the file and as the replacement for $HOME inside it. Nothing is cached, so
 * each call reads the environment and the file again.
 */
#include "fileio/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "fileio/raw_files.h"

namespace mirelo::fileio {

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// HOME wins over the password database; an empty result means neither gave a folder, which callers
// must test for.
std::string home_dir() {
  std::string home = env_or_empty("HOME");
  if (!home.empty()) return home;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::optional<std::string> parse_user_dir(const std::string& text, const std::string& name, const std::string& home) {
  const std::string key = "XDG_" + name + "_DIR";
  // A later valid line for the same key replaces an earlier one, while an unusable value leaves
  // the earlier one standing.
  std::optional<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
    std::string raw = trim(line.substr(eq + 1));
    std::string value;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      for (size_t i = 1; i + 1 < raw.size(); ++i) {
        // A backslash gives way to the character after it, unless that character is the closing
        // quote; then the backslash itself is kept.
        if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
    } else {
      value = raw;
    }
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
      if (home.empty()) continue;
      // Dropping the 5 characters of "$HOME" keeps the slash: "$HOME/Docs/" with home "/home/me"
      // gives "/home/me/Docs/", and the final slash goes below.
      found = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      found = value;
    }
  }
  if (found && found->size() > 1 && found->back() == '/') found->pop_back();
  return found;
}

std::optional<std::string> user_documents_dir() {
  std::string home = home_dir();
  std::string base = env_or_empty("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME counts as unset.
  if (base.empty() || base[0] != '/') {
    if (home.empty()) return std::nullopt;
    base = home + "/.config";
  }
  auto text = read_file_bytes(base + "/user-dirs.dirs", 1u << 20);
  if (!text) return std::nullopt;
  return parse_user_dir(*text, "DOCUMENTS", home);
}

}  // namespace mirelo::fileio
