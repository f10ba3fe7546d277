#include "platform/webapp.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "platform/assets.h"
#include "platform/gobj.h"

extern "C" {
extern const unsigned char mirelo_bridge_start[];
extern const unsigned char mirelo_bridge_end[];
}

namespace mirelo::platform {

using json = nlohmann::json;

namespace {

template <class F>
GCallback to_cb(F* f) {
  return reinterpret_cast<GCallback>(f);
}

constexpr const char* kOrigin = "mirelo://localhost";
constexpr const char* kIpcPrefix = "/__ipc/";

std::string random_key() {
  std::random_device rd;
  std::string key;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) key.push_back(hex[rd() & 15]);
  return key;
}

std::string pct_decode(const std::string& s) {
  GCharPtr d(g_uri_unescape_string(s.c_str(), nullptr));
  return d ? std::string(d.get()) : s;
}

void finish(WebKitURISchemeRequest* req, int status, const std::string& type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A response with its own headers takes its type from them; the separate call is ignored.
  soup_message_headers_replace(h, "Content-Type", type.c_str());
  soup_message_headers_replace(h, "Cache-Control", "no-store");
  for (auto& [k, v] : extra) soup_message_headers_replace(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

// The one way back to the main thread.
void post_to_main(std::function<void()> fn) {
  auto* f = new std::function<void()>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
    auto* fp = static_cast<std::function<void()>*>(p);
    (*fp)();
    delete fp;
    return G_SOURCE_REMOVE;
  }, f, nullptr);
}

void on_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) fn();
  else post_to_main(std::move(fn));
}

}  // namespace

std::string content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  static const std::map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"}, {"json", "application/json"},
      {"md", "text/markdown; charset=utf-8"}, {"markdown", "text/markdown; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"webp", "image/webp"},
      {"avif", "image/avif"}, {"bmp", "image/bmp"}, {"ico", "image/x-icon"}, {"woff", "font/woff"},
      {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"eot", "application/vnd.ms-fontobject"}, {"wasm", "application/wasm"}, {"mp4", "video/mp4"},
      {"webm", "video/webm"}, {"ogg", "audio/ogg"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
      {"m4a", "audio/mp4"}, {"pdf", "application/pdf"}, {"xml", "application/xml"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// One pending call; answers exactly once, on the main thread.
struct PendingCall {
  WebKitURISchemeRequest* req;
  std::atomic<bool> done{false};
  explicit PendingCall(WebKitURISchemeRequest* r) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingCall() {
    if (!done.exchange(true)) {
      WebKitURISchemeRequest* r = req;
      on_main([r] {
        finish(r, 500, "text/plain; charset=utf-8", "命令没有回答");
        g_object_unref(r);
      });
    }
  }
};

struct WebApp::Impl {
  WebApp* self;
  AppConfig cfg;
  CommandHandler command;
  std::function<void()> setup;
  LaunchHandler second;
  std::function<void()> close_request;
  std::string key = random_key();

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
  bool have_normal_pos = false;
  bool maximized = false, fullscreen = false;
  int last_w = 0, last_h = 0;

  // The last mouse press, for window moves and resizes started by the page.
  int press_button = 1;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;

  bool drag_entered = false;

  Responder make_responder(WebKitURISchemeRequest* req) {
    auto pending = std::make_shared<PendingCall>(req);
    return [pending](Reply r) {
      if (pending->done.exchange(true)) return;
      WebKitURISchemeRequest* rq = pending->req;
      auto answer = [rq, r = std::move(r)]() mutable {
        switch (r.kind) {
          case Reply::Kind::Json: finish(rq, 200, "application/json", std::move(r.data)); break;
          case Reply::Kind::Bytes: finish(rq, 200, "application/octet-stream", std::move(r.data)); break;
          case Reply::Kind::Error: finish(rq, 400, "text/plain; charset=utf-8", std::move(r.data)); break;
        }
        g_object_unref(rq);
      };
      on_main(std::move(answer));
    };
  }

  // ---- page scheme -------------------------------------------------------------------------
  static void on_page_scheme(WebKitURISchemeRequest* req, gpointer data) {
    static_cast<Impl*>(data)->page_request(req);
  }

  void page_request(WebKitURISchemeRequest* req) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (host != "localhost") {
      finish(req, 404, "text/plain", "not found");
      return;
    }
    if (path.rfind(kIpcPrefix, 0) == 0) {
      ipc_request(req, pct_decode(path.substr(std::string(kIpcPrefix).size())));
      return;
    }
    std::string decoded = pct_decode(path);
    auto body = AssetTable::embedded().get(decoded);
    if (!body) {
      finish(req, 404, "text/plain", "not found");
      return;
    }
    finish(req, 200, content_type_for(decoded), std::move(*body));
  }

  void ipc_request(WebKitURISchemeRequest* req, const std::string& name) {
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    const char* got_key = h ? soup_message_headers_get_one(h, "x-mirelo-key") : nullptr;
    const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
    // Refuse before running anything: calls from other origins, and requests that could not
    // carry our header (no-cors) or never saw the key.
    if (!method || std::string(method) != "POST" || !got_key || key != got_key ||
        (origin && std::string(origin) != kOrigin)) {
      finish(req, 403, "text/plain; charset=utf-8", "forbidden");
      return;
    }
    Call call;
    call.name = name;
    if (h) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *k, *v;
      while (soup_message_headers_iter_next(&it, &k, &v)) {
        GCharPtr lower(g_ascii_strdown(k, -1));
        call.headers[lower.get()] = v;
      }
    }
    auto ct = call.headers.find("content-type");
    call.raw = ct != call.headers.end() && ct->second.rfind("application/octet-stream", 0) == 0;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
      char buf[65536];
      for (;;) {
        gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
        if (n <= 0) break;
        call.body.append(buf, static_cast<size_t>(n));
      }
      g_object_unref(in);
    }
    Responder respond = make_responder(req);
    if (name.rfind("plugin:", 0) == 0) {
      plugin_call(call, std::move(respond));
      return;
    }
    std::string cmd = call.name;
    if (!command || !command(std::move(call), respond)) respond(Reply::error("command " + cmd + " not found"));
  }

  // ---- asset scheme: local files ------------------------------------------------------------
  static void on_asset_scheme(WebKitURISchemeRequest* req, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    std::string file = pct_decode(path);
    std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", kOrigin},
                                                             {"Accept-Ranges", "bytes"},
                                                             {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
    GStatBuf sb;
    if (file.empty() || file[0] != '/' || g_stat(file.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
      finish(req, 404, "text/plain", "not found", cors);
      return;
    }
    gint64 size = sb.st_size;
    gint64 start = 0, end = size - 1;
    bool ranged = false;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    const char* range = h ? soup_message_headers_get_one(h, "Range") : nullptr;
    if (range && g_str_has_prefix(range, "bytes=") && size > 0) {
      std::string r = range + 6;
      auto dash = r.find('-');
      if (dash != std::string::npos && r.find(',') == std::string::npos) {
        std::string a = r.substr(0, dash), b = r.substr(dash + 1);
        char* e = nullptr;
        if (a.empty() && !b.empty()) {
          gint64 n = g_ascii_strtoll(b.c_str(), &e, 10);
          start = std::max<gint64>(0, size - n);
          ranged = true;
        } else if (!a.empty()) {
          start = g_ascii_strtoll(a.c_str(), &e, 10);
          if (!b.empty()) end = std::min<gint64>(size - 1, g_ascii_strtoll(b.c_str(), &e, 10));
          ranged = true;
        }
        if (ranged && (start > end || start >= size)) {
          cors.push_back({"Content-Range", "bytes */" + std::to_string(size)});
          finish(req, 416, "text/plain", "", cors);
          return;
        }
      }
    }
    GFile* gf = g_file_new_for_path(file.c_str());
    GFileInputStream* in = g_file_read(gf, nullptr, nullptr);
    g_object_unref(gf);
    if (!in) {
      finish(req, 404, "text/plain", "not found", cors);
      return;
    }
    gint64 len = end - start + 1;
    if (size == 0) len = 0;
    GInputStream* stream = G_INPUT_STREAM(in);
    if (start > 0) g_seekable_seek(G_SEEKABLE(in), start, G_SEEK_SET, nullptr, nullptr);
    if (ranged && end < size - 1) {
      // A bounded range is read whole so the answer holds exactly the bytes asked for.
      GBytes* bytes = g_input_stream_read_bytes(stream, static_cast<gsize>(len), nullptr, nullptr);
      g_object_unref(in);
      stream = bytes ? g_memory_input_stream_new_from_bytes(bytes) : g_memory_input_stream_new();
      if (bytes) g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, len);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(resp, ranged ? 206 : 200, nullptr);
    SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(out, "Content-Type", content_type_for(file).c_str());
    for (auto& [k, v] : cors) soup_message_headers_replace(out, k.c_str(), v.c_str());
    if (ranged) {
      std::string cr = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size);
      soup_message_headers_replace(out, "Content-Range", cr.c_str());
    }
    soup_message_headers_replace(out, "Content-Length", std::to_string(len).c_str());
    webkit_uri_scheme_response_set_http_headers(resp, out);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
  }

  // ---- framework operations the page may use --------------------------------------------------
  void plugin_call(const Call& call, Responder respond) {
    json args = json::object();
    if (!call.raw && !call.body.empty()) {
      args = json::parse(call.body, nullptr, false);
      if (!args.is_object()) args = json::object();
    }
    auto str = [&](const char* k) { return args.contains(k) && args[k].is_string() ? args[k].get<std::string>() : std::string(); };
    const std::string& n = call.name;
    if (n == "plugin:event|ready") {
      page_ready = true;
      auto q = std::move(queued);
      queued.clear();
      for (auto& [e, p] : q) deliver(e, p);
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|minimize") {
      gtk_window_iconify(window);
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|toggle_maximize") {
      if (maximized) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|close") {
      request_close();
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|start_dragging") {
      if (!maximized && !fullscreen)
        gtk_window_begin_move_drag(window, press_button, static_cast<int>(press_x), static_cast<int>(press_y), press_time);
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|start_resize_dragging") {
      static const std::map<std::string, GdkWindowEdge> edges = {
          {"n", GDK_WINDOW_EDGE_NORTH}, {"s", GDK_WINDOW_EDGE_SOUTH}, {"e", GDK_WINDOW_EDGE_EAST},
          {"w", GDK_WINDOW_EDGE_WEST}, {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
          {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}};
      auto it = edges.find(str("edge"));
      if (it != edges.end() && !maximized && !fullscreen)
        gtk_window_begin_resize_drag(window, it->second, press_button, static_cast<int>(press_x),
                                     static_cast<int>(press_y), press_time);
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|set_title") {
      gtk_window_set_title(window, str("title").c_str());
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|set_fullscreen") {
      bool on = args.value("on", false);
      if (on) gtk_window_fullscreen(window);
      else gtk_window_unfullscreen(window);
      respond(Reply::json_text("null"));
    } else if (n == "plugin:window|is_maximized") {
      respond(Reply::json_text(maximized ? "true" : "false"));
    } else if (n == "plugin:window|is_fullscreen") {
      respond(Reply::json_text(fullscreen ? "true" : "false"));
    } else if (n == "plugin:dialog|open") {
      dialog_open(args, std::move(respond));
    } else if (n == "plugin:dialog|save") {
      dialog_save(args, std::move(respond));
    } else if (n == "plugin:dialog|message") {
      GtkWidget* d = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                            str("message").c_str());
      if (!str("title").empty()) gtk_window_set_title(GTK_WINDOW(d), str("title").c_str());
      auto* r = new Responder(std::move(respond));
      g_signal_connect(d, "response", to_cb(+[](GtkDialog* dlg, int, gpointer p) {
                         auto* rr = static_cast<Responder*>(p);
                         (*rr)(Reply::json_text("null"));
                         delete rr;
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                       }), r);
      gtk_widget_show(d);
    } else if (n == "plugin:clipboard|read_text") {
      auto* r = new Responder(std::move(respond));
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), [](GtkClipboard*, const gchar* text, gpointer p) {
        auto* rr = static_cast<Responder*>(p);
        (*rr)(Reply::json_text(text ? json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace) : "null"));
        delete rr;
      }, r);
    } else if (n == "plugin:clipboard|write_text") {
      std::string t = str("text");
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), t.c_str(), static_cast<gint>(t.size()));
      respond(Reply::json_text("null"));
    } else {
      respond(Reply::error(n + " not allowed"));
    }
  }

  static void add_filters(GtkFileChooser* fc, const json& args) {
    if (!args.contains("filters") || !args["filters"].is_array()) return;
    for (auto& f : args["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", "").c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (auto& e : f["extensions"]) {
          if (!e.is_string()) continue;
          std::string ext = e.get<std::string>();
          if (ext == "*") {
            gtk_file_filter_add_pattern(filter, "*");
          } else {
            // Case-insensitive: "*.[mM][dD]"
            std::string pat = "*.";
            for (char c : ext) {
              if (g_ascii_isalpha(c)) {
                pat += '[';
                pat += g_ascii_tolower(c);
                pat += g_ascii_toupper(c);
                pat += ']';
              } else {
                pat += c;
              }
            }
            gtk_file_filter_add_pattern(filter, pat.c_str());
          }
        }
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
  }

  static std::string chooser_path(GtkFileChooser* fc) {
    GCharPtr p(gtk_file_chooser_get_filename(fc));
    return p ? std::string(p.get()) : std::string();
  }

  void dialog_open(const json& args, Responder respond) {
    bool directory = args.value("directory", false);
    bool multiple = args.value("multiple", false);
    GtkWidget* d = gtk_file_chooser_dialog_new(
        args.value("title", directory ? "选择文件夹" : "打开").c_str(), window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL,
        "打开", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    gtk_file_chooser_set_local_only(fc, TRUE);
    add_filters(fc, args);
    std::string def = args.value("defaultPath", "");
    if (!def.empty()) gtk_file_chooser_set_current_folder(fc, def.c_str());
    auto* r = new Responder(std::move(respond));
    g_object_set_data(G_OBJECT(d), "multiple", GINT_TO_POINTER(multiple ? 1 : 0));
    g_signal_connect(d, "response", to_cb(+[](GtkDialog* dlg, int resp, gpointer p) {
                       auto* rr = static_cast<Responder*>(p);
                       GtkFileChooser* c = GTK_FILE_CHOOSER(dlg);
                       json out = nullptr;
                       if (resp == GTK_RESPONSE_ACCEPT) {
                         if (g_object_get_data(G_OBJECT(dlg), "multiple")) {
                           out = json::array();
                           GSList* list = gtk_file_chooser_get_filenames(c);
                           for (GSList* l = list; l; l = l->next) {
                             out.push_back(static_cast<char*>(l->data));
                             g_free(l->data);
                           }
                           g_slist_free(list);
                         } else {
                           std::string s = chooser_path(c);
                           if (!s.empty()) out = s;
                         }
                       }
                       (*rr)(Reply::json_text(out.dump(-1, ' ', false, json::error_handler_t::replace)));
                       delete rr;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }), r);
    gtk_widget_show(d);
  }

  void dialog_save(const json& args, Responder respond) {
    GtkWidget* d = gtk_file_chooser_dialog_new(args.value("title", "保存").c_str(), window, GTK_FILE_CHOOSER_ACTION_SAVE,
                                               "取消", GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    add_filters(fc, args);
    std::string def = args.value("defaultPath", "");
    if (!def.empty()) {
      GCharPtr dir(g_path_get_dirname(def.c_str()));
      GCharPtr base(g_path_get_basename(def.c_str()));
      if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(fc, dir.get());
      gtk_file_chooser_set_current_name(fc, base.get());
    }
    auto* r = new Responder(std::move(respond));
    g_signal_connect(d, "response", to_cb(+[](GtkDialog* dlg, int resp, gpointer p) {
                       auto* rr = static_cast<Responder*>(p);
                       json out = nullptr;
                       if (resp == GTK_RESPONSE_ACCEPT) {
                         std::string s = chooser_path(GTK_FILE_CHOOSER(dlg));
                         if (!s.empty()) out = s;
                       }
                       (*rr)(Reply::json_text(out.dump(-1, ' ', false, json::error_handler_t::replace)));
                       delete rr;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                     }), r);
    gtk_widget_show(d);
  }

  // ---- events -------------------------------------------------------------------------------
  void deliver(const std::string& event, const std::string& payload) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "n", g_variant_new_string(event.c_str()));
    g_variant_dict_insert_value(&dict, "p", g_variant_new_string(payload.c_str()));
    GVariant* args = g_variant_dict_end(&dict);
    webkit_web_view_call_async_javascript_function(view, "window.__MIRELO_DELIVER__(n, p);", -1, args, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  void emit_main(const std::string& event, std::string payload) {
    if (!view) return;
    if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)) return;
    if (!page_ready) {
      queued.emplace_back(event, std::move(payload));
      return;
    }
    deliver(event, payload);
  }

  void request_close() {
    if (close_request) close_request();
  }

  // ---- window -------------------------------------------------------------------------------
  void build_window() {
    context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "mirelo", on_page_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_scheme, this, nullptr);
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
                         webkit_application_info_set_name(info, self->cfg.title.c_str());
                         webkit_application_info_set_version(info, 2, 3, 0);
                         webkit_automation_session_set_application_info(s, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(s, "create-web-view", to_cb(+[](WebKitAutomationSession*, gpointer q) -> WebKitWebView* {
                                            return static_cast<Impl*>(q)->view;
                                          }), p);
                       }), this);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string bridge(reinterpret_cast<const char*>(mirelo_bridge_start), mirelo_bridge_end - mirelo_bridge_start);
    auto pos = bridge.find("@KEY@");
    if (pos != std::string::npos) bridge.replace(pos, 5, key);
    const char* allow[] = {"mirelo://localhost/*", nullptr};
    WebKitUserScript* us = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, cfg.automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, cfg.automation);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation", cfg.automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);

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
    set_icon();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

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
                         self->have_normal_pos = true;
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
                       return FALSE;
                     }), this);
    g_signal_connect(view, "decide-policy", to_cb(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) -> gboolean {
                       return static_cast<Impl*>(p)->decide(d, t);
                     }), this);
    g_signal_connect(view, "create", to_cb(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // no second window, ever
                     }), nullptr);
    g_signal_connect(view, "context-menu", to_cb(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;  // the page draws its own menus; the default one could reload the page
                     }), nullptr);
    g_signal_connect(view, "load-changed", to_cb(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                       auto* self = static_cast<Impl*>(p);
                       if (ev == WEBKIT_LOAD_STARTED && self->own_page(webkit_web_view_get_uri(self->view)))
                         self->page_ready = false;
                     }), this);
    g_signal_connect(view, "load-failed", to_cb(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) -> gboolean {
                       return TRUE;  // no error page in place of ours
                     }), nullptr);
    connect_drops();
    std::string start = std::string(kOrigin) + cfg.start_path;
    webkit_web_view_load_uri(view, start.c_str());
  }

  gboolean decide(WebKitPolicyDecision* d, WebKitPolicyDecisionType t) {
    if (t == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // The page holds unsaved text: the top frame never leaves our own address.
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (webkit_response_policy_decision_is_main_frame_main_resource(rd) &&
          !own_page(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd)))) {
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

  bool own_page(const char* uri) const {
    if (!uri) return false;
    std::string u = uri;
    std::string own = std::string(kOrigin) + cfg.start_path;
    return u.substr(0, u.find_first_of("?#")) == own;
  }

  void set_icon() {
    auto png = AssetTable::embedded().get("/build/icon.png");
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
      GdkPixbuf* small = gdk_pixbuf_scale_simple(pb, 32, 32, GDK_INTERP_BILINEAR);
      gtk_window_set_icon(window, small);
      g_object_unref(small);
    }
    g_object_unref(loader);
  }

  // ---- native file drops --------------------------------------------------------------------
  static bool external_file_drag(GtkWidget* w, GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx) == w) return false;
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(l->data)));
      if (g_strcmp0(name.get(), "text/uri-list") == 0) return true;
    }
    return false;
  }

  void connect_drops() {
    g_signal_connect(view, "drag-motion", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time, gpointer p) -> gboolean {
                       auto* self = static_cast<Impl*>(p);
                       if (!external_file_drag(w, ctx)) return FALSE;
                       gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                       json pos = {{"position", {{"x", x}, {"y", y}}}};
                       if (!self->drag_entered) {
                         self->drag_entered = true;
                         self->emit_main("mirelo://drag-enter", pos.dump());
                       }
                       self->emit_main("mirelo://drag-over", pos.dump());
                       return TRUE;
                     }), this);
    g_signal_connect(view, "drag-leave", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, guint, gpointer p) {
                       auto* self = static_cast<Impl*>(p);
                       if (!external_file_drag(w, ctx)) return;
                       if (self->drag_entered) self->emit_main("mirelo://drag-leave", "{}");
                       self->drag_entered = false;
                       g_signal_stop_emission_by_name(w, "drag-leave");
                     }), this);
    g_signal_connect(view, "drag-drop", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time, gpointer) -> gboolean {
                       if (!external_file_drag(w, ctx)) return FALSE;
                       g_object_set_data(G_OBJECT(ctx), "mirelo-x", GINT_TO_POINTER(x));
                       g_object_set_data(G_OBJECT(ctx), "mirelo-y", GINT_TO_POINTER(y));
                       gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
                       return TRUE;
                     }), this);
    g_signal_connect(view, "drag-data-received", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, int, int, GtkSelectionData* sel, guint, guint time, gpointer p) {
                       auto* self = static_cast<Impl*>(p);
                       if (!external_file_drag(w, ctx)) return;
                       g_signal_stop_emission_by_name(w, "drag-data-received");
                       json paths = json::array();
                       if (gchar** uris = gtk_selection_data_get_uris(sel)) {
                         for (gchar** u = uris; *u; ++u) {
                           if (gchar* f = g_filename_from_uri(*u, nullptr, nullptr)) {
                             paths.push_back(f);
                             g_free(f);
                           }
                         }
                         g_strfreev(uris);
                       }
                       int x = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ctx), "mirelo-x"));
                       int y = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ctx), "mirelo-y"));
                       self->drag_entered = false;
                       json ev = {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
                       self->emit_main("mirelo://drag-drop", ev.dump(-1, ' ', false, json::error_handler_t::replace));
                       gtk_drag_finish(ctx, TRUE, FALSE, time);
                     }), this);
  }

  // ---- window state -------------------------------------------------------------------------
  json read_state() {
    if (cfg.state_file.empty()) return nullptr;
    std::ifstream f(cfg.state_file);
    if (!f) return nullptr;
    std::stringstream ss;
    ss << f.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    return j.is_object() ? j : json();
  }

  void restore_state() {
    json all = read_state();
    if (!all.is_object() || !all.contains(cfg.window_label) || !all[cfg.window_label].is_object()) return;
    const json& s = all[cfg.window_label];
    auto num = [&](const char* k, int def) { return s.contains(k) && s[k].is_number() ? s[k].get<int>() : def; };
    int w = std::max(num("width", cfg.width), cfg.min_width), h = std::max(num("height", cfg.height), cfg.min_height);
    gtk_window_resize(window, w, h);
    normal_w = w;
    normal_h = h;
    if (s.contains("x") && s.contains("y") && s["x"].is_number() && s["y"].is_number()) {
      gtk_window_set_position(window, GTK_WIN_POS_NONE);
      gtk_window_move(window, s["x"].get<int>(), s["y"].get<int>());
      normal_x = s["x"].get<int>();
      normal_y = s["y"].get<int>();
      have_normal_pos = true;
    }
    if (s.value("decorated", false)) gtk_window_set_decorated(window, TRUE);
    if (s.value("maximized", false)) gtk_window_maximize(window);
    if (s.value("fullscreen", false)) gtk_window_fullscreen(window);
  }

  void save_state() {
    if (cfg.state_file.empty() || !window) return;
    json all = read_state();
    if (!all.is_object()) all = json::object();
    int w = normal_w, h = normal_h, x = normal_x, y = normal_y;
    if (!maximized && !fullscreen) {
      gtk_window_get_size(window, &w, &h);
      gtk_window_get_position(window, &x, &y);
    }
    if (w <= 0 || h <= 0) {
      w = cfg.width;
      h = cfg.height;
    }
    all[cfg.window_label] = {{"width", w}, {"height", h}, {"x", x}, {"y", y}, {"maximized", maximized},
                             {"fullscreen", fullscreen}, {"decorated", static_cast<bool>(gtk_window_get_decorated(window))}};
    GCharPtr dir(g_path_get_dirname(cfg.state_file.c_str()));
    g_mkdir_with_parents(dir.get(), 0700);
    std::string text = all.dump(2);
    g_file_set_contents(cfg.state_file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
  }
};

WebApp::WebApp(AppConfig cfg) : m(std::make_unique<Impl>()) {
  m->self = this;
  m->cfg = std::move(cfg);
}

WebApp::~WebApp() = default;

void WebApp::on_command(CommandHandler h) { m->command = std::move(h); }
void WebApp::on_setup(std::function<void()> h) { m->setup = std::move(h); }
void WebApp::on_second_instance(LaunchHandler h) { m->second = std::move(h); }
void WebApp::on_close_request(std::function<void()> h) { m->close_request = std::move(h); }

int WebApp::run(const std::vector<std::string>& args) {
  m->app = gtk_application_new(m->cfg.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(m->app, "command-line", to_cb(+[](GApplication*, GApplicationCommandLine* cl, gpointer p) -> int {
                     auto* self = static_cast<Impl*>(p);
                     if (!self->started) {
                       self->started = true;
                       self->build_window();
                       if (self->setup) self->setup();
                       return 0;
                     }
                     int argc = 0;
                     gchar** argv = g_application_command_line_get_arguments(cl, &argc);
                     std::vector<std::string> list;
                     for (int i = 0; i < argc; ++i) list.emplace_back(argv[i]);
                     g_strfreev(argv);
                     const gchar* cwd = g_application_command_line_get_cwd(cl);
                     if (self->second) self->second(list, cwd ? cwd : "");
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
  if (m->window) m->restore_state();
}

void WebApp::show_main() {
  if (!m->window) return;
  gtk_widget_show(GTK_WIDGET(m->window));
  // Focus is refused by the window layer while the window is minimised or hidden.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(m->window));
  bool iconified = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
  if (!iconified) gtk_window_present(m->window);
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
  if (m->app) g_application_quit(G_APPLICATION(m->app));
  else std::exit(code);
}

void WebApp::run_on_main(std::function<void()> fn) {
  on_main(std::move(fn));
}

}  // namespace mirelo::platform
