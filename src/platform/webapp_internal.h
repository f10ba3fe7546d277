#pragma once
// What the files of the window layer share. Not seen outside the layer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/op_args.h"
#include "platform/webapp.h"
#include "util/glib_handles.h"

namespace mirelo::platform {

using json = nlohmann::json;

inline constexpr const char* kOrigin = "mirelo://localhost";
inline constexpr const char* kIpcPrefix = "/__ipc/";
// A large answer's bytes, for a page whose socket to the loopback channel cannot connect.
inline constexpr const char* kBulkPrefix = "/__bulk/";
// A ticket for a large body the page sends over the loopback channel: "/__bulk-in/<size>".
inline constexpr const char* kBulkInPrefix = "/__bulk-in/";
// The type of an answer that is a ticket for a large body on the loopback channel.
inline constexpr const char* kBulkType = "application/x-mirelo-bulk";
// Raw bodies are read into a buffer sized ahead up to this length.
inline constexpr unsigned long long kMaxBodyHint = 1ull << 31;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

template <class F>
GCallback to_cb(F* f) {
  return reinterpret_cast<GCallback>(f);
}

// Whether the view a request comes from is on the screen, where it takes input.
bool request_view_shown(WebKitURISchemeRequest* req);

// Answers a call with bytes: a large body through the loopback channel.
void answer_bytes(WebKitURISchemeRequest* req, std::string bytes);

// Answers a scheme request with a whole body.
void finish(WebKitURISchemeRequest* req, int status, const std::string& type, std::string body,
            const HeaderList& extra = {});

// The one way back to the main thread; runs at once when already on it. A job whose source is
// dropped unrun is still freed, so a responder it holds answers.
void on_main(std::function<void()> fn);

// A responder as user data of a signal: the destroy notification frees it, so a call the
// signal never answered is rejected when its object goes.
inline gpointer hold(Responder r) { return new Responder(std::move(r)); }
inline Responder& held(gpointer p) { return *static_cast<Responder*>(p); }
inline void connect_answer(gpointer instance, const char* signal, GCallback cb, Responder r) {
  g_signal_connect_data(instance, signal, cb, hold(std::move(r)),
                        [](gpointer p, GClosure*) { delete static_cast<Responder*>(p); }, GConnectFlags(0));
}

// A URI's path as written, still percent-encoded; "" when the URI cannot be parsed. `host`
// gets its host.
std::string uri_path(const char* uri, std::string* host = nullptr);
std::string uri_unescape(const std::string& s);

// Tells GTK the desktop's light or dark preference and follows its changes.
void follow_color_scheme();

struct WebApp::Impl {
  WebApp* self;
  AppConfig cfg;
  CommandHandler command;
  std::function<void()> setup;
  LaunchHandler second;
  std::function<void()> close_request;
  std::function<void()> page_load;
  std::string key;

  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool started = false;
  int exit_code = 0;

  // Events wait until the page's event channel is up.
  bool page_ready = false;
  std::vector<std::pair<std::string, std::string>> queued;

  // Geometry of the window when it was last neither maximised nor full screen.
  int normal_w = 0, normal_h = 0, normal_x = 0, normal_y = 0;
  bool maximized = false, fullscreen = false;
  int last_w = 0, last_h = 0;

  // The last mouse press, for window moves and resizes started by the page.
  int press_button = 1;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;

  bool drag_entered = false;

  // The web process: lost from its end until the fresh page reports ready.
  bool page_lost = false;
  bool quitting = false;
  // A close request the page has not yet taken up.
  bool close_pending = false;
  guint hang_timer = 0;
  GtkWidget* hang_offer = nullptr;
  bool hang_offer_quits = false;  // the offer open is the close question
  guint close_timer = 0;
  // When the page was last loaded again after its process ended or stuck; 0 before that.
  gint64 last_reload_us = 0;
  // The activation token of the launch being handled: a compositor that requires one raises
  // the window only for it.
  std::string launch_token;

  // The application and its window.
  void build_window();
  void connect_window_signals();
  gboolean decide(WebKitPolicyDecision* d, WebKitPolicyDecisionType t);
  bool own_page(const char* uri) const;
  void set_icon();
  void deliver(const std::string& event, const std::string& payload);
  void emit_main(const std::string& event, std::string payload);
  void event_channel_ready();

  // The web process behind the page.
  void connect_page_process();
  void page_process_ended(WebKitWebProcessTerminationReason reason);
  void responsiveness_changed();
  void offer_reload();
  void offer_quit();
  void offer_fresh_start(bool stuck = false);
  void close_hang_offer();
  void reload_page(bool was_stuck, bool fresh = false);
  void page_came_back();
  // A close request: to the page while its process lives, else the program ends.
  void request_close();
  void end_unanswered();

  // The page scheme and the command channel.
  static void on_page_scheme(WebKitURISchemeRequest* req, gpointer data);
  void page_request(WebKitURISchemeRequest* req);
  void ipc_request(WebKitURISchemeRequest* req, const std::string& name);
  // Runs a call once its body is in.
  void ipc_dispatch(WebKitURISchemeRequest* req, Call call);
  // Calls whose bodies are read off the loop's hold, in arrival order.
  struct Arrival;
  std::deque<std::shared_ptr<Arrival>> arrivals;
  void run_arrived();
  bool call_allowed(WebKitURISchemeRequest* req) const;
  void bulk_request(WebKitURISchemeRequest* req, const std::string& token);
  void bulk_in_request(WebKitURISchemeRequest* req, const std::string& size_text);
  Responder make_responder(WebKitURISchemeRequest* req);

  // The asset scheme: local files, with ranges.
  static void on_asset_scheme(WebKitURISchemeRequest* req, gpointer data);

  // The layer's own operations.
  void platform_op(Call& call, Responder respond);

  // Dialogs.
  void dialog_open(const DialogArgs& args, Responder respond);
  void dialog_save(const DialogArgs& args, Responder respond);
  void dialog_message(const MessageArgs& args, Responder respond);

  // Native file drops.
  void connect_drops();

  // Pages printed to PDF in hidden web views of their own.
  void print_pdf(PdfJob job, std::function<void(std::string)> done);

  // Window state.
  void restore_state();
  void save_state();
  void size_hidden_window();
};

}  // namespace mirelo::platform
