#pragma once
// Every request of the core goes through here: one libcurl transfer per request, with a client
// configuration built for that request alone (time-outs, proxy, redirects).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace mirelo::net {

// "Mirelo/<version>".
const std::string& user_agent();

inline constexpr long kConnectTimeoutS = 15;
// A peer that sends less than one byte in this many seconds is given up on.
inline constexpr long kIdleTimeoutS = 300;
inline constexpr long kMaxRedirects = 10;

struct ProxyChoice {
  enum class Kind { Direct, Explicit, Environment };
  Kind kind = Kind::Environment;
  std::string url;  // for Explicit
};

struct ClientConfig {
  uint64_t total_timeout_s = 0;  // 0 = none
  long connect_timeout_s = kConnectTimeoutS;
  long idle_timeout_s = kIdleTimeoutS;
  bool follow_redirects = true;
  // Redirects are followed only to the same scheme, host and port unless this is set: a request
  // that carries a key or the user's text must not be sent on to someone else.
  bool cross_origin_redirects = false;
  ProxyChoice proxy;
};

// Loopback, localhost and private address literals are reached without any proxy.
bool bypasses_proxy(const std::string& url);

// The client for one request to `url`: direct for local targets, else the desktop's manual
// proxy, else the standard proxy environment variables. Never fails.
ClientConfig build_http_client(const std::string& url, uint64_t total_timeout_s);

// One entry of the desktop's proxy settings.
struct GnomeProxyEntry {
  std::string host;
  uint16_t port = 0;
};
// Reads "org.gnome.system.proxy.<service>" host and port through GSettings; fails where the schema
// is not installed.
Result<GnomeProxyEntry> read_gnome_proxy(const std::string& service);
// The desktop's manual proxy as an address for the client, when it names one.
std::optional<std::string> desktop_proxy();
// How the gsettings tool prints a text and a port, read back (for settings written as it prints them).
std::string unquote_gsettings_text(std::string_view out);
uint16_t parse_gsettings_port(std::string_view out);

// A transport failure: what kind, the client's own text and the causes under it.
struct NetError {
  enum class Kind { Connect, Timeout, Other };
  Kind kind = Kind::Other;
  std::string text;
  std::vector<std::string> causes;
};

// The sentence the user reads for a transport failure.
std::string describe_net_error(const NetError& e);

// A failed transfer as a NetError: `code` is libcurl's result, `os_errno` the system's error
// number of the socket (0 for none), `curl_text` libcurl's own words, `connected` whether a
// connection or a response came before the failure. Failures after the connection are worded
// in Chinese here; libcurl's words stay among the causes.
NetError net_error_of(int code, long os_errno, const std::string& curl_text, bool connected);

// Whether two absolute http(s) addresses have the same scheme, host and port (default ports
// filled in); a relative `to` is taken against `from`. The resolved `to` goes to `resolved`.
bool same_origin(const std::string& from, const std::string& to, std::string* resolved = nullptr);

// Addresses in a text lose their user name, password, query and fragment.
std::string redact_urls(std::string_view text);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // nullopt sends no body; a present empty body is sent as an explicit empty one.
  std::optional<std::string_view> body;
  // When not empty, the request is a multipart/form-data POST of these parts, in order; the
  // client picks the boundary and writes the part headers.
  struct FormPart {
    std::string name;
    std::string_view data;
    std::string file_name;  // a file part when set
    std::string type;       // the part's content type, for file parts
  };
  std::vector<FormPart> form;
};

struct ResponseHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, raw values
  // The last value of a header as text, or "" when it is missing or holds a byte other than tab
  // or printable ASCII.
  std::string text(const std::string& lower_name) const;
};

// Ends a running transfer from another thread, at once.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return m_flag.load(); }

 private:
  friend class Transfer;
  std::mutex m_mu;
  void* m_multi = nullptr;
  std::atomic<bool> m_flag{false};
};

struct Sink {
  // Called once, when the final response's head is complete; false ends the transfer.
  std::function<bool(const ResponseHead&)> on_head;
  // Each piece of the body; false ends the transfer.
  std::function<bool(std::string_view)> on_data;
};

struct Outcome {
  bool got_head = false;  // a response arrived (its head was handed to the sink)
  bool aborted = false;   // the sink or a cancel ended it
  std::optional<NetError> error;
  ResponseHead head;
};

// Runs one exchange to its end.
Outcome perform(const ClientConfig& cfg, const Request& req, Sink& sink, CancelToken* cancel = nullptr);

// Ends every running transfer and refuses new ones (the process is going away).
void abort_all();
bool shutting_down();

// True for an HTTP method token.
bool is_token(std::string_view s);
// Whether a header name and value may be sent as they are.
bool header_allowed(std::string_view name, std::string_view value);

}  // namespace mirelo::net
