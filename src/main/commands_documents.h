#pragma once
#include <string>
#include <vector>

#include "main/app_state.h"
#include "util/json_util.h"

namespace mirelo {

// The answer of `startup` for a command line (the program's path first) and working folder.
// `reload`: a page of this run loading again, which gets the session as it stood, whatever
// `restoreSession` says, and not the command line a second time.
json startup_result(AppState& st, const std::vector<std::string>& args, const std::string& cwd, bool reload = false);

}  // namespace mirelo
