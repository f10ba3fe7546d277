// The web process behind the page: a process that ends is replaced by a fresh page, one that
// stops answering for long is offered a reload, and a close request never waits on a page that
// cannot answer it.
#include <memory>

#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

using Impl = WebApp::Impl;

// WebKit marks the process unresponsive after about 3 s; the offer comes this much later, so a
// page busy with one long piece of work is not interrupted.
constexpr guint kHangOfferSeconds = 10;
// How long a close request waits for the page to take it.
constexpr guint kCloseAnswerMs = 3000;
// Ends in a row within this span are asked about rather than reloaded again and again.
constexpr gint64 kCrashSpanUs = 60 * G_USEC_PER_SEC;
constexpr size_t kCrashesBeforeAsking = 3;

// Shared by the timer and the script's answer; whichever comes first clears `timer`.
struct ClosePing {
  Impl* self;
  guint timer = 0;
};

}  // namespace

void WebApp::Impl::connect_page_process() {
  g_signal_connect(view, "web-process-terminated",
                   to_cb(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
                     static_cast<Impl*>(p)->page_process_ended(reason);
                   }), this);
  g_signal_connect(view, "notify::is-web-process-responsive", to_cb(+[](GObject*, GParamSpec*, gpointer p) {
                     static_cast<Impl*>(p)->responsiveness_changed();
                   }), this);
}

bool WebApp::Impl::page_answering() const {
  return !page_lost && webkit_web_view_get_is_web_process_responsive(view);
}

void WebApp::Impl::reload_page(bool was_stuck) {
  page_lost = true;
  close_hang_offer();
  // The mark tells the page's boot why it starts again.
  std::string start = std::string(kOrigin) + cfg.start_path + (was_stuck ? "?reloaded=stuck" : "?reloaded=ended");
  webkit_web_view_load_uri(view, start.c_str());
}

void WebApp::Impl::page_process_ended(WebKitWebProcessTerminationReason reason) {
  // Ended by ourselves: either on the way out, or for a reload that is already under way.
  if (quitting || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  g_message("the page's web process ended (%s)",
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  page_lost = true;
  gint64 now = g_get_monotonic_time();
  crash_times.push_back(now);
  while (!crash_times.empty() && now - crash_times.front() > kCrashSpanUs) crash_times.erase(crash_times.begin());
  if (crash_times.size() >= kCrashesBeforeAsking) {
    offer_reload("页面反复意外停止运行",
                 "编辑区在一分钟内多次意外停止。要重新载入页面吗？未保存的文字会从最近的草稿恢复。", "取消");
    return;
  }
  reload_page(false);
}

void WebApp::Impl::responsiveness_changed() {
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    if (hang_timer) g_source_remove(hang_timer);
    hang_timer = 0;
    if (!page_lost) close_hang_offer();
    return;
  }
  if (hang_timer || hang_offer) return;
  hang_timer = g_timeout_add_seconds(kHangOfferSeconds, +[](gpointer p) -> gboolean {
    auto* self = static_cast<Impl*>(p);
    self->hang_timer = 0;
    if (!webkit_web_view_get_is_web_process_responsive(self->view))
      self->offer_reload("页面没有响应",
                         "编辑区已有一段时间没有响应。可以继续等待，或重新载入页面：未保存的文字会从最近的草稿恢复。",
                         "等待");
    return G_SOURCE_REMOVE;
  }, this);
}

void WebApp::Impl::offer_reload(const char* title, const char* detail, const char* keep_label) {
  if (hang_offer) return;
  GtkWidget* d = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                        "%s", title);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", detail);
  gtk_window_set_title(GTK_WINDOW(d), title);
  gtk_dialog_add_buttons(GTK_DIALOG(d), keep_label, GTK_RESPONSE_CANCEL, "重新载入", GTK_RESPONSE_ACCEPT, nullptr);
  // Keys typed into a page that has just come back must not reload it.
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
  hang_offer = d;
  g_signal_connect(d, "response", to_cb(+[](GtkDialog* dlg, int resp, gpointer p) {
                     auto* self = static_cast<Impl*>(p);
                     self->hang_offer = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                     if (resp != GTK_RESPONSE_ACCEPT) {
                       // Still stuck after the wait: the offer comes again later.
                       if (!self->page_lost) self->responsiveness_changed();
                       return;
                     }
                     // A live but stuck process is ended first; its end is ours, so it reloads once.
                     bool stuck = !self->page_lost;
                     if (stuck) webkit_web_view_terminate_web_process(self->view);
                     self->reload_page(stuck);
                   }), this);
  gtk_widget_show(d);
}

void WebApp::Impl::close_hang_offer() {
  if (!hang_offer) return;
  GtkWidget* d = hang_offer;
  hang_offer = nullptr;
  gtk_widget_destroy(d);
}

void WebApp::Impl::page_came_back() {
  page_lost = false;
}

void WebApp::Impl::request_close() {
  // The drafts already on disk come back at the next start.
  if (!page_answering()) {
    end_unanswered();
    return;
  }
  if (close_request) close_request();
  if (close_pending) return;
  close_pending = true;
  auto* ping = new std::shared_ptr<ClosePing>(std::make_shared<ClosePing>(ClosePing{this}));
  auto* timer_ref = new std::shared_ptr<ClosePing>(*ping);
  (*ping)->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kCloseAnswerMs, +[](gpointer q) -> gboolean {
    auto& pg = *static_cast<std::shared_ptr<ClosePing>*>(q);
    pg->timer = 0;
    pg->self->close_pending = false;
    pg->self->end_unanswered();
    return G_SOURCE_REMOVE;
  }, timer_ref, [](gpointer q) { delete static_cast<std::shared_ptr<ClosePing>*>(q); });
  // Any answer from the page's script thread shows it is there to run its close flow.
  webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr,
                                      +[](GObject* src, GAsyncResult* res, gpointer q) {
                                        std::unique_ptr<std::shared_ptr<ClosePing>> pg(
                                            static_cast<std::shared_ptr<ClosePing>*>(q));
                                        GError* err = nullptr;
                                        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(
                                                WEBKIT_WEB_VIEW(src), res, &err))
                                          g_object_unref(v);
                                        bool failed = err != nullptr;
                                        if (err) g_error_free(err);
                                        if (failed || !(*pg)->timer) return;
                                        g_source_remove((*pg)->timer);
                                        (*pg)->timer = 0;
                                        (*pg)->self->close_pending = false;
                                      },
                                      ping);
}

void WebApp::Impl::end_unanswered() {
  if (quitting) return;
  quitting = true;
  close_hang_offer();
  // A stopped process would stay behind when the window goes.
  webkit_web_view_terminate_web_process(view);
  save_state();
  self->exit(0);
}

}  // namespace mirelo::platform
