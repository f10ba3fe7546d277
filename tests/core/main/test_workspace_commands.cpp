/*
 * Sends commands through the Dispatcher as JSON text and checks both the reply and what it leaves
 * behind: watchers, saved settings, files and folders. A helper turns the asynchronous dispatch
 * into a blocking call, but it does not run the main loop while it waits. Effects that reach the
 * program through the loop, such as a folder watcher starting or stopping, are therefore seen only
 * after the app has been pumped. Settings and documents live in two separate scratch folders, so a
 * test can tell a write to one from a write to the other.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>

#include "loop_app.h"
#include "main/dispatcher.h"
#include "main/watchers.h"
#include "../workspace/support.h"

using namespace mirelo;
using ws_test::LoopApp;
using ws_test::put;
using ws_test::Scratch;
namespace fs = std::filesystem;

namespace {

class Commands : public ::testing::Test {
 protected:
  // Only the path is set here; the folder itself is not created, which a later test relies on. The
  // store is reached without its lock because no command has been dispatched yet.
  Commands() {
    st.config_dir = cfg / "Mirelo";
    st.settings_store.unsafe_ref() = settings::SettingsStore::load(cfg / "Mirelo/settings.json");
  }
  // As in the watcher tests, the watchers are dropped while the app and the state are still whole.
  ~Commands() override {
    st.file_watcher.with([](auto& w) { w.reset(); });
    st.folder_watcher.with([](auto& w) { w.reset(); });
  }
  // Blocks until the answer comes, at most 20 seconds, after which "no answer" is returned as an
  // error.
  platform::Reply call(const std::string& name, const json& args) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<platform::Reply> got;
    platform::Call c;
    c.name = name;
    c.body = args.dump();
    // The callback may run on another thread or inside dispatch itself. The lock is taken only
    // after dispatch returns, so an immediate answer does not deadlock, and the predicate finds it
    // already there.
    d.dispatch(std::move(c), [&](platform::Reply r) {
      std::lock_guard<std::mutex> lk(mu);
      got = std::move(r);
      // Notified under the lock, so the waiter cannot return and destroy the condition variable
      // before this call is done.
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, std::chrono::seconds(20), [&] { return got.has_value(); });
    return got.value_or(platform::Reply::error("no answer"));
  }
  // An error reply marks the test as failed but does not stop it; null is handed back so the
  // caller's comparison can still run.
  json ok(const std::string& name, const json& args) {
    auto r = call(name, args);
    EXPECT_NE(r.kind, platform::Reply::Kind::Error) << name << ": " << r.data;
    return r.kind == platform::Reply::Kind::Error ? json() : json::parse(r.data);
  }
  bool has_folder_watcher() { return st.folder_watcher.with([](auto& w) { return static_cast<bool>(w); }); }

  // Order matters: the dispatcher is built from the state and the app, so it comes last and is
  // destroyed first.
  LoopApp app;
  Scratch cfg, docs;
  AppState st;
  Dispatcher d{st, app, build_command_table()};
};

}  // namespace

TEST_F(Commands, ReadAndSetFolder) {
  put(docs / "a.md", "# A");
  fs::create_directories(docs / "sub");
  // A file, a missing path and a relative path all answer null instead of an error, and none of
  // them may start a watcher.
  EXPECT_EQ(ok("read_folder", {{"dir", docs / "a.md"}}), nullptr);
  EXPECT_EQ(ok("read_folder", {{"dir", docs / "missing"}}), nullptr);
  EXPECT_EQ(ok("read_folder", {{"dir", "relative"}}), nullptr);
  app.pump(100);
  EXPECT_FALSE(has_folder_watcher());

  json r = ok("read_folder", {{"dir", docs.path()}});
  EXPECT_EQ(r["root"], docs.path());
  // "sub" comes first although "a.md" sorts before it by name: folders are listed ahead of files.
  ASSERT_EQ(r["tree"].size(), 2u);
  EXPECT_EQ(r["tree"][0]["name"], "sub");
  EXPECT_TRUE(app.pump_until([&] { return has_folder_watcher(); }));
  // A watcher of another folder stays.
  ok("read_folder", {{"dir", (docs / "sub")}});
  app.pump(100);
  // read_folder starts a watcher when there is none but does not replace one that is running.
  EXPECT_EQ(st.folder_watcher.with([](auto& w) { return w->dir(); }), docs.path());

  // Unlike read_folder, set_folder accepts a missing folder: it answers with an empty tree, drops
  // the watcher and still saves the path.
  r = ok("set_folder", {{"dir", docs / "missing"}});
  EXPECT_EQ(r, json({{"root", docs / "missing"}, {"tree", json::array()}}));
  EXPECT_TRUE(app.pump_until([&] { return !has_folder_watcher(); }));
  auto saved = json::parse(ws_test::get(cfg / "Mirelo/settings.json"));
  EXPECT_EQ(saved["lastFolder"], docs / "missing");

  auto bad = call("set_folder", {{"dir", ""}});
  EXPECT_EQ(bad.kind, platform::Reply::Kind::Error);
  EXPECT_EQ(call("set_folder", {{"dir", "notes"}}).kind, platform::Reply::Kind::Error);
  // The two refused calls must leave the earlier saved value as it was.
  EXPECT_EQ(json::parse(ws_test::get(cfg / "Mirelo/settings.json"))["lastFolder"], docs / "missing");
}

TEST_F(Commands, ArticlesSearchAndTheirArguments) {
  put(docs / "a.md", "# Title\nsome needle here\n");
  json list = ok("list_articles", {{"dir", docs.path()}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], "Title");
  // For a file this command gives an empty list, where read_folder gives null.
  EXPECT_EQ(ok("list_articles", {{"dir", docs / "a.md"}}), json::array());

  json r = ok("search_folder", {{"dir", docs.path()}, {"opts", {{"query", "NEEDLE"}}}});
  EXPECT_EQ(r["total"], 1);
  // Columns count from zero: "some " takes 0 to 4, so "needle" begins at 5. Case is ignored unless
  // asked for.
  EXPECT_EQ(r["files"][0]["matches"][0]["col"], 5);
  EXPECT_FALSE(r.contains("error"));
  // The unknown option "x" is ignored; the zero comes from caseSensitive alone.
  r = ok("search_folder", {{"dir", docs.path()}, {"opts", {{"query", "NEEDLE"}, {"caseSensitive", true}, {"x", 1}}}});
  EXPECT_EQ(r["total"], 0);
  r = ok("search_folder", {{"dir", docs.path()}, {"opts", {{"query", "[a"}, {"regex", true}}}});
  EXPECT_EQ(r["files"], json::array());
  // A bad pattern is an ordinary reply with an error text, not an error reply. Searching backwards
  // from position 0 tests the prefix only, so the rest of the message may vary.
  EXPECT_EQ(r["error"].get<std::string>().rfind("正则表达式有误：", 0), 0u);

  // Written as raw text because a json object cannot hold the same key twice, so call() could not
  // send the duplicated "query".
  for (std::string body : {R"({"dir":"/x","opts":{}})", R"({"dir":"/x","opts":{"query":1}})",
                           R"({"dir":"/x","opts":{"query":"a","regex":"yes"}})",
                           R"({"dir":"/x","opts":{"query":"a","query":"b"}})", R"({"dir":"/x","opts":[]})",
                           R"({"dir":"/x"})"}) {
    platform::Call c;
    c.name = "search_folder";
    c.body = body;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<platform::Reply> got;
    d.dispatch(std::move(c), [&](platform::Reply rep) {
      std::lock_guard<std::mutex> lk(mu);
      got = std::move(rep);
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return got.has_value(); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, platform::Reply::Kind::Error) << body;
  }
}

TEST_F(Commands, FileOpAndResolveRef) {
  json r = ok("file_op", {{"op", "create-file"}, {"a", docs.path()}});
  EXPECT_EQ(r, json({{"path", docs / "未命名.md"}}));
  EXPECT_EQ(ok("file_op", {{"op", "exists"}, {"a", docs / "未命名.md"}, {"b", nullptr}}), json({{"exists", true}}));

  fs::create_directories(docs / "img");
  put(docs / "img/a b.png", "png");
  // The reference is taken from the folder of docPath; doc.md itself does not exist. "%20" is
  // decoded and "?v=1" is dropped before the file is looked up.
  EXPECT_EQ(ok("resolve_ref", {{"r", "img/a%20b.png?v=1"}, {"docPath", docs / "doc.md"}}), docs / "img/a b.png");
  EXPECT_EQ(ok("resolve_ref", {{"r", "img"}, {"docPath", docs / "doc.md"}}), docs / "img");
  EXPECT_EQ(ok("resolve_ref", {{"r", "./img//a%20b.png"}, {"docPath", docs / "doc.md"}}), docs / "img/a b.png");
  EXPECT_EQ(ok("resolve_ref", {{"r", "../" + fs::path(docs.path()).filename().string() + "/img/./a b.png"}, {"docPath", docs / "doc.md"}}),
            docs / "img/a b.png");
  // "none" does not exist, so ".." has to be removed from the text of the path; the file system
  // would refuse to walk through it.
  EXPECT_EQ(ok("resolve_ref", {{"r", "none/../img/a b.png"}, {"docPath", docs / "doc.md"}}), docs / "img/a b.png");
  EXPECT_EQ(ok("resolve_ref", {{"r", "img/none.png"}, {"docPath", docs / "doc.md"}}), nullptr);
  // "%00" decodes to a NUL byte, which no file name can hold, so the answer is null.
  EXPECT_EQ(ok("resolve_ref", {{"r", "img/a%00b.png"}, {"docPath", docs / "doc.md"}}), nullptr);
  // The current folder belongs to the whole process and is put back for the tests that follow.
  auto old = fs::current_path();
  fs::current_path(docs.path());
  EXPECT_EQ(ok("resolve_ref", {{"r", "img/a b.png"}, {"docPath", nullptr}}), docs / "img/a b.png");
  fs::current_path(old);
}

TEST_F(Commands, OpenUserDirStaysInTheConfigurationFolder) {
  EXPECT_FALSE(fs::exists(st.config_dir));
  EXPECT_EQ(ok("open_user_dir", {{"sub", nullptr}}), nullptr);
  EXPECT_TRUE(fs::is_directory(st.config_dir));
  EXPECT_EQ(ok("open_user_dir", {{"sub", "history"}}), nullptr);
  EXPECT_TRUE(fs::is_directory(st.config_dir + "/history"));
  // The first two climb to "outside" beside the configuration folder: "a/.." cancels out and the
  // second ".." leaves it. The third is absolute.
  for (std::string sub : {"../outside", "a/../../outside", "/tmp/abs"}) {
    EXPECT_EQ(call("open_user_dir", {{"sub", sub}}).kind, platform::Reply::Kind::Error) << sub;
  }
  EXPECT_FALSE(fs::exists(cfg / "outside"));
}

// A file manager of the test's own on the session bus receives the reveal.
TEST_F(Commands, ShowInFolderAsksTheFileManagerForTheLinksTarget) {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    g_clear_error(&e);
    GTEST_SKIP() << "no session bus";
  }
  static const char* xml =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
      "</method></interface></node>";
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  struct Seen {
    std::mutex mu;
    std::vector<std::string> uris;
  } seen;
  GDBusInterfaceVTable vt{};
  // GIO takes a plain function pointer, so the lambda captures nothing and `seen` arrives as user
  // data.
  vt.method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      GDBusMethodInvocation* inv, gpointer data) {
    auto* s = static_cast<Seen*>(data);
    GVariantIter* it = nullptr;
    const gchar* startup = nullptr;
    // The iterator is ours to free, while "&s" strings are borrowed from the message; push_back
    // copies them.
    g_variant_get(params, "(as&s)", &it, &startup);
    const gchar* uri;
    while (g_variant_iter_next(it, "&s", &uri)) {
      std::lock_guard<std::mutex> lk(s->mu);
      s->uris.push_back(uri);
    }
    g_variant_iter_free(it);
    g_dbus_method_invocation_return_value(inv, nullptr);
  };
  // Calls to this object are delivered through the main context, so the app must be pumped before
  // `seen` fills.
  guint reg = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vt, &seen,
                                                nullptr, nullptr);
  // Flag 4 is D-Bus's do-not-queue: if the name is taken, the reply says so at once and no place
  // in a queue is kept. A failed call leaves code at 0, which also skips the test.
  GVariant* own = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  guint32 code = 0;
  if (own) {
    g_variant_get(own, "(u)", &code);
    g_variant_unref(own);
  }
  auto cleanup = [&] {
    g_dbus_connection_unregister_object(bus, reg);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
  };
  if (code != 1) {  // not the primary owner: a real file manager is running
    cleanup();
    GTEST_SKIP() << "another file manager owns the name";
  }
  put(docs / "real/target.md", "x");
  // The path asked for goes through the link, and the URI expected below names the real folder.
  fs::create_directory_symlink(docs / "real", docs / "via-link");
  EXPECT_EQ(ok("show_in_folder", {{"path", docs / "via-link/target.md"}}), nullptr);
  EXPECT_EQ(ok("show_in_folder", {{"path", docs / "missing.md"}}), nullptr);
  app.pump_until([&] {
    std::lock_guard<std::mutex> lk(seen.mu);
    return !seen.uris.empty();
  });
  // The missing file also answers null. The extra pumping shows that it sent no second request.
  app.pump(300);
  {
    std::lock_guard<std::mutex> lk(seen.mu);
    ASSERT_EQ(seen.uris.size(), 1u);
    gchar* want = g_filename_to_uri((docs / "real/target.md").c_str(), nullptr, nullptr);
    EXPECT_EQ(seen.uris[0], want);
    g_free(want);
  }
  // The name is given back explicitly because the bus connection is shared in the process and may
  // outlive this test's reference.
  g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "ReleaseName", g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr,
                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  cleanup();
}
