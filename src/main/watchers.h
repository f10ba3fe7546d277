#pragma once
// Watching the open documents (a GIO file monitor each, which follows a document replaced by
// rename and a document deleted and made again) and the open folder (inotify on one thread,
// over the folders the tree shows). Raw events are debounced per key on the main loop; documents
// are read on a worker, never on the main thread.
#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/app_state.h"
#include "platform/app_handle.h"
#include "util/fd.h"
#include "util/json_util.h"
#include "util/glib_handles.h"
#include "util/thread_pool.h"


namespace mirelo {

inline constexpr unsigned kDocumentSettleMs = 350;
inline constexpr unsigned kFolderSettleMs = 600;
// Watches the folder watcher hands back when the system has no more, so the open documents
// (watched first in importance) still get theirs.
inline constexpr size_t kDocumentWatchReserve = 64;

// Says once per process, through "watch-limit", that the system's file watches ran out, so the
// page checks the open documents itself. Any thread.
void report_watch_limit(platform::AppHandle& app);

// What changed in the open document at `path` since the core last read or wrote it: the
// "file-changed" record, {"path", "deleted": true} when it is gone, or null when nothing changed
// (or it cannot be read). Records the new text as the known one.
json outside_change(AppState& st, const std::string& path);

// One timer per key on the main context of the thread that first uses it: each poke moves the
// key's deadline, and the action runs once the key has been quiet that long. Used on that one
// thread only.
class Debouncer {
 public:
  Debouncer() = default;
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  void poke(const std::string& key, unsigned delay_ms, std::function<void()> action);
  size_t pending() const { return m_timers.size(); }

 private:
  struct Timer;
  void arm(Timer& t, unsigned ms);
  static int fire(void* data);
  GMainContextPtr m_ctx;
  std::map<std::string, std::unique_ptr<Timer>> m_timers;
};

class DocumentWatcher {
 public:
  DocumentWatcher(AppState& st, platform::AppHandle& app);
  ~DocumentWatcher();
  // Watches exactly these paths; main thread.
  void set(const std::set<std::string>& paths);
  size_t size() const { return m_monitors.size(); }
  // A raw event of a watched path (the monitors' callback).
  void on_event(const std::string& path);

  struct Link;

 private:
  void check(const std::string& path);
  AppState& m_st;
  platform::AppHandle& m_app;
  std::map<std::string, GRef<GFileMonitor>> m_monitors;
  Debouncer m_debounce;
  ThreadPool m_reader{1};  // last: stopped first
};

class FolderWatcher {
 public:
  // Nothing when `dir` is not a folder or cannot be watched.
  static std::shared_ptr<FolderWatcher> start(const std::string& dir, platform::AppHandle& app);
  ~FolderWatcher();
  const std::string& dir() const { return m_dir; }
  // The folders watched right now (for tests).
  std::vector<std::string> watched() const;

  struct Sink;

 private:
  FolderWatcher(std::string dir, UniqueFd inotify_fd, UniqueFd stop_fd, std::shared_ptr<Sink> sink);
  void run();
  void add_tree(const std::string& path, unsigned depth);
  // One watch for a folder; false once the system has none left.
  bool add_one(const std::string& path, unsigned depth);
  void drop_under(const std::string& path);
  void rescan();
  void changed();

  std::string m_dir;
  UniqueFd m_fd;
  UniqueFd m_stop;
  std::shared_ptr<Sink> m_sink;
  mutable std::mutex m_mu;  // the watch table, read by watched()
  std::map<int, std::pair<std::string, unsigned>> m_watches;
  bool m_short = false;  // the system ran out of watches: the tree is watched only in part
  std::thread m_thread;
};

// The watched documents become the given paths that name existing regular files.
void watch_files(AppState& st, platform::AppHandle& app, const std::vector<std::string>& files);
// Replaces the folder watcher; none remains when `dir` cannot be watched. Main thread.
void watch_folder(AppState& st, platform::AppHandle& app, const std::string& dir);

}  // namespace mirelo
