/*
 * Gives the network tests a local server in a child process, a recorder for events and proxy
 * settings that stay in memory. Building a StandIn blocks until the child has printed one line of
 * JSON with its ports, so a test checks ok() first, then points the code under test at base() and
 * reads log() to see what arrived. RecordingApp is passed in as the window layer; its events may
 * come from worker threads, so one mutex guards the list and the waiting methods sleep on its
 * condition variable. FakeGsettings writes through the ordinary GSettings calls and depends on the
 * memory backend having been chosen before the first of them.
 */
#pragma once
// The stand-in servers of tests/standin, started for one test and stopped with it, and a window
// layer that records the events the core sends.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "net/http_client.h"
#include "platform/app_handle.h"
#include "util/json_util.h"

// POSIX leaves this declaration to the program; it is passed on so that the child inherits the
// environment.
extern char** environ;

namespace nettest {

using mirelo::json;

class StandIn {
 public:
  StandIn() {
    int out[2], in[2];
    // Any failure in here leaves the ports at 0, which ok() reports.
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep its own copy of the write end, or its input would never reach its
    // end when this process dies.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = STANDIN_SERVER;
    char* argv[] = {const_cast<char*>("node"), script.data(), nullptr};
    // With 0 the destructor sends no signal; kill() on pid 0 would hit the test's whole process
    // group.
    if (posix_spawnp(&m_pid, "node", &fa, nullptr, argv, environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // Without this the read below would wait for ever on a child that died before printing, since
    // our own copy would keep the pipe open.
    close(out[1]);
    m_stdin = in[1];  // closing it (even by our own death) ends the server
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    // Parsing without exceptions: an empty or broken line gives a discarded value, which is not an
    // object, and the ports stay 0.
    auto j = json::parse(line, nullptr, false);
    if (j.is_object()) {
      http = j.value("http", 0);
      proxy = j.value("proxy", 0);
      tls = j.value("tls", 0);
    }
  }
  ~StandIn() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Reaps the child, so it is really gone before the next test starts one.
      waitpid(m_pid, nullptr, 0);
    }
    if (m_stdin >= 0) close(m_stdin);
  }
  bool ok() const { return http > 0; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(http); }

  // A GET answered with (status, body), through the same client code the core uses.
  std::pair<long, std::string> get(const std::string& path) const {
    mirelo::net::Request r;
    r.url = base() + path;
    std::string body;
    mirelo::net::Sink sink;
    sink.on_data = [&](std::string_view p) {
      body.append(p);
      return true;
    };
    mirelo::net::ClientConfig cfg;
    // Goes straight to the server whatever proxy the test has set up, so log() and reset() do not
    // pass through the thing being tested.
    cfg.proxy.kind = mirelo::net::ProxyChoice::Kind::Direct;
    auto o = mirelo::net::perform(cfg, r, sink);
    return {o.head.status, body};
  }
  json log() const { return json::parse(get("/log").second, nullptr, false); }
  void reset() const { get("/reset"); }

  int http = 0, proxy = 0, tls = 0;

 private:
  pid_t m_pid = 0;
  int m_stdin = -1;
};

struct Event {
  std::string name;
  json payload;
};

struct RecordingApp : mirelo::platform::AppHandle {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> events;

  void show_main() override {}
  void unminimize_main() override {}
  void emit(const std::string& event, std::string payload) override {
    std::lock_guard<std::mutex> lk(mu);
    // A payload that is not JSON is kept as a discarded value, which the filters by id skip.
    events.push_back({event, json::parse(payload, nullptr, false)});
    cv.notify_all();
  }
  void save_window_state() override {}
  void exit(int) override {}
  // Runs at once on the calling thread; there is no loop to wait for.
  void run_on_main(std::function<void()> fn) override { fn(); }

  std::vector<Event> of(const std::string& id) {
    std::lock_guard<std::mutex> lk(mu);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.payload.is_array() && !e.payload.empty() && e.payload[0] == id) out.push_back(e);
    return out;
  }
  // Waits until the job `id` has sent `closings` closing events.
  std::vector<Event> wait_closed(const std::string& id, int closings = 1, int ms = 10000) {
    std::unique_lock<std::mutex> lk(mu);
    // Any event of the job other than ai-chunk counts as closing. Running out of time is not
    // reported here: the events so far are returned and the caller has to check them.
    cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
      int n = 0;
      for (const auto& e : events)
        if (e.payload.is_array() && !e.payload.empty() && e.payload[0] == id && e.name != "ai-chunk") ++n;
      return n >= closings;
    });
    // of() takes the same mutex, which is not recursive.
    lk.unlock();
    return of(id);
  }
  // The predicate runs with the mutex held, so it must look only at the list it is given and not
  // call of() or another wait.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred, int ms = 10000) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(events); });
  }
};

// The desktop's proxy keys for one test, set in this process's GSettings memory backend from a
// table of what `gsettings get <schema> <key>` would print (printf %b escapes), and reset after.
// A printed text that is not UTF-8, which GSettings cannot hold, leaves its key unset.
class FakeGsettings {
 public:
  explicit FakeGsettings(const std::vector<std::pair<std::string, std::string>>& answers) {
    // Starts from defaults, so a key missing from the table cannot keep an earlier value.
    reset_all();
    for (const auto& [key, out] : answers) {
      // A key reads "schema name": "org.gnome.system.proxy.http port" splits at its only space.
      size_t sp = key.find(' ');
      std::string schema = key.substr(0, sp), name = key.substr(sp + 1);
      GSettingsSchemaSource* src = g_settings_schema_source_get_default();
      // GSettings ends the process when asked for a schema or key that is not installed, so both
      // are looked up first and skipped when absent.
      GSettingsSchema* sc = src ? g_settings_schema_source_lookup(src, schema.c_str(), TRUE) : nullptr;
      if (!sc) continue;
      bool has = g_settings_schema_has_key(sc, name.c_str());
      g_settings_schema_unref(sc);
      if (!has) continue;
      GSettings* s = g_settings_new(schema.c_str());
      std::string printed = unescape(out);
      if (name == "port") g_settings_set_int(s, "port", mirelo::net::parse_gsettings_port(printed));
      else if (g_utf8_validate(printed.data(), static_cast<gssize>(printed.size()), nullptr))
        g_settings_set_string(s, name.c_str(), mirelo::net::unquote_gsettings_text(printed).c_str());
      g_object_unref(s);
    }
  }
  ~FakeGsettings() { reset_all(); }

 private:
  static void reset_all() {
    for (const char* id : {"org.gnome.system.proxy", "org.gnome.system.proxy.socks", "org.gnome.system.proxy.https",
                           "org.gnome.system.proxy.http"}) {
      GSettingsSchemaSource* src = g_settings_schema_source_get_default();
      GSettingsSchema* sc = src ? g_settings_schema_source_lookup(src, id, TRUE) : nullptr;
      if (!sc) continue;
      GSettings* s = g_settings_new(id);
      gchar** keys = g_settings_schema_list_keys(sc);
      for (gchar** k = keys; *k; ++k) g_settings_reset(s, *k);
      g_strfreev(keys);
      g_settings_schema_unref(sc);
      g_object_unref(s);
    }
  }
  // Turns "\n" and one to three octal digits into bytes: "\303" is 3*64 + 0*8 + 3 = 195. Before
  // any other character the backslash is dropped, and a lone one at the end is kept.
  static std::string unescape(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != '\\' || i + 1 >= in.size()) {
        out += in[i];
      } else if (in[i + 1] == 'n') {
        out += '\n';
        ++i;
      } else if (in[i + 1] >= '0' && in[i + 1] <= '7') {
        int v = 0, n = 0;
        while (n < 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7') v = v * 8 + (in[++i] - '0'), ++n;
        out += static_cast<char>(v);
      } else {
        out += in[++i];
      }
    }
    return out;
  }
};

// The tests' proxy keys live in memory: never the user's dconf, and set before any GSettings use.
inline const bool kMemorySettings = (setenv("GSETTINGS_BACKEND", "memory", 1), true);

}  // namespace nettest
