#include "net/uploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <limits>

#include "net/http_client.h"
#include "util/fd.h"
#include "util/file_helpers.h"
#include "util/image_type.h"
#include "util/json_util.h"
#include "util/paths.h"
#include "util/text_util.h"

namespace mirelo::net {

namespace {

// Replies and setting texts through the core's one JSON reader, which refuses values nested too
// deep to copy or write safely; what it refuses reads as not JSON.
json parse_or_discarded(std::string_view text) {
  auto p = parse_json(text);
  return p ? std::move(p->value) : json(json::value_t::discarded);
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) i += utf8_step(text, i).len;
  return std::string(text.substr(0, i));
}

// What a reply says, for a message: its first 200 characters, or for a body that is no text (a
// picture, a compressed page) only its size, since its bytes would show as garbage.
std::string reply_excerpt(std::string_view body) {
  bool text = true;
  for (size_t i = 0; i < body.size() && text;) {
    Utf8Step st = utf8_step(body, i);
    unsigned char c = static_cast<unsigned char>(body[i]);
    text = st.valid && !((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f);
    i += st.len;
  }
  if (text) return first_chars(body, 200);
  return "（不是文本的内容，" + std::to_string(body.size()) + " 字节）";
}

struct Reply {
  std::optional<NetError> error;
  long status = 0;
  std::string body;
};

Reply send(const Request& req, const UploadLimits& limits) {
  Reply r;
  Sink sink;
  bool too_long = false;
  sink.on_data = [&](std::string_view piece) {
    if (piece.size() > limits.max_reply - r.body.size()) {
      too_long = true;
      return false;
    }
    r.body.append(piece);
    return true;
  };
  ClientConfig cfg = build_http_client(req.url, limits.total_timeout_s);
  cfg.idle_timeout_s = limits.idle_timeout_s;
  Outcome out = perform(cfg, req, sink);
  if (too_long) {
    std::string mb = std::to_string((limits.max_reply + (size_t{1} << 20) - 1) >> 20);
    r.error = NetError{NetError::Kind::Other, "图床的回答超过 " + mb + " MB，没有读完，上传没有完成", {}};
  } else if (out.error) r.error = out.error;
  else if (out.aborted) r.error = NetError{NetError::Kind::Other, "请求已取消", {}};
  else if (!out.got_head) r.error = NetError{NetError::Kind::Other, "没有收到响应", {}};
  r.status = out.head.status;
  return r;
}

std::string member_text(const json& v) { return v.is_string() ? v.get<std::string>() : dump_compact(v); }

// A segment that selects an array element: ASCII digits, optionally after one "+", within 64 bits.
std::optional<uint64_t> index_segment(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

const json* walk(const json& root, const std::string& path) {
  const json* cur = &root;
  for (std::string_view seg : split_nonempty(path, '.')) {
    if (auto idx = index_segment(seg)) {
      if (!cur->is_array() || *idx >= cur->size()) return nullptr;
      cur = &(*cur)[static_cast<size_t>(*idx)];
    } else {
      if (!cur->is_object()) return nullptr;
      auto it = cur->find(seg);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    }
  }
  return cur;
}

// The member's text, or where it is empty or not text, the default's.
std::string str_or_default(const json& obj, const json& defaults, const char* key) {
  std::string s = object_str_or_empty(obj, key);
  return s.empty() ? object_str_or_empty(defaults, key) : s;
}

Result<std::string> upload_picgo(const std::string& path, const json& settings, const json& defaults,
                                 const UploadLimits& limits) {
  std::string url = str_or_default(settings, defaults, "picgoUrl");
  std::string body = dump_compact(json{{"list", json::array({utf8_lossy(path)})}});
  Request req;
  req.method = "POST";
  req.url = url;
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::string_view(body);
  // PicGo answers only once it has put the picture on the user's image host itself: a slow
  // upload there is silence here, so only the whole upload's bound applies.
  UploadLimits picgo = limits;
  picgo.idle_timeout_s = 0;
  Reply r = send(req, picgo);
  if (r.error) {
    if (r.error->kind == NetError::Kind::Connect)
      return err("连接不到 PicGo：请先打开 PicGo / PicList 并开启 Server（默认端口 36677）");
    return err(describe_net_error(*r.error));
  }
  json reply = parse_or_discarded(r.body);
  if (reply.is_discarded()) reply = nullptr;
  if (reply.is_object()) {
    auto ok = reply.find("success");
    const json* first = walk(reply, "result.0");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>() && first && first->is_string()) {
      if (auto addr = image_address(first->get<std::string>())) return *addr;
      return err("PicGo 上传失败：返回的不是 http / https 图片地址（" + first_chars(utf8_lossy(first->get<std::string>()), 200) + "）");
    }
  }
  std::string detail = "（请查看 PicGo 的日志）";
  if (reply.is_object() && reply.contains("message") && reply["message"].is_string())
    detail = "：" + reply["message"].get<std::string>();
  return err("PicGo 上传失败" + detail);
}

Result<std::string> upload_custom(const std::string& path, const std::string& bytes, const json& settings,
                                  const json& defaults, const UploadLimits& limits) {
  json custom = settings.is_object() && settings.contains("customUpload") ? settings["customUpload"] : json::object();
  if (!custom.is_object()) custom = json::object();
  std::string url = object_str_or_empty(custom, "url");
  if (url.empty()) return err("还没有填写自定义上传接口地址");
  const json none = json::object();
  auto d = defaults.is_object() ? defaults.find("customUpload") : defaults.end();
  std::string field = str_or_default(custom, d != defaults.end() ? *d : none, "field");

  std::string name = file_name_of(path);
  name = name.empty() ? "image.png" : utf8_lossy(name);

  Request req;
  req.method = "POST";
  req.url = url;
  std::vector<std::string> values;  // the parts point into these
  std::string form_text = object_str_or_empty(custom, "formData");
  json extra = json::object();
  if (!form_text.empty()) {
    extra = parse_or_discarded(form_text);
    if (extra.is_discarded()) return err("附加表单字段不是合法的 JSON");
  }
  if (extra.is_object()) {
    values.reserve(extra.size());
    for (const auto& [k, v] : extra.items()) values.push_back(member_text(v));
    size_t i = 0;
    for (const auto& [k, v] : extra.items()) req.form.push_back({k, values[i++], "", ""});
  }
  req.form.push_back({field, bytes, name, upload_mime_type(path)});

  std::string header_text = object_str_or_empty(custom, "headers");
  if (!header_text.empty()) {
    json headers = parse_or_discarded(header_text);
    if (headers.is_discarded()) return err("请求头不是合法的 JSON");
    if (headers.is_object()) {
      for (const auto& [k, v] : headers.items()) {
        std::string value = member_text(v);
        // A line break would let the settings write request lines of their own.
        if (!header_allowed(k, value))
          return err(describe_net_error(NetError{NetError::Kind::Other, "请求头不合法：" + dump_compact(json(k)), {}}));
        req.headers.emplace_back(k, std::move(value));
      }
    }
  }

  Reply r = send(req, limits);
  if (r.error) return err(describe_net_error(*r.error));
  if (r.status < 200 || r.status > 299)
    return err("上传接口返回 " + std::to_string(r.status) + "：" + reply_excerpt(r.body));
  return address_from_reply(r.body, object_str_or_empty(custom, "urlPath"), object_str_or_empty(custom, "urlPrefix"));
}

}  // namespace

std::string object_str_or_empty(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string upload_mime_type(std::string_view path) {
  // Only the pictures image hosts take go as what they are.
  static const std::string_view kTaken[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml",
                                            "image/bmp"};
  std::string name = file_name_of(path);
  std::string type = name.rfind('.') == 0 ? "" : content_type_for(name);
  for (auto t : kTaken)
    if (type == t) return type;
  return "application/octet-stream";
}

Result<std::string> address_from_reply(std::string_view body, const std::string& url_path, const std::string& prefix) {
  std::string text = utf8_lossy(body);
  std::string path = url_path.empty() ? "data.url" : url_path;
  auto starts_http = [](std::string_view s) { return s.substr(0, 4) == "http"; };
  auto fail = [&] {
    return err("没能从返回结果中取到图片地址，请检查“图片地址字段”设置。返回内容：" + reply_excerpt(body));
  };
  json parsed = parse_or_discarded(text);
  if (!parsed.is_discarded()) {
    const json* found = walk(parsed, path);
    if (found && found->is_string()) {
      std::string s = found->get<std::string>();
      if (!starts_http(s) && prefix.empty()) return fail();
      if (auto addr = image_address(prefix + s)) return *addr;
      return fail();
    }
  }
  std::string_view trimmed = trim_ascii_space(text);
  if (!starts_http(trimmed)) return fail();
  if (auto addr = image_address(prefix + std::string(trimmed))) return *addr;
  return fail();
}

std::optional<std::string> image_address(std::string_view url) {
  auto lower_starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    return true;
  };
  size_t rest = lower_starts("https://") ? 8 : lower_starts("http://") ? 7 : 0;
  if (!rest) return std::nullopt;
  // The host must be there: what lies between "//" and the path, without user and port.
  std::string_view auth = url.substr(rest, url.find_first_of("/?#", rest) - rest);
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (!auth.empty() && auth.front() != '[') auth = auth.substr(0, auth.find(':'));
  if (auth.empty()) return std::nullopt;
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size();) {
    Utf8Step st = utf8_step(url, i);
    if (!st.valid) return std::nullopt;
    char32_t c = st.cp;
    // Controls, C1 controls and the white space of Unicode end or split a reference.
    if (c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
        c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff)
      return std::nullopt;
    switch (c) {
      case '(': out += "%28"; break;
      case ')': out += "%29"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      case '"': out += "%22"; break;
      case '\\': out += "%5C"; break;
      default: out.append(url.substr(i, st.len));
    }
    i += st.len;
  }
  return out;
}

namespace {

// `refused` tells a file that is no picture for upload from one that could not be read.
Result<std::string> read_checked(const std::string& path, bool& refused) {
  refused = true;
  std::string name = utf8_lossy(file_name_of(path));
  if (path.find('\0') != std::string::npos) return err("不是普通文件，没有上传：" + name);
  // Non-blocking, so that a FIFO or a device answers at once instead of holding the upload.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    refused = false;
    return err(os_error_text(errno));
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    refused = false;
    return err(os_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return err("不是普通文件，没有上传：" + name);
  if (static_cast<uint64_t>(st.st_size) > kMaxUploadBytes)
    return err("图片超过 " + std::to_string(kMaxUploadBytes >> 20) + " MB，没有上传：" + name);
  // Files of the proc kind report no size: read at most one byte past the limit whatever it says.
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    ssize_t r = ::read(fd.get(), chunk, sizeof chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      refused = false;
      return err(os_error_text(errno));
    }
    if (r == 0) break;
    bytes.append(chunk, static_cast<size_t>(r));
    if (bytes.size() > kMaxUploadBytes)
      return err("图片超过 " + std::to_string(kMaxUploadBytes >> 20) + " MB，没有上传：" + name);
    // What is plainly no picture is not read any further.
    if (bytes.size() >= 4096 && bytes.size() - static_cast<size_t>(r) < 4096 && !sniff_image_type(bytes))
      return err("不是图片文件，没有上传：" + name);
  }
  if (!sniff_image_type(bytes)) return err("不是图片文件，没有上传：" + name);
  refused = false;
  return bytes;
}

}  // namespace

Result<std::string> read_upload_image(const std::string& path) {
  bool refused = false;
  return read_checked(path, refused);
}

Result<std::string> upload_image_file(const std::string& path, const json& settings, const json& defaults,
                                      bool* skipped, const UploadLimits& limits) {
  if (skipped) *skipped = false;
  std::string mode = object_str_or_empty(settings, "uploadMode");
  if (mode == "picgo" || mode == "custom") {
    // Checked here for every path that uploads, whatever the page sent; PicGo reads the file
    // itself, so it is only told of files that pass.
    bool refused = false;
    auto checked = read_checked(path, refused);
    if (!checked) {
      if (skipped) *skipped = refused;
      return checked.failure();
    }
    if (mode == "picgo") return upload_picgo(path, settings, defaults, limits);
    return upload_custom(path, *checked, settings, defaults, limits);
  }
  return err("还没有设置图床，请在“偏好设置 → 图片”里选择上传方式");
}

}  // namespace mirelo::net
