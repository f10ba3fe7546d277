#pragma once
// The one process-wide state every command, watcher and worker reaches. Each member has its own
// lock; there is no lock over the whole state.
// Who owns what: the folders' paths and the command line are set before the first call and only
// read after. The document store's queue alone writes the history and draft folders, so they take
// no lock; the settings, the document store and the watch sets are shared with the main loop, the
// pools and the watchers and are reached only through their locks; the flags are atomics, read by
// main-loop handlers when a call arrives.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fileio/document_store.h"
#include "settings/settings_store.h"
#include "util/guarded.h"

namespace mirelo {

class DocumentWatcher;
class FolderWatcher;
struct AiJob;

struct AppState {
  // The command line the program was started with, its own path first.
  std::vector<std::string> command_line;
  std::string config_dir;
  std::string history_dir;
  std::string drafts_dir;
  Guarded<settings::SettingsStore> settings_store;
  Guarded<std::shared_ptr<DocumentWatcher>> file_watcher;
  Guarded<std::set<std::string>> watched_files;
  Guarded<std::shared_ptr<FolderWatcher>> folder_watcher;
  Guarded<std::map<std::string, uint64_t>> watch_stamps;
  // The running chats by request id (commands_net.cpp).
  Guarded<std::map<std::string, std::shared_ptr<AiJob>>> ai_jobs;
  // Bumped by every folder search; an older search stops at its next document.
  std::atomic<uint64_t> search_generation{0};
  // From the start of a page load until that page reports its documents restored: the session
  // and the drafts are not the page's to replace or clear before then.
  std::atomic<bool> page_booting{false};
  // Set by the first `startup`: later ones come from a page loaded again in the same run.
  std::atomic<bool> startup_answered{false};
  // Set once the user has been told that the configuration folder takes no writes.
  std::atomic<bool> config_unwritable_told{false};
  // Last, so its queue finishes what is queued while the rest is still there. Every document
  // opened or saved goes first in the recent list.
  fileio::DocumentStore documents{[this](const std::string& path) {
    settings_store.with([&](settings::SettingsStore& s) { settings::push_recent(s, path); });
  }};
};

}  // namespace mirelo
