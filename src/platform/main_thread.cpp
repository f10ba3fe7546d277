// The one way back to the main thread, and timers on its loop.
#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

using Job = std::function<void()>;

gboolean run_job(gpointer p) {
  try {
    (*static_cast<Job*>(p))();
  } catch (...) {
    // Nothing may leave a callback of the main loop.
  }
  return G_SOURCE_REMOVE;
}

// Frees the job whether it ran or its source was dropped, so a responder it holds still answers.
void free_job(gpointer p) { delete static_cast<Job*>(p); }

}  // namespace

void on_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(fn)), free_job);
}

void WebApp::run_on_main(std::function<void()> fn) { on_main(std::move(fn)); }

void WebApp::run_after(unsigned seconds, std::function<void()> fn) {
  g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, run_job, new Job(std::move(fn)), free_job);
}

}  // namespace mirelo::platform
