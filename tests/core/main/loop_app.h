#pragma once
// The window layer for watcher tests: a GLib main context of the test's own stands in for the
// main loop, and events sent to the page are recorded with their time.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_handle.h"

namespace ws_test {

using Clock = std::chrono::steady_clock;

struct Event {
  std::string name, payload;
  Clock::time_point at;
};

class LoopApp : public mirelo::platform::AppHandle {
 public:
  LoopApp() : m_ctx(g_main_context_new()) { g_main_context_push_thread_default(m_ctx); }
  ~LoopApp() override {
    g_main_context_pop_thread_default(m_ctx);
    g_main_context_unref(m_ctx);
  }
  void show_main() override {}
  void unminimize_main() override {}
  void save_window_state() override {}
  void exit(int) override {}
  void emit(const std::string& event, std::string payload) override {
    std::lock_guard<std::mutex> lk(m_mu);
    m_events.push_back(Event{event, std::move(payload), Clock::now()});
  }
  void run_on_main(std::function<void()> fn) override {
    using F = std::function<void()>;
    g_main_context_invoke_full(
        m_ctx, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<F*>(p))();
          return G_SOURCE_REMOVE;
        },
        new F(std::move(fn)), [](gpointer p) { delete static_cast<F*>(p); });
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> lk(m_mu);
    return m_events;
  }
  std::vector<Event> events(const std::string& name) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lk(m_mu);
    m_events.clear();
  }
  // Runs the loop for a while.
  void pump(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      while (g_main_context_iteration(m_ctx, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Runs the loop until `done` holds or the time is up; answers `done`'s last value.
  bool pump_until(const std::function<bool()>& done, int ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      while (g_main_context_iteration(m_ctx, FALSE)) {
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  GMainContext* context() const { return m_ctx; }

 private:
  GMainContext* m_ctx;
  std::mutex m_mu;
  std::vector<Event> m_events;
};

}  // namespace ws_test
