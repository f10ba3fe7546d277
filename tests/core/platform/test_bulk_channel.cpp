// The loopback channel for large bodies, driven by a real WebSocket client on 127.0.0.1: bodies
// cross both ways whole, and a channel that goes away takes its server and its thread with it,
// also while a socket is still open.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "platform/bulk_channel.h"
#include "util/glib_handles.h"

using namespace mirelo;
using namespace mirelo::platform;

namespace {

// The clients below pass this as the origin of the handshake; the first test shows the same URL
// refused for another origin.
constexpr const char* kPageOrigin = "mirelo://localhost";

// Linux lists one entry per live thread of the process here, named by its thread id, so the names
// form a snapshot of the running threads. The dot entries are skipped; if the folder can't be
// opened the set is empty.
std::set<std::string> threads() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

// The threads a step started.
template <class F>
std::set<std::string> started_by(F step) {
  // The first snapshot has to be taken before the step runs: what the second one has beyond it is
  // the step's own. A thread that starts and ends within the step is not seen.
  std::set<std::string> before = threads(), out;
  step();
  for (const auto& id : threads())
    if (!before.count(id)) out.insert(id);
  return out;
}

// Looks the ids up again without waiting, so a caller that expects false relies on the threads
// having ended already.
bool any_alive(const std::set<std::string>& ids) {
  for (const auto& id : ids)
    if (access(("/proc/self/task/" + id).c_str(), F_OK) == 0) return true;
  return false;
}

// True when something listens on the loopback port. The kernel completes the connection for a
// listening socket, so the server need not have accepted it yet.
bool port_open(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Byte i is the low byte of i * 7919 / 8: 0 gives 0, 1 gives 989, kept as 0xDD, and 2 gives 1979,
// kept as 0xBB. Neighbouring bytes differ in this way, so a shift by one shows in the comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

// A WebSocket client on the test's main context, as the page's side of the channel.
class Client {
 public:
  // No proxy: the channel is on loopback, whatever the desktop's settings.
  Client() : m_session(soup_session_new_with_options("proxy-resolver", nullptr, nullptr)) {}
  // Starts the close while the connection still exists, lets go of it before its session, then
  // runs whatever is ready on the main context without blocking.
  ~Client() {
    if (open()) soup_websocket_connection_close(m_conn.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    m_conn.reset();
    m_session.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {}
  }

  // Whether the handshake succeeds, from the origin given.
  bool connect(const std::string& url, const char* origin) {
    GRef<SoupMessage> msg(soup_message_new("GET", url.c_str()));
    bool done = false;
    // The callback is a plain C function pointer and can capture nothing, so the client and the
    // flag reach it through this struct.
    struct Wait {
      Client* self;
      bool* done;
    } wait{this, &done};
    soup_session_websocket_connect_async(m_session.get(), msg.get(), origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
                                         +[](GObject* s, GAsyncResult* res, gpointer p) {
                                           auto* w = static_cast<Wait*>(p);
                                           // A refused handshake finishes with a null connection,
                                           // and that null is what makes connect return false
                                           // below; the error itself is not fetched.
                                           w->self->m_conn.reset(
                                               soup_session_websocket_connect_finish(SOUP_SESSION(s), res, nullptr));
                                           *w->done = true;
                                         },
                                         &wait);
    spin([&] { return done; });
    if (!m_conn) return false;
    // Zero lifts libsoup's limit on the size of an incoming message; with the default limit a
    // larger message would end the connection instead of arriving.
    soup_websocket_connection_set_max_incoming_payload_size(m_conn.get(), 0);
    // Binary messages are joined in `got` and text ones in `text`, so a body sent in several
    // messages compares as one string and the server's answer never mixes with it.
    g_signal_connect(m_conn.get(), "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* data, gpointer p) {
                       auto* self = static_cast<Client*>(p);
                       gsize n = 0;
                       const char* d = static_cast<const char*>(g_bytes_get_data(data, &n));
                       (type == SOUP_WEBSOCKET_DATA_TEXT ? self->text : self->got).append(d, n);
                     }),
                     this);
    return true;
  }

  // Receives until `size` bytes are in or the server ends the socket.
  void receive(size_t size) {
    // Also returns when the socket ends early or the time runs out, so the caller has to check
    // what arrived.
    spin([&] { return got.size() >= size || !open(); });
  }

  // The last piece is whatever remains: 10 bytes in pieces of 4 go as 4, 4 and 2. libsoup queues
  // the messages and writes them as the main context runs, so a spin has to follow.
  void send(const std::string& body, size_t piece) {
    for (size_t at = 0; at < body.size(); at += piece)
      soup_websocket_connection_send_binary(m_conn.get(), body.data() + at, std::min(piece, body.size() - at));
  }

  bool open() const { return m_conn && soup_websocket_connection_get_state(m_conn.get()) == SOUP_WEBSOCKET_STATE_OPEN; }

  // Runs the main context until the condition holds or the limit, 10 seconds by default, has
  // passed. It doesn't say which of the two happened, so callers test the condition again. The
  // iteration never blocks, and the short sleep keeps an idle wait from using a whole core.
  template <class F>
  void spin(F until, gint64 limit_us = 10 * G_USEC_PER_SEC) {
    gint64 end = g_get_monotonic_time() + limit_us;
    while (!until() && g_get_monotonic_time() < end) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
  }

  std::string got, text;

 private:
  GRef<SoupSession> m_session;
  GRef<SoupWebsocketConnection> m_conn;
};

}  // namespace

TEST(BulkChannel, ABodyOfferedGoesOutWholeOnceToThePageOnly) {
  BulkChannel channel;
  std::string body = pattern(3 * kBulkPiece + 123);
  // A second copy, because offer empties the string it is given and the comparison below needs the
  // bytes.
  std::string offered = body;
  auto ticket = channel.offer(offered);
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(offered.empty());

  {
    // Another origin is refused, and does not spend the token.
    Client other;
    EXPECT_FALSE(other.connect(ticket->url, "http://127.0.0.1"));
  }
  {
    Client page;
    ASSERT_TRUE(page.connect(ticket->url, kPageOrigin));
    page.receive(body.size());
    EXPECT_EQ(page.got.size(), body.size());
    EXPECT_TRUE(page.got == body);
  }
  {
    // The page's connection spent the token, so the right origin no longer helps, and take finds
    // nothing under it either.
    Client again;
    EXPECT_FALSE(again.connect(ticket->url, kPageOrigin));
  }
  EXPECT_FALSE(channel.take(ticket->token));
}

TEST(BulkChannel, ABodyThePageSendsIsTakenOnceComplete) {
  BulkChannel channel;
  std::string body = pattern(2 * kBulkPiece + 5);
  // The size is announced first; until that many bytes have come, receive has nothing to give,
  // even with the socket open.
  auto ticket = channel.expect(body.size());
  ASSERT_TRUE(ticket);
  Client page;
  ASSERT_TRUE(page.connect(ticket->url, kPageOrigin));
  EXPECT_FALSE(channel.receive(ticket->token));
  page.send(body, 300000);
  // The server's "ok" is the sign that the body is complete; asking for it earlier could find it
  // still under way.
  page.spin([&] { return page.text == "ok"; });
  EXPECT_EQ(page.text, "ok");
  auto got = channel.receive(ticket->token);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == body);
  EXPECT_FALSE(channel.receive(ticket->token));
}

TEST(BulkChannel, ItsServerAndThreadEndWithIt) {
  uint16_t port = 0;
  std::set<std::string> server;
  {
    BulkChannel channel;
    server = started_by([&] {
      std::string body = "x";
      // In a lambda this assertion leaves only the lambda, not the test; the checks after it catch
      // a server that did not start.
      ASSERT_TRUE(channel.offer(body));
    });
    EXPECT_EQ(server.size(), 1u);
    port = channel.port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(port_open(port));
  }
  // Checked straight after the scope with no wait, so the channel's destructor must not return
  // before its thread has ended and its port is closed.
  EXPECT_FALSE(any_alive(server));
  EXPECT_FALSE(port_open(port));
}

// The page's sockets, an upload under way and a download, are open when the channel ends.
TEST(BulkChannel, ItEndsWhilePageSocketsAreOpen) {
  // Declared outside the block, so that both sockets outlive the channel.
  Client up, down;
  std::set<std::string> server;
  {
    BulkChannel channel;
    std::optional<BulkTicket> in, out;
    std::string offered = pattern(8 * kBulkPiece);
    server = started_by([&] { in = channel.expect(10 * kBulkPiece); });
    out = channel.offer(offered);
    ASSERT_TRUE(in && out);
    ASSERT_TRUE(up.connect(in->url, kPageOrigin));
    ASSERT_TRUE(down.connect(out->url, kPageOrigin));
    // One piece of the ten announced, which leaves the upload unfinished; the wait after it makes
    // sure the download has begun.
    up.send(pattern(kBulkPiece), kBulkPiece);
    down.spin([&] { return !down.got.empty(); });
  }
  EXPECT_FALSE(any_alive(server));
  // The page sees its sockets end.
  up.spin([&] { return !up.open(); });
  // A client notices the end only while its main context runs, so each one is spun before its
  // state is checked.
  down.spin([&] { return !down.open(); });
  EXPECT_FALSE(up.open());
  EXPECT_FALSE(down.open());
}
