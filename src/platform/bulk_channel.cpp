// The loopback channel for large answers: a WebSocket server on 127.0.0.1 that hands each
// offered body out once, to the page's origin, under a token nobody else has seen.
#include "platform/bulk_channel.h"

#include <libsoup/soup.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

constexpr const char* kPrefix = "/bulk/";
constexpr const char* kInPrefix = "/bulk-in/";

// Any local process can connect: connections that have not become the page's socket are few
// and short-lived, so a flood of them neither takes the core's descriptors nor the channel.
constexpr size_t kMaxPending = 16;
constexpr gint64 kHandshakeUs = 5 * G_USEC_PER_SEC;
// After an accept fails (no descriptor to spare) the listener tries again this much later.
constexpr guint kAcceptRetryMs = 200;

std::string fresh_token() {
  std::random_device rd;
  std::string t;
  for (int i = 0; i < 16; ++i) {
    unsigned v = rd();
    for (int k = 0; k < 4; ++k, v >>= 4) t.push_back("0123456789abcdef"[v & 15]);
  }
  return t;
}

using Body = std::shared_ptr<std::string>;

// A body the page sends; the server thread fills it, the main thread takes it once complete.
struct Inbound {
  std::string body;
  size_t size = 0;
  bool claimed = false;  // a connection has it
  bool complete = false;
  gint64 until = 0;
};
using InboundPtr = std::shared_ptr<Inbound>;

// Whether a request is a WebSocket handshake from the page; anything else is refused.
bool page_handshake(SoupServerMessage* msg) {
  const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
  return origin && std::string(origin) == kOrigin &&
         soup_websocket_server_check_handshake(msg, kOrigin, nullptr, nullptr, nullptr);
}

}  // namespace

struct BulkChannel::Impl {
  std::mutex mu;
  struct Offer {
    Body body;
    gint64 until;
  };
  std::map<std::string, Offer> offers;
  std::map<std::string, InboundPtr> inbound;
  uint16_t port = 0;
  bool failed = false;
  std::once_flag started;

  // Touched on the server's thread only.
  GRef<SoupServer> server;
  GRef<GSocket> listener;
  GMainContext* ctx = nullptr;  // the thread's own, alive while it runs
  struct Conn {
    GSocketConnection* conn;  // not owned: dropped from the list when it goes
    uint16_t peer_port;
    gint64 since;
    bool upgraded;
  };
  std::vector<Conn> conns;
  // The page's sockets, held from the handshake until they close: the server keeps none.
  std::map<SoupWebsocketConnection*, GRef<SoupWebsocketConnection>> sockets;

  // Last, so it is stopped and joined before the members its thread touches go.
  std::jthread thread;

  void watch_listener();
  bool on_incoming();
  void sweep_conns();
  void mark_upgraded(SoupServerMessage* msg);
  Conn* conn_of(SoupServerMessage* msg);
  static void conn_gone(gpointer p, GObject* gone);

  void start();
  void serve(std::stop_token stop, std::mutex& ready_mu, std::condition_variable& ready, bool& done);
  void sweep(gint64 now) {
    for (auto it = offers.begin(); it != offers.end();)
      it = it->second.until < now ? offers.erase(it) : std::next(it);
    for (auto it = inbound.begin(); it != inbound.end();)
      it = it->second->until < now ? inbound.erase(it) : std::next(it);
  }
  Body take(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu);
    gint64 now = g_get_monotonic_time();
    sweep(now);
    auto it = offers.find(token);
    if (it == offers.end()) return nullptr;
    Body b = std::move(it->second.body);
    offers.erase(it);
    return b;
  }

  static void refuse(SoupServerMessage* msg, guint status) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    // A refused connection is of no further use: it ends with the answer instead of waiting.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
  }

  // The token a WebSocket handshake from the page names under a prefix; anything else is
  // refused here.
  static std::optional<std::string> handshake_token(SoupServerMessage* msg, const char* path, const char* prefix) {
    std::string sp = path ? path : "";
    if (sp.rfind(prefix, 0) != 0 || !page_handshake(msg)) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
      return std::nullopt;
    }
    return sp.substr(std::string(prefix).size());
  }

  // Runs before the handshake is answered: anything but a WebSocket handshake from the page for
  // a live token is refused here, and a token is spent only on a handshake that will succeed.
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    auto token = handshake_token(msg, path, kPrefix);
    if (!token) return;
    Body body = self->take(*token);
    if (!body) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
      return;
    }
    // Told while the message still has its connection (the socket handler gets it without).
    self->mark_upgraded(msg);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    g_object_set_data_full(G_OBJECT(msg), "mirelo-bulk", new Body(std::move(body)),
                           [](gpointer b) { delete static_cast<Body*>(b); });
  }

  static void on_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer p) {
    auto* held = static_cast<Body*>(g_object_get_data(G_OBJECT(msg), "mirelo-bulk"));
    if (!held || !*held) {
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
      return;
    }
    Body body = *held;
    g_object_set_data(G_OBJECT(msg), "mirelo-bulk", nullptr);
    // The page sends nothing; the page closes once it has every byte.
    soup_websocket_connection_set_max_incoming_payload_size(conn, 256);
    static_cast<Impl*>(p)->keep(conn);
    // A piece at a time whenever the loop is idle, so the socket starts writing with the first
    // piece rather than after every piece is framed.
    struct Feed {
      GRef<SoupWebsocketConnection> conn;
      Body body;
      size_t at;
    };
    auto* feed = new Feed{g_ref_new(conn), std::move(body), 0};
    GSourcePtr src(g_idle_source_new());
    g_source_set_callback(src.get(), +[](gpointer p) -> gboolean {
      auto* f = static_cast<Feed*>(p);
      const std::string& b = *f->body;
      if (soup_websocket_connection_get_state(f->conn.get()) != SOUP_WEBSOCKET_STATE_OPEN || f->at >= b.size())
        return G_SOURCE_REMOVE;
      size_t n = std::min(kBulkPiece, b.size() - f->at);
      soup_websocket_connection_send_binary(f->conn.get(), b.data() + f->at, n);
      f->at += n;
      return f->at < b.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, feed, +[](gpointer p) { delete static_cast<Feed*>(p); });
    g_source_attach(src.get(), g_main_context_get_thread_default());
  }

  void keep(SoupWebsocketConnection* conn) {
    sockets.emplace(conn, g_ref_new(conn));
    g_signal_connect(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer p) {
                       static_cast<Impl*>(p)->sockets.erase(c);
                     }),
                     this);
  }


  // The page's side of an upload: the same checks, and the slot is claimed by one connection.
  static void on_in_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    auto token = handshake_token(msg, path, kInPrefix);
    if (!token) return;
    InboundPtr slot;
    {
      std::lock_guard<std::mutex> lock(self->mu);
      self->sweep(g_get_monotonic_time());
      auto it = self->inbound.find(*token);
      if (it != self->inbound.end() && !it->second->claimed) {
        slot = it->second;
        slot->claimed = true;
        slot->until = G_MAXINT64;  // kept while its connection lasts
      }
    }
    if (!slot) {
      refuse(msg, SOUP_STATUS_FORBIDDEN);
      return;
    }
    self->mark_upgraded(msg);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    g_object_set_data_full(G_OBJECT(msg), "mirelo-bulk-in", new InboundPtr(std::move(slot)),
                           [](gpointer b) { delete static_cast<InboundPtr*>(b); });
  }

  struct Upload {
    Impl* self;
    InboundPtr slot;
  };

  static void on_in_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer p) {
    auto* held = static_cast<InboundPtr*>(g_object_get_data(G_OBJECT(msg), "mirelo-bulk-in"));
    if (!held || !*held) {
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
      return;
    }
    auto* up = new Upload{static_cast<Impl*>(p), *held};
    g_object_set_data(G_OBJECT(msg), "mirelo-bulk-in", nullptr);
    // WebKit may join the page's pieces into larger messages; no message can be longer than
    // the body.
    soup_websocket_connection_set_max_incoming_payload_size(conn, up->slot->size + 1);
    g_signal_connect_data(conn, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint type, GBytes* data, gpointer q) {
                            auto* u = static_cast<Upload*>(q);
                            gsize n = 0;
                            const char* d = static_cast<const char*>(g_bytes_get_data(data, &n));
                            bool refused = false;
                            bool done = false;
                            {
                              // The connection is told only after the lock is let go: closing it
                              // may run the handler of "closed", which takes the lock too.
                              std::lock_guard<std::mutex> lock(u->self->mu);
                              Inbound& in = *u->slot;
                              if (in.complete) return;
                              // Text, or more than was announced, ends the upload.
                              if (type != SOUP_WEBSOCKET_DATA_BINARY || n > in.size - in.body.size()) {
                                in.until = 0;
                                refused = true;
                              } else {
                                in.body.append(d, n);
                                if (in.body.size() == in.size) {
                                  in.complete = true;
                                  in.until = g_get_monotonic_time() + kBulkLifetimeUs;
                                  done = true;
                                }
                              }
                            }
                            if (refused) soup_websocket_connection_close(c, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
                            if (done) soup_websocket_connection_send_text(c, "ok");
                          }),
                          up, [](gpointer q, GClosure*) { delete static_cast<Upload*>(q); }, GConnectFlags(0));
    // A connection that ends before the last byte leaves nothing to take.
    g_signal_connect_data(conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer q) {
                            auto* u = static_cast<Upload*>(q);
                            std::lock_guard<std::mutex> lock(u->self->mu);
                            if (!u->slot->complete) u->slot->until = 0;
                          }),
                          new Upload{up->self, up->slot}, [](gpointer q, GClosure*) { delete static_cast<Upload*>(q); },
                          GConnectFlags(0));
    up->self->keep(conn);
    // An empty body is complete at once.
    bool empty = false;
    {
      std::lock_guard<std::mutex> lock(up->self->mu);
      if (up->slot->size == 0 && !up->slot->complete) {
        up->slot->complete = true;
        up->slot->until = g_get_monotonic_time() + kBulkLifetimeUs;
        empty = true;
      }
    }
    if (empty) soup_websocket_connection_send_text(conn, "ok");
  }
};

void BulkChannel::Impl::start() {
  std::mutex ready_mu;
  std::condition_variable ready;
  bool done = false;
  thread = std::jthread([this, &ready_mu, &ready, &done](std::stop_token stop) { serve(stop, ready_mu, ready, done); });
  std::unique_lock<std::mutex> lock(ready_mu);
  ready.wait(lock, [&] { return done; });
}

// The server's thread: its own context and loop, run until the channel asks it to stop.
void BulkChannel::Impl::serve(std::stop_token stop, std::mutex& ready_mu, std::condition_variable& ready, bool& done) {
  GMainContextPtr own(g_main_context_new());
  ctx = own.get();
  g_main_context_push_thread_default(ctx);
  GMainLoopPtr loop(g_main_loop_new(ctx, FALSE));
  server.reset(soup_server_new("server-header", nullptr, nullptr));
  SoupServer* srv = server.get();
  soup_server_add_handler(srv, nullptr, +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
    refuse(msg, SOUP_STATUS_FORBIDDEN);
  }, nullptr, nullptr);
  soup_server_add_handler(srv, kPrefix, on_request, this, nullptr);
  soup_server_add_websocket_handler(srv, kPrefix, kOrigin, nullptr, on_socket, this, nullptr);
  soup_server_add_handler(srv, kInPrefix, on_in_request, this, nullptr);
  soup_server_add_websocket_handler(srv, kInPrefix, kOrigin, nullptr, on_in_socket, this, nullptr);
  // The listening socket is ours, not the server's: the server gives its listener up for
  // good at the first accept that fails, and bounds nothing it accepts.
  uint16_t got = 0;
  listener.reset(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
  GRef<GInetAddress> lo(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  GRef<GSocketAddress> any(g_inet_socket_address_new(lo.get(), 0));
  if (listener && g_socket_bind(listener.get(), any.get(), FALSE, nullptr) && g_socket_listen(listener.get(), nullptr)) {
    g_socket_set_blocking(listener.get(), FALSE);
    GRef<GSocketAddress> local(g_socket_get_local_address(listener.get(), nullptr));
    if (local && G_IS_INET_SOCKET_ADDRESS(local.get()))
      got = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
  }
  if (got) {
    // A connection kept alive between requests has the handshake time again after each.
    auto touch = +[](SoupServer*, SoupServerMessage* msg, gpointer p) {
      if (Conn* c = static_cast<Impl*>(p)->conn_of(msg)) c->since = g_get_monotonic_time();
    };
    g_signal_connect(srv, "request-started", to_cb(touch), this);
    g_signal_connect(srv, "request-finished", to_cb(touch), this);
    watch_listener();
    GSourcePtr tick(g_timeout_source_new_seconds(1));
    g_source_set_callback(tick.get(), +[](gpointer p) -> gboolean {
      static_cast<Impl*>(p)->sweep_conns();
      return G_SOURCE_CONTINUE;
    }, this, nullptr);
    g_source_attach(tick.get(), ctx);
  } else {
    listener.reset();
  }
  {
    // Told under the lock: once it is let go the waiter may return and take the two away.
    std::lock_guard<std::mutex> lock(ready_mu);
    port = got;
    failed = got == 0;
    done = true;
    ready.notify_one();
  }
  if (got) {
    // Asked from the channel's end, on its thread: a source the loop runs even when the ask
    // comes before the loop started.
    std::stop_callback quit(stop, [&] {
      GSourcePtr now(g_idle_source_new());
      g_source_set_callback(now.get(), +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      }, loop.get(), nullptr);
      g_source_attach(now.get(), ctx);
    });
    g_main_loop_run(loop.get());
  }
  // Every connection still open ends here, so its peer sees it end; then what holds them goes.
  for (const Conn& c : conns) {
    g_object_weak_unref(G_OBJECT(c.conn), conn_gone, this);
    g_socket_close(g_socket_connection_get_socket(c.conn), nullptr);
  }
  conns.clear();
  for (auto& [conn, held] : sockets) g_signal_handlers_disconnect_by_data(conn, this);
  sockets.clear();
  server.reset();
  if (listener) g_socket_close(listener.get(), nullptr);
  listener.reset();
  g_main_context_pop_thread_default(ctx);
  loop.reset();
  own.reset();
  ctx = nullptr;
}

void BulkChannel::Impl::watch_listener() {
  GSourcePtr src(g_socket_create_source(listener.get(), G_IO_IN, nullptr));
  // A socket source calls back with the socket and condition first (GSourceFunc is its generic type).
  g_source_set_callback(src.get(), reinterpret_cast<GSourceFunc>(to_cb(+[](GSocket*, GIOCondition, gpointer p) -> gboolean {
                          return static_cast<Impl*>(p)->on_incoming() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                        })),
                        this, nullptr);
  g_source_attach(src.get(), ctx);
}

// Takes what waits on the listener; false when it waits for a retry instead.
bool BulkChannel::Impl::on_incoming() {
  for (;;) {
    GError* raw_error = nullptr;
    GRef<GSocket> sock(g_socket_accept(listener.get(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!sock) {
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return true;
      // Out of descriptors (or any other failure): the listener stays and tries again soon.
      GSourcePtr retry(g_timeout_source_new(kAcceptRetryMs));
      g_source_set_callback(retry.get(), +[](gpointer p) -> gboolean {
        static_cast<Impl*>(p)->watch_listener();
        return G_SOURCE_REMOVE;
      }, this, nullptr);
      g_source_attach(retry.get(), ctx);
      return false;
    }
    size_t pending = 0;
    for (const Conn& c : conns) pending += c.upgraded ? 0 : 1;
    if (pending >= kMaxPending) {
      g_socket_close(sock.get(), nullptr);
      continue;
    }
    GRef<GSocketConnection> conn(g_socket_connection_factory_create_connection(sock.get()));
    GRef<GSocketAddress> local(g_socket_connection_get_local_address(conn.get(), nullptr));
    GRef<GSocketAddress> remote(g_socket_connection_get_remote_address(conn.get(), nullptr));
    uint16_t peer = remote && G_IS_INET_SOCKET_ADDRESS(remote.get())
                        ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote.get()))
                        : 0;
    if (!local || !remote ||
        !soup_server_accept_iostream(server.get(), G_IO_STREAM(conn.get()), local.get(), remote.get(), nullptr))
      continue;
    conns.push_back(Conn{conn.get(), peer, g_get_monotonic_time(), false});
    // The server holds the connection while it serves it; when the last reference goes, so does
    // the entry.
    g_object_weak_ref(G_OBJECT(conn.get()), conn_gone, this);
  }
}

void BulkChannel::Impl::conn_gone(gpointer p, GObject* gone) {
  auto& list = static_cast<Impl*>(p)->conns;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (G_OBJECT(it->conn) == gone) {
      list.erase(it);
      break;
    }
}

// A connection that has not become the page's socket within the handshake time of its last
// request is shut, which ends the server's work on it.
void BulkChannel::Impl::sweep_conns() {
  gint64 now = g_get_monotonic_time();
  for (Conn& c : conns) {
    if (c.upgraded || now - c.since < kHandshakeUs) continue;
    c.since = G_MAXINT64 / 2;  // shut once
    g_socket_shutdown(g_socket_connection_get_socket(c.conn), TRUE, TRUE, nullptr);
  }
}

// Every peer is on 127.0.0.1: its port names the connection.
BulkChannel::Impl::Conn* BulkChannel::Impl::conn_of(SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  if (!remote || !G_IS_INET_SOCKET_ADDRESS(remote)) return nullptr;
  uint16_t peer = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote));
  for (Conn& c : conns)
    if (c.peer_port == peer) return &c;
  return nullptr;
}

void BulkChannel::Impl::mark_upgraded(SoupServerMessage* msg) {
  if (Conn* c = conn_of(msg)) c->upgraded = true;
}

BulkChannel::BulkChannel() : m(std::make_unique<Impl>()) {}

// The server's thread is stopped and joined first, with the members it touches still there.
BulkChannel::~BulkChannel() = default;

BulkChannel& BulkChannel::get() {
  static BulkChannel one;
  return one;
}

std::optional<BulkTicket> BulkChannel::offer(std::string& bytes) {
  std::call_once(m->started, [this] { m->start(); });
  if (m->failed) return std::nullopt;
  BulkTicket t;
  t.token = fresh_token();
  t.url = "ws://127.0.0.1:" + std::to_string(m->port) + kPrefix + t.token;
  std::lock_guard<std::mutex> lock(m->mu);
  gint64 now = g_get_monotonic_time();
  m->sweep(now);
  m->offers[t.token] = Impl::Offer{std::make_shared<std::string>(std::move(bytes)), now + kBulkLifetimeUs};
  bytes.clear();
  return t;
}

std::optional<std::string> BulkChannel::take(const std::string& token) {
  Body b = m->take(token);
  if (!b) return std::nullopt;
  return std::move(*b);
}

std::optional<BulkTicket> BulkChannel::expect(size_t size) {
  std::call_once(m->started, [this] { m->start(); });
  if (m->failed) return std::nullopt;
  auto slot = std::make_shared<Inbound>();
  slot->size = size;
  try {
    slot->body.reserve(size);
  } catch (...) {
    return std::nullopt;
  }
  BulkTicket t;
  t.token = fresh_token();
  t.url = "ws://127.0.0.1:" + std::to_string(m->port) + kInPrefix + t.token;
  std::lock_guard<std::mutex> lock(m->mu);
  gint64 now = g_get_monotonic_time();
  m->sweep(now);
  slot->until = now + kBulkLifetimeUs;
  m->inbound[t.token] = std::move(slot);
  return t;
}

std::optional<std::string> BulkChannel::receive(const std::string& token) {
  std::lock_guard<std::mutex> lock(m->mu);
  m->sweep(g_get_monotonic_time());
  auto it = m->inbound.find(token);
  if (it == m->inbound.end() || !it->second->complete) return std::nullopt;
  std::string body = std::move(it->second->body);
  m->inbound.erase(it);
  return body;
}

uint16_t BulkChannel::port() const { return m->port; }

}  // namespace mirelo::platform
