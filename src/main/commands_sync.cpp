#include <glib.h>
#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "main/command_table.h"
#include "net/http_request.h"
#include "settings/settings_store.h"
#include "util/file_helpers.h"
#include "util/glib_handles.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "workspace/sync_files.h"

namespace mirelo {

namespace {

// Files above this size never reach a store.
constexpr uint64_t kMaxSyncFile = 50ull << 20;
// An answer's body is only read for an error message.
constexpr size_t kAnswerText = 4096;

// One framed reply of http_request as {status, headers, error, text}.
json unframe(const std::string& buf) {
  json out = {{"status", 0}, {"headers", json::object()}, {"error", "没有收到响应"}, {"text", ""}};
  if (buf.size() < 4) return out;
  size_t n = (size_t(uint8_t(buf[0])) << 24) | (size_t(uint8_t(buf[1])) << 16) | (size_t(uint8_t(buf[2])) << 8) |
             size_t(uint8_t(buf[3]));
  if (buf.size() < 4 + n) return out;
  json desc = json::parse(buf.substr(4, n), nullptr, false);
  if (!desc.is_object()) return out;
  out["status"] = desc.value("status", 0);
  if (desc.contains("headers") && desc["headers"].is_object()) out["headers"] = desc["headers"];
  out["error"] = desc.contains("error") ? desc["error"] : json(nullptr);
  std::string body = buf.substr(4 + n, kAnswerText);
  GCharPtr valid(g_utf8_make_valid(body.data(), static_cast<gssize>(body.size())));
  out["text"] = valid.get();
  return out;
}

// "scheme://host:port/" of an http or https address, in lower case; empty for anything else.
std::string origin_of(const std::string& url) {
  size_t mark = url.find("://");
  if (mark == std::string::npos) return "";
  size_t end = url.find_first_of("/?#", mark + 3);
  std::string out = url.substr(0, end == std::string::npos ? url.size() : end);
  for (auto& ch : out) ch = static_cast<char>(g_ascii_tolower(ch));
  if (out.size() <= mark + 3 || (out.rfind("http://", 0) != 0 && out.rfind("https://", 0) != 0)) return "";
  return out + "/";
}

// The server an address names, as "scheme://host[:port]/" in lower case, without a user name
// and without the scheme's default port; empty for anything but an http or https address.
std::string server_of(std::string url) {
  url = std::string(trim_ascii_space(url));
  std::string o = origin_of(url);
  if (o.empty()) return "";
  size_t mark = o.find("://") + 3;
  std::string scheme = o.substr(0, mark), auth = o.substr(mark, o.size() - mark - 1);
  if (size_t at = auth.rfind('@'); at != std::string::npos) auth.erase(0, at + 1);
  std::string_view dflt = scheme == "http://" ? ":80" : ":443";
  if (auth.size() > dflt.size() && auth.compare(auth.size() - dflt.size(), dflt.size(), dflt) == 0 && auth.back() != ']')
    auth.resize(auth.size() - dflt.size());
  if (auth.empty() || auth.front() == ':') return "";
  return scheme + auth + "/";
}

// What the sync settings name: the folder that is synced and the server of the chosen store.
struct SyncTarget {
  std::string folder, server, provider;
};

SyncTarget sync_target(AppState& st) {
  return st.settings_store.with([](settings::SettingsStore& s) {
    SyncTarget t;
    t.folder = settings::setting<std::optional<std::string>>(s, "lastFolder").value_or("");
    t.provider = settings::setting<std::string>(s, "sync.provider");
    if (t.provider == "webdav") {
      t.server = server_of(settings::setting<std::string>(s, "sync.url"));
    } else if (t.provider == "s3") {
      // As the page's store reads it: https when no scheme is given, the bucket in front of the
      // host in virtual-host style.
      std::string ep(trim_ascii_space(settings::setting<std::string>(s, "sync.endpoint")));
      if (g_ascii_strncasecmp(ep.c_str(), "http://", 7) != 0 && g_ascii_strncasecmp(ep.c_str(), "https://", 8) != 0)
        ep = "https://" + ep;
      t.server = server_of(ep);
      std::string bucket(trim_ascii_space(settings::setting<std::string>(s, "sync.bucket")));
      if (!t.server.empty() && settings::setting<bool>(s, "sync.virtualHost")) {
        size_t mark = t.server.find("://") + 3;
        t.server = server_of(t.server.substr(0, mark) + bucket + "." + t.server.substr(mark));
      }
    } else if (t.provider == "cloud") {
      t.server = server_of(settings::setting<std::string>(s, "hosted.url"));
    }
    return t;
  });
}

// The folder with every link resolved; empty when it cannot be.
std::string resolved_folder(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return "";
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : "";
}

// Every address of the call's steps, the ones moved to included; "" for a step without a text one.
std::vector<std::string> step_addresses(const json& step) {
  std::vector<std::string> out;
  auto url = step.find("url");
  out.push_back(url != step.end() && url->is_string() ? url->get<std::string>() : "");
  auto headers = step.find("headers");
  if (headers != step.end() && headers->is_object())
    for (const auto& [k, v] : headers->items())
      if (g_ascii_strcasecmp(k.c_str(), "destination") == 0) out.push_back(v.is_string() ? v.get<std::string>() : "");
  return out;
}

}  // namespace

void register_sync_commands(CommandTable& t) {
  t.add("list_files", ThreadKind::Blocking, {arg::text("root"), arg::any("full").may_miss()}, [](Ctx& c) {
    std::string root = c.args.text("root");
    const json& all = c.args.all();
    // The engine asks for the full form, which also says what the walk could not see.
    bool full = all.is_object() && all.contains("full") && all["full"].is_boolean() && all["full"].get<bool>();
    SyncListing l = list_sync_files(root);
    return ok_json(full ? sync_listing_to_json(l) : l.files);
  });

  // Uploads of local files, each as a row of requests made on this worker: the first carries
  // the file's bytes, each next one goes only once the one before answered 2xx (a hidden name,
  // then the move into place). The bytes never cross to the page and back, and a call carries
  // several files, so the page's share of an upload is a small part of one call. Each file
  // answers for itself: one that cannot be read or sent does not stop the others.
  t.add("sync_upload", ThreadKind::Task,
        {arg::list("files", arg::record("", "", {arg::text("path"),
                                                  arg::list("steps", arg::record("", "", {})).at_least_one()}))
             .shape_text("files: expected a list of {path, steps}"),
         arg::text("root")},
        [](Ctx& c) {
    const json& all = c.args.all();
    // Only files of the synced folder, and only to the store the sync settings name: the bytes
    // of any other file, or a request to any other address, are not the sync's to send.
    std::string root = c.args.text("root");
    if (!is_folder(root)) return fail(ErrorCode::NotFound, "同步文件夹不存在：" + utf8_lossy(root));
    SyncTarget target = sync_target(c.st);
    if (target.provider != "webdav" && target.provider != "s3" && target.provider != "cloud")
      return fail(ErrorCode::Refused, "还没有设置同步方式，没有上传");
    std::string synced = resolved_folder(target.folder);
    if (synced.empty() || resolved_folder(root) != synced)
      return fail(ErrorCode::Refused, "root 不是打开的同步文件夹（" + utf8_lossy(target.folder) + "），没有上传：" + utf8_lossy(root));
    // One call puts files into one store: every request, and every place a file is moved to,
    // goes to the origin of the first, which is the server of the store the settings name.
    std::string origin;
    size_t fi = 0;
    for (const json& f : all["files"]) {
      size_t si = 0;
      for (const json& s : f["steps"]) {
        bool first_address = true;
        for (const std::string& address : step_addresses(s)) {
          std::string o = origin_of(address);
          if (origin.empty()) origin = o;
          if (o.empty() || o != origin) return fail(ErrorCode::Refused, "一次上传只发往同一个 http(s) 服务器，有一步的地址不是，没有上传");
          if (server_of(address) != target.server) {
            std::string member = "files[" + std::to_string(fi) + "].steps[" + std::to_string(si) + "]." +
                                 (first_address ? "url" : "headers.Destination");
            return fail(ErrorCode::Refused, member + " 不是同步设置里的服务器（" + utf8_lossy(target.server) + "），没有上传");
          }
          first_address = false;
        }
        ++si;
      }
      ++fi;
    }
    json out = json::array();
    for (const json& f : all["files"]) {
      const std::string& path = f["path"].get_ref<const std::string&>();
      if (auto fits = check_sync_write(root, path); !fits) {
        out.push_back(json{{"error", "不是同步文件夹里的文件：" + utf8_lossy(path) + "（" + fits.error() + "）"}});
        continue;
      }
      auto bytes = read_file_bytes(path, kMaxSyncFile);
      if (!bytes) {
        out.push_back(json{{"error", bytes.error()}});
        continue;
      }
      GCharPtr sum(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes->data()),
                                               bytes->size()));
      json answers = json::array();
      std::string refused;
      bool first = true;
      for (const json& s : f["steps"]) {
        auto r = net::http_request(dump_compact(s), first ? std::string_view(*bytes) : std::string_view());
        if (!r) {
          refused = r.error();
          break;
        }
        answers.push_back(unframe(*r));
        first = false;
        int status = answers.back()["status"].get<int>();
        if (status < 200 || status > 299) break;
      }
      if (!refused.empty()) out.push_back(json{{"error", refused}});
      else out.push_back(json{{"size", bytes->size()}, {"sha256", sum.get()}, {"answers", std::move(answers)}});
    }
    return ok_json(out);
  });
}

}  // namespace mirelo
