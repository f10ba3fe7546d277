// The page scheme: our own files from the embedded table, and the command channel under
// "/__ipc/", which checks the launch key and the origin before anything runs.
#include <libsoup/soup.h>

#include <atomic>
#include <memory>

#include "platform/assets.h"
#include "platform/body_stream.h"
#include "platform/bulk_channel.h"
#include "util/paths.h"
#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

// One pending call; answers exactly once, on the main thread. Its reference to the request is
// dropped there too, never on a worker: the answer's job on the main thread takes it over.
struct PendingCall {
  GRef<WebKitURISchemeRequest> req;
  std::atomic<bool> done{false};
  explicit PendingCall(WebKitURISchemeRequest* r) : req(g_ref_new(r)) {}
  ~PendingCall() {
    if (!done.exchange(true)) {
      on_main([r = req.release()] {
        GRef<WebKitURISchemeRequest> rq(r);
        finish(rq.get(), 500, "text/plain; charset=utf-8", "命令没有回答");
      });
    }
  }
};

}  // namespace

struct WebApp::Impl::Arrival {
  Impl* self = nullptr;
  GRef<WebKitURISchemeRequest> req;
  GRef<GInputStream> in;
  Call call;
  bool ready = false;
  bool failed = false;
  static constexpr gsize kPiece = 65536;
  std::unique_ptr<char[]> buf;
};

bool request_view_shown(WebKitURISchemeRequest* req) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  return view && gtk_widget_get_mapped(GTK_WIDGET(view));
}

void finish(WebKitURISchemeRequest* req, int status, const std::string& type, std::string body,
            const HeaderList& extra) {
  // The bytes take the body over rather than a copy of it.
  gsize size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), size,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  GRef<GInputStream> stream(size >= kPacedFrom ? paced_stream_new_from_bytes(bytes.get(), request_view_shown(req))
                                               : g_memory_input_stream_new_from_bytes(bytes.get()));
  GRef<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(resp.get(), status, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A response with its own headers takes its type from them; the separate call is ignored.
  soup_message_headers_replace(h, "Content-Type", type.c_str());
  soup_message_headers_replace(h, "Cache-Control", "no-store");
  for (auto& [k, v] : extra) soup_message_headers_replace(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

std::string uri_unescape(const std::string& s) {
  GCharPtr d(g_uri_unescape_string(s.c_str(), nullptr));
  return d ? std::string(d.get()) : s;
}

std::string uri_path(const char* uri, std::string* host) {
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
  if (host) *host = parsed && g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  return parsed ? g_uri_get_path(parsed.get()) : "";
}

// A large body is offered on the loopback channel and the call answered with its ticket; the
// page's side of the layer fetches it from there (or, failing that, from "/__bulk/").
void answer_bytes(WebKitURISchemeRequest* req, std::string bytes) {
  size_t size = bytes.size();
  if (size >= kBulkFrom) {
    if (auto t = BulkChannel::get().offer(bytes)) {
      json ticket = {{"size", size}, {"token", t->token}, {"url", t->url}};
      finish(req, 200, kBulkType, ticket.dump());
      return;
    }
  }
  finish(req, 200, "application/octet-stream", std::move(bytes));
}

Responder WebApp::Impl::make_responder(WebKitURISchemeRequest* req) {
  auto pending = std::make_shared<PendingCall>(req);
  return [pending](Reply r) {
    if (pending->done.exchange(true)) return;
    on_main([raw = pending->req.release(), r = std::move(r)]() mutable {
      GRef<WebKitURISchemeRequest> rq(raw);
      switch (r.kind) {
        case Reply::Kind::Json: finish(rq.get(), 200, "application/json", std::move(r.data)); break;
        case Reply::Kind::Bytes:
          answer_bytes(rq.get(), std::move(r.data));
          break;
        case Reply::Kind::Error: finish(rq.get(), 400, "text/plain; charset=utf-8", std::move(r.data)); break;
      }
    });
  };
}

void WebApp::Impl::on_page_scheme(WebKitURISchemeRequest* req, gpointer data) {
  static_cast<Impl*>(data)->page_request(req);
}

void WebApp::Impl::page_request(WebKitURISchemeRequest* req) {
  std::string host;
  std::string path = uri_path(webkit_uri_scheme_request_get_uri(req), &host);
  if (host != "localhost") {
    finish(req, 404, "text/plain", "not found");
    return;
  }
  if (path.rfind(kIpcPrefix, 0) == 0) {
    ipc_request(req, uri_unescape(path.substr(std::string(kIpcPrefix).size())));
    return;
  }
  if (path.rfind(kBulkPrefix, 0) == 0) {
    bulk_request(req, path.substr(std::string(kBulkPrefix).size()));
    return;
  }
  if (path.rfind(kBulkInPrefix, 0) == 0) {
    bulk_in_request(req, path.substr(std::string(kBulkInPrefix).size()));
    return;
  }
  std::string decoded = uri_unescape(path);
  auto body = AssetTable::embedded().get(decoded);
  if (!body) {
    finish(req, 404, "text/plain", "not found");
    return;
  }
  finish(req, 200, content_type_for(decoded), std::move(*body));
}

bool WebApp::Impl::call_allowed(WebKitURISchemeRequest* req) const {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  const char* got_key = h ? soup_message_headers_get_one(h, "x-mirelo-key") : nullptr;
  const char* origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  // Calls from other origins, and requests that could not carry our header (no-cors) or never
  // saw the key, are refused before anything runs.
  return method && std::string(method) == "POST" && got_key && key == got_key &&
         (!origin || std::string(origin) == kOrigin);
}

void WebApp::Impl::bulk_request(WebKitURISchemeRequest* req, const std::string& token) {
  if (!call_allowed(req)) {
    finish(req, 403, "text/plain; charset=utf-8", "forbidden");
    return;
  }
  auto body = BulkChannel::get().take(token);
  if (!body) {
    finish(req, 404, "text/plain; charset=utf-8", "数据已过期或已取走");
    return;
  }
  finish(req, 200, "application/octet-stream", std::move(*body));
}

// A ticket for a large body the page is about to send; its call names the ticket instead of
// carrying the bytes.
void WebApp::Impl::bulk_in_request(WebKitURISchemeRequest* req, const std::string& size_text) {
  if (!call_allowed(req)) {
    finish(req, 403, "text/plain; charset=utf-8", "forbidden");
    return;
  }
  const char* end = nullptr;
  guint64 size = g_ascii_strtoull(size_text.c_str(), const_cast<char**>(&end), 10);
  std::optional<BulkTicket> t;
  if (!size_text.empty() && end && !*end && size <= kMaxBodyHint) t = BulkChannel::get().expect(size);
  if (!t) {
    finish(req, 404, "text/plain; charset=utf-8", "没有可用的传输通道");
    return;
  }
  json ticket = {{"token", t->token}, {"url", t->url}};
  finish(req, 200, "application/json", ticket.dump());
}

void WebApp::Impl::ipc_request(WebKitURISchemeRequest* req, const std::string& name) {
  if (!call_allowed(req)) {
    finish(req, 403, "text/plain; charset=utf-8", "forbidden");
    return;
  }
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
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
  auto a = std::make_shared<Arrival>();
  a->req = g_ref_new(req);
  a->in = GRef<GInputStream>(webkit_uri_scheme_request_get_http_body(req));
  if (a->in) {
    // The layer's page side names a raw body's length, so it lands in one buffer rather than
    // one grown and copied again and again. Only a hint: the stream says where the body ends.
    auto hint = call.headers.find("x-mirelo-length");
    if (hint != call.headers.end()) {
      guint64 n = g_ascii_strtoull(hint->second.c_str(), nullptr, 10);
      if (n <= kMaxBodyHint) {
        try {
          call.body.reserve(static_cast<size_t>(n));
        } catch (...) {
        }
      }
    }
  }
  a->call = std::move(call);
  a->ready = !a->in;
  arrivals.push_back(a);
  if (a->ready) {
    run_arrived();
    return;
  }
  // Read piece by piece from the loop, below input and painting, so a large save arriving does
  // not hold the window.
  static GAsyncReadyCallback on_read = [](GObject* src, GAsyncResult* res, gpointer data) {
    auto* a = static_cast<Arrival*>(data);
    GError* raw = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &raw);
    GErrorPtr e(raw);
    if (e) {
      a->failed = true;
    } else if (n > 0) {
      try {
        a->call.body.append(a->buf.get(), static_cast<size_t>(n));
        g_input_stream_read_async(a->in.get(), a->buf.get(), Arrival::kPiece, kBodyPriority, nullptr, on_read, a);
        return;
      } catch (...) {
        a->failed = true;
      }
    }
    a->ready = true;
    a->in.reset();
    a->self->run_arrived();
  };
  a->self = this;
  a->buf.reset(new char[Arrival::kPiece]);
  g_input_stream_read_async(a->in.get(), a->buf.get(), Arrival::kPiece, kBodyPriority, nullptr, on_read, a.get());
}

// Calls run in the order they arrived, each once its body is in, so a small call never overtakes
// a large save sent before it.
void WebApp::Impl::run_arrived() {
  while (!arrivals.empty() && arrivals.front()->ready) {
    std::shared_ptr<Arrival> a = arrivals.front();
    arrivals.pop_front();
    if (a->failed) make_responder(a->req.get())(Reply::error("请求的数据没有读完"));
    else ipc_dispatch(a->req.get(), std::move(a->call));
  }
}

void WebApp::Impl::ipc_dispatch(WebKitURISchemeRequest* req, Call call) {
  const std::string name = call.name;
  Responder respond = make_responder(req);
  // A raw body sent ahead over the loopback channel.
  if (auto sent = call.headers.find("x-mirelo-body"); call.raw && sent != call.headers.end()) {
    auto body = BulkChannel::get().receive(sent->second);
    if (!body) {
      respond(Reply::error("请求的数据没有传完或已过期"));
      return;
    }
    call.body = std::move(*body);
  }
  // Whatever a handler throws becomes the call's rejection; nothing leaves a GLib callback.
  try {
    if (name.rfind("plugin:", 0) == 0) {
      platform_op(call, respond);
      return;
    }
    if (!command || !command(std::move(call), respond)) respond(Reply::error("command " + name + " not found"));
  } catch (const std::exception& e) {
    respond(Reply::error(name + ": " + e.what()));
  } catch (...) {
    respond(Reply::error(name + ": internal error"));
  }
}

}  // namespace mirelo::platform
