// Printing a page to a PDF file without a dialog: each job loads its page into a hidden web view
// of its own, with scripts off, and prints it through WebKit's print operation to the file
// printer. The page's own window never takes part.
#include <glib/gstdio.h>

#include <cmath>

#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

// Web fonts and images start loading with the layout; give them a moment after the load.
constexpr guint kSettleMs = 300;
// Counts from the start of the job, so loading, settling and printing share these three minutes.
constexpr guint kGiveUpSeconds = 180;

// The match is exact and anything else falls back to A4, so "a3" and an empty name both print on
// A4.
const char* paper_name(const std::string& paper) {
  if (paper == "A3") return GTK_PAPER_NAME_A3;
  if (paper == "A5") return GTK_PAPER_NAME_A5;
  if (paper == "Letter") return GTK_PAPER_NAME_LETTER;
  if (paper == "Legal") return GTK_PAPER_NAME_LEGAL;
  return GTK_PAPER_NAME_A4;
}

// State of one job, made by print_pdf and handed as a bare pointer to signal handlers and timers.
// The usual path is load finished, settle timer, print, the "finished" signal, printed, then
// finish, which arranges the delete. Failures and the time limit go to finish directly or through
// printed.
struct PrintJob {
  PdfJob job;
  std::function<void(std::string)> done;
  std::string part;  // printed here, then renamed over the target
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GRef<WebKitPrintOperation> op;
  // loaded is set at the first finished load and closes the view to further navigation; answered
  // makes later calls of finish do nothing.
  bool loaded = false, answered = false;
  std::string error;
  // Source ids, 0 when none is pending. Each callback clears its own id before it ends, so the
  // destructor does not remove a source that is already gone.
  guint timer = 0, settle = 0;

  ~PrintJob() {
    if (timer) g_source_remove(timer);
    if (settle) g_source_remove(settle);
    op.reset();  // before its view's window goes
    if (window) gtk_widget_destroy(window);
  }

  // Answers once, then frees the job outside the signal that got here.
  void finish(std::string err) {
    if (answered) return;
    answered = true;
    // On success the file has already been renamed, so only a failure leaves a partial file to
    // remove. It may not exist yet, and the result of the unlink is ignored.
    if (!err.empty()) g_unlink(part.c_str());
    // Moved to a local so that the call below does not touch the job, even if the callback runs
    // the main loop and the idle delete happens meanwhile.
    auto cb = std::move(done);
    g_idle_add(+[](gpointer p) -> gboolean {
      delete static_cast<PrintJob*>(p);
      return G_SOURCE_REMOVE;
    }, this);
    cb(std::move(err));
  }

  void print() {
    GCharPtr uri(g_filename_to_uri(part.c_str(), nullptr, nullptr));
    if (!uri) {
      finish("路径无效");
      return;
    }
    GRef<GtkPrintSettings> settings(gtk_print_settings_new());
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    GtkPaperSize* paper = gtk_paper_size_new(paper_name(job.paper));
    gtk_print_settings_set_paper_size(settings.get(), paper);
    GRef<GtkPageSetup> setup(gtk_page_setup_new());
    gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(setup.get(), paper);
    // Both setters above keep their own copy of the size.
    gtk_paper_size_free(paper);
    // NaN, infinite and negative margins become 0: -5 gives 0, while 12.5 stays 12.5.
    double m = std::isfinite(job.margin_mm) && job.margin_mm > 0 ? job.margin_mm : 0;
    gtk_page_setup_set_top_margin(setup.get(), m, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup.get(), m, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup.get(), m, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup.get(), m, GTK_UNIT_MM);

    // Printing goes on after print returns, so the job holds the operation until the destructor.
    op.reset(webkit_print_operation_new(view));
    webkit_print_operation_set_print_settings(op.get(), settings.get());
    webkit_print_operation_set_page_setup(op.get(), setup.get());
    // Only records the error. WebKit emits "finished" after "failed", and printed then reports it,
    // so the job is answered in one place.
    g_signal_connect(op.get(), "failed", to_cb(+[](WebKitPrintOperation*, GError* e, gpointer p) {
                       auto* self = static_cast<PrintJob*>(p);
                       self->error = std::string(e && e->message ? e->message : "打印出错");
                     }), this);
    g_signal_connect(op.get(), "finished", to_cb(+[](WebKitPrintOperation*, gpointer p) {
                       static_cast<PrintJob*>(p)->printed();
                     }), this);
    webkit_print_operation_print(op.get());
  }

  void printed() {
    if (!error.empty()) {
      finish(error);
      return;
    }
    // The "finished" signal alone does not prove that a file was written, so a missing or empty
    // one counts as a failure.
    GStatBuf sb;
    if (g_stat(part.c_str(), &sb) != 0 || sb.st_size == 0) {
      finish("没有生成 PDF 文件");
      return;
    }
    // An existing target stays whole until this rename replaces it in one step.
    if (g_rename(part.c_str(), job.out_path.c_str()) != 0) {
      int e = errno;
      finish(g_strerror(e));
      return;
    }
    finish("");
  }
};

}  // namespace

void WebApp::Impl::print_pdf(PdfJob pdf, std::function<void(std::string)> done) {
  auto* pj = new PrintJob;
  pj->job = std::move(pdf);
  pj->done = std::move(done);
  // Beside the target, so the rename stays within one directory: "/home/u/a.pdf" is printed to
  // "/home/u/a.pdf.part".
  pj->part = pj->job.out_path + ".part";

  GRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), FALSE);
  webkit_settings_set_enable_javascript_markup(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // The main page's context, for its scheme (the formula fonts), but no bridge script: the
  // view's user content manager is its own, empty one.
  pj->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(), nullptr));
  // Gives the view a size and a realised widget to lay out in without showing anything on screen.
  pj->window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(pj->window), 860, 1000);
  gtk_container_add(GTK_CONTAINER(pj->window), GTK_WIDGET(pj->view));
  gtk_widget_show_all(pj->window);

  // Only the page itself loads as a document; links, frames and redirects go nowhere.
  g_signal_connect(pj->view, "decide-policy", to_cb(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) -> gboolean {
                     auto* self = static_cast<PrintJob*>(p);
                     // FALSE leaves the decision to WebKit's default; TRUE, at the end, says it
                     // was made here.
                     if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !self->loaded) {
                       auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(d);
                       WebKitNavigationAction* act = webkit_navigation_policy_decision_get_navigation_action(nd);
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(act));
                       if (uri && std::string(uri).rfind(kOrigin, 0) == 0) return FALSE;
                     }
                     webkit_policy_decision_ignore(d);
                     return TRUE;
                   }), pj);
  g_signal_connect(pj->view, "create", to_cb(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }), nullptr);
  g_signal_connect(pj->view, "load-changed", to_cb(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                     auto* self = static_cast<PrintJob*>(p);
                     // WebKit also reports a finished load after a failed one; answered is set by
                     // then, so no print starts.
                     if (ev != WEBKIT_LOAD_FINISHED || self->loaded || self->answered) return;
                     self->loaded = true;
                     self->settle = g_timeout_add(kSettleMs, +[](gpointer q) -> gboolean {
                       auto* job = static_cast<PrintJob*>(q);
                       job->settle = 0;
                       // The time limit can run out during the settle wait, and an answered job
                       // must not start printing.
                       if (!job->answered) job->print();
                       return G_SOURCE_REMOVE;
                     }, self);
                   }), pj);
  g_signal_connect(pj->view, "load-failed", to_cb(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* e, gpointer p) -> gboolean {
                     auto* self = static_cast<PrintJob*>(p);
                     // Once the page has loaded, a failed load no longer ends the job. TRUE keeps
                     // WebKit's own error page out of the view.
                     if (!self->loaded) self->finish(e && e->message ? e->message : "页面没有载入");
                     return TRUE;
                   }), pj);
  pj->timer = g_timeout_add_seconds(kGiveUpSeconds, +[](gpointer p) -> gboolean {
    auto* self = static_cast<PrintJob*>(p);
    self->timer = 0;
    self->finish("打印超时");
    return G_SOURCE_REMOVE;
  }, pj);

  // The base address lets the load pass the origin test in decide-policy and resolves relative
  // links: "a.css" becomes /renderer/a.css under kOrigin.
  std::string base = std::string(kOrigin) + "/renderer/print.html";
  webkit_web_view_load_html(pj->view, pj->job.html.c_str(), base.c_str());
}

// Returns once loading has begun; done gets the outcome later, with an empty string for success.
void WebApp::print_pdf(PdfJob job, std::function<void(std::string error)> done) {
  m->print_pdf(std::move(job), std::move(done));
}

}  // namespace mirelo::platform
