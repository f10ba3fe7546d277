#include <sys/stat.h>

#include "fileio/text_codec.h"
#include "main/command_table.h"
#include "main/watchers.h"
#include "util/file_helpers.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "workspace/articles.h"
#include "workspace/file_ops.h"
#include "workspace/folder_search.h"
#include "workspace/folder_walk.h"
#include "workspace/opener.h"
#include "workspace/refs.h"

namespace mirelo {

namespace {

platform::Reply tree_answer(const std::string& dir) {
  std::string out = "{\"root\":" + dump_compact(json(dir)) + ",\"tree\":";
  out += workspace::tree_to_json(workspace::read_folder_tree(dir));
  out += "}";
  return platform::Reply::json_text(std::move(out));
}

// The search's record: the switches may be left out.
const RecordArg<workspace::SearchOpts>& search_opts() {
  using workspace::SearchOpts;
  static const auto r = record_of<SearchOpts>(
      "opts", "SearchOpts",
      {field("query", &SearchOpts::query), field("regex", &SearchOpts::regex).may_miss(),
       field("caseSensitive", &SearchOpts::case_sensitive).may_miss(),
       field("wholeWord", &SearchOpts::whole_word).may_miss()});
  return r;
}

Result<std::string> read_document_text(const std::string& path, uint64_t max) {
  auto doc = fileio::read_text_file(path, max);
  if (!doc) return doc.failure();
  return std::move(doc->content);
}

bool leaves_folder(const std::string& sub) {
  if (!sub.empty() && sub[0] == '/') return true;
  for (std::string_view seg : split_nonempty(sub, '/'))
    if (seg == "..") return true;
  return false;
}

}  // namespace

void register_workspace_commands(CommandTable& t) {
  // The tree of a large folder takes longer than a frame, so both run on the blocking pool; the
  // watcher, which lives on the main loop, is set there.
  t.add("read_folder", ThreadKind::Blocking, {arg::path("dir").when_not_absolute(ok_null())}, [](Ctx& c) {
    std::string dir = c.args.text("dir");
    if (!is_folder(dir)) return ok_null();
    AppState& st = c.st;
    platform::AppHandle& app = c.app;
    app.run_on_main([&st, &app, dir] {
      bool none = st.folder_watcher.with([](auto& w) { return !w; });
      if (none) watch_folder(st, app, dir);
    });
    return tree_answer(dir);
  });
  // A relative folder would be taken against wherever the program was started.
  t.add("set_folder", ThreadKind::Blocking, {arg::path("dir")}, [](Ctx& c) {
    std::string dir = c.args.text("dir");
    c.st.settings_store.with([&](settings::SettingsStore& s) {
      settings::settings_put(s, "lastFolder", dir);
      settings::save_settings(s);
    });
    note_config_write(c.st, c.app, settings_write_failure(c.st));
    AppState& st = c.st;
    platform::AppHandle& app = c.app;
    app.run_on_main([&st, &app, dir] { watch_folder(st, app, dir); });
    return tree_answer(dir);
  });
  t.add("list_articles", ThreadKind::Blocking, {arg::path("dir").when_not_absolute(ok_json(json::array()))}, [](Ctx& c) {
    std::string dir = c.args.text("dir");
    auto list = workspace::list_articles(dir, [](std::string_view b) { return fileio::decode_gb18030(b); });
    return platform::Reply::json_text(workspace::articles_to_json(list));
  });
  t.add("search_folder", ThreadKind::Blocking,
        {arg::path("dir").when_not_absolute(ok_json(json{{"files", json::array()}, {"total", 0}})),
         search_opts().spec()},
        [](Ctx& c) {
    std::string dir = c.args.text("dir");
    workspace::SearchOpts opts = search_opts().read(c.args);
    uint64_t mine = ++c.st.search_generation;
    auto& gen = c.st.search_generation;
    auto r = workspace::search_folder(dir, opts, read_document_text, [&gen, mine] { return gen.load() != mine; });
    return platform::Reply::json_text(workspace::search_result_to_json(r));
  });
  // The search pane closed or emptied: a search still running ends.
  t.add("cancel_search", ThreadKind::Main, {}, [](Ctx& c) {
    ++c.st.search_generation;
    return ok_null();
  });
  // On the ordered worker: a rename or move of a document keeps its place among the saves, so a
  // save asked for before it never lands under the old name after it.
  t.add("file_op", ThreadKind::Ordered, {arg::text("op"), arg::text("a"), arg::text("b").or_null()}, [](Ctx& c) {
    std::string op = c.args.text("op");
    std::string a = c.args.text("a");
    std::string b = c.args.text_or_null("b").value_or("");
    // The store writes the rewritten document and follows the rename, so the next save of it
    // knows those bytes for its own.
    fileio::DocumentStore& docs = c.st.documents;
    auto rewrite = [&docs](const std::string& path, const workspace::EditText& edit) { (void)docs.rewrite(path, edit); };
    auto moved = [&docs](const std::string& from, const std::string& to) { docs.moved(from, to); };
    return ok_json(workspace::file_op(op, a, b, rewrite, moved));
  });
  t.add("resolve_ref", ThreadKind::Main, {arg::text("r"), arg::text("docPath").or_null()}, [](Ctx& c) {
    std::string r = c.args.text("r");
    auto doc = c.args.text_or_null("docPath");
    std::string base = doc ? parent_of(*doc) : current_dir();
    auto p = workspace::resolve_local_ref(r, base);
    // Taken lexically, as a link's address is: "sub/../c.md" needs no folder "sub".
    if (p) p = normal_path(*p);
    struct stat sb{};
    if (!p || p->find('\0') != std::string::npos || ::stat(p->c_str(), &sb) != 0) return ok_null();
    return ok_json(workspace::path_to_string(*p));
  });
  // The page asks before a save and, when watches ran out, when the window is focused.
  t.add("recheck_file", ThreadKind::Blocking,
        {arg::path("path").or_relative().when_refused([](const std::string&) { return ok_json(nullptr); })},
        [](Ctx& c) { return ok_json(outside_change(c.st, c.args.text("path"))); });
  t.add("watch_files", ThreadKind::Main, {arg::texts("files")}, [](Ctx& c) {
    watch_files(c.st, c.app, c.args.texts("files"));
    return ok_null();
  });
  t.add("show_in_folder", ThreadKind::Main, {arg::text("path")}, [](Ctx& c) {
    std::string path = c.args.text("path");
    // GIO is asked from the main loop, after the answer; its replies come back there too.
    c.app.run_on_main([path] { workspace::reveal_in_file_manager(path); });
    return ok_null();
  });
  t.add("open_folder_path", ThreadKind::Main, {arg::text("path")}, [](Ctx& c) {
    std::string path = c.args.text("path");
    c.app.run_on_main([path] { workspace::open_with_default_app(path); });
    return ok_null();
  });
  const char* outside_config = "只能打开配置文件夹里的位置";
  t.add("open_user_dir", ThreadKind::Main,
        {arg::path("sub").or_relative().or_null().when_refused([outside_config](const std::string&) {
          return fail(ErrorCode::Refused, outside_config);
        })},
        [outside_config](Ctx& c) {
    std::string sub = c.args.text_or_null("sub").value_or("");
    if (leaves_folder(sub)) return fail(ErrorCode::Refused, outside_config);
    std::string dir = sub.empty() ? c.st.config_dir : join_path(c.st.config_dir, sub);
    (void)make_folders(dir);
    c.app.run_on_main([dir] { workspace::open_with_default_app(dir); });
    return ok_null();
  });
}

}  // namespace mirelo
