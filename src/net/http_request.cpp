/*
 * Turns a JSON description into one blocking transfer and packs the outcome into one string. The
 * description is checked first; then the sink callbacks build the reply while the transfer runs,
 * the head callback writing the frame and the data callback appending behind it. A refused header
 * or a failed transfer still gives a successful Result, with an error text and status 0 in the
 * frame, so callers have to look at both.
 */
#include "net/http_request.h"

#include <cctype>

#include "net/http_client.h"
#include "util/json_util.h"

namespace mirelo::net {

namespace {

void put_len(std::string& out, size_t n) {
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
}

// Without a head, the headers stay an empty object. The prefix counts the JSON text alone, so the
// body can follow directly: 300 bytes of JSON give 00 00 01 2c.
std::string frame_head(const json& error, const ResponseHead* head, long status) {
  json headers = json::object();
  if (head)
    for (const auto& [k, v] : head->headers) headers[k] = head->text(k);
  json desc = json::object();
  desc["error"] = error;
  desc["headers"] = std::move(headers);
  desc["status"] = status;
  std::string text = dump_compact(desc);
  std::string out;
  put_len(out, text.size());
  out += text;
  return out;
}

std::string failure(const std::string& text, const ResponseHead* head = nullptr) {
  return frame_head(text, head, 0);
}

}  // namespace

Result<std::string> http_request(std::string_view description, std::string_view body, size_t max_body) {
  auto parsed = parse_json(description);
  if (!parsed) return err(parsed.error());
  const json& meta = parsed->value;
  auto member = [&](const char* k) -> const json* {
    return meta.is_object() && meta.contains(k) ? &meta[k] : nullptr;
  };

  Request req;
  const json* m = member("method");
  std::string method = m && m->is_string() ? m->get<std::string>() : "GET";
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!is_token(method)) return err("invalid HTTP method");
  req.method = method;
  const json* u = member("url");
  req.url = u && u->is_string() ? u->get<std::string>() : "";

  const json* h = member("headers");
  if (h && h->is_object()) {
    for (const auto& [k, v] : h->items()) {
      if (!v.is_string()) continue;
      std::string value = v.get<std::string>();
      // A line break in a header would let the page write its own request lines.
      if (!header_allowed(k, value)) return failure("请求头不合法：" + dump_compact(json(k)));
      req.headers.emplace_back(k, std::move(value));
    }
  }
  // A PUT or POST without a body still sends an explicit empty one; other methods then send none.
  if (!body.empty() || method == "PUT" || method == "POST") req.body = body;

  ClientConfig cfg = build_http_client(req.url, kHttpRequestTimeoutS);
  // The callers read 3xx themselves (WebDAV: 301 means the folder exists), and a body must not
  // follow a redirect to another host.
  cfg.follow_redirects = false;

  std::string reply;  // head, then the body appended in place
  bool too_big = false;
  Sink sink;
  size_t head_len = 0;
  sink.on_head = [&](const ResponseHead& head) {
    reply = frame_head(nullptr, &head, head.status);
    head_len = reply.size();
    std::string len = head.text("content-length");
    if (!len.empty() && len.size() < 12) {
      // Text that is not all digits becomes 0 and fewer than 12 digits fit, so stoull cannot
      // throw. This only sizes the buffer; on_data enforces the limit.
      size_t n = std::stoull(len.find_first_not_of("0123456789") == std::string::npos ? len : "0");
      if (n <= max_body) reply.reserve(head_len + n);
    }
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    // The frame is already in reply, so head_len is taken off to count body bytes alone; exactly
    // max_body still passes.
    if (reply.size() - head_len + piece.size() > max_body) {
      too_big = true;
      return false;
    }
    reply.append(piece);
    return true;
  };
  Outcome out = perform(cfg, req, sink);
  // Tested before aborted, because a false from on_data also ends the transfer as aborted and
  // would be reported as a cancel.
  if (too_big) return failure("响应太大", out.got_head ? &out.head : nullptr);
  if (out.error) return failure(describe_net_error(*out.error), out.got_head ? &out.head : nullptr);
  if (out.aborted) return failure("请求已取消");
  if (!out.got_head) return failure("没有收到响应");
  return reply;
}

}  // namespace mirelo::net
