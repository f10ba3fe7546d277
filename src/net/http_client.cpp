/*
 * Makes HTTP requests with libcurl, each on the calling thread with an easy and a multi handle of
 * its own. `perform` enters the cancel token in a process-wide registry and runs a Transfer, whose
 * callbacks gather the headers and hand the head, then the body, to the sink. Another thread stops
 * a transfer through its token, which wakes the multi handle under the token's mutex; `abort_all`
 * does so for the whole registry. The proxy is chosen beforehand by `build_http_client`. Failures
 * become a NetError with addresses redacted, which `describe_net_error` turns into the text shown
 * to the user.
 */
#include "net/http_client.h"
#include "util/thread_rule.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "util/version.h"

namespace mirelo::net {

namespace {

// Several threads may start their first transfer at once; call_once makes the later ones wait
// until libcurl is ready.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each thread draws on a pool of connections (and of resolved names) of its own: libcurl does
// not support one pool for transfers on several threads at once (there a transfer that ended
// closed the idle connection another thread had just left, so nearly every request opened a new
// one). A thread runs one transfer at a time, so a row of requests to one server, a sync's
// upload call among them, keeps its connection open instead of opening one each.
class ThreadShare {
 public:
  // No lock callbacks are set, which holds only because the share stays on the thread that made
  // it. If it cannot be made, get() gives null and the transfers run without a share.
  ThreadShare() {
    global_init();
    m_share = curl_share_init();
    if (!m_share) return;
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  // Runs at the end of the thread. `Transfer::run` has cleaned up its easy handles by then, as
  // libcurl refuses to free a share still in use.
  ~ThreadShare() {
    if (m_share) curl_share_cleanup(m_share);
  }
  ThreadShare(const ThreadShare&) = delete;
  ThreadShare& operator=(const ThreadShare&) = delete;
  CURLSH* get() const { return m_share; }

 private:
  CURLSH* m_share = nullptr;
};

CURLSH* connection_share() {
  thread_local ThreadShare share;
  return share.get();
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for the negative values a plain char can have in UTF-8
  // text.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool private_v4(const unsigned char* a) {
  return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
}

// Running transfers, so that the end of the process can stop them all.
struct Registry {
  // Guards both members below.
  std::mutex mu;
  // Not owned: `perform` enters a token for the length of its transfer and takes it out again.
  std::set<CancelToken*> live;
  // Once set it stays set, and `perform` starts nothing more.
  bool closing = false;
};
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: workers may still reach it at exit
  return *r;
}

}  // namespace

const std::string& user_agent() {
  static const std::string ua = std::string("Mirelo/") + kAppVersion;
  return ua;
}

bool bypasses_proxy(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  char* host = nullptr;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host;
  // Copied before curl_free releases the buffer libcurl returned.
  std::string h = ok ? lower(host) : std::string();
  curl_free(host);
  curl_url_cleanup(u);
  if (h.empty()) return false;
  while (!h.empty() && h.back() == '.') h.pop_back();
  // ".localhost" has 10 characters; the size test asks for at least one more in front of it.
  if (h == "localhost" || (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0)) return true;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    std::string inner = h.substr(1, h.size() - 2);
    auto pct = inner.find('%');
    // inet_pton does not accept a zone such as "%eth0", so it is cut off first.
    if (pct != std::string::npos) inner.resize(pct);
    unsigned char a[16];
    if (inet_pton(AF_INET6, inner.c_str(), a) != 1) return false;
    static const unsigned char zero[16] = {};
    // The first 15 bytes must be zero; the last one tells the loopback address from the
    // unspecified one.
    if (std::memcmp(a, zero, 15) == 0 && (a[15] == 1 || a[15] == 0)) return true;  // ::1, ::
    if ((a[0] & 0xfe) == 0xfc) return true;                                            // fc00::/7
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, mapped, 12) == 0) return private_v4(a + 12);
    return false;
  }
  unsigned char a4[4];
  if (inet_pton(AF_INET, h.c_str(), a4) == 1) return private_v4(a4);
  return false;
}

// A local address goes direct before the desktop's settings are even read. Where the desktop names
// no usable proxy, the default choice stays. Reading those settings may block, so this belongs on
// a worker thread.
ClientConfig build_http_client(const std::string& url, uint64_t total_timeout_s) {
  ClientConfig cfg;
  cfg.total_timeout_s = total_timeout_s;
  if (bypasses_proxy(url)) {
    cfg.proxy.kind = ProxyChoice::Kind::Direct;
    return cfg;
  }
  if (auto p = desktop_proxy()) {
    cfg.proxy.kind = ProxyChoice::Kind::Explicit;
    cfg.proxy.url = *p;
  }
  return cfg;
}

// Only a failure to connect is worded here, by searching the text and its causes together: a cause
// of "Connection refused" leads to the advice to start the service. The refusal is looked for
// before the name lookup. Other kinds, apart from a time-out, already carry their final text.
std::string describe_net_error(const NetError& e) {
  std::string chain = e.text;
  for (const auto& c : e.causes) chain += " / " + c;
  if (e.kind == NetError::Kind::Connect) {
    std::string lc = lower(chain);
    if (lc.find("refused") != std::string::npos || chain.find("积极拒绝") != std::string::npos ||
        chain.find("10061") != std::string::npos)
      return "连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）";
    if (lc.find("dns") != std::string::npos || lc.find("resolve") != std::string::npos ||
        lc.find("lookup") != std::string::npos)
      return "域名解析失败：请检查接口地址或网络";
    return "连接失败：请检查网络或代理（" + chain + "）";
  }
  if (e.kind == NetError::Kind::Timeout) return "连接超时：请检查网络或代理";
  return e.text;
}

// Sorts libcurl's codes into the kinds `describe_net_error` words. `connected` tells whether a
// time-out struck before or after the connection stood; os_errno is 0 when the system reported
// nothing.
NetError net_error_of(int code_, long os_errno, const std::string& curl_text, bool connected) {
  auto code = static_cast<CURLcode>(code_);
  NetError e;
  // Redacted before it is stored, since both the text and the causes can end up in a message.
  std::string own = redact_urls(curl_text);
  e.text = own;
  // libcurl's own wording of a refused connection says nothing of the refusal.
  if (os_errno != 0) e.causes.push_back(std::strerror(static_cast<int>(os_errno)));
  // Failures after the connection read in Chinese; libcurl's words stay first among the causes.
  auto ours = [&](const char* text) {
    e.causes.insert(e.causes.begin(), own);
    e.text = text;
  };
  switch (code) {
    // Name lookup, TLS and proxy failures all count as failing to connect, so the user gets the
    // advice on network and proxy with the causes in brackets.
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_PROXY:
      e.kind = NetError::Kind::Connect;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // A time-out before any connection was made is a failure to connect.
      e.kind = connected ? NetError::Kind::Timeout : NetError::Kind::Connect;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // A dead peer shows as the system's time-out of the open connection.
      if (os_errno == ETIMEDOUT) e.kind = NetError::Kind::Timeout;
      else ours("连接中断：服务器断开了连接，请检查网络或代理");
      break;
    case CURLE_GOT_NOTHING: ours("连接中断：服务器没有回答就断开了连接"); break;
    case CURLE_PARTIAL_FILE: ours("连接中断：服务器的回答没有传完"); break;
    case CURLE_WEIRD_SERVER_REPLY: ours("服务器的回答无法识别：请检查接口地址"); break;
    case CURLE_URL_MALFORMAT: ours("地址格式不对：请检查接口地址"); break;
    case CURLE_UNSUPPORTED_PROTOCOL: ours("只能访问 http:// 或 https:// 开头的地址"); break;
    case CURLE_TOO_MANY_REDIRECTS: ours("重定向次数太多：请检查接口地址"); break;
    case CURLE_BAD_CONTENT_ENCODING: ours("服务器返回的压缩内容无法解开"); break;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: ours("连接中断：HTTP/2 通信出错，请检查网络或代理"); break;
    case CURLE_OUT_OF_MEMORY: ours("内存不足，请求没有完成"); break;
    default:
      e.kind = NetError::Kind::Other;
      e.text = "网络请求失败（" + own + "）";
  }
  return e;
}

std::string redact_urls(std::string_view text) {
  auto scheme_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
  auto ends_url = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' ||
           c == '(' || c == '`';
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t mark = text.find("://", i);
    // No further address: the rest is copied after the loop.
    if (mark == std::string_view::npos) break;
    size_t start = mark;
    while (start > i && scheme_char(text[start - 1])) --start;
    out.append(text.substr(i, mark + 3 - i));
    size_t p = mark + 3;
    size_t auth_end = p;
    // The host part ends at a path, query or fragment, or where the address itself ends, such as
    // at a space or quote.
    while (auth_end < text.size() && !ends_url(text[auth_end]) && text[auth_end] != '/' && text[auth_end] != '?' &&
           text[auth_end] != '#')
      ++auth_end;
    std::string_view auth = text.substr(p, auth_end - p);
    // The last "@" is the divider, so a password that itself holds an "@" is removed whole.
    auto at = auth.rfind('@');
    out.append(at == std::string_view::npos ? auth : auth.substr(at + 1));
    size_t q = auth_end;
    while (q < text.size() && !ends_url(text[q]) && text[q] != '?' && text[q] != '#') out.push_back(text[q++]);
    while (q < text.size() && !ends_url(text[q])) ++q;  // the query and fragment go
    i = q;
    (void)start;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

bool same_origin(const std::string& from, const std::string& to, std::string* resolved) {
  struct Origin {
    std::string scheme, host, port;
  };
  auto part = [](CURLU* u, CURLUPart which, unsigned flags) {
    char* v = nullptr;
    std::string out;
    if (curl_url_get(u, which, &v, flags) == CURLUE_OK && v) out = v;
    curl_free(v);
    return out;
  };
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK;
  // Read now, because setting `to` below overwrites the same handle.
  Origin a{lower(part(u, CURLUPART_SCHEME, 0)), lower(part(u, CURLUPART_HOST, 0)), part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  // Set on the handle that holds `from`, a relative address is resolved against it.
  ok = ok && curl_url_set(u, CURLUPART_URL, to.c_str(), 0) == CURLUE_OK;
  Origin b{lower(part(u, CURLUPART_SCHEME, 0)), lower(part(u, CURLUPART_HOST, 0)), part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (resolved) *resolved = ok ? part(u, CURLUPART_URL, 0) : to;
  curl_url_cleanup(u);
  return ok && !a.scheme.empty() && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Names must be asked for in lower case, as `on_header` stores them. Of a repeated header the last
// one counts. A value with control characters other than tab, or with bytes beyond ASCII, reads as
// empty.
std::string ResponseHead::text(const std::string& lower_name) const {
  const std::string* found = nullptr;
  for (const auto& [k, v] : headers)
    if (k == lower_name) found = &v;
  if (!found) return "";
  for (unsigned char c : *found)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return "";
  return *found;
}

// The mutex keeps `run` from withdrawing and freeing the multi handle between the test and the
// wake-up. Before a transfer has started there is no handle, and the flag alone is enough: the
// loop tests it before its first step.
void CancelToken::cancel() {
  std::lock_guard<std::mutex> lk(m_mu);
  m_flag = true;
  if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

// `closing` is set under the lock `perform` uses to register, so a transfer is either in the set
// and cancelled here or refused there. The registry's lock is taken before a token's; taking them
// the other way round could deadlock. This does not wait for the transfers to end.
void abort_all() {
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  r.closing = true;
  for (auto* t : r.live) t->cancel();
}

bool shutting_down() {
  auto& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.closing;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    // strchr also finds the terminating zero of its list, so a zero byte has to be refused by
    // itself.
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

// A line break in a value would begin a header of its own, and a zero byte would cut the C string
// short. An empty value is allowed.
bool header_allowed(std::string_view name, std::string_view value) {
  if (!is_token(name)) return false;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// One libcurl transfer driven through a multi handle, so a cancel wakes it at once.
class Transfer {
 public:
  // Keeps references only, so the four arguments must outlive the object. Made for a single `run`.
  Transfer(const ClientConfig& cfg, const Request& req, Sink& sink, CancelToken& token)
      : m_cfg(cfg), m_req(req), m_sink(sink), m_token(token) {}

  // Sets up the handles, steps the transfer until it is done or cancelled, then settles the
  // outcome before the handles are freed, because `classify` still asks the easy handle.
  Outcome run() {
    global_init();
    Outcome out;
    CURL* h = curl_easy_init();
    CURLM* m = curl_multi_init();
    if (!h || !m) {
      if (h) curl_easy_cleanup(h);
      if (m) curl_multi_cleanup(m);
      out.error = NetError{NetError::Kind::Other, "内存不足，请求没有完成", {}};
      return out;
    }
    m_easy = h;
    // libcurl writes here for as long as the easy handle lives, so it has to outlast the cleanup
    // below. Zeroed, so that an empty text means libcurl gave no details.
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* hdrs = setup(h, errbuf);

    {
      // From here on `cancel` can wake the poll. A cancel that came earlier is seen by the test at
      // the top of the loop.
      std::lock_guard<std::mutex> lk(m_token.m_mu);
      m_token.m_multi = m;
    }
    curl_multi_add_handle(m, h);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
      if (m_token.cancelled()) {
        m_aborted = true;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        // Not a result of the request itself; it ends up among the other errors.
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      // Also leaves when nothing runs any more though no message came, instead of polling forever.
      if (done || running == 0) break;
      // Sleeps until a socket is ready, a cancel wakes it or one second has passed.
      curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    {
      // Withdrawn before curl_multi_cleanup, so that a late `cancel` cannot wake a freed handle.
      std::lock_guard<std::mutex> lk(m_token.m_mu);
      m_token.m_multi = nullptr;
    }

    // A reply without a body, to a HEAD request for one, never reaches `on_write`, so its head is
    // handed on here. The sink may refuse it, which is why `aborted` is worked out afterwards.
    if (!m_aborted && result == CURLE_OK && !m_head_sent) deliver_head();
    out.aborted = m_aborted || m_sink_stopped;
    if (!out.aborted && result != CURLE_OK) out.error = classify(h, result, errbuf);
    // To libcurl a refused redirect is just a failed header callback; this replaces that error
    // with the real reason.
    if (!m_refused_redirect.empty())
      out.error = NetError{NetError::Kind::Other,
                           "服务器把请求转到了另一个地址（" + redact_urls(m_refused_redirect) +
                               "），为了不把密钥或内容交给别处，请求没有跟过去；请检查接口地址",
                           {}};
    out.got_head = m_head_sent;
    out.head = std::move(m_head);

    // The header list and the form go last, as the easy handle refers to them until it is cleaned
    // up.
    curl_multi_remove_handle(m, h);
    curl_easy_cleanup(h);
    curl_multi_cleanup(m);
    curl_slist_free_all(hdrs);
    if (m_mime) curl_mime_free(static_cast<curl_mime*>(m_mime));
    return out;
  }

 private:
  // libcurl keeps pointers to the body, the error buffer and this object, so they must stay in
  // place until the handle is cleaned up. The caller frees the returned list after that.
  curl_slist* setup(CURL* h, char* errbuf) {
    curl_easy_setopt(h, CURLOPT_URL, m_req.url.c_str());
    if (CURLSH* sh = connection_share()) curl_easy_setopt(h, CURLOPT_SHARE, sh);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its time-outs, which does not work with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, m_cfg.connect_timeout_s);
    // 0 leaves the option alone, which means no limit on the whole transfer.
    if (m_cfg.total_timeout_s) curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(m_cfg.total_timeout_s));
    if (m_cfg.idle_timeout_s > 0) {
      // Less than one byte per second over the idle time ends the transfer as a time-out.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, m_cfg.idle_timeout_s);
    }
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, m_cfg.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps a proxy's answer to CONNECT away from `on_header`, which would take its status line
    // for a response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Fewer, larger pieces for big bodies; a stream still hands on each piece as it arrives.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    switch (m_cfg.proxy.kind) {
      case ProxyChoice::Kind::Direct:
        // An empty proxy also switches off the proxy variables of the environment, which leaving
        // the option unset would not.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        break;
      case ProxyChoice::Kind::Explicit:
        curl_easy_setopt(h, CURLOPT_PROXY, m_cfg.proxy.url.c_str());
        // An empty list overrides no_proxy from the environment, so the chosen proxy serves all
        // hosts.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        break;
      // With nothing set, libcurl reads the proxy variables itself.
      case ProxyChoice::Kind::Environment:
        break;
    }

    const std::string& method = m_req.method;
    // A form takes precedence over `body` and is sent as a multipart POST, whatever the method
    // says.
    if (!m_req.form.empty()) {
      curl_mime* mime = curl_mime_init(h);
      m_mime = mime;
      for (const auto& p : m_req.form) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, p.name.c_str());
        // A null pointer would leave the part without data; "" makes it an empty one. libcurl
        // copies these bytes.
        curl_mime_data(part, p.data.data() ? p.data.data() : "", p.data.size());
        if (!p.file_name.empty()) curl_mime_filename(part, p.file_name.c_str());
        if (!p.type.empty()) curl_mime_type(part, p.type.c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    } else if (method == "HEAD") {
      // Without this libcurl would wait for a body that a HEAD reply does not have.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (m_req.body) {
      // The size is given, so the body may hold zero bytes. The bytes themselves are not copied.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_req.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, m_req.body->data() ? m_req.body->data() : "");
      // POSTFIELDS implies POST; this changes only the verb, for a PUT with a body for one.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* list = nullptr;
    bool has_type = false;
    for (const auto& [k, v] : m_req.headers) {
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      list = curl_slist_append(list, line.c_str());
      std::string lk = lower(k);
      if (lk == "content-type") has_type = true;
    }
    // libcurl would add a form content type and an Expect header to bodies of its own accord.
    if (m_req.body && !has_type) list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    return list;
  }

  // Called once per header line, status lines and the closing blank line included. Returning
  // anything but size * n makes libcurl end the transfer.
  static size_t on_header(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.compare(0, 5, "HTTP/") == 0) {
      self->m_head.headers.clear();  // a new response (after 1xx or a redirect)
      auto sp = line.find(' ');
      // "HTTP/1.1 302 Found" gives the three characters after the first space, 302.
      self->m_line_status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      return size * n;
    }
    auto colon = line.find(':');
    // The blank line that ends a head leaves here.
    if (colon == std::string_view::npos || colon == 0) return size * n;
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // Only these statuses send the request on; a Location in a 201 reply is stored like other
    // headers.
    if (name == "location" && self->m_cfg.follow_redirects && !self->m_cfg.cross_origin_redirects &&
        (self->m_line_status == 301 || self->m_line_status == 302 || self->m_line_status == 303 ||
         self->m_line_status == 307 || self->m_line_status == 308)) {
      char* current = nullptr;
      // The address of the current hop, which after earlier redirects is no longer the one asked
      // for.
      curl_easy_getinfo(static_cast<CURL*>(self->m_easy), CURLINFO_EFFECTIVE_URL, &current);
      std::string target;
      // Stopped here, before libcurl sends the request on with its headers and body.
      if (!same_origin(current ? current : self->m_req.url, std::string(v), &target)) {
        self->m_refused_redirect = target;
        return 0;
      }
    }
    self->m_head.headers.emplace_back(std::move(name), std::string(v));
    return size * n;
  }

  // Looks at the token first, so the sink gets no data after a cancel. The head goes out before
  // the first piece, so on_data can rely on on_head having run.
  static size_t on_write(char* data, size_t size, size_t n, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    if (self->m_token.cancelled()) {
      self->m_aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!self->m_head_sent && !self->deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (self->m_sink.on_data && !self->m_sink.on_data(std::string_view(data, size * n))) {
      self->m_sink_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return size * n;
  }

  // Takes the status from libcurl and offers the head to the sink. False means the sink wants no
  // more.
  bool deliver_head() {
    long code = 0;
    curl_easy_getinfo(static_cast<CURL*>(m_easy), CURLINFO_RESPONSE_CODE, &code);
    m_head.status = code;
    if (code == 0) return true;  // no response came
    // Set before the call, so that `run` does not offer the head again after a refusal.
    m_head_sent = true;
    if (m_sink.on_head && !m_sink.on_head(m_head)) {
      m_sink_stopped = true;
      return false;
    }
    return true;
  }

  NetError classify(CURL* h, CURLcode code, const char* errbuf) {
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    curl_off_t connected_us = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected_us);
    // The buffer's text names hosts and details; the fixed text of the code stands in when it is
    // empty. A head already delivered counts as connected even when the connect time reads zero.
    return net_error_of(code, os_errno, errbuf && *errbuf ? errbuf : curl_easy_strerror(code),
                        connected_us > 0 || m_head.status != 0);
  }

  const ClientConfig& m_cfg;
  const Request& m_req;
  Sink& m_sink;
  CancelToken& m_token;
  // Owned by `run`; kept here for the callbacks and `deliver_head`.
  void* m_easy = nullptr;
  void* m_mime = nullptr;
  ResponseHead m_head;
  bool m_head_sent = false;
  bool m_aborted = false;
  bool m_sink_stopped = false;
  long m_line_status = 0;          // the status of the response whose head is being read
  std::string m_refused_redirect;  // where a redirect to another origin pointed
};

// Blocks until the transfer is over. A token has room for one multi handle, so it serves one
// transfer at a time.
Outcome perform(const ClientConfig& cfg, const Request& req, Sink& sink, CancelToken* cancel) {
  assert_may_block("a network request");
  // Stands in when the caller gives no token, so that `abort_all` can still stop the transfer.
  CancelToken own;
  CancelToken& token = cancel ? *cancel : own;
  auto& r = registry();
  {
    std::lock_guard<std::mutex> lk(r.mu);
    // Tested under the same lock as the insert, so no transfer slips in after `abort_all`. The
    // outcome is an abort without an error.
    if (r.closing) {
      Outcome o;
      o.aborted = true;
      return o;
    }
    r.live.insert(&token);
  }
  Transfer t(cfg, req, sink, token);
  Outcome out = t.run();
  {
    std::lock_guard<std::mutex> lk(r.mu);
    // Taken out before `own` goes out of scope, or `abort_all` could reach a token that no longer
    // exists.
    r.live.erase(&token);
  }
  return out;
}

}  // namespace mirelo::net
