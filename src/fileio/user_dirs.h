#pragma once
// The user's Documents folder from the XDG user-directories configuration ("user-dirs.dirs").
#include <optional>
#include <string>

namespace mirelo::fileio {

// The value of `XDG_<NAME>_DIR` in a user-dirs.dirs text: "$HOME/..." joined to `home`, or an
// absolute path; nothing when the key is missing or its value is relative.
std::optional<std::string> parse_user_dir(const std::string& text, const std::string& name, const std::string& home);

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs).
std::optional<std::string> user_documents_dir();

}  // namespace mirelo::fileio
