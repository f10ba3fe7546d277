#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "../loopback_port.h"
#include "standin.h"
#include "util/glib_handles.h"

using namespace mirelo;
using namespace mirelo::net;
using nettest::FakeGsettings;
using nettest::StandIn;

namespace {

// Sends `r` and gathers the answer's body.
Outcome perform_into(const ClientConfig& cfg, const Request& r, std::string& body) {
  Sink sink;
  sink.on_data = [&](std::string_view p) {
    body.append(p);
    return true;
  };
  return perform(cfg, r, sink);
}

Outcome fetch(const std::string& url, ClientConfig cfg, std::string* body = nullptr, CancelToken* cancel = nullptr) {
  Request r;
  r.url = url;
  Sink sink;
  sink.on_data = [&](std::string_view p) {
    if (body) body->append(p);
    return true;
  };
  return perform(cfg, r, sink, cancel);
}

ClientConfig direct() {
  ClientConfig c;
  c.proxy.kind = ProxyChoice::Kind::Direct;
  return c;
}

// A peer on 127.0.0.1 that takes one connection, reads the request head and then does what
// `then` does with the socket.
class RawPeer {
 public:
  explicit RawPeer(std::function<void(int)> then) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 1);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    m_thread = std::thread([this, then] {
      int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      then(c);
    });
  }
  ~RawPeer() {
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat"; }
  int port = 0;

 private:
  int m_fd = -1;
  std::thread m_thread;
};

}  // namespace

TEST(ProxyBypass, OnlyLocalHostsAndPrivateLiterals) {
  struct Case {
    const char* url;
    bool direct;
  } cases[] = {
      {"http://127.0.0.1:11434/v1", true},
      {"http://127.8.9.10/", true},
      {"http://localhost:1234/v1", true},
      {"http://LOCALHOST:1234/v1", true},
      {"http://app.localhost/", true},
      {"http://[::1]:8080/v1", true},
      {"http://[::]/", true},
      {"http://[fd00::5]/", true},
      {"http://[::ffff:192.168.1.2]/", true},
      {"http://0.0.0.0:8080/", true},
      {"http://10.1.2.3/", true},
      {"http://172.16.0.1/", true},
      {"http://172.31.255.255/", true},
      {"https://192.168.1.20/dav", true},
      {"https://user:pw@localhost/x", true},
      // Names that merely look local go through the proxy.
      {"https://10.evil.com/", false},
      {"https://localhost.evil.com/", false},
      {"https://127.0.0.1.nip.example/", false},
      {"https://api.example.com/v1?next=http://10.0.0.1/", false},
      {"https://api.example.com/redirect#://127.", false},
      {"http://172.32.0.1/", false},
      {"http://11.0.0.1/", false},
      {"http://[2001:db8::1]/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bypasses_proxy(c.url), c.direct) << c.url;
}

TEST(DesktopProxy, ToolOutputParsing) {
  EXPECT_EQ(unquote_gsettings_text("'proxy.lan'\n"), "proxy.lan");
  EXPECT_EQ(unquote_gsettings_text("  'proxy.lan  "), "'proxy.lan");
  EXPECT_EQ(unquote_gsettings_text("''\n"), "");
  EXPECT_EQ(unquote_gsettings_text("'"), "'");
  EXPECT_EQ(unquote_gsettings_text("plain"), "plain");
  struct P {
    const char* out;
    uint16_t port;
  } ports[] = {{"3128\n", 3128}, {"+8080", 8080}, {"0\n", 0}, {"abc", 80}, {"70000", 80}, {"-1", 80}, {"", 80}, {"65535", 65535}};
  for (const auto& p : ports) EXPECT_EQ(parse_gsettings_port(p.out), p.port) << p.out;
}

TEST(DesktopProxy, ManualModeEntriesInOrder) {
  const std::string mode = "org.gnome.system.proxy mode";
  auto entry = [](const char* svc, const char* host, const char* port) {
    std::string s = std::string("org.gnome.system.proxy.") + svc;
    return std::vector<std::pair<std::string, std::string>>{{s + " host", host}, {s + " port", port}};
  };
  auto table = [&](const char* m, std::vector<std::vector<std::pair<std::string, std::string>>> parts) {
    std::vector<std::pair<std::string, std::string>> all{{mode, m}};
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> answers;
    std::optional<std::string> proxy;
  } cases[] = {
      {"socks entry: a SOCKS proxy that resolves names itself",
       table("'manual'\\n", {entry("socks", "'127.0.0.1'\\n", "7890\\n"), entry("https", "''\\n", "0\\n"),
                             entry("http", "''\\n", "0\\n")}),
       "socks5h://127.0.0.1:7890"},
      {"https entry before http",
       table("'manual'\\n", {entry("socks", "''\\n", "0\\n"), entry("https", "'198.51.100.7'\\n", "3128\\n"),
                             entry("http", "'203.0.113.9'\\n", "8080\\n")}),
       "http://198.51.100.7:3128"},
      {"all hosts empty", table("'manual'\\n", {entry("socks", "''", "0"), entry("https", "''", "0"), entry("http", "''", "0")}),
       std::nullopt},
      {"mode auto", table("'auto'\\n", {entry("http", "'203.0.113.9'", "8080")}), std::nullopt},
      {"mode none", table("'none'\\n", {entry("http", "'203.0.113.9'", "8080")}), std::nullopt},
      {"output not UTF-8", table("'manual'\\n", {entry("socks", "'\\377\\376'", "1"), entry("https", "''", "0"),
                                                 entry("http", "''", "0")}),
       std::nullopt},
      {"unknown schema prints nothing: empty host",
       table("'manual'\\n", {entry("https", "''", "0"), entry("http", "'proxy.example'", "bad")}), "http://proxy.example:80"},
  };
  for (const auto& c : cases) {
    FakeGsettings gs(c.answers);
    EXPECT_EQ(desktop_proxy(), c.proxy) << c.what;
  }
}

// Where the desktop's schemas are not installed (and the tool is missing too): no proxy of the
// desktop, the environment's applies. Schemas are found once per process, so this needs a process
// of its own, as CTest runs each test.
TEST(DesktopProxy, SchemaMissingMeansNoProxy) {
  const char* p = std::getenv("PATH");
  std::string old = p ? p : "";
  setenv("PATH", "/nonexistent-mirelo", 1);
  setenv("XDG_DATA_DIRS", "/nonexistent-mirelo", 1);
  setenv("XDG_DATA_HOME", "/nonexistent-mirelo", 1);
  unsetenv("GSETTINGS_SCHEMA_DIR");
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  GSettingsSchema* found = src ? g_settings_schema_source_lookup(src, "org.gnome.system.proxy.http", TRUE) : nullptr;
  if (found) {
    g_settings_schema_unref(found);
    setenv("PATH", old.c_str(), 1);
    GTEST_SKIP() << "the schemas were already read in this process; run this test on its own";
  }
  EXPECT_EQ(desktop_proxy(), std::nullopt);
  EXPECT_FALSE(read_gnome_proxy("http").ok());
  EXPECT_EQ(build_http_client("https://api.example.com/v1", 20).proxy.kind, ProxyChoice::Kind::Environment);
  setenv("PATH", old.c_str(), 1);
}

TEST(DescribeNetError, Table) {
  using K = NetError::Kind;
  struct Case {
    NetError e;
    std::string text;
  } cases[] = {
      {{K::Connect, "Failed to connect to 127.0.0.1 port 1", {"Connection refused"}},
       "连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）"},
      {{K::Connect, "由于目标计算机积极拒绝，无法连接。", {}}, "连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）"},
      {{K::Connect, "Could not resolve host: api.example", {}}, "域名解析失败：请检查接口地址或网络"},
      {{K::Connect, "Connection timed out after 15000 milliseconds", {}},
       "连接失败：请检查网络或代理（Connection timed out after 15000 milliseconds）"},
      {{K::Connect, "SSL certificate problem", {"self-signed certificate"}},
       "连接失败：请检查网络或代理（SSL certificate problem / self-signed certificate）"},
      {{K::Timeout, "Operation timed out", {"refused"}}, "连接超时：请检查网络或代理"},
      {{K::Other, "Failure when receiving data from the peer", {"Connection reset by peer"}},
       "Failure when receiving data from the peer"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_net_error(c.e), c.text) << c.e.text;
}

TEST(DescribeNetError, RealFailuresOnLoopback) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  // Refused: libcurl's own text lacks the word, the system's error number has it.
  auto refused = fetch("http://127.0.0.1:" + std::to_string(mirelo_test::unused_loopback_port()) + "/v1/models", direct());
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(describe_net_error(*refused.error), "连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）");

  // The total time-out after a connection was made.
  ClientConfig c = direct();
  c.total_timeout_s = 1;
  auto slow = fetch(s.base() + "/stall-head", c);
  ASSERT_TRUE(slow.error);
  EXPECT_EQ(slow.error->kind, NetError::Kind::Timeout);
  EXPECT_EQ(describe_net_error(*slow.error), "连接超时：请检查网络或代理");
}

TEST(DescribeNetError, TransferFailuresReadInChinese) {
  struct Case {
    int code;
    long os_errno;
    const char* curl_text;
    bool connected;
    std::string text;
  } cases[] = {
      {CURLE_RECV_ERROR, ETIMEDOUT, "Recv failure: Connection timed out", true, "连接超时：请检查网络或代理"},
      {CURLE_SEND_ERROR, ETIMEDOUT, "Send failure: Connection timed out", true, "连接超时：请检查网络或代理"},
      {CURLE_RECV_ERROR, ECONNRESET, "Recv failure: Connection reset by peer", true, "连接中断：服务器断开了连接，请检查网络或代理"},
      {CURLE_SEND_ERROR, EPIPE, "Send failure: Broken pipe", true, "连接中断：服务器断开了连接，请检查网络或代理"},
      {CURLE_GOT_NOTHING, 0, "Empty reply from server", true, "连接中断：服务器没有回答就断开了连接"},
      {CURLE_PARTIAL_FILE, 0, "transfer closed with 97 bytes remaining to read", true, "连接中断：服务器的回答没有传完"},
      {CURLE_URL_MALFORMAT, 0, "URL using bad/illegal format or missing URL", false, "地址格式不对：请检查接口地址"},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, "Protocol \"file\" not supported", false, "只能访问 http:// 或 https:// 开头的地址"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to 127.0.0.1 port 1: Couldn't connect to server", false,
       "连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: api.invalid", false, "域名解析失败：请检查接口地址或网络"},
      {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 20001 milliseconds", true, "连接超时：请检查网络或代理"},
      {CURLE_BAD_FUNCTION_ARGUMENT, 0, "A libcurl function was given a bad argument", false,
       "网络请求失败（A libcurl function was given a bad argument）"},
  };
  for (const auto& c : cases) {
    NetError e = net_error_of(c.code, c.os_errno, c.curl_text, c.connected);
    EXPECT_EQ(describe_net_error(e), c.text) << c.curl_text;
  }
  // Addresses in libcurl's words lose their secrets wherever the words go.
  NetError e = net_error_of(CURLE_BAD_FUNCTION_ARGUMENT, 0, "bad http://u:pw@h/x?k=1", false);
  EXPECT_EQ(describe_net_error(e), "网络请求失败（bad http://h/x）");
}

TEST(DescribeNetError, PeersThatBreakOffOnLoopback) {
  struct Case {
    const char* what;
    std::function<void(int)> then;
    std::string text;
  } cases[] = {
      {"reset",
       [](int c) {
         linger l{1, 0};  // closing sends a reset
         setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
         close(c);
       },
       "连接中断：服务器断开了连接，请检查网络或代理"},
      {"closed", [](int c) { close(c); }, "连接中断：服务器没有回答就断开了连接"},
      {"short",
       [](int c) {
         const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
         (void)!write(c, reply, sizeof reply - 1);
         close(c);
       },
       "连接中断：服务器的回答没有传完"},
  };
  for (const auto& c : cases) {
    RawPeer peer(c.then);
    auto o = fetch(peer.url(), direct());
    ASSERT_TRUE(o.error) << c.what;
    EXPECT_EQ(describe_net_error(*o.error), c.text) << c.what << ": " << o.error->text;
  }
  // A peer that accepts and then says nothing: the idle limit ends it as a time-out.
  RawPeer silent([](int c) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    close(c);
  });
  ClientConfig cfg = direct();
  cfg.idle_timeout_s = 1;
  auto o = fetch(silent.url(), cfg);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(describe_net_error(*o.error), "连接超时：请检查网络或代理");
}

TEST(DescribeNetError, ConnectTimeoutIsAFailureToConnect) {
  // A listener whose queue is full drops new connection attempts, so connecting times out.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ClientConfig c = direct();
  c.connect_timeout_s = 1;
  c.total_timeout_s = 5;
  auto o = fetch("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", c);
  for (int f : fillers) close(f);
  close(fd);
  ASSERT_TRUE(o.error);
  if (o.error->kind != NetError::Kind::Connect)
    GTEST_SKIP() << "the loopback listener accepted the attempt: " << o.error->text;
  EXPECT_EQ(describe_net_error(*o.error).rfind("连接失败：请检查网络或代理（", 0), 0u);
}

TEST(HttpClient, OnlyHttpAndHttpsEvenAfterRedirects) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  for (const char* url : {"file:///etc/hostname", "dict://127.0.0.1:1/x", "gopher://127.0.0.1:1/", "smtp://127.0.0.1:1/"}) {
    std::string body;
    auto o = fetch(url, direct(), &body);
    ASSERT_TRUE(o.error) << url;
    EXPECT_TRUE(body.empty()) << url;
    EXPECT_FALSE(o.got_head) << url;
  }
  std::string body;
  auto o = fetch(s.base() + "/redirect-file", direct(), &body);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(body.find("root:"), std::string::npos);
}

TEST(HttpClient, IdlePeerIsGivenUpOn) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  ClientConfig c = direct();
  c.idle_timeout_s = 1;
  auto start = std::chrono::steady_clock::now();
  auto o = fetch(s.base() + "/stall-body", c);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(o.error);
  EXPECT_EQ(describe_net_error(*o.error), "连接超时：请检查网络或代理");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(HttpClient, CancelEndsAStalledTransferAtOnce) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  CancelToken token;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    token.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto o = fetch(s.base() + "/stall-head", direct(), nullptr, &token);
  auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_TRUE(o.aborted);
  EXPECT_FALSE(o.error);
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST(HttpClient, ErrorTextsCarryNoCredentialsOrQueries) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"bad https://user:secret@dav.example.com/remote.php/x?token=abc#f end",
       "bad https://dav.example.com/remote.php/x end"},
      {"(http://k:v@127.0.0.1:8080/?a=1)", "(http://127.0.0.1:8080/)"},
      {"no address here", "no address here"},
      {"two: http://a@b/c?d and 'https://e/f?g'", "two: http://b/c and 'https://e/f'"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_urls(c.in), c.out);

  // A proxy address with a password that fails to resolve keeps the password out of the text.
  ClientConfig cfg;
  cfg.proxy = {ProxyChoice::Kind::Explicit, "http://user:hunter2@127.0.0.1:" + std::to_string(mirelo_test::unused_loopback_port())};
  auto o = fetch("http://mirelo.invalid/x?key=sekrit", cfg);
  ASSERT_TRUE(o.error);
  std::string text = describe_net_error(*o.error);
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("sekrit"), std::string::npos) << text;
}

TEST(HttpClient, CertificatesAreChecked) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  if (!s.tls) GTEST_SKIP() << "no openssl to make a test certificate";
  std::string body;
  auto o = fetch("https://127.0.0.1:" + std::to_string(s.tls) + "/", direct(), &body);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, NetError::Kind::Connect);
  EXPECT_TRUE(body.empty());
  EXPECT_TRUE(s.log().empty());
}

namespace {

// A peer on 127.0.0.1 that answers every request with "ok" and counts the connections it was
// given; with `one_each` it closes each connection after one answer without saying so.
class KeepAlivePeer {
 public:
  explicit KeepAlivePeer(bool one_each) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_fd, 8);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    m_thread = std::thread([this, one_each] {
      for (;;) {
        int c = accept(m_fd, nullptr, nullptr);
        if (c < 0) return;
        m_client = c;
        connections++;
        std::string in;
        char buf[4096];
        for (;;) {
          size_t end;
          while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
          }
          if (end == std::string::npos) break;
          in.erase(0, end + 4);
          const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          if (write(c, reply, sizeof reply - 1) < 0 || one_each) break;
        }
        m_client = -1;
        close(c);
      }
    });
  }
  ~KeepAlivePeer() {
    // The client keeps the connection open, so the read on it is ended too.
    if (int c = m_client; c >= 0) shutdown(c, SHUT_RDWR);
    shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    close(m_fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/f"; }
  int port = 0;
  std::atomic<int> connections{0};

 private:
  int m_fd = -1;
  std::atomic<int> m_client{-1};
  std::thread m_thread;
};

}  // namespace

// Requests one after another to one server go over one connection; a peer that drops its
// connections after each answer still gets every request, each over a fresh one.
TEST(HttpClient, RequestsInARowReuseTheirConnection) {
  for (bool one_each : {false, true}) {
    SCOPED_TRACE(one_each);
    KeepAlivePeer peer(one_each);
    for (int i = 0; i < 3; i++) {
      std::string body;
      auto o = fetch(peer.url(), direct(), &body);
      ASSERT_FALSE(o.error) << i << ": " << o.error->text;
      EXPECT_EQ(o.head.status, 200);
      EXPECT_EQ(body, "ok");
    }
    EXPECT_EQ(peer.connections.load(), one_each ? 3 : 1);
  }
}

// Requests on many threads at once to one server, as a sync's uploads in flight: every transfer
// gets the answer to its own request with its own body there, and each thread keeps its
// connection open, so the server sees a few connections, not one per request (connections
// taken and closed under another thread's transfers showed as one per request).
TEST(HttpClient, RequestsOnManyThreadsAtOnceEachGetTheirOwnAnswerAndKeepTheirConnection) {
  StandIn server;
  ASSERT_TRUE(server.ok());
  constexpr int kThreads = 12, kEach = 40;
  std::atomic<int> crossed{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        std::string sent(100 + 13 * i, static_cast<char>('a' + t));
        Request r;
        r.method = "PUT";
        r.url = server.base() + "/echo?id=" + id;
        r.body = std::string_view(sent);
        std::string body;
        Outcome o = perform_into(direct(), r, body);
        json answer = json::parse(body, nullptr, false);
        if (o.error || o.head.status != 200 || !answer.is_object()) {
          ++failed;
          continue;
        }
        GCharPtr sent64(g_base64_encode(reinterpret_cast<const guchar*>(sent.data()), sent.size()));
        if (answer.value("url", "") != "/echo?id=" + id || answer.value("body", "") != sent64.get()) ++crossed;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(crossed.load(), 0);
  auto [status, text] = server.get("/connections");
  ASSERT_EQ(status, 200) << text;
  int accepted = json::parse(text, nullptr, false).value("accepted", -1);
  EXPECT_GE(accepted, 1);
  EXPECT_LT(accepted, kThreads * 4) << "of " << kThreads * kEach << " requests";
}

TEST(HttpClient, CredentialsAndBodiesFollowRedirectsOnlyToTheSameOrigin) {
  StandIn first, other;
  ASSERT_TRUE(first.ok() && other.ok());
  auto to = [](const std::string& where, int code) {
    std::string enc;
    for (unsigned char c : where) {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      enc += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(b);
    }
    return "/redirect-to?code=" + std::to_string(code) + "&to=" + enc;
  };
  const std::string away = other.base() + "/echo";
  const std::string host_alias = "http://localhost:" + std::to_string(first.http) + "/echo";
  struct Case {
    std::string path;
    bool followed;
  } cases[] = {
      {to("/echo?relative", 307), true},
      {to(first.base() + "/echo?absolute", 308), true},
      {to("HTTP://127.0.0.1:" + std::to_string(first.http) + "/echo?case", 302), true},
      {to(away, 307), false},
      {to(away, 308), false},
      {to(away, 302), false},
      {to(away, 301), false},
      {to(away, 303), false},
      {to(host_alias, 307), false},                                          // another host name
      {to("https://127.0.0.1:" + std::to_string(first.http) + "/echo", 307), false},  // another scheme
      {to(to(away, 307), 307), false},  // the second hop is checked as well
  };
  for (const auto& c : cases) {
    first.reset();
    other.reset();
    Request r;
    r.method = "POST";
    r.url = first.base() + c.path;
    r.headers.emplace_back("X-Token", "s3cret");
    const std::string prompt = "the user's whole prompt";
    r.body = std::string_view(prompt);
    std::string body;
    Outcome o = perform_into(direct(), r, body);
    EXPECT_EQ(other.log().size(), 0u) << c.path;  // the other port never hears of it
    if (c.followed) {
      EXPECT_FALSE(o.error) << c.path;
      EXPECT_EQ(o.head.status, 200) << c.path;
      EXPECT_NE(body.find("s3cret"), std::string::npos) << c.path;
    } else {
      ASSERT_TRUE(o.error) << c.path;
      std::string text = describe_net_error(*o.error);
      EXPECT_EQ(text.rfind("服务器把请求转到了另一个地址（", 0), 0u) << text;
      EXPECT_EQ(body.find("s3cret"), std::string::npos) << c.path;
      for (const auto& e : first.log()) EXPECT_NE(e["url"].get<std::string>().rfind("/echo", 0), 0u) << c.path;
    }
  }
  // The refusal names where it pointed.
  Request r;
  r.url = first.base() + to(away, 307);
  Sink sink;
  Outcome o = perform(direct(), r, sink);
  ASSERT_TRUE(o.error);
  EXPECT_NE(o.error->text.find(away), std::string::npos) << o.error->text;

  // A plain look-up may be sent elsewhere when its caller says so.
  ClientConfig open = direct();
  open.cross_origin_redirects = true;
  std::string body;
  EXPECT_FALSE(fetch(first.base() + to(away, 302), open, &body).error);
  EXPECT_EQ(other.log().size(), 1u);
}
