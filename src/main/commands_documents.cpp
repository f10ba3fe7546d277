#include "main/commands_documents.h"

#include <sys/stat.h>

#include <cerrno>

#include "fileio/drafts.h"
#include "fileio/history.h"
#include "fileio/text_codec.h"
#include "main/command_table.h"
#include "main/commands_shell.h"
#include "main/document_answers.h"
#include "util/file_helpers.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "util/user_dirs.h"
#include "workspace/sync_files.h"

namespace mirelo {

namespace {

json file_stat(const std::string& path) {
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return nullptr;
  return json{{"size", static_cast<uint64_t>(sb.st_size)}, {"mtime", file_mtime_ms(path)}};
}

// A path the system would cut at its NUL gets the system's own answer for it.
platform::Reply invalid_path(const std::string&) { return fail(os_error(EINVAL)); }

// The save's record: absent or null members keep their defaults.
const RecordArg<fileio::SaveArgs>& save_args() {
  using fileio::SaveArgs;
  static const auto r = record_of<SaveArgs>(
      "args", "SaveArgs",
      {path_field("filePath", &SaveArgs::file_path).or_relative().when_refused([](const std::string& p) {
         return fail(ErrorCode::Refused, fileio::save_error(utf8_lossy(p), os_error_text(EINVAL)));
       }),
       field("content", &SaveArgs::content), field("encoding", &SaveArgs::encoding).or_null(),
       field("eol", &SaveArgs::eol).or_null(), field("bom", &SaveArgs::bom).or_null(),
       field("manual", &SaveArgs::manual).or_null(), field("confirmed", &SaveArgs::confirmed).or_null()});
  return r;
}

json array_of(const std::vector<std::string>& items) {
  json out = json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

platform::Reply store_session(AppState& st, const json& session) {
  st.settings_store.with([&](settings::SettingsStore& s) {
    settings::settings_put(s, "session", session);
    settings::save_settings(s);
  });
  std::vector<std::string> open;
  if (session.is_object()) {
    auto tabs = session.find("tabs");
    if (tabs != session.end() && tabs->is_array()) {
      for (const json& tab : *tabs) {
        if (!tab.is_object()) continue;
        auto p = tab.find("path");
        if (p != tab.end() && p->is_string()) open.push_back(p->get<std::string>());
      }
    }
  }
  // Only watched documents ever compare against the remembered texts.
  auto watched = st.watched_files.with([](auto& w) { return w; });
  open.insert(open.end(), watched.begin(), watched.end());
  st.documents.forget_except(open);
  return ok_null();
}

}  // namespace

json startup_result(AppState& st, const std::vector<std::string>& args, const std::string& cwd, bool reload) {
  bool restore = reload;
  json session;
  std::optional<std::string> last_file;
  st.settings_store.with([&](settings::SettingsStore& s) {
    restore = reload || settings::setting<bool>(s, "restoreSession");
    session = settings::setting<json>(s, "session");
    last_file = settings::setting<std::optional<std::string>>(s, "lastFile");
  });

  // Opening the command-line documents moves `lastFile`; what the last run left was read above,
  // so "mirelo a.md b.md" neither restores b.md twice nor puts it before a.md.
  std::vector<std::string> named;
  if (!reload) named = collect_doc_args(args, cwd);
  json out = start_record(st.documents.open_at_start(named, restore, session, last_file));

  // What could not be read is kept aside and named to the user once.
  json kept = json::array();
  st.settings_store.with([&](settings::SettingsStore& s) {
    for (const auto& [store, path] : s.kept_aside) {
      // A single setting of the wrong kind is named by its key, like a key-value entry.
      if (store.rfind("setting:", 0) == 0)
        kept.push_back(json{{"store", "setting"}, {"name", store.substr(8)}, {"path", utf8_lossy(path)}});
      else
        kept.push_back(json{{"store", store}, {"path", utf8_lossy(path)}});
    }
    s.kept_aside.clear();
  });
  std::vector<std::string> bad_drafts;
  json drafts = json::array();
  for (auto& r : fileio::restorable_drafts(st.drafts_dir, bad_drafts)) drafts.push_back(std::move(r));
  for (const auto& path : bad_drafts) kept.push_back(json{{"store", "draft"}, {"path", utf8_lossy(path)}});

  out["drafts"] = std::move(drafts);
  out["kept"] = std::move(kept);
  return out;
}

void register_document_commands(CommandTable& t) {
  t.add("open_path", ThreadKind::Ordered,
        {arg::path("path").or_relative().when_refused([](const std::string&) {
          return fail(ErrorCode::Refused, "打开失败：" + os_error_text(EINVAL));
        })},
        [](Ctx& c) {
    auto d = c.st.documents.open(c.args.text("path"));
    note_config_write(c.st, c.app, settings_write_failure(c.st));
    return d ? ok_json(doc_record(*d)) : fail(d.failure());
  });
  t.add("save_file", ThreadKind::Ordered, {save_args().spec()}, [](Ctx& c) {
    auto r = c.st.documents.save(save_args().read(c.args), c.st.history_dir);
    note_config_write(c.st, c.app, settings_write_failure(c.st));
    return r ? ok_json(save_answer(*r)) : fail(r.failure());
  });
  t.add("default_save_path", ThreadKind::Main, {arg::text("name")}, [](Ctx& c) {
    std::string name = c.args.text("name");
    auto last = c.st.settings_store.with(
        [](settings::SettingsStore& s) { return settings::setting<std::optional<std::string>>(s, "lastFolder"); });
    std::string folder;
    if (last && is_folder(*last)) folder = *last;
    else if (auto docs = user_documents_dir()) folder = *docs;
    return ok_json(utf8_lossy(join_path(folder, name)));
  });
  t.add("stat_file", ThreadKind::Main,
        {arg::path("path").or_relative().when_refused([](const std::string&) { return ok_json(nullptr); })},
        [](Ctx& c) { return ok_json(file_stat(c.args.text("path"))); });
  t.add("write_text", ThreadKind::Ordered, {arg::path("path").or_relative().when_refused(invalid_path), arg::text("content")},
        [](Ctx& c) {
    std::string path = c.args.text("path");
    std::string content = c.args.text("content");
    // An export over an older one: the old file stays whole until the new one is complete. The
    // replace would put a plain file in place of a pipe or a device, so those are not written.
    struct stat sb{};
    if (::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode))
      return fail(ErrorCode::Refused, "这个路径不是普通文件（而是文件夹、管道或设备），没有写入：" + utf8_lossy(path));
    auto w = write_file_atomic(path, content);
    return w ? ok_null() : fail(w.failure());
  });
  t.add("read_binary", ThreadKind::Blocking, {arg::path("path").or_relative().when_refused(invalid_path)}, [](Ctx& c) {
    // The page reads images with it; a huge file would be held whole, twice.
    auto bytes = read_file_bytes(c.args.text("path"), fileio::kMaxOpenBytes);
    return bytes ? platform::Reply::bytes(std::move(*bytes)) : fail(bytes.failure());
  });
  t.add("write_binary", ThreadKind::Ordered,
        {arg::bytes({arg::path("x-path").or_relative().when_refused(invalid_path), arg::text("x-root")})}, [](Ctx& c) {
    auto body = request_body_or_error(c.call);
    if (!body) return fail(body.failure());
    std::string path = request_header_str(c.call, "x-path");
    if (path.empty()) return fail(os_error(ENOENT));
    // A write on behalf of the folder sync names its folder: it never goes through a link. A
    // root header that reads as empty (blank, or holding bytes it may not) is refused, never
    // taken for a write without a folder.
    if (c.call.header("x-root")) {
      std::string root = request_header_str(c.call, "x-root");
      if (auto fits = check_sync_write(root, path); !fits) return fail(fits.failure());
    }
    if (std::string parent = parent_of(path); !parent.empty()) (void)make_folders(parent);
    if (auto w = write_file_atomic(path, *body); !w) return fail(w.failure());
    struct stat sb{};
    if (::stat(path.c_str(), &sb) != 0) return fail(os_error(errno));
    return ok_json(json{{"size", static_cast<uint64_t>(sb.st_size)}, {"mtime", file_mtime_ms(path)}});
  });

  t.add("draft_save", ThreadKind::Ordered, {arg::list("list", arg::any(""))}, [](Ctx& c) {
    json list = c.args.any("list");
    std::string failure;
    auto stored = fileio::save_drafts(c.st.drafts_dir, list, now_millis(), &failure);
    note_config_write(c.st, c.app, failure);
    return ok_json(array_of(stored));
  });
  t.add("draft_remove", ThreadKind::Ordered, {arg::text("id")}, [](Ctx& c) {
    fileio::remove_draft_file(c.st.drafts_dir, c.args.text("id"));
    return ok_null();
  });
  // These two ask whether the page is still restoring when the call arrives, not when its turn
  // on the worker comes: a page loading again must not take an earlier page's call for its own.
  t.add("draft_clear", ThreadKind::MainThenOrdered, {arg::texts("keep")}, [](Ctx& c) {
    if (c.st.page_booting) return fail(ErrorCode::Busy, "页面还没有恢复上次的文档，草稿保持不动");
    AppState& st = c.st;
    return c.then_ordered([&st, keep = c.args.texts("keep")] {
      fileio::clear_drafts(st.drafts_dir, keep);
      return ok_null();
    });
  });
  t.add("save_session", ThreadKind::MainThenOrdered, {arg::any("session")}, [](Ctx& c) {
    json session = c.args.any("session");
    // A page that has not restored the last session yet holds only part of it, or nothing.
    if (c.st.page_booting) return fail(ErrorCode::Busy, "页面还没有恢复上次的文档，会话保持不动");
    AppState& st = c.st;
    platform::AppHandle& app = c.app;
    return c.then_ordered([&st, &app, session = std::move(session)] {
      platform::Reply r = store_session(st, session);
      note_config_write(st, app, settings_write_failure(st));
      return r;
    });
  });
  // Decided here, in call order; the documents are read on the ordered worker.
  t.add("startup", ThreadKind::MainThenOrdered, {}, [](Ctx& c) {
    bool reload = c.st.startup_answered.exchange(true);
    AppState& st = c.st;
    return c.then_ordered([&st, reload, cwd = current_dir()] {
      return ok_json(startup_result(st, st.command_line, cwd, reload));
    });
  });

  t.add("history_list", ThreadKind::Ordered, {arg::text("file")}, [](Ctx& c) {
    fileio::History h(c.st.history_dir);
    json out = json::array();
    for (const auto& e : h.entries(c.args.text("file")))
      out.push_back(json{{"id", e.id}, {"time", e.time}, {"size", e.size}});
    return ok_json(out);
  });
  t.add("history_read", ThreadKind::Ordered, {arg::text("file"), arg::text("id")}, [](Ctx& c) {
    std::string file = c.args.text("file");
    std::string id = c.args.text("id");
    auto text = fileio::History(c.st.history_dir).read(file, id);
    return text ? ok_json(*text) : fail(text.failure());
  });
  t.add("history_remove", ThreadKind::Ordered, {arg::text("file"), arg::text("id")}, [](Ctx& c) {
    std::string file = c.args.text("file");
    std::string id = c.args.text("id");
    fileio::History(c.st.history_dir).remove(file, id);
    return ok_null();
  });
  t.add("history_snapshot", ThreadKind::Ordered, {arg::text("file"), arg::text("content")}, [](Ctx& c) {
    std::string file = c.args.text("file");
    std::string content = c.args.text("content");
    auto stored = fileio::History(c.st.history_dir).store_snapshot(file, content, true);
    return stored ? ok_json(*stored) : fail(err_worded(stored.failure(), "保存版本失败：" + stored.error()));
  });
}

}  // namespace mirelo
