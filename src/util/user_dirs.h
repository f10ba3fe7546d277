#pragma once
// The user's folders as the XDG user-directories configuration names them.
#include <optional>
#include <string>

namespace mirelo {

// The Documents folder, read afresh from "user-dirs.dirs" on each call; nothing when it names none.
std::optional<std::string> user_documents_dir();

}  // namespace mirelo
