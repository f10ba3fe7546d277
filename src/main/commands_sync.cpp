#include <glib.h>

#include "main/command_table.h"
#include "net/http_request.h"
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
  char* valid = g_utf8_make_valid(body.data(), static_cast<gssize>(body.size()));
  out["text"] = valid;
  g_free(valid);
  return out;
}

// The address uploads go to: the WebDAV address of the sync settings, as the page's store takes
// it (blanks and closing slashes trimmed, then one slash); empty when there is none.
std::string store_base(AppState& st) {
  return st.settings_store.with([](settings::SettingsStore& s) -> std::string {
    auto sync = s.values.find("sync");
    if (sync == s.values.end() || !sync->is_object()) return "";
    auto url = sync->find("url");
    if (url == sync->end() || !url->is_string()) return "";
    std::string u(trim_ascii_space(url->get_ref<const std::string&>()));
    while (!u.empty() && u.back() == '/') u.pop_back();
    return u.empty() ? "" : u + "/";
  });
}

// Whether a step goes only to the store: its address and the one it moves to both below `base`.
bool step_to_store(const json& step, const std::string& base) {
  auto under = [&](const json& v) { return v.is_string() && v.get_ref<const std::string&>().rfind(base, 0) == 0; };
  auto url = step.find("url");
  if (url == step.end() || !under(*url)) return false;
  auto headers = step.find("headers");
  if (headers != step.end() && headers->is_object())
    for (const auto& [k, v] : headers->items())
      if (g_ascii_strcasecmp(k.c_str(), "destination") == 0 && !under(v)) return false;
  return true;
}

}  // namespace

void register_sync_commands(CommandTable& t) {
  t.add("list_files", ThreadKind::TaskPool, [](Ctx& c) {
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
  t.add("sync_upload", ThreadKind::Task, [](Ctx& c) {
    const json& all = c.args.all();
    const char* shape = "invalid args for command sync_upload: files: expected a list of {path, steps}";
    if (!all.contains("files") || !all["files"].is_array()) return fail(shape);
    for (const json& f : all["files"]) {
      if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("steps") ||
          !f["steps"].is_array() || f["steps"].empty())
        return fail(shape);
      for (const json& s : f["steps"])
        if (!s.is_object()) return fail(shape);
    }
    // Only files of the synced folder, and only to the store the sync settings name: the bytes
    // of any other file, or a request to any other address, are not the sync's to send.
    std::string root = c.args.text("root");
    if (!is_folder(root)) return fail("同步文件夹不存在：" + utf8_lossy(root));
    std::string base = store_base(c.st);
    if (base.empty()) return fail("同步设置里没有 WebDAV 地址，没有上传");
    for (const json& f : all["files"])
      for (const json& s : f["steps"])
        if (!step_to_store(s, base)) return fail("上传只发往同步设置里的 WebDAV 地址，有一步的地址不在其下，没有上传");
    json out = json::array();
    for (const json& f : all["files"]) {
      const std::string& path = f["path"].get_ref<const std::string&>();
      if (std::string why = sync_write_refusal(root, path); !why.empty()) {
        out.push_back(json{{"error", "不是同步文件夹里的文件：" + utf8_lossy(path) + "（" + why + "）"}});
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
