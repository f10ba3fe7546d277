#pragma once
// The network side of the shell: the start-up update check.
#include <chrono>
#include <string>

#include "main/app_state.h"
#include "platform/app_handle.h"

namespace mirelo {

// Where the update manifest is read: the settings' "updateUrl" when it is set, else the maker's.
std::string update_manifest_url(AppState& st);

// Waits, checks once in silence and sends "update-available" only for a newer version the user
// does not skip. Runs on a thread of its own.
void start_update_check(AppState& st, platform::AppHandle& app, std::chrono::milliseconds delay);

}  // namespace mirelo
