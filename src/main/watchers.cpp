/*
 * Watches open documents through GIO monitors and the open folder through inotify, and tells the
 * page what changed. A document event is debounced, then its file is read through m_reader and
 * compared with the remembered text before anything is emitted. Folder events are read on the
 * watcher's own thread, which keeps the map of watched folders in step and passes one refresh
 * request at a time to the main thread, where a second debounce settles it. Both sides report a
 * shortage of system watches through the same one-time message.
 */
#include "main/watchers.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/text_codec.h"
#include "util/file_helpers.h"
#include "util/json_util.h"
#include "util/paths.h"
#include "workspace/folder_walk.h"

namespace mirelo {

// ---- debouncing

struct Debouncer::Timer {
  Debouncer* owner;
  std::string key;
  gint64 deadline = 0;  // monotonic microseconds
  std::function<void()> action;
  GSourcePtr source;
};

Debouncer::~Debouncer() {
  for (auto& [k, t] : m_timers) {
    // Dropping our reference would not detach the source: the context holds its own and would call
    // fire with a freed Timer.
    if (t->source) {
      g_source_destroy(t->source.get());
      t->source.reset();
    }
  }
  m_ctx.reset();
}

void Debouncer::arm(Timer& t, unsigned ms) {
  t.source.reset(g_timeout_source_new(ms));
  g_source_set_callback(t.source.get(), reinterpret_cast<GSourceFunc>(&Debouncer::fire), &t, nullptr);
  g_source_attach(t.source.get(), m_ctx.get());
}

void Debouncer::poke(const std::string& key, unsigned delay_ms, std::function<void()> action) {
  // The first poke fixes the context, so the timers fire wherever that thread's default context is
  // run.
  if (!m_ctx) m_ctx.reset(g_main_context_ref_thread_default());
  auto& slot = m_timers[key];
  if (!slot) {
    slot = std::make_unique<Timer>();
    slot->owner = this;
    slot->key = key;
  }
  // A poke moves the deadline but leaves a running source alone. With a 300 ms delay and events at
  // 0 and 100 ms, the source wakes at 300, finds 100 ms left, arms again and acts at 400.
  slot->deadline = g_get_monotonic_time() + static_cast<gint64>(delay_ms) * 1000;
  slot->action = std::move(action);
  if (!slot->source) arm(*slot, delay_ms);
}

int Debouncer::fire(void* data) {
  auto* t = static_cast<Timer*>(data);
  Debouncer* self = t->owner;
  t->source.reset();
  gint64 left = t->deadline - g_get_monotonic_time();
  if (left > 0) {
    // A newer event moved the deadline: wait out the rest.
    self->arm(*t, static_cast<unsigned>((left + 999) / 1000));
    return G_SOURCE_REMOVE;
  }
  // The action is moved out and the entry erased first, because the action may poke the same key
  // and needs a fresh timer. Neither t nor self is touched after it runs.
  std::function<void()> action = std::move(t->action);
  self->m_timers.erase(t->key);
  if (action) action();
  return G_SOURCE_REMOVE;
}

// ---- running out of watches

void report_watch_limit(platform::AppHandle& app) {
  static std::atomic<bool> said{false};
  // exchange returns the old value, so only the first caller in the process emits, even when two
  // threads arrive together.
  if (said.exchange(true)) return;
  app.run_on_main([&app] { app.emit("watch-limit", "[]"); });
}

namespace {

// GIO takes a file it cannot watch for one to watch later and says nothing, so whether the
// system still has a watch for it is asked apart.
bool watch_available(const std::string& path) {
  UniqueFd fd(::inotify_init1(IN_CLOEXEC));
  // Running out of descriptors or inotify instances counts as no watch left; below, only ENOSPC
  // does, so a vanished file is not reported as a shortage. The trial watch ends when fd closes.
  if (!fd) return errno != EMFILE && errno != ENFILE;
  int wd = ::inotify_add_watch(fd.get(), path.c_str(), IN_MODIFY);
  return wd >= 0 || errno != ENOSPC;
}

}  // namespace

// ---- documents

struct DocumentWatcher::Link {
  DocumentWatcher* owner;
  std::string path;
};

namespace {

void on_monitor_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
  auto* link = static_cast<DocumentWatcher::Link*>(data);
  // Any kind counts: a write, a replace by rename, a delete, a new file of the same name.
  link->owner->on_event(link->path);
}

// Runs when the signal's closure is released, so each Link lives as long as its handler.
void free_link(gpointer data, GClosure*) { delete static_cast<DocumentWatcher::Link*>(data); }

void cancel(const GRef<GFileMonitor>& m) { g_file_monitor_cancel(m.get()); }

}  // namespace

DocumentWatcher::DocumentWatcher(AppState& st, platform::AppHandle& app) : m_st(st), m_app(app) {}

DocumentWatcher::~DocumentWatcher() {
  for (auto& [p, m] : m_monitors) cancel(m);
}

// Brings the monitors in line with the wanted set and leaves those already running untouched, so
// their events are not interrupted.
void DocumentWatcher::set(const std::set<std::string>& paths) {
  for (auto it = m_monitors.begin(); it != m_monitors.end();) {
    if (paths.count(it->first)) {
      ++it;
      continue;
    }
    cancel(it->second);
    it = m_monitors.erase(it);
  }
  for (const auto& p : paths) {
    if (m_monitors.count(p)) continue;
    if (!watch_available(p)) report_watch_limit(m_app);
    GRef<GFile> f(g_file_new_for_path(p.c_str()));
    GError* e = nullptr;
    GRef<GFileMonitor> m(g_file_monitor_file(f.get(), G_FILE_MONITOR_NONE, nullptr, &e));
    GErrorPtr failed(e);
    // A path whose monitor failed stays out of the map, so the next call with it tries again.
    if (!m) continue;
    // Changes are settled here; the monitor's own 800 ms spacing would only delay them.
    g_file_monitor_set_rate_limit(m.get(), 50);
    g_signal_connect_data(m.get(), "changed", G_CALLBACK(on_monitor_changed), new Link{this, p}, free_link,
                          GConnectFlags(0));
    m_monitors.emplace(p, std::move(m));
  }
}

void DocumentWatcher::on_event(const std::string& path) {
  if (!m_monitors.count(path)) return;
  // The path is looked up again after the delay, since set may have dropped it meanwhile; check
  // asks watched_files once more when the read's turn comes.
  m_debounce.poke(path_key(path), kDocumentSettleMs, [this, path] {
    if (!m_monitors.count(path)) return;
    m_reader.post([this, path] { check(path); });
  });
}

// Answers null when there is nothing to tell: the file cannot be read as text, or its text equals
// the remembered one, as after a save of our own that was recorded.
json outside_change(AppState& st, const std::string& path) {
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return json{{"path", workspace::path_to_string(path)}, {"deleted", true}};
  auto doc = fileio::read_text_file(path, fileio::kMaxOpenBytes);
  if (!doc) return nullptr;
  if (st.documents.same_as_known(path, doc->content)) return nullptr;
  json ev = json::object();
  ev["path"] = workspace::path_to_string(path);
  ev["content"] = std::move(doc->content);
  ev["encoding"] = doc->encoding;
  ev["eol"] = doc->eol;
  ev["bom"] = doc->bom;
  return ev;
}

void DocumentWatcher::check(const std::string& path) {
  bool watched = m_st.watched_files.with([&](auto& w) { return w.count(path) > 0; });
  if (!watched) return;
  json ev = outside_change(m_st, path);
  if (ev.is_null()) return;
  if (ev.contains("deleted")) {
    m_app.emit("file-deleted", dump_compact(json::array({ev["path"]})));
    return;
  }
  m_app.emit("file-changed", dump_compact(json::array({std::move(ev)})));
}

void watch_files(AppState& st, platform::AppHandle& app, const std::vector<std::string>& files) {
  std::set<std::string> wanted;
  // A path with a NUL inside would be cut there by c_str(), so a different file would be watched.
  for (const auto& f : files)
    if (f.find('\0') == std::string::npos && is_regular_file(f)) wanted.insert(f);
  // The watcher's lock is taken before the file list's, and both are held until monitors and list
  // agree; other code needing both must keep this order.
  auto watcher_lock = st.file_watcher.lock();
  auto& watcher = st.file_watcher.unsafe_ref();
  if (!watcher) watcher = std::make_shared<DocumentWatcher>(st, app);
  auto files_lock = st.watched_files.lock();
  watcher->set(wanted);
  st.watched_files.unsafe_ref() = std::move(wanted);
}

// ---- the folder

// The main-thread side of a folder watcher: the refresh timer, reached from the inotify thread
// through the window layer's dispatch to the main thread.
struct FolderWatcher::Sink {
  platform::AppHandle& app;
  std::atomic<bool> posted{false};
  Debouncer debounce;
  explicit Sink(platform::AppHandle& a) : app(a) {}
};

namespace {

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                 IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                 IN_EXCL_UNLINK;

}  // namespace

FolderWatcher::FolderWatcher(std::string dir, UniqueFd inotify_fd, UniqueFd stop_fd, std::shared_ptr<Sink> sink)
    : m_dir(std::move(dir)), m_fd(std::move(inotify_fd)), m_stop(std::move(stop_fd)), m_sink(std::move(sink)) {}

std::shared_ptr<FolderWatcher> FolderWatcher::start(const std::string& dir, platform::AppHandle& app) {
  if (!is_folder(dir)) return nullptr;
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return nullptr;
  // The opened folder may itself be a link, so only here is following allowed; links below it are
  // not followed. This watch exists before the thread starts, so changes in the root are queued
  // from now on.
  int root = ::inotify_add_watch(fd.get(), dir.c_str(), kFolderMask & ~IN_DONT_FOLLOW);
  if (root < 0) return nullptr;
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return nullptr;
  std::shared_ptr<FolderWatcher> w(new FolderWatcher(dir, std::move(fd), std::move(stop), std::make_shared<Sink>(app)));
  w->m_watches[root] = {dir, 0};
  try {
    // The raw pointer holds because the destructor joins the thread before any member goes.
    // Capturing w instead would keep the watcher alive through its own thread.
    w->m_thread = std::thread([raw = w.get()] { raw->run(); });
  } catch (...) {
    return nullptr;  // no thread, no watcher; the next read_folder tries again
  }
  return w;
}

FolderWatcher::~FolderWatcher() {
  // Makes the eventfd readable, which ends run's poll. A folder walk in progress finishes first,
  // so the join may take that long.
  uint64_t one = 1;
  (void)!::write(m_stop.get(), &one, sizeof one);
  if (m_thread.joinable()) m_thread.join();
}

std::vector<std::string> FolderWatcher::watched() const {
  std::lock_guard<std::mutex> lk(m_mu);
  std::vector<std::string> out;
  for (auto& [wd, v] : m_watches) out.push_back(v.first);
  return out;
}

bool FolderWatcher::add_one(const std::string& p, unsigned d) {
  if (m_short) return false;
  int wd = ::inotify_add_watch(m_fd.get(), p.c_str(), kFolderMask);
  if (wd >= 0) {
    std::lock_guard<std::mutex> lk(m_mu);
    // inotify answers a folder it already watches with the same number, so adding one twice only
    // rewrites its entry.
    m_watches[wd] = {p, d};
    return true;
  }
  // Other failures, such as a folder deleted since it was listed, concern this one folder and do
  // not stop the walk.
  if (errno != ENOSPC) return true;
  // Out of watches: give the last ones taken back, so that documents opened now are watched,
  // and say so; the page then checks its documents on focus and before saving.
  m_short = true;
  {
    std::lock_guard<std::mutex> lk(m_mu);
    // Newer watches have higher numbers and stand at the map's end; the size test spares the last
    // remaining entry.
    for (size_t n = 0; n < kDocumentWatchReserve && m_watches.size() > 1; ++n) {
      auto last = std::prev(m_watches.end());
      ::inotify_rm_watch(m_fd.get(), last->first);
      m_watches.erase(last);
    }
  }
  report_watch_limit(m_sink->app);
  return false;
}

void FolderWatcher::add_tree(const std::string& path, unsigned depth) {
  workspace::for_each_tree_folder(path, depth, [&](const std::string& p, unsigned d) { add_one(p, d); });
}

void FolderWatcher::drop_under(const std::string& path) {
  // The slash keeps siblings apart: dropping "/a/b" takes "/a/b/c" but not "/a/bc".
  std::string prefix = path + "/";
  std::lock_guard<std::mutex> lk(m_mu);
  for (auto it = m_watches.begin(); it != m_watches.end();) {
    const std::string& p = it->second.first;
    if (p == path || p.compare(0, prefix.size(), prefix) == 0) {
      ::inotify_rm_watch(m_fd.get(), it->first);
      it = m_watches.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::rescan() {
  {
    std::lock_guard<std::mutex> lk(m_mu);
    for (auto& [wd, v] : m_watches) ::inotify_rm_watch(m_fd.get(), wd);
    m_watches.clear();
  }
  // Must precede add_tree, as add_one refuses everything while m_short is set.
  m_short = false;
  add_tree(m_dir, 0);
}

void FolderWatcher::changed() {
  Sink* sink = m_sink.get();
  // While a request is on its way to the main thread, further changes add none. The flag is
  // cleared there before the poke, so a later change posts again and extends the delay.
  if (sink->posted.exchange(true)) return;
  std::weak_ptr<Sink> weak = m_sink;
  sink->app.run_on_main([weak] {
    auto s = weak.lock();
    if (!s) return;
    s->posted = false;
    Sink* raw = s.get();
    // The sink owns the debouncer and so this action; a shared pointer here would make the sink
    // keep itself alive until the timer fired.
    s->debounce.poke("__folder__", kFolderSettleMs, [raw] { raw->app.emit("menu", "[\"refresh-folder\"]"); });
  });
}

void FolderWatcher::run() {
  // The root is watched already; the folders below it are added here, off the caller's thread.
  workspace::for_each_tree_folder(m_dir, 0, [&](const std::string& p, unsigned d) {
    if (d != 0) add_one(p, d);
  });
  alignas(struct inotify_event) char buf[64 * 1024];
  while (true) {
    struct pollfd fds[2] = {{m_fd.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    bool any = false;
    while (true) {
      // Reads until the queue is empty, which relies on the descriptor being non-blocking;
      // otherwise this loop would never get back to the stop check.
      ssize_t n = ::read(m_fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        // Events vary in size: the header is followed by len bytes of name, padded with NULs.
        p += sizeof(struct inotify_event) + ev->len;
        // Tested before the lookup, because an overflow event carries no valid watch number.
        if (ev->mask & IN_Q_OVERFLOW) {
          // Events were lost: watch everything afresh and let the page reload all of it.
          rescan();
          any = true;
          continue;
        }
        std::string folder;
        unsigned depth = 0;
        {
          std::lock_guard<std::mutex> lk(m_mu);
          auto it = m_watches.find(ev->wd);
          // Events may still be queued for watches that drop_under, rescan or add_one removed;
          // their numbers are no longer in the map.
          if (it == m_watches.end()) continue;
          if (ev->mask & IN_IGNORED) {
            m_watches.erase(it);
            continue;
          }
          folder = it->second.first;
          depth = it->second.second;
        }
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
          // A subfolder's end is also reported by name through its parent; the root has no watched
          // parent, so it counts here.
          if (depth == 0) any = true;
          continue;
        }
        if (ev->len == 0) continue;
        std::string name(ev->name);
        // Only the names below the open folder decide what is hidden.
        if (workspace::is_ignored_entry(name)) continue;
        std::string path = join_path(folder, name);
        if (ev->mask & IN_ISDIR) {
          // A watch follows a renamed folder while the map keeps its old path, so the entries are
          // dropped here and IN_MOVED_TO adds them under the new name.
          if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) drop_under(path);
          if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && !workspace::is_asset_folder_name(name) &&
              depth < workspace::kMaxDepth)
            add_tree(path, depth + 1);
        }
        any = true;
      }
    }
    if (any) changed();
  }
}

void watch_folder(AppState& st, platform::AppHandle& app, const std::string& dir) {
  st.folder_watcher.with([&](std::shared_ptr<FolderWatcher>& w) {
    // The old watcher is released first, so that its watches can be given back before the new one
    // takes its own. If start fails, no watcher remains.
    w.reset();
    w = FolderWatcher::start(dir, app);
  });
}

}  // namespace mirelo
