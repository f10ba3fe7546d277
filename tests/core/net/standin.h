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

#include "net/http_client.h"
#include "platform/app_handle.h"
#include "util/json_util.h"

extern char** environ;

namespace nettest {

using mirelo::json;

class StandIn {
 public:
  StandIn() {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = STANDIN_SERVER;
    char* argv[] = {const_cast<char*>("node"), script.data(), nullptr};
    if (posix_spawnp(&m_pid, "node", &fa, nullptr, argv, environ) != 0) m_pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];  // closing it (even by our own death) ends the server
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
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
    events.push_back({event, json::parse(payload, nullptr, false)});
    cv.notify_all();
  }
  void save_window_state() override {}
  void exit(int) override {}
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
    cv.wait_for(lk, std::chrono::milliseconds(ms), [&] {
      int n = 0;
      for (const auto& e : events)
        if (e.payload.is_array() && !e.payload.empty() && e.payload[0] == id && e.name != "ai-chunk") ++n;
      return n >= closings;
    });
    lk.unlock();
    return of(id);
  }
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred, int ms = 10000) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(events); });
  }
};

// A folder holding a stand-in `gsettings` that prints what a table says, put first on PATH.
class FakeGsettings {
 public:
  explicit FakeGsettings(const std::vector<std::pair<std::string, std::string>>& answers) {
    char tmpl[] = "/tmp/mirelo-gs.XXXXXX";
    m_dir = mkdtemp(tmpl);
    std::ofstream f(m_dir + "/gsettings");
    f << "#!/bin/sh\ncase \"$2 $3\" in\n";
    auto quoted = [](std::string v) {
      std::string q = "'";
      for (char c : v) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      return q + "'";
    };
    for (const auto& [key, out] : answers) f << "  " << quoted(key) << ") printf '%b' " << quoted(out) << " ;;\n";
    f << "  *) echo \"No such schema\" >&2; exit 1 ;;\nesac\n";
    f.close();
    std::filesystem::permissions(m_dir + "/gsettings", std::filesystem::perms::owner_all);
    const char* p = std::getenv("PATH");
    m_old = p ? p : "";
    setenv("PATH", (m_dir + ":" + m_old).c_str(), 1);
  }
  ~FakeGsettings() {
    setenv("PATH", m_old.c_str(), 1);
    std::filesystem::remove_all(m_dir);
  }

 private:
  std::string m_dir, m_old;
};

}  // namespace nettest
