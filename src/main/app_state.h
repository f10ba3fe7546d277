#pragma once
// The one process-wide state every command, watcher and worker reaches. Each member has its own
// lock; there is no lock over the whole state.
// Who owns what: the folders' paths are set before the first call and only read after. The
// ordered worker alone writes the history and draft folders, so they take no lock; the settings,
// the known texts and the watch sets are shared with the main loop, the pools and the watchers
// and are reached only through their locks; the flags are atomics, read by main-loop handlers
// when a call arrives.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "settings/settings_store.h"

namespace mirelo {

class DocumentWatcher;
class FolderWatcher;

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : m_value(std::move(v)) {}
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lk(m_mu);
    return f(m_value);
  }
  // For the one place that must hold two members at once.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mu); }
  T& unsafe_ref() { return m_value; }

 private:
  std::mutex m_mu;
  T m_value{};
};

struct AppState {
  std::string config_dir;
  std::string history_dir;
  std::string drafts_dir;
  Guarded<settings::SettingsStore> settings_store;
  Guarded<std::unordered_map<std::string, std::string>> known_contents;
  Guarded<std::shared_ptr<DocumentWatcher>> file_watcher;
  Guarded<std::set<std::string>> watched_files;
  Guarded<std::shared_ptr<FolderWatcher>> folder_watcher;
  Guarded<std::map<std::string, uint64_t>> watch_stamps;
  Guarded<std::map<std::string, std::shared_ptr<void>>> ai_jobs;
  // Bumped by every folder search; an older search stops at its next document.
  std::atomic<uint64_t> search_generation{0};
  // From the start of a page load until that page reports its documents restored: the session
  // and the drafts are not the page's to replace or clear before then.
  std::atomic<bool> page_booting{false};
  // Set by the first `startup`: later ones come from a page loaded again in the same run.
  std::atomic<bool> startup_answered{false};
  // Set once the user has been told that the configuration folder takes no writes.
  std::atomic<bool> config_unwritable_told{false};
};

}  // namespace mirelo
