// The web process behind the page: a process that ends is replaced by a fresh page (and asked
// about when it ends again soon after), one that stops answering for long is offered a reload,
// and a close request waits for a live page however busy it is, unless the user chooses to quit.
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

using Impl = WebApp::Impl;

// WebKit marks the process unresponsive after about 3 s; the offer comes this much later, so a
// page busy with one long piece of work is not interrupted.
constexpr guint kHangOfferSeconds = 10;
// A page that ends again this soon after it was loaded afresh is asked about rather than loaded
// again: a document that exhausts it would otherwise be reloaded for ever.
constexpr gint64 kSoonAfterReloadUs = 180 * G_USEC_PER_SEC;

// A close the page has not taken up after WebKit's own wait and the hang offer's is asked about,
// also when WebKit saw no input go unanswered.
constexpr guint kCloseQuestionSeconds = 3 + kHangOfferSeconds;

enum Answer { kKeep = 1, kAct = 2, kFresh = 3 };

using OnAnswer = std::function<void(Impl&, int)>;

struct Question {
  Impl* self;
  OnAnswer fn;
};

// One native question at a time, in `hang_offer`; closing it unanswered runs nothing.
void ask(Impl& m, const char* title, const char* detail, std::initializer_list<std::pair<const char*, int>> buttons,
         bool quits, OnAnswer fn) {
  GtkWidget* d = gtk_message_dialog_new(m.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                        "%s", title);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", detail);
  gtk_window_set_title(GTK_WINDOW(d), title);
  for (const auto& [label, id] : buttons) gtk_dialog_add_button(GTK_DIALOG(d), label, id);
  // Keys typed into a page that has just come back must not act on the question.
  gtk_dialog_set_default_response(GTK_DIALOG(d), kKeep);
  m.hang_offer = d;
  m.hang_offer_quits = quits;
  g_signal_connect_data(d, "response", to_cb(+[](GtkDialog* dlg, int resp, gpointer p) {
                          auto* q = static_cast<Question*>(p);
                          Impl* self = q->self;
                          OnAnswer fn = q->fn;
                          if (self->hang_offer != GTK_WIDGET(dlg)) return;
                          self->hang_offer = nullptr;
                          gtk_widget_destroy(GTK_WIDGET(dlg));
                          fn(*self, resp);
                        }),
                        new Question{&m, std::move(fn)},
                        [](gpointer p, GClosure*) { delete static_cast<Question*>(p); }, GConnectFlags(0));
  gtk_widget_show(d);
}

void arm_close_question(Impl& m) {
  if (m.close_timer) return;
  m.close_timer = g_timeout_add_seconds(kCloseQuestionSeconds, +[](gpointer p) -> gboolean {
    auto* self = static_cast<Impl*>(p);
    self->close_timer = 0;
    if (!self->close_pending || self->page_lost || (self->hang_offer && self->hang_offer_quits)) return G_SOURCE_REMOVE;
    self->close_hang_offer();
    self->offer_quit();
    return G_SOURCE_REMOVE;
  }, &m);
}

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

void WebApp::Impl::reload_page(bool was_stuck, bool fresh) {
  page_lost = true;
  close_hang_offer();
  last_reload_us = g_get_monotonic_time();
  // The marks tell the page's boot why it starts again, and whether to leave the last session be.
  std::string start = std::string(kOrigin) + cfg.start_path + (was_stuck ? "?reloaded=stuck" : "?reloaded=ended");
  if (fresh) start += "&fresh=1";
  webkit_web_view_load_uri(view, start.c_str());
}

void WebApp::Impl::page_process_ended(WebKitWebProcessTerminationReason reason) {
  // Ended by ourselves: either on the way out, or for a reload that is already under way.
  if (quitting || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  g_message("the page's web process ended (%s)",
            reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  page_lost = true;
  // The user asked to close a page that can no longer take it: what its drafts hold is all there is.
  if (close_pending) {
    end_unanswered();
    return;
  }
  if (last_reload_us && g_get_monotonic_time() - last_reload_us < kSoonAfterReloadUs) {
    offer_fresh_start();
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
    if (self->page_lost || webkit_web_view_get_is_web_process_responsive(self->view)) return G_SOURCE_REMOVE;
    if (self->close_pending) self->offer_quit();
    else if (self->last_reload_us && g_get_monotonic_time() - self->last_reload_us < kSoonAfterReloadUs)
      self->offer_fresh_start(true);
    else self->offer_reload();
    return G_SOURCE_REMOVE;
  }, this);
}

void WebApp::Impl::offer_reload() {
  if (hang_offer) return;
  ask(*this, "页面没有响应",
      "编辑区已有一段时间没有响应。可以继续等待，或重新载入页面：未保存的文字会从最近的草稿恢复。",
      {{"等待", kKeep}, {"重新载入", kAct}}, false, [](Impl& m, int resp) {
        if (resp != kAct) {
          // Still stuck after the wait: the offer comes again later.
          if (!m.page_lost) m.responsiveness_changed();
          return;
        }
        // A live but stuck process is ended first; its end is ours, so it reloads once.
        bool stuck = !m.page_lost;
        if (stuck) webkit_web_view_terminate_web_process(m.view);
        m.reload_page(stuck);
      });
}

void WebApp::Impl::offer_quit() {
  if (hang_offer) return;
  ask(*this, "页面没有响应，窗口还不能关闭",
      "编辑区已有一段时间没有响应，关闭窗口要等它处理完，那时会照常询问未保存的文档。"
      "也可以立即退出：最近一次草稿之后输入的文字会丢失。",
      {{"等待", kKeep}, {"立即退出", kAct}}, true, [](Impl& m, int resp) {
        if (resp == kAct) {
          m.end_unanswered();
          return;
        }
        if (m.page_lost || !m.close_pending) return;
        m.responsiveness_changed();
        arm_close_question(m);
      });
}

void WebApp::Impl::offer_fresh_start(bool stuck) {
  if (hang_offer) return;
  // A page stuck again right after a reload is as lost as one that ends again: what it loads
  // (a document, most likely) holds it, so it may start without the last documents.
  const char* title = stuck ? "页面反复没有响应" : "页面反复意外停止运行";
  const char* detail =
      stuck ? "编辑区重新载入后不久又没有响应了，可能是打开的某个文档让它卡住了。可以继续等待，再次重新载入并恢复上次的文档，"
              "或重新载入而不恢复任何文档：上次的草稿仍留在磁盘上，不会被删除。"
            : "编辑区重新载入后不久又意外停止了，可能是打开的某个文档让它耗尽了资源。可以再次重新载入并恢复上次的文档，"
              "或重新载入而不恢复任何文档：上次的草稿仍留在磁盘上，不会被删除。";
  ask(*this, title, detail, {{stuck ? "等待" : "取消", kKeep}, {"重新载入", kAct}, {"不恢复文档", kFresh}}, false,
      [](Impl& m, int resp) {
        if (resp != kAct && resp != kFresh) {
          // Still stuck after the wait: the question comes again later.
          if (!m.page_lost && !webkit_web_view_get_is_web_process_responsive(m.view)) m.responsiveness_changed();
          return;
        }
        bool was_stuck = !m.page_lost;
        if (was_stuck) webkit_web_view_terminate_web_process(m.view);
        m.reload_page(was_stuck, resp == kFresh);
      });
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
  // No process behind the page: the drafts already on disk come back at the next start.
  if (page_lost) {
    end_unanswered();
    return;
  }
  // A live page takes the close up when it is free, however busy it is now.
  if (close_request) close_request();
  close_pending = true;
  if (hang_offer && !hang_offer_quits) {
    // Already unresponsive for the whole wait: the question is about closing now.
    close_hang_offer();
    offer_quit();
  } else if (!webkit_web_view_get_is_web_process_responsive(view)) {
    responsiveness_changed();
  }
  arm_close_question(*this);
  // Run after the event, so its answer shows the page has taken the close up.
  webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr,
                                      +[](GObject* src, GAsyncResult* res, gpointer p) {
                                        GError* raw = nullptr;
                                        GRef<JSCValue> v(webkit_web_view_evaluate_javascript_finish(
                                            WEBKIT_WEB_VIEW(src), res, &raw));
                                        GErrorPtr err(raw);
                                        // A page that ended instead never took it up.
                                        if (err) return;
                                        auto* self = static_cast<Impl*>(p);
                                        self->close_pending = false;
                                        if (self->close_timer) g_source_remove(self->close_timer);
                                        self->close_timer = 0;
                                        if (self->hang_offer && self->hang_offer_quits) self->close_hang_offer();
                                      },
                                      this);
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
