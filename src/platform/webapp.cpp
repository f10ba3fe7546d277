// The application and its one window: the web view, its policies, events to the page and the
// window operations the core asks for.
#include "platform/webapp.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>

#include <cstdlib>
#include <random>

#include "platform/assets.h"
#include "platform/webapp_internal.h"
#include "util/text_util.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

extern "C" {
extern const unsigned char mirelo_bridge_start[];
extern const unsigned char mirelo_bridge_end[];
}

namespace mirelo::platform {

namespace {

std::string random_key() {
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(hex_digit(rd() & 15));
  return key;
}

// "2.3.0" as three numbers; missing parts are 0.
void version_numbers(const std::string& v, guint64 out[3]) {
  GStrvPtr parts(g_strsplit(v.c_str(), ".", 3));
  for (int i = 0; i < 3; ++i) out[i] = 0;
  for (int i = 0; parts && parts.get()[i] && i < 3; ++i) out[i] = g_ascii_strtoull(parts.get()[i], nullptr, 10);
}

// The activation token a launcher handed to a later launch, on a Wayland display; "" elsewhere.
// X11 is left to GTK, which takes the launch's startup id itself there.
std::string launch_token_of(GApplicationCommandLine* cl) {
#ifdef GDK_WINDOWING_WAYLAND
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return "";
  std::string token, startup_id;
  if (GVariantPtr data{g_application_command_line_get_platform_data(cl)}) {
    const gchar* s = nullptr;
    if (g_variant_lookup(data.get(), "activation-token", "&s", &s)) token = s;
    if (g_variant_lookup(data.get(), "desktop-startup-id", "&s", &s)) startup_id = s;
  }
  // An older GLib (2.74) forwards only DESKTOP_STARTUP_ID; XDG_ACTIVATION_TOKEN is then in the
  // launch's environment alone.
  if (token.empty())
    if (const gchar* s = g_application_command_line_getenv(cl, "XDG_ACTIVATION_TOKEN")) token = s;
  return token.empty() ? startup_id : token;
#else
  (void)cl;
  return "";
#endif
}

// Ends the input method's composition in the view, if one is open, keeping its text (what the
// writer sees) or dropping it; the reset makes the input method forget it too.
void end_composition(WebKitWebView* view, bool keep) {
  WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view);
  if (!im) return;
  gchar* raw = nullptr;
  GList* underlines = nullptr;
  guint offset = 0;
  webkit_input_method_context_get_preedit(im, &raw, &underlines, &offset);
  GCharPtr text(raw);
  g_list_free_full(underlines, reinterpret_cast<GDestroyNotify>(webkit_input_method_underline_free));
  if (text && *text) {
    // Told of a commit or of the preedit's end, the view confirms or cancels its composition.
    if (keep) g_signal_emit_by_name(im, "committed", text.get());
    else g_signal_emit_by_name(im, "preedit-finished");
    webkit_input_method_context_reset(im);
  }
}

// The engine names its data and cache folders after the program, which was "mirelo" before the
// program took the application id as its name: what it stored there stays in use, laid out as
// before (its default keeps the HSTS list with the data, not the cache).
GRef<WebKitWebsiteDataManager> website_data_manager() {
  GCharPtr data(g_build_filename(g_get_user_data_dir(), "mirelo", nullptr));
  GCharPtr cache(g_build_filename(g_get_user_cache_dir(), "mirelo", nullptr));
  return GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data.get(), "base-cache-directory", cache.get(), "hsts-cache-directory", data.get(),
      nullptr));
}

// Where WebKit runs its sandbox from.
constexpr const char* kBwrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// A trial of the sandbox WebKit would make (the check WebKit itself makes in some containers):
// where bubblewrap cannot create its namespaces (a container without the right, user namespaces
// turned off), WebKit ends the whole program when it starts the page, so there the page runs
// without it. Started before the window is built, read just before the first view.
GPid start_sandbox_trial() {
  if (!g_file_test(kBwrap, G_FILE_TEST_IS_EXECUTABLE) || !g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE)) return 0;
  const char* argv[] = {kBwrap, "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-all",
                        "--die-with-parent", "--", "true", nullptr};
  GPid pid = 0;
  auto flags = GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid, nullptr)) return 0;
  return pid;
}

bool sandbox_trial_passed(GPid pid) {
  if (pid <= 0) return false;
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid);
  return r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void WebApp::Impl::build_window() {
  GPid trial = start_sandbox_trial();
  context = webkit_web_context_new_with_website_data_manager(website_data_manager().get());
  webkit_web_context_register_uri_scheme(context, "mirelo", on_page_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
  // The page writes every file through the core; a download is only ever a document's frame
  // putting a file into the home folder unasked.
  g_signal_connect(context, "download-started", to_cb(+[](WebKitWebContext*, WebKitDownload* dl, gpointer) {
                     g_message("a download was refused");
                     webkit_download_cancel(dl);
                   }), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "mirelo");
  webkit_security_manager_register_uri_scheme_as_secure(sec, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "mirelo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "asset");
  if (cfg.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", to_cb(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer p) {
                       auto* self = static_cast<Impl*>(p);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       guint64 v[3];
                       version_numbers(self->cfg.version, v);
                       webkit_application_info_set_name(info, self->cfg.title.c_str());
                       webkit_application_info_set_version(info, v[0], v[1], v[2]);
                       webkit_automation_session_set_application_info(s, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(s, "create-web-view", to_cb(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                                          return static_cast<Impl*>(q)->view;
                                        }), p);
                     }), this);
  }

  GRef<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  std::string bridge(reinterpret_cast<const char*>(mirelo_bridge_start), mirelo_bridge_end - mirelo_bridge_start);
  auto pos = bridge.find("@KEY@");
  if (pos != std::string::npos) bridge.replace(pos, 5, key);
  const char* allow[] = {"mirelo://localhost/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm.get(), us);
  webkit_user_script_unref(us);

  follow_color_scheme();

  GRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), cfg.automation);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), cfg.automation);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  // A text page needs no GL compositing: without it the web process neither starts a GL
  // context nor keeps its buffers, about 90 MiB less with one small document.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The page shows pictures and frames that documents name: its web process runs under
  // bubblewrap, with no view of the user's files (the page reaches them only through the core).
  if (sandbox_trial_passed(trial)) webkit_web_context_set_sandbox_enabled(context, TRUE);
  else g_message("the page's web process runs without a sandbox: bubblewrap cannot set one up here");

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm.get(),
                                      "settings", settings.get(), "is-controlled-by-automation",
                                      cfg.automation ? TRUE : FALSE, nullptr));

  window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  GdkGeometry geo{};
  geo.min_width = cfg.min_width;
  geo.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  connect_window_signals();
  connect_page_process();
  connect_drops();
  std::string start = std::string(kOrigin) + cfg.start_path;
  webkit_web_view_load_uri(view, start.c_str());
  // Decoded while the web process starts; the window is shown much later.
  set_icon();
}

void WebApp::Impl::connect_window_signals() {
  g_signal_connect(window, "delete-event", to_cb(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     static_cast<Impl*>(p)->request_close();
                     return TRUE;  // the window stays; the page decides
                   }), this);
  g_signal_connect(window, "window-state-event", to_cb(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
                     auto* self = static_cast<Impl*>(p);
                     self->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                     self->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                     return FALSE;
                   }), this);
  g_signal_connect(window, "configure-event", to_cb(+[](GtkWidget* w, GdkEventConfigure* e, gpointer p) -> gboolean {
                     auto* self = static_cast<Impl*>(p);
                     if (!self->maximized && !self->fullscreen) {
                       gtk_window_get_size(GTK_WINDOW(w), &self->normal_w, &self->normal_h);
                       gtk_window_get_position(GTK_WINDOW(w), &self->normal_x, &self->normal_y);
                     }
                     if (e->width != self->last_w || e->height != self->last_h) {
                       self->last_w = e->width;
                       self->last_h = e->height;
                       json size = {{"width", e->width}, {"height", e->height}};
                       self->emit_main("mirelo://resized", size.dump());
                     }
                     return FALSE;
                   }), this);
  g_signal_connect(view, "button-press-event", to_cb(+[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
                     auto* self = static_cast<Impl*>(p);
                     self->press_button = static_cast<int>(e->button);
                     self->press_x = e->x_root;
                     self->press_y = e->y_root;
                     self->press_time = e->time;
                     // A press while composing ends the composition without its text, as native
                     // text views do. The view's own handler would confirm the preedit, which with
                     // some input methods (fcitx5's pinyin) is the raw letters.
                     if (e->type == GDK_BUTTON_PRESS) end_composition(self->view, false);
                     return FALSE;
                   }), this);
  // A shortcut pressed while composing first ends the composition with the text the writer sees,
  // then acts: the input method would swallow it (IBus) or hand it over as part of the
  // composition, which the page does not act on. Seen before GTK handles the event, since input
  // methods take keys before any widget does.
  gdk_event_handler_set(
      +[](GdkEvent* e, gpointer p) {
        if (e->type == GDK_KEY_PRESS && (e->key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) && !e->key.is_modifier)
          end_composition(static_cast<Impl*>(p)->view, true);
        gtk_main_do_event(e);
      },
      this, nullptr);
  g_signal_connect(view, "decide-policy", to_cb(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) -> gboolean {
                     return static_cast<Impl*>(p)->decide(d, t);
                   }), this);
  g_signal_connect(view, "create", to_cb(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window, ever
                   }), nullptr);
  g_signal_connect(view, "context-menu", to_cb(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;  // the page draws its own menus; the default one could reload the page
                   }), nullptr);
  // The page draws its own dialogs and uses none of the engine's: one from a frame of a document
  // would look like the program's and send what is typed to the frame's server.
  g_signal_connect(view, "script-dialog", to_cb(+[](WebKitWebView*, WebKitScriptDialog* dlg, gpointer) -> gboolean {
                     auto kind = webkit_script_dialog_get_dialog_type(dlg);
                     // Leaving is ours to decide (the page is only ever reloaded by the core).
                     if (kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dlg, TRUE);
                     else if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dlg, FALSE);
                     return TRUE;
                   }), nullptr);
  g_signal_connect(view, "load-changed", to_cb(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                     auto* self = static_cast<Impl*>(p);
                     if (ev != WEBKIT_LOAD_STARTED || !self->own_page(webkit_web_view_get_uri(self->view))) return;
                     self->page_ready = false;
                     if (self->page_load) self->page_load();
                   }), this);
  g_signal_connect(view, "load-failed", to_cb(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) -> gboolean {
                     return TRUE;  // no error page in place of ours
                   }), nullptr);
}

gboolean WebApp::Impl::decide(WebKitPolicyDecision* d, WebKitPolicyDecisionType t) {
  if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The page holds unsaved text: the top frame never leaves our own address.
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
    if (webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
      if (own_page(uri)) return FALSE;
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    // A frame showing a page of our own origin could reach the command channel as the page
    // does: frames hold web pages only (video embeds).
    GCharPtr scheme(g_uri_parse_scheme(uri ? uri : ""));
    if (scheme && g_ascii_strcasecmp(scheme.get(), "mirelo") == 0) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    // What a frame cannot show would become a download.
    if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    return FALSE;
  }
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* act = webkit_navigation_policy_decision_get_navigation_action(nd);
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(act));
  // Frames (video embeds) may load web pages; nothing may load local files or other schemes.
  // The top frame is held to our own page at the response, where frames are told apart.
  GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  std::string sc = scheme ? scheme.get() : "";
  if (sc == "mirelo" || sc == "about" || sc == "data" || sc == "blob" || sc == "http" || sc == "https") return FALSE;
  webkit_policy_decision_ignore(d);
  return TRUE;
}

bool WebApp::Impl::own_page(const char* uri) const {
  if (!uri) return false;
  std::string u = uri;
  std::string own = std::string(kOrigin) + cfg.start_path;
  return u.substr(0, u.find_first_of("?#")) == own;
}

void WebApp::Impl::set_icon() {
  auto png = AssetTable::embedded().get("/build/icon.png");
  if (!png) return;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
    GRef<GdkPixbuf> small(gdk_pixbuf_scale_simple(pb, 32, 32, GDK_INTERP_BILINEAR));
    gtk_window_set_icon(window, small.get());
  }
}

void WebApp::Impl::deliver(const std::string& event, const std::string& payload) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "n", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&dict, "p", g_variant_new_string(payload.c_str()));
  GVariant* args = g_variant_dict_end(&dict);
  webkit_web_view_call_async_javascript_function(view, "window.__MIRELO_DELIVER__(n, p);", -1, args, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void WebApp::Impl::emit_main(const std::string& event, std::string payload) {
  if (!view) return;
  if (!utf8_valid(payload)) return;
  if (!page_ready) {
    queued.emplace_back(event, std::move(payload));
    return;
  }
  deliver(event, payload);
}

void WebApp::Impl::event_channel_ready() {
  page_ready = true;
  page_came_back();
  auto q = std::move(queued);
  queued.clear();
  for (auto& [e, p] : q) deliver(e, p);
}

WebApp::WebApp(AppConfig cfg) : m(std::make_unique<Impl>()) {
  m->self = this;
  m->cfg = std::move(cfg);
  m->key = random_key();
}

WebApp::~WebApp() = default;

void WebApp::prepare_process() {
  // The page is drawn on the CPU (no GL compositing), so its frames need no GPU buffers: without
  // the DMA-BUF renderer the window side sets up no EGL display, which took about 100 ms of the
  // web context's creation. A value the user set is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Desktops start programs with 1,024 descriptors and allow far more: the file work, the
  // watchers and the connections of other local processes must not run the core out.
  struct rlimit fds {};
  if (getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < fds.rlim_max) {
    fds.rlim_cur = fds.rlim_max;
    setrlimit(RLIMIT_NOFILE, &fds);
  }
}

bool WebApp::init_display(int& argc, char**& argv, const std::string& app_id, const std::string& title) {
  g_set_prgname(app_id.c_str());
  g_set_application_name(title.c_str());
  if (!gtk_init_check(&argc, &argv)) return false;
  // GDK capitalises the class ("Com.norva.mirelo"); the entry's StartupWMClass is the id, which
  // the windows made from here on carry.
  gdk_set_program_class(app_id.c_str());
  return true;
}

void WebApp::on_command(CommandHandler h) { m->command = std::move(h); }
void WebApp::on_setup(std::function<void()> h) { m->setup = std::move(h); }
void WebApp::on_second_instance(LaunchHandler h) { m->second = std::move(h); }
void WebApp::on_close_request(std::function<void()> h) { m->close_request = std::move(h); }
void WebApp::on_page_load(std::function<void()> h) { m->page_load = std::move(h); }

int WebApp::run(const std::vector<std::string>& args) {
  // A later launch sends its environment along: its activation token may be only there.
  m->app = gtk_application_new(m->cfg.app_id.c_str(),
                               GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT));
  g_signal_connect(m->app, "command-line", to_cb(+[](GApplication*, GApplicationCommandLine* cl, gpointer p) -> int {
                     auto* self = static_cast<Impl*>(p);
                     if (!self->started) {
                       self->started = true;
                       self->build_window();
                       if (self->setup) self->setup();
                       return 0;
                     }
                     int argc = 0;
                     GStrvPtr argv(g_application_command_line_get_arguments(cl, &argc));
                     std::vector<std::string> list;
                     for (int i = 0; i < argc; ++i) list.emplace_back(argv.get()[i]);
                     const gchar* cwd = g_application_command_line_get_cwd(cl);
                     // The token is this launch's only: the window is raised with it while
                     // the launch is handled, never later.
                     self->launch_token = launch_token_of(cl);
                     if (self->second) self->second(list, cwd ? cwd : "");
                     self->launch_token.clear();
                     return 0;
                   }), m.get());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(m->app), static_cast<int>(args.size()), argv.data());
  if (m->started) status = m->exit_code;
  return status;
}

void WebApp::restore_window_state() {
  if (!m->window) return;
  m->restore_state();
  m->size_hidden_window();
}

void WebApp::show_main() {
  if (!m->window) return;
  gtk_widget_show(GTK_WIDGET(m->window));
  // Focus is refused by the window layer while the window is minimised or hidden.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(m->window));
  bool iconified = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  if (iconified) return;
  if (!m->launch_token.empty()) {
    gtk_window_set_startup_id(m->window, m->launch_token.c_str());
    m->launch_token.clear();
  }
  gtk_window_present(m->window);
}

void WebApp::unminimize_main() {
  if (m->window) gtk_window_deiconify(m->window);
}

void WebApp::emit(const std::string& event, std::string json_payload) {
  Impl* impl = m.get();
  on_main([impl, event, p = std::move(json_payload)]() mutable { impl->emit_main(event, std::move(p)); });
}

void WebApp::save_window_state() { m->save_state(); }

void WebApp::exit(int code) {
  m->exit_code = code;
  m->quitting = true;
  if (m->app) g_application_quit(G_APPLICATION(m->app));
  else std::exit(code);
}

}  // namespace mirelo::platform
