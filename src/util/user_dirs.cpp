#include "util/user_dirs.h"

#include <glib.h>

namespace mirelo {

std::optional<std::string> user_documents_dir() {
  // The user may change the folder while the program runs.
  g_reload_user_special_dirs_cache();
  const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

}  // namespace mirelo
