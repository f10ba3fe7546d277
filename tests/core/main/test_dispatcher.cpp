#include <gtest/gtest.h>

#include "../fake_app.h"
#include "../temp_dir.h"
#include "../dispatch_call.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <condition_variable>
#include <mutex>

#include "main/dispatcher.h"
#include "util/file_helpers.h"

using namespace mirelo;

namespace {

using test::FakeApp;

struct Answer {
  int count = 0;
  platform::Reply reply;
};

// Runs one call and waits for its answer (task commands answer from another thread).
Answer call(Dispatcher& d, const std::string& name, const std::string& body, bool raw = false,
            bool* taken = nullptr) {
  std::mutex mu;
  std::condition_variable cv;
  Answer a;
  platform::Call c;
  c.name = name;
  c.body = body;
  c.raw = raw;
  bool t = d.dispatch(std::move(c), [&](platform::Reply r) {
    std::lock_guard<std::mutex> lk(mu);
    a.count++;
    a.reply = std::move(r);
    cv.notify_all();
  });
  if (taken) *taken = t;
  if (!t) return a;
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_for(lk, std::chrono::seconds(5), [&] { return a.count > 0; });
  return a;
}

// Puts another handler, one that reads the call's arguments itself (none are checked before it),
// on a row of the table; a name outside the table is a programming error.
void set_handler(CommandTable& t, const std::string& name, Handler h) {
  if (!t.find(name)) {
    std::cerr << "no command named " << name << " in the table\n";
    std::abort();
  }
  CommandTable out;
  for (const auto& n : t.names()) {
    const Command* c = t.find(n);
    if (n == name) out.add(n, c->kind, {}, h);
    else out.add(n, c->kind, c->args, c->handler);
  }
  t = std::move(out);
}

CommandTable table_with_probe() {
  CommandTable t = build_command_table();
  // A command of each argument kind, so the readers' rejections can be checked on a real table row.
  set_handler(t, "file_op", [](Ctx& c) {
    json out = {{"op", c.args.text("op")}, {"a", c.args.text("a")}};
    auto b = c.args.text_or_null("b");
    out["b"] = b ? json(*b) : json(nullptr);
    return ok_json(out);
  });
  set_handler(t, "trash_files", [](Ctx& c) { return ok_json(c.args.texts("files").size()); });
  set_handler(t, "list_files", [](Ctx& c) { return ok_json(c.args.text("root")); });
  return t;
}

}  // namespace

TEST(Dispatcher, TableHoldsEveryCommandOnce) {
  CommandTable t = build_command_table();
  auto names = t.names();
  ASSERT_FALSE(names.empty());
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const auto& n : names) EXPECT_TRUE(t.find(n)->handler) << n;
  EXPECT_EQ(t.find("list_articles")->kind, ThreadKind::Blocking);
  EXPECT_EQ(t.find("http_request")->kind, ThreadKind::Task);
  // These answer at once on the main thread and hand their slow work on themselves.
  EXPECT_EQ(t.find("ai_chat")->kind, ThreadKind::Main);
  EXPECT_EQ(t.find("open_external")->kind, ThreadKind::Main);
  // Decided on the main thread as it arrives; its documents are read on the ordered worker.
  EXPECT_EQ(t.find("startup")->kind, ThreadKind::MainThenOrdered);
}

TEST(Dispatcher, PlatformInfoAndExactNames) {
  AppState st;
  FakeApp app;
  Dispatcher d(st, app, build_command_table());
  auto a = call(d, "platform_info", "{}");
  EXPECT_EQ(a.reply.kind, platform::Reply::Kind::Json);
  EXPECT_EQ(a.reply.data, R"({"platform":"linux","titlebarHeight":36})");
  for (const char* name : {"Platform_Info", "PLATFORM_INFO", "platform-info", "nope", ""}) {
    bool taken = true;
    call(d, name, "{}", false, &taken);
    EXPECT_FALSE(taken) << name;
  }
}

TEST(Dispatcher, RejectionsNameTheCommandAndTheKey) {
  AppState st;
  FakeApp app;
  Dispatcher d(st, app, table_with_probe());
  struct Case {
    const char* name;
    const char* body;
    const char* expect;  // a piece of the answer
    bool error;
  };
  const Case cases[] = {
      {"file_op", R"({"a":"x"})", "command file_op missing required key op", true},
      {"file_op", R"({"op":1,"a":"x"})", "invalid args `op` for command `file_op`", true},
      {"file_op", R"({"op":"trash","a":"x"})", R"("b":null)", false},
      {"file_op", R"({"op":"trash","a":"x","b":null})", R"("b":null)", false},
      {"file_op", R"({"op":"trash","a":"x","b":7})", "invalid args `b`", true},
      {"trash_files", R"({"files":["a",2]})", "invalid args `files`", true},
      {"trash_files", R"({"files":"a"})", "invalid args `files`", true},
      {"trash_files", R"({"files":["a","b"]})", "2", false},
      {"file_op", R"({"op":"tr)", "invalid args for command file_op", true},
      {"file_op", "[1,2]", "expected an object", true},
      {"file_op", "{\"op\":\"\xff\",\"a\":\"x\"}", "invalid args for command file_op", true},
      // A lone surrogate escape reads as U+FFFD instead of failing the call.
      {"file_op", R"({"op":"\ud83d","a":"x"})", "\xEF\xBF\xBD", false},
      {"list_files", R"({"root":5})", "invalid args `root` for command `list_files`", true},
  };
  for (const auto& c : cases) {
    auto a = call(d, c.name, c.body);
    ASSERT_EQ(a.count, 1) << c.body;
    EXPECT_EQ(a.reply.kind == platform::Reply::Kind::Error, c.error) << c.body << " -> " << a.reply.data;
    EXPECT_NE(a.reply.data.find(c.expect), std::string::npos) << c.body << " -> " << a.reply.data;
  }
}

// The kinds a row declares are checked before its handler, with the same texts as the readers
// the handlers had: records, lists of records, absolute paths, and the order between them.
TEST(Dispatcher, DeclaredArgumentKindsAreCheckedBeforeTheHandler) {
  mirelo_test::TempDir cfg;
  AppState st;
  st.config_dir = cfg.path();
  FakeApp app;
  Dispatcher d(st, app, build_command_table());
  struct Case {
    const char* name;
    const char* body;
    const char* answer;  // the whole answer
    bool error;
  };
  const Case cases[] = {
      {"save_file", R"({"args":"s.md"})",
       "invalid args `args` for command `save_file`: invalid type: a string, expected struct SaveArgs", true},
      {"save_file", R"({"args":{"filePath":"/x","content":"a","content":"b"}})",
       "invalid args `args` for command `save_file`: duplicate field in struct SaveArgs", true},
      {"save_file", R"({"args":{"filePath":null,"content":"a"}})",
       "invalid args `args` for command `save_file`: invalid type: null, expected a string for `filePath`", true},
      {"save_file", R"({"args":{"filePath":"/x","content":"a","bom":"yes"}})",
       "invalid args `args` for command `save_file`: invalid type: a string, expected a boolean for `bom`", true},
      {"save_file", R"({"args":{"content":"a"}})", "invalid args `args` for command `save_file`: missing field `filePath`",
       true},
      {"search_folder", R"({"dir":"/","opts":{}})",
       "invalid args `opts` for command `search_folder`: missing field `query`", true},
      {"search_folder", R"({"dir":"/","opts":{"query":"a","regex":null}})",
       "invalid args `opts` for command `search_folder`: invalid type: null, expected a boolean for `regex`", true},
      // A relative folder is answered as one without hits, but only once every kind is right.
      {"search_folder", R"({"dir":"rel","opts":{"query":"a"}})", R"({"files":[],"total":0})", false},
      {"search_folder", R"({"dir":"rel","opts":{"query":5}})",
       "invalid args `opts` for command `search_folder`: invalid type: a number, expected a string for `query`", true},
      {"set_folder", R"({"dir":"notes"})", "需要绝对路径：notes", true},
      {"set_folder", R"({"dir":"/a\u0000b"})", "路径里有空字符（NUL），已拒绝", true},
      {"set_folder", R"({"dir":null})",
       "invalid args `dir` for command `set_folder`: invalid type: null, expected a string", true},
      {"list_articles", R"({"dir":""})", "[]", false},
      {"print_pdf", R"({"html":"x","path":"out.pdf"})", "路径无效", true},
      {"print_pdf", R"({"path":"out.pdf"})", "command print_pdf missing required key html", true},
      {"draft_save", R"({"list":{}})",
       "invalid args `list` for command `draft_save`: invalid type: an object, expected a sequence", true},
      {"sync_upload", R"({"files":[{"path":"/a","steps":[]}],"root":"/"})",
       "invalid args for command sync_upload: files: expected a list of {path, steps}", true},
      {"sync_upload", R"({"files":[{"path":"/a","steps":[{"url":"u"},1]}],"root":"/"})",
       "invalid args for command sync_upload: files: expected a list of {path, steps}", true},
      {"sync_upload", R"({"root":"/"})", "invalid args for command sync_upload: files: expected a list of {path, steps}",
       true},
      {"sync_upload", R"({"files":[]})", "command sync_upload missing required key root", true},
      {"resolve_ref", R"({"r":"a.md","docPath":7})",
       "invalid args `docPath` for command `resolve_ref`: invalid type: a number, expected a string or null", true},
  };
  for (const auto& c : cases) {
    auto a = call(d, c.name, c.body);
    ASSERT_EQ(a.count, 1) << c.body;
    EXPECT_EQ(a.reply.kind == platform::Reply::Kind::Error, c.error) << c.name << " " << c.body;
    EXPECT_EQ(a.reply.data, c.answer) << c.name << " " << c.body;
  }
}

TEST(Dispatcher, AnythingAHandlerThrowsBecomesARejection) {
  AppState st;
  FakeApp app;
  CommandTable t = build_command_table();
  set_handler(t, "kv_get", [](Ctx&) -> platform::Reply { throw 42; });
  set_handler(t, "list_files", [](Ctx&) -> platform::Reply { throw std::runtime_error("disk gone"); });
  Dispatcher d(st, app, std::move(t));
  for (const char* name : {"kv_get", "list_files"}) {
    auto a = call(d, name, "{}");
    ASSERT_EQ(a.count, 1) << name;
    EXPECT_EQ(a.reply.kind, platform::Reply::Kind::Error) << name;
    EXPECT_EQ(a.reply.data.rfind(std::string(name) + ": ", 0), 0u) << a.reply.data;
  }
}

TEST(Dispatcher, UnbuiltCommandsAnswerAtOnce) {
  AppState st;
  FakeApp app;
  // Every command of the table on its own thread, none with a handler.
  const CommandTable built = build_command_table();
  CommandTable bare;
  for (const auto& name : built.names()) bare.add(name, built.find(name)->kind, {});
  Dispatcher d(st, app, std::move(bare));
  ASSERT_FALSE(built.names().empty());
  for (const auto& name : built.names()) {
    auto a = call(d, name, "{}");
    ASSERT_EQ(a.count, 1) << name;
    EXPECT_EQ(a.reply.kind, platform::Reply::Kind::Error) << name;
    EXPECT_EQ(a.reply.data, "命令尚未实现：" + name);
  }
}

TEST(Dispatcher, HugeBodyIsRefusedWithoutParsing) {
  AppState st;
  FakeApp app;
  Dispatcher d(st, app, table_with_probe());
  std::string body = R"({"op":")" + std::string(kMaxJsonBody, 'x') + R"(","a":"x"})";
  auto a = call(d, "file_op", body);
  EXPECT_EQ(a.reply.kind, platform::Reply::Kind::Error);
  EXPECT_NE(a.reply.data.find("请求太大"), std::string::npos);
  EXPECT_EQ(a.reply.code, ErrorCode::Refused);
}

// A call refused before or by its handler, or one that comes while the page is still restoring,
// is told apart by its code, whatever its words; handlers return these, never throw them.
TEST(Dispatcher, RefusalsCarryTheirCode) {
  mirelo_test::TempDir cfg;
  AppState st;
  st.config_dir = cfg.path();
  st.drafts_dir = cfg / "drafts";
  FakeApp app;
  Dispatcher d(st, app, build_command_table());
  struct Case {
    const char* name;
    std::string body;
    ErrorCode code;
  };
  const Case cases[] = {
      {"file_op", "{not json", ErrorCode::Refused},
      {"file_op", "[1]", ErrorCode::Refused},
      {"file_op", R"({"a":"x"})", ErrorCode::Refused},
      {"file_op", R"({"op":1,"a":"x"})", ErrorCode::Refused},
      {"set_folder", R"({"dir":"notes"})", ErrorCode::Refused},
      {"set_settings", R"({"patch":3})", ErrorCode::Refused},
      {"set_settings", R"({"patch":{"fontSize":"big"}})", ErrorCode::Refused},
      {"ai_chat", R"({"req":{"id":"a","id":"b"}})", ErrorCode::Refused},
      {"write_binary", "{}", ErrorCode::Refused},
      {"open_user_dir", R"({"sub":"../x"})", ErrorCode::Refused},
  };
  for (const auto& c : cases) {
    auto a = call(d, c.name, c.body);
    ASSERT_EQ(a.count, 1) << c.name << " " << c.body;
    EXPECT_EQ(a.reply.kind, platform::Reply::Kind::Error) << c.name << " " << c.body;
    EXPECT_EQ(a.reply.code, c.code) << c.name << " " << c.body << ": " << a.reply.data;
  }
  st.page_booting = true;
  for (const char* name : {"draft_clear", "save_session"}) {
    auto a = call(d, name, std::string(name) == "draft_clear" ? R"({"keep":[]})" : R"({"session":null})");
    EXPECT_EQ(a.reply.kind, platform::Reply::Kind::Error) << name;
    EXPECT_EQ(a.reply.code, ErrorCode::Busy) << name << ": " << a.reply.data;
  }
}

// A value nested far deeper than any page sends would overflow the stack when it is copied or
// written (kv_set stores it whole); it is refused, and brackets inside strings do not count.
TEST(Dispatcher, DeeplyNestedArgumentsAreRefused) {
  mirelo_test::TempDir cfg;
  AppState st;
  st.config_dir = cfg.path();
  FakeApp app;
  Dispatcher d(st, app, build_command_table());
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto a = call(d, "kv_set", R"({"name":"deep","value":)" + nested(300000) + "}");
  EXPECT_EQ(a.reply.kind, platform::Reply::Kind::Error);
  EXPECT_NE(a.reply.data.find("nested"), std::string::npos) << a.reply.data;
  EXPECT_EQ(call(d, "kv_get", R"({"name":"deep"})").reply.data, "null");
  // The same from a damaged file: read as no value instead of ending the program on the answer.
  mirelo_test::write_bytes(cfg / "state/damaged.json", nested(300000));
  EXPECT_EQ(call(d, "kv_get", R"({"name":"damaged"})").reply.data, "null");

  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)));
  EXPECT_TRUE(parse_json(R"({"a":")" + std::string(5000, '[') + R"(\"["})"));
  auto ok = call(d, "kv_set", R"({"name":"deep","value":)" + nested(kMaxJsonDepth - 1) + "}");
  EXPECT_EQ(ok.reply.kind, platform::Reply::Kind::Json) << ok.reply.data;
}

TEST(Dispatcher, DuplicateMembersAreVisibleToRecords) {
  auto p = parse_json(R"({"args":{"content":"a","content":"b"},"x":{"y":{"z":1,"z":2}}})");
  ASSERT_TRUE(p);
  EXPECT_TRUE(has_duplicate_member(*p, "/args"));
  EXPECT_FALSE(has_duplicate_member(*p, ""));
  EXPECT_FALSE(has_duplicate_member(*p, "/x"));
  EXPECT_TRUE(has_duplicate_member(*p, "/x/y"));
  auto q = parse_json(R"({"args":[{"a":1},{"a":2}]})");
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->duplicates.empty());
}

TEST(Dispatcher, ExitSavesStateThenExitsZero) {
  AppState st;
  FakeApp app;
  Dispatcher d(st, app, build_command_table());
  auto a = call(d, "exit_app", "{}");
  EXPECT_EQ(a.reply.data, "null");
  EXPECT_EQ(app.saved, 1);
  EXPECT_EQ(app.exited, 0);
  call(d, "app_ready", "{}");
  EXPECT_EQ(app.shown, 1);
}

TEST(DispatcherDeathTest, ACommandAddedTwiceIsRefused) {
  CommandTable t;
  t.add("probe", ThreadKind::Main, [](Ctx&) { return ok_null(); });
  EXPECT_DEATH(t.add("probe", ThreadKind::Task, [](Ctx&) { return ok_null(); }), "command probe added twice");
  EXPECT_DEATH(set_handler(t, "missing", [](Ctx&) { return ok_null(); }), "no command named missing");
}

// Work whose size the user chooses runs off the window's thread; the answers and their order stay.
TEST(Dispatcher, FolderAndWriteWorkIsOffTheMainThread) {
  CommandTable t = build_command_table();
  struct Row {
    const char* name;
    ThreadKind kind;
  } rows[] = {{"unused_images", ThreadKind::Ordered}, {"trash_files", ThreadKind::Ordered},
              {"inline_images", ThreadKind::Blocking}, {"set_settings", ThreadKind::Ordered},
              {"get_settings", ThreadKind::Ordered},   {"kv_set", ThreadKind::Ordered},
              {"kv_get", ThreadKind::Ordered}};
  for (const auto& r : rows) EXPECT_EQ(t.find(r.name)->kind, r.kind) << r.name;
}

// The thread rule, checked where it is strict (the test runs): a `Main` row that lists a folder,
// fsyncs or reads a second file ends the process with the reason; the same work on a worker, or
// one small file on the main thread, passes. Elsewhere a breach is only logged.
TEST(DispatcherDeathTest, AMainRowThatBlocksFailsTheThreadRule) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mirelo_test::TempDir dir, out;
  mirelo_test::write_bytes(dir / "a.md", "a");
  mirelo_test::write_bytes(dir / "b.md", "b");
  std::string root = dir.path();
  std::string written = out / "c.md";
  auto table = [&](ThreadKind kind) {
    CommandTable t;
    t.add("walk", kind, [root](Ctx&) { return ok_json(folder_names(root).size()); });
    t.add("read_one", kind, [root](Ctx&) { return ok_json(read_file_bytes(root + "/a.md").ok()); });
    t.add("read_two", kind, [root](Ctx&) {
      return ok_json(read_file_bytes(root + "/a.md").ok() && read_file_bytes(root + "/b.md").ok());
    });
    t.add("write", kind, [written](Ctx&) { return ok_json(write_file_atomic(written, "c").ok()); });
    return t;
  };
  AppState st;
  FakeApp app;
  setenv("MIRELO_STRICT_THREADS", "1", 1);
  {
    Dispatcher on_main(st, app, table(ThreadKind::Main));
    EXPECT_DEATH(call(on_main, "walk", "{}"), "blocking work on the window's thread: a folder listing");
    EXPECT_DEATH(call(on_main, "read_two", "{}"), "blocking work on the window's thread: more than one file read");
    EXPECT_DEATH(call(on_main, "write", "{}"), "blocking work on the window's thread: ");
    EXPECT_EQ(call(on_main, "read_one", "{}").reply.data, "true");
  }
  for (ThreadKind kind : {ThreadKind::Blocking, ThreadKind::Ordered, ThreadKind::Task}) {
    Dispatcher off_main(st, app, table(kind));
    EXPECT_EQ(call(off_main, "walk", "{}").reply.data, "2");
    EXPECT_EQ(call(off_main, "read_two", "{}").reply.data, "true");
    EXPECT_EQ(call(off_main, "write", "{}").reply.data, "true");
  }
  unsetenv("MIRELO_STRICT_THREADS");
  Dispatcher lenient(st, app, table(ThreadKind::Main));
  EXPECT_EQ(call(lenient, "walk", "{}").reply.data, "2");
}

namespace {

// A struct of every member kind a record binds.
struct Probe {
  std::string name;
  std::string where = "unset";
  bool on = true;
  std::vector<std::string> tags;
  json extra;
};

const RecordArg<Probe>& probe_record() {
  static const auto r = record_of<Probe>(
      "probe", "Probe",
      {field("name", &Probe::name), path_field("where", &Probe::where).or_null(), field("on", &Probe::on).may_miss(),
       field("tags", &Probe::tags).may_miss(), field("extra", &Probe::extra).or_null()});
  return r;
}

platform::Reply echo_probe(Ctx& c) {
  Probe p = probe_record().read(c.args);
  return ok_json(json{{"name", p.name}, {"where", p.where}, {"on", p.on}, {"tags", p.tags}, {"extra", p.extra}});
}

}  // namespace

// The one field list is the check, the listed argument and the handler's struct: a field missing
// or of another kind is refused before the handler (and by the reader itself where no check ran),
// and what is given fills the members while the rest keep their defaults.
TEST(Dispatcher, ARecordBoundToItsStructRefusesAMismatchAndFillsIt) {
  AppState st;
  FakeApp app;
  CommandTable t;
  t.add("probe", ThreadKind::Main, {probe_record().spec()}, echo_probe);
  // A row that declares nothing: the reader alone refuses.
  t.add("unchecked", ThreadKind::Main, {}, echo_probe);
  Dispatcher d(st, app, std::move(t));
  const std::string refused = "invalid args `probe` for command `probe`: ";
  struct Case {
    std::string body;
    std::string answer;
    bool error;
  };
  const Case cases[] = {
      {R"({"probe":{"name":"a"}})", R"({"extra":null,"name":"a","on":true,"tags":[],"where":"unset"})", false},
      {R"({"probe":{"name":"a","where":null,"extra":null,"other":1}})",
       R"({"extra":null,"name":"a","on":true,"tags":[],"where":"unset"})", false},
      {R"({"probe":{"name":"a","where":"/x","on":false,"tags":["t","u"],"extra":{"k":[1]}}})",
       R"({"extra":{"k":[1]},"name":"a","on":false,"tags":["t","u"],"where":"/x"})", false},
      {R"({"probe":{}})", refused + "missing field `name`", true},
      {R"({"probe":{"name":5}})", refused + "invalid type: a number, expected a string for `name`", true},
      {R"({"probe":{"name":"a","on":null}})", refused + "invalid type: null, expected a boolean for `on`", true},
      {R"({"probe":{"name":"a","tags":["x",1]}})", refused + "invalid type: a number, expected a string for `tags`", true},
      {R"({"probe":{"name":"a","name":"b"}})", refused + "duplicate field in struct Probe", true},
      {R"({"probe":"a"})", refused + "invalid type: a string, expected struct Probe", true},
      {R"({})", "command probe missing required key probe", true},
      // A path field is a path: absolute, without NUL, once every kind is right.
      {R"({"probe":{"name":"a","where":"rel"}})", "需要绝对路径：rel", true},
      {R"({"probe":{"name":"a","where":"/a\u0000b"}})", "路径里有空字符（NUL），已拒绝", true},
      {R"({"probe":{"name":1,"where":"rel"}})", refused + "invalid type: a number, expected a string for `name`", true},
  };
  for (const auto& c : cases) {
    auto a = call(d, "probe", c.body);
    ASSERT_EQ(a.count, 1) << c.body;
    EXPECT_EQ(a.reply.kind == platform::Reply::Kind::Error, c.error) << c.body << " -> " << a.reply.data;
    EXPECT_EQ(a.reply.data, c.answer) << c.body;
  }
  auto bare = call(d, "unchecked", R"({"probe":{"name":"a","on":"yes"}})");
  EXPECT_EQ(bare.reply.kind, platform::Reply::Kind::Error);
  EXPECT_EQ(bare.reply.data, "invalid args `probe` for command `unchecked`: invalid type: a string, expected a boolean for `on`");
  EXPECT_EQ(call(d, "unchecked", R"({"probe":{"name":"b"}})").reply.data,
            R"({"extra":null,"name":"b","on":true,"tags":[],"where":"unset"})");
}

// A path the system would cut at its NUL reaches no handler: each command answers it as it always
// has, and nothing is written under the part before the NUL.
TEST(Dispatcher, PathsWithANulGetTheirCommandsOwnAnswer) {
  mirelo_test::TempDir cfg, work;
  AppState st;
  st.config_dir = cfg.path();
  st.history_dir = cfg / "history";
  FakeApp app;
  Dispatcher d(st, app, build_command_table());
  const std::string cut = work / "a";
  const std::string nul = json(cut + std::string("\0b", 2)).dump();
  const std::string einval = os_error_text(EINVAL);
  struct Case {
    std::string name;
    std::string body;
    std::string answer;
    bool error;
    std::map<std::string, std::string> headers = {};
  };
  const Case cases[] = {
      {"open_path", R"({"path":)" + nul + "}", "打开失败：" + einval, true},
      {"save_file", R"({"args":{"filePath":)" + nul + R"(,"content":"x"}})",
       "保存失败：" + cut + std::string("\0b", 2) + "\n\n" + einval + "\n\n可能是文件被占用、没有写入权限或磁盘已满。", true},
      {"stat_file", R"({"path":)" + nul + "}", "null", false},
      {"write_text", R"({"path":)" + nul + R"(,"content":"x"})", einval, true},
      {"read_binary", R"({"path":)" + nul + "}", einval, true},
      {"recheck_file", R"({"path":)" + nul + "}", "null", false},
      {"open_user_dir", R"({"sub":"a\u0000b"})", "只能打开配置文件夹里的位置", true},
      {"write_binary", "x", einval, true, {{"x-path", "%2Ftmp%2Fa%00b"}}},
      {"save_image", "x", "路径里有空字符（NUL），已拒绝", true, {{"x-name", "a.png"}, {"x-doc", "%2Fa%00b.md"}}},
  };
  for (const auto& c : cases) {
    bool raw = !c.headers.empty();
    auto a = mirelo_test::dispatch_and_wait(d, c.name, c.body, raw, c.headers);
    EXPECT_EQ(!a.ok, c.error) << c.name << " -> " << a.text;
    EXPECT_EQ(a.text, c.answer) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(cut));
  // A call that is not raw is answered for that first, whatever its headers say.
  auto json_call = mirelo_test::dispatch_and_wait(d, "write_binary", "{}", false, {{"x-path", "%00"}});
  EXPECT_EQ(json_call.text, "请求格式不对");
}
