/*
 * Fetches a JSON release description, compares its version with the running one and decides
 * whether to tell the user. fetch_update_info adds "current" and "hasUpdate" to the object it
 * received, and should_announce later reads "hasUpdate" back together with "version". The
 * comparison is numeric, part by part, and lenient: an unreadable version counts as zeros instead
 * of failing.
 */
#include "net/update_check.h"

#include <charconv>

#include "net/http_client.h"
#include "util/file_helpers.h"

namespace mirelo::net {

// A part counts only if it is a number to its last character; otherwise, or when it overflows 64
// bits, it becomes 0. "1. +2.3-beta" gives 1, 2, 0, and empty text gives a single 0.
std::vector<uint64_t> split_version(std::string_view v) {
  std::vector<uint64_t> out;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    std::string_view piece = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\n' || piece.front() == '\r'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\n' || piece.back() == '\r'))
      piece.remove_suffix(1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (piece.empty() || ec != std::errc() || p != piece.data() + piece.size()) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Compares the first three parts, with missing ones as 0: "1.10" is newer than "1.9.5", while
// "1.2" equals "1.2.0" and a fourth part is ignored.
bool version_newer(std::string_view candidate, std::string_view current) {
  auto a = split_version(candidate), b = split_version(current);
  for (size_t i = 0; i < 3; ++i) {
    uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string with_cache_breaker(const std::string& url, uint64_t now_ms) {
  return url + (url.find('?') != std::string::npos ? "&" : "?") + "t=" + std::to_string(now_ms);
}

Result<json> fetch_update_info(const std::string& url, const std::string& current) {
  Request r;
  r.url = with_cache_breaker(url, now_millis());
  r.headers.emplace_back("Cache-Control", "no-cache");
  ClientConfig cfg = build_http_client(r.url, kUpdateTimeoutS);
  // A plain look-up with nothing of the user's: release files often live on another host.
  cfg.cross_origin_redirects = true;
  std::string body;
  long status = 0;
  Sink sink;
  sink.on_head = [&](const ResponseHead& h) {
    status = h.status;
    return status >= 200 && status <= 299;
  };
  sink.on_data = [&](std::string_view piece) {
    if (body.size() + piece.size() > (size_t{4} << 20)) return false;
    body.append(piece);
    return true;
  };
  Outcome out = perform(cfg, r, sink);
  // Comes first because on_head ends the transfer for such a status, which the later tests would
  // report less precisely. Status 0 means no head arrived.
  if (status != 0 && (status < 200 || status > 299)) return err("更新服务器返回 " + std::to_string(status));
  if (out.error) return err(describe_net_error(*out.error));
  if (!out.got_head) return err("没有收到响应");
  if (out.aborted) return err("响应太大");
  auto parsed = parse_json(body);
  if (!parsed) return err("服务器的回答不是合法的 JSON");
  json info = std::move(parsed->value);
  // Other JSON values are returned unmarked, and should_announce answers false for them.
  if (!info.is_object()) return info;
  std::string version = info.contains("version") && info["version"].is_string() ? info["version"].get<std::string>() : "";
  info["current"] = current;
  info["hasUpdate"] = version_newer(version, current);
  return info;
}

// The skipped version is matched as exact text, so "1.2" does not silence "1.2.0".
bool should_announce(const json& info, const std::string& skip_version) {
  if (!info.is_object()) return false;
  auto h = info.find("hasUpdate");
  if (h == info.end() || !h->is_boolean() || !h->get<bool>()) return false;
  auto v = info.find("version");
  return !(v != info.end() && v->is_string() && v->get<std::string>() == skip_version);
}

}  // namespace mirelo::net
