// The sync engine's upload command through the real command table against a real WebDAV server
// (rclone serve webdav on 127.0.0.1): each file of a call answers for itself, and a row of
// requests stops at the first answer that is not 2xx.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "../dispatch_call.h"
#include "../fake_app.h"
#include "../loopback_port.h"
#include "../temp_dir.h"
#include "main/dispatcher.h"
#include "settings/settings_store.h"
#include "util/file_helpers.h"
#include "util/paths.h"

// The spawned server is handed this environment, which also carries the PATH of the test run.
extern char** environ;

using namespace mirelo;
using mirelo_test::TempDir;
using mirelo_test::write_bytes;

namespace {

// Tells whether something accepts TCP connections on the port by opening one and closing it at
// once. It does not tell which program is listening.
bool reachable(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A WebDAV server on 127.0.0.1 serving `dir`; 0 when it could not be started.
pid_t serve_webdav(const std::string& dir, int port, const std::string& conf) {
  std::string addr = "127.0.0.1:" + std::to_string(port);
  // The list holds pointers into dir, addr and conf, which all outlive the spawn call, and must
  // end with a null pointer. The user and password here have to match the Authorization header
  // that step adds.
  const char* argv[] = {"rclone", "serve", "webdav", dir.c_str(), "--addr", addr.c_str(), "--user", "u",
                        "--pass", "p", "--config", conf.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's output and error streams go to /dev/null, so the server's log does not mix with
  // the test output.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns an error number and leaves pid unspecified on failure, so pid is set back
  // to 0, the value callers test for.
  if (posix_spawnp(&pid, "rclone", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  // Polls up to 300 times with 50 ms between tries, about 15 seconds in all. The pid is returned
  // even if the port never opened, which is why the tests check both pid and reachable.
  for (int i = 0; i < 300 && pid && !reachable(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return pid;
}

// The check matters because kill with 0 would signal the whole process group of the test. Waiting
// reaps the child and makes sure the server has ended before its folder goes away.
void stop(pid_t pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

// Runs a server of its own for each test, with three folders: cfg for the settings, work for the
// synced files and remote for what the server stores. Tests write into work, send steps through
// the dispatcher and then look into remote on disk, so they check what really arrived and not only
// what was answered.
class SyncUpload : public ::testing::Test {
 protected:
  // The order counts: the port is needed to start the server and to build base, and base goes into
  // the settings file, which must be written before it is loaded.
  void SetUp() override {
    st.config_dir = cfg.path();
    dispatcher = std::make_unique<Dispatcher>(st, app, build_command_table());
    port = mirelo_test::unused_loopback_port();
    // An empty configuration of the test's own keeps rclone away from the one of the user running
    // the tests.
    write_bytes(cfg.path() + "/rclone.conf", "");
    pid = serve_webdav(remote.path(), port, cfg.path() + "/rclone.conf");
    base = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The sync settings name this folder and this server, as the page's sync would have them.
    write_bytes(cfg.path() + "/settings.json",
                dump_compact(json{{"lastFolder", work.path()}, {"sync", {{"provider", "webdav"}, {"url", base}}}}));
    // Replaced directly while no call has been dispatched, so nothing else is using the store yet.
    st.settings_store.unsafe_ref() = settings::SettingsStore::load(cfg.path() + "/settings.json");
  }
  // Runs before the fixture's members are destroyed, so the server has stopped by the time the
  // folder it serves is given up.
  void TearDown() override { stop(pid); }
  // Builds one request of a row. The caller's headers, such as Destination, are kept and the login
  // is added, so each request gets past the server's password check.
  json step(const std::string& method, const std::string& url, json headers = json::object()) {
    headers["Authorization"] = "Basic dTpw";  // u:p
    return json{{"method", method}, {"url", url}, {"headers", headers}};
  }
  // Names the same folder as lastFolder in the settings; a test that needs another root has to
  // build its call itself.
  mirelo_test::Answer upload(const json& files) {
    return mirelo_test::dispatch_and_wait(*dispatcher, "sync_upload", dump_compact(json{{"files", files}, {"root", work.path()}}), false);
  }

  TempDir cfg, work, remote;
  AppState st;
  test::FakeApp app;
  // Declared after st and app, which it was built with, so it is destroyed before them.
  std::unique_ptr<Dispatcher> dispatcher;
  pid_t pid = 0;
  int port = 0;
  std::string base;
};

}  // namespace

TEST_F(SyncUpload, EachFileAnswersForItselfAndARowStopsAtItsFirstRefusal) {
  ASSERT_TRUE(pid > 0 && reachable(port)) << "rclone serve webdav did not start";
  write_bytes(work.path() + "/a.md", "abc");
  write_bytes(work.path() + "/b.md", "second file");
  std::string part = base + ".a.md.part";
  json files = json::array({
      // Up under the hidden name, then moved into place.
      {{"path", work.path() + "/a.md"},
       {"steps", json::array({step("PUT", part), step("MOVE", part, {{"Destination", base + "a.md"}, {"Overwrite", "F"}})})}},
      // Not there to be read: this file alone fails.
      {{"path", work.path() + "/gone.md"}, {"steps", json::array({step("PUT", base + "gone.md")})}},
      // The folder does not exist: the PUT is refused and the move never goes.
      {{"path", work.path() + "/b.md"},
       {"steps", json::array({step("PUT", base + "no/such/.b.md.part"),
                              step("MOVE", base + "no/such/.b.md.part", {{"Destination", base + "b.md"}})})}},
  });
  auto a = upload(files);
  ASSERT_TRUE(a.ok) << a.text;
  ASSERT_TRUE(a.value.is_array());
  ASSERT_EQ(a.value.size(), 3u);

  const json& first = a.value[0];
  // Size and hash describe the bytes that were sent: three bytes, and the well-known SHA-256 of
  // "abc".
  EXPECT_EQ(first.value("size", 0), 3);
  EXPECT_EQ(first.value("sha256", ""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One answer for each request that went out. Both are 201 because the PUT creates the hidden
  // file and the MOVE creates a.md.
  ASSERT_EQ(first["answers"].size(), 2u);
  EXPECT_EQ(first["answers"][0]["status"], 201);
  EXPECT_EQ(first["answers"][1]["status"], 201);
  auto landed = read_file_bytes(remote.path() + "/a.md");
  ASSERT_TRUE(landed.ok());
  EXPECT_EQ(*landed, "abc");
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/.a.md.part"));

  // A file that could not be read carries an error in place of answers, while the call as a whole
  // still succeeds.
  EXPECT_TRUE(a.value[1].contains("error"));
  EXPECT_FALSE(a.value[1].contains("answers"));

  const json& third = a.value[2];
  // A single answer for two steps is the proof that the MOVE was not sent after the refused PUT.
  ASSERT_EQ(third["answers"].size(), 1u) << third.dump();
  EXPECT_GE(third["answers"][0]["status"].get<int>(), 400);
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/b.md"));
}

TEST_F(SyncUpload, RefusesArgumentsOfTheWrongShapeWithAText) {
  // The bodies go wrong one level deeper at a time: no files, files that are no array, an entry
  // without steps, a path that is no string, an empty row, and a step that is no object. The text
  // of each refusal has to name the command.
  for (const char* body : {R"({})", R"({"files":5})", R"({"files":[{"path":"/x"}]})", R"({"files":[{"path":1,"steps":[{}]}]})",
                           R"({"files":[{"path":"/x","steps":[]}]})", R"({"files":[{"path":"/x","steps":[7]}]})"}) {
    auto a = mirelo_test::dispatch_and_wait(*dispatcher, "sync_upload", body, false);
    EXPECT_FALSE(a.ok) << body;
    EXPECT_NE(a.text.find("sync_upload"), std::string::npos) << a.text;
  }
}

// A first sync keeps several upload calls in flight at once, each with several files, beside
// the other requests of the run. Run under a sanitizer build this shows any state the calls share
// without a lock; here it shows that every file lands whole.
TEST_F(SyncUpload, ManyCallsInFlightAtOnceEachLandWhole) {
  ASSERT_TRUE(pid > 0 && reachable(port)) << "rclone serve webdav did not start";
  // 24 calls of 6 files make 144 files and, with a PUT and a MOVE for each, 288 requests.
  constexpr int kCalls = 24, kFiles = 6;
  std::vector<json> calls;
  for (int c = 0; c < kCalls; ++c) {
    json files = json::array();
    for (int f = 0; f < kFiles; ++f) {
      std::string name = "f" + std::to_string(c) + "-" + std::to_string(f) + ".md";
      // Length and letter tell the files apart: call 2, file 5 is 1185 times the letter c. A body
      // cut short or swapped with one from another call therefore shows in the comparison at the
      // end.
      write_bytes(work.path() + "/" + name, std::string(1000 + 37 * f, static_cast<char>('a' + c % 26)));
      // The hidden name is built from the file's own name, so no two uploads share a part file.
      std::string part = base + "." + name + ".mirelo-part";
      files.push_back({{"path", work.path() + "/" + name},
                       {"steps", json::array({step("PUT", part), step("MOVE", part, {{"Destination", base + name}})})}});
    }
    calls.push_back(json{{"files", files}, {"root", work.path()}});
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<platform::Reply> replies;
  std::atomic<int> others{0};
  // Replies may come on other threads, so the handler takes the mutex before it touches the list.
  // It captures upload by value because that parameter is gone once send returns, while the mutex,
  // list and counter are reached by reference and must still exist when the last reply comes.
  auto send = [&](platform::Call call, bool upload) {
    EXPECT_TRUE(dispatcher->dispatch(std::move(call), [&, upload](platform::Reply r) {
      std::lock_guard<std::mutex> lk(mu);
      if (upload) replies.push_back(std::move(r));
      else ++others;
      cv.notify_all();
    }));
  };
  // The rest of a run beside the uploads, from threads of their own: listings of both sides,
  // reads for hashes, downloads written into the folder, the state kept between runs.
  const int kRounds = 20;
  std::vector<std::thread> beside;
  // Each thread takes its own copy of t, since the loop goes on changing the variable. Three
  // threads of 20 rounds give the 60 other replies that the wait below counts.
  for (int t = 0; t < 3; ++t)
    beside.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        platform::Call call;
        switch (t) {
          case 0:
            call.name = "list_files";
            call.body = dump_compact(json{{"root", work.path()}, {"full", true}});
            break;
          case 1:
            call.name = "http_request";
            call.raw = true;
            // The whole request, address and login included, travels in this header; the body
            // stays empty.
            call.headers["x-req"] = dump_compact(step("PROPFIND", base, {{"Depth", "1"}}));
            break;
          default:
            call.name = "write_binary";
            call.raw = true;
            call.body = std::string(3000, 'd');
            call.headers["x-path"] = work.path() + "/down/d" + std::to_string(i) + ".md";
            call.headers["x-root"] = work.path();
            break;
        }
        send(std::move(call), false);
      }
    });
  // Sent from the test's own thread while the three others are already running.
  for (const json& body : calls) {
    platform::Call call;
    call.name = "sync_upload";
    call.body = dump_compact(body);
    send(std::move(call), true);
  }
  // Joining only ensures that the other requests have been handed over; their replies can still be
  // on the way.
  for (auto& t : beside) t.join();
  {
    // Waits for both kinds of reply, so that no handler is left that refers to the locals above.
    // The condition is checked under the mutex, so a reply that arrives before the wait starts is
    // not missed.
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(120),
                            [&] { return replies.size() == calls.size() && others == 3 * kRounds; }))
        << replies.size() << " of " << calls.size() << " answered";
  }
  // Replies come in any order and do not say which call they belong to, so only their shape is
  // checked here; the contents are compared on disk below.
  for (const auto& r : replies) {
    ASSERT_EQ(r.kind, platform::Reply::Kind::Json) << r.data;
    json files = json::parse(r.data);
    ASSERT_EQ(files.size(), static_cast<size_t>(kFiles));
    for (const json& f : files) {
      ASSERT_TRUE(f.contains("answers")) << f.dump();
      EXPECT_EQ(f["answers"].size(), 2u) << f.dump();
    }
  }
  for (int c = 0; c < kCalls; ++c)
    for (int f = 0; f < kFiles; ++f) {
      // Names and contents are worked out again by the same formulas as above; both places have to
      // change together.
      std::string name = "f" + std::to_string(c) + "-" + std::to_string(f) + ".md";
      auto landed = read_file_bytes(remote.path() + "/" + name);
      ASSERT_TRUE(landed.ok()) << name;
      EXPECT_EQ(*landed, std::string(1000 + 37 * f, static_cast<char>('a' + c % 26))) << name;
    }
}

// A first sync of a large folder: many upload calls in flight while the page goes on with the
// rest of the program on the main thread (settings written, the sync's state stored and read,
// files looked at) and the pools serve the run's other requests (folders made on the server,
// listings, reads). Under a sanitizer build this shows any state these share without a lock.
TEST_F(SyncUpload, UploadsInFlightBesideTheRestOfTheProgram) {
  ASSERT_TRUE(pid > 0 && reachable(port)) << "rclone serve webdav did not start";
  st.settings_store.unsafe_ref() = settings::SettingsStore::load(cfg.path() + "/settings.json");
  constexpr int kCalls = 30, kFiles = 8, kRounds = 40;
  std::vector<json> calls;
  for (int c = 0; c < kCalls; ++c) {
    // Spreads 30 calls over the folders d0 to d4, six calls to each, so several calls upload into
    // the same folder at once.
    std::string dir = "d" + std::to_string(c % 5);
    std::filesystem::create_directories(work.path() + "/" + dir);
    json files = json::array();
    for (int f = 0; f < kFiles; ++f) {
      std::string name = dir + "/n" + std::to_string(c) + "-" + std::to_string(f) + ".md";
      // The letter depends on the file alone here: file 2 of any call is 622 times the letter c.
      write_bytes(work.path() + "/" + name, std::string(500 + 61 * f, static_cast<char>('a' + f)));
      std::string part = base + dir + "/.n" + std::to_string(c) + "-" + std::to_string(f) + ".md.mirelo-part";
      // With Overwrite set to F the MOVE is refused when the name is already taken, so a 201
      // further down means that the file was newly created.
      files.push_back({{"path", work.path() + "/" + name},
                       {"steps", json::array({step("PUT", part), step("MOVE", part, {{"Destination", base + name}, {"Overwrite", "F"}})})}});
    }
    calls.push_back(json{{"files", files}, {"root", work.path()}});
  }
  // The folders exist on the server before their files go up, as the engine makes them first.
  for (int d = 0; d < 5; ++d) {
    // Each folder is waited for before the next step, because a PUT into a folder that does not
    // exist is refused and would end that file's row.
    auto made = mirelo_test::dispatch_and_wait(*dispatcher, "http_request", "", true,
                                               {{"x-req", dump_compact(step("MKCOL", base + "d" + std::to_string(d) + "/"))}});
    ASSERT_TRUE(made.ok) << made.text;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<platform::Reply> replies;
  // Plain integers, so they are only touched under the mutex once the threads are running.
  int others = 0, sent_others = 0;
  auto send = [&](platform::Call call, bool upload) {
    // Counted before dispatching, so replies cannot outnumber the requests. The lock is given up
    // before dispatch because a call that runs on the spot takes the same mutex in its reply
    // handler and would block itself.
    if (!upload) {
      std::lock_guard<std::mutex> lk(mu);
      ++sent_others;
    }
    EXPECT_TRUE(dispatcher->dispatch(std::move(call), [&, upload](platform::Reply r) {
      std::lock_guard<std::mutex> lk(mu);
      if (upload) replies.push_back(std::move(r));
      else ++others;
      cv.notify_all();
    }));
  };
  auto json_call = [](const char* name, const json& args) {
    platform::Call call;
    call.name = name;
    call.body = dump_compact(args);
    return call;
  };
  // One thread stands for the main loop: its calls run where they are dispatched.
  std::thread main_loop([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The values change from round to round, font size 14 to 17 and interval 10 to 12, so there
      // is something new to store. The patch names only the interval; losing the provider or
      // address beside it would make the uploads in flight fail.
      send(json_call("set_settings", {{"patch", {{"fontSize", 14 + i % 4}, {"sync", {{"interval", 10 + i % 3}}}}}}), false);
      send(json_call("get_settings", json::object()), false);
      json base_entries = json::object();
      // Twenty entries whose lmtime is the round number, so each round stores a different value
      // under the same key.
      for (int k = 0; k < 20; ++k) base_entries["d/n" + std::to_string(k) + ".md"] = {{"lsize", k}, {"lmtime", i}, {"rtoken", nullptr}};
      send(json_call("kv_set", {{"name", "sync-base"}, {"value", {{"files", base_entries}, {"time", i}}}}), false);
      send(json_call("kv_get", {{"name", "sync-base"}}), false);
      send(json_call("stat_file", {{"path", work.path() + "/d0/n0-0.md"}}), false);
      send(json_call("save_session", {{"session", {{"tabs", json::array({{{"path", work.path() + "/d0/n0-0.md"}}})}, {"active", 0}}}}), false);
    }
  });
  std::vector<std::thread> beside;
  for (int t = 0; t < 3; ++t)
    beside.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        platform::Call call;
        if (t == 0) {
          call = json_call("list_files", {{"root", work.path()}, {"full", true}});
        } else if (t == 1) {
          // Even rounds ask for a folder that already exists and odd rounds list it. The status
          // does not matter, as these replies are only counted.
          call.name = "http_request";
          call.raw = true;
          call.headers["x-req"] = dump_compact(step(i % 2 ? "PROPFIND" : "MKCOL", base + "d" + std::to_string(i % 5) + "/", {{"Depth", "1"}}));
        } else {
          // Call i % 5 put its files into the folder of the same number, so the file is there:
          // round 7 reads d2/n2-1.md.
          call = json_call("read_binary", {{"path", work.path() + "/d" + std::to_string(i % 5) + "/n" + std::to_string(i % 5) + "-1.md"}});
        }
        send(std::move(call), false);
      }
    });
  for (const json& body : calls) send(json_call("sync_upload", body), true);
  // After both joins sent_others has its final value: 40 rounds of 6 calls and three threads of 40
  // make 360.
  main_loop.join();
  for (auto& t : beside) t.join();
  {
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(120),
                            [&] { return replies.size() == calls.size() && others == sent_others; }))
        << replies.size() << " of " << calls.size() << " uploads and " << others << " of " << sent_others << " others answered";
  }
  for (const auto& r : replies) {
    ASSERT_EQ(r.kind, platform::Reply::Kind::Json) << r.data;
    for (const json& f : json::parse(r.data)) {
      ASSERT_TRUE(f.contains("answers")) << f.dump();
      ASSERT_EQ(f["answers"].size(), 2u) << f.dump();
      // The second answer belongs to the MOVE, which is sent only if the PUT succeeded, so this
      // one check covers both.
      EXPECT_EQ(f["answers"][1]["status"], 201) << f.dump();
    }
  }
  for (int c = 0; c < kCalls; ++c)
    for (int f = 0; f < kFiles; ++f) {
      std::string name = "d" + std::to_string(c % 5) + "/n" + std::to_string(c) + "-" + std::to_string(f) + ".md";
      auto landed = read_file_bytes(remote.path() + "/" + name);
      ASSERT_TRUE(landed.ok()) << name;
      EXPECT_EQ(*landed, std::string(500 + 61 * f, static_cast<char>('a' + f))) << name;
    }
}

// An upload sends the bytes of files of the synced folder only, and one call only to one server:
// any other file answers with an error, a second address refuses the call.
TEST_F(SyncUpload, SendsOnlyFilesOfTheSyncedFolderToOneServer) {
  ASSERT_TRUE(pid > 0 && reachable(port)) << "rclone serve webdav did not start";
  // Stands for any folder outside the synced one; its file must not reach the server by any of the
  // routes below.
  TempDir other;
  write_bytes(work.path() + "/a.md", "mine");
  write_bytes(other.path() + "/secret.md", "not the sync's");
  std::filesystem::create_symlink(other.path() + "/secret.md", work.path() + "/link.md");
  std::filesystem::create_directory_symlink(other.path(), work.path() + "/away");
  auto put = [&](const std::string& path, const std::string& name) {
    return json{{"path", path}, {"steps", json::array({step("PUT", base + name)})}};
  };
  // Five ways to name a file that must not go: directly, out of the folder by "..", through a link
  // to the file, through a linked folder, and by a relative path. The sixth is a proper file and
  // shows that the rest of the call still goes on.
  auto a = upload(json::array({put(other.path() + "/secret.md", "s1.md"), put(work.path() + "/../" + file_name_of(other.path()) + "/secret.md", "s2.md"),
                               put(work.path() + "/link.md", "s3.md"), put(work.path() + "/away/secret.md", "s4.md"),
                               put("relative.md", "s5.md"), put(work.path() + "/a.md", "a.md")}));
  ASSERT_TRUE(a.ok) << a.text;
  ASSERT_EQ(a.value.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(a.value[i].contains("error")) << i << ": " << a.value[i].dump();
    // Entry i was to be stored as s(i+1).md, so entry 0 is looked for as s1.md.
    EXPECT_FALSE(std::filesystem::exists(remote.path() + "/s" + std::to_string(i + 1) + ".md")) << i;
  }
  ASSERT_TRUE(a.value[5].contains("answers")) << a.value[5].dump();
  EXPECT_EQ(*read_file_bytes(remote.path() + "/a.md"), "mine");

  std::string elsewhere = "http://127.0.0.1:" + std::to_string(mirelo_test::unused_loopback_port()) + "/";
  // Refused as a whole: two servers spread over two files, a file address, a move whose target
  // lies on another server, no root, and a root that is a file. The third spells its header in
  // lower case, so the target must be found whatever the case of the name.
  const json refused[] = {
      json{{"root", work.path()}, {"files", json::array({put(work.path() + "/a.md", "b.md"),
                                                         {{"path", work.path() + "/a.md"}, {"steps", json::array({step("PUT", elsewhere + "a.md")})}}})}},
      json{{"root", work.path()}, {"files", json::array({{{"path", work.path() + "/a.md"}, {"steps", json::array({step("PUT", "file:///tmp/a.md")})}}})}},
      json{{"root", work.path()},
           {"files", json::array({{{"path", work.path() + "/a.md"},
                                   {"steps", json::array({step("PUT", base + ".p"), step("MOVE", base + ".p", {{"destination", elsewhere + "a.md"}})})}}})}},
      json{{"files", json::array({put(work.path() + "/a.md", "b.md")})}},
      json{{"root", work.path() + "/a.md"}, {"files", json::array({put(work.path() + "/a.md", "b.md")})}},
  };
  for (const json& body : refused) {
    auto r = mirelo_test::dispatch_and_wait(*dispatcher, "sync_upload", dump_compact(body), false);
    EXPECT_FALSE(r.ok) << body.dump();
    EXPECT_FALSE(r.text.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/b.md"));
  // The PUT to this name was addressed to the right server. Its absence shows that the whole row
  // is checked before the first request goes out.
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/.p"));
}

// The folder and the server come from the sync settings, not from the caller: a call naming any
// other folder (the system's, the configuration folder) or any other server is refused whole,
// naming the member, and nothing reaches the other server.
TEST_F(SyncUpload, RefusesFoldersAndServersTheSyncSettingsDoNotName) {
  ASSERT_TRUE(pid > 0 && reachable(port)) << "rclone serve webdav did not start";
  TempDir evil_dir;
  // The second server really runs and takes the same login, so a request sent there by mistake
  // would leave a file behind instead of just failing to connect.
  int evil_port = mirelo_test::unused_loopback_port();
  pid_t evil = serve_webdav(evil_dir.path(), evil_port, cfg.path() + "/rclone.conf");
  ASSERT_TRUE(evil > 0 && reachable(evil_port)) << "the second server did not start";
  std::string elsewhere = "http://127.0.0.1:" + std::to_string(evil_port) + "/";
  write_bytes(work.path() + "/a.md", "mine");
  std::filesystem::create_directories(work.path() + "/sub");
  write_bytes(work.path() + "/sub/b.md", "below");
  auto put = [&](const std::string& path, const std::string& url) {
    return json{{"path", path}, {"steps", json::array({step("PUT", url)})}};
  };
  auto send = [&](const std::string& root, const json& files) {
    return mirelo_test::dispatch_and_wait(*dispatcher, "sync_upload", dump_compact(json{{"files", files}, {"root", root}}), false);
  };
  // The last member is the start expected of the refusal text, and empty means that any text will
  // do. Even a folder below the synced one is refused as root, since only the synced folder itself
  // counts.
  struct Case {
    std::string root;
    json files;
    std::string names;
  } cases[] = {
      {"/etc", json::array({put("/etc/hostname", elsewhere + "evil/x")}), "root"},
      {"/etc", json::array({put("/etc/hostname", base + "x")}), "root"},
      {cfg.path(), json::array({put(cfg.path() + "/settings.json", base + "settings.json")}), "root"},
      {work.path() + "/sub", json::array({put(work.path() + "/sub/b.md", base + "b.md")}), "root"},
      {work.path(), json::array({put(work.path() + "/a.md", elsewhere + "a.md")}), "files[0].steps[0].url"},
      // The server named after a user name that reads like the synced one.
      {work.path(), json::array({put(work.path() + "/a.md", "http://127.0.0.1:" + std::to_string(port) + "@127.0.0.1:" +
                                                             std::to_string(evil_port) + "/a.md")}),
       "files[0].steps[0].url"},
      {work.path(), json::array({put(work.path() + "/a.md", base + "a.md"), put(work.path() + "/sub/b.md", elsewhere + "b.md")}),
       ""},  // two servers in one call: refused as before
  };
  for (const Case& c : cases) {
    auto a = send(c.root, c.files);
    EXPECT_FALSE(a.ok) << c.files.dump();
    if (!c.names.empty()) {
      // Searching backwards from position 0 matches only at the very start. The added space makes
      // sure that the member's name ends there.
      EXPECT_EQ(a.text.rfind(c.names + " ", 0), 0u) << a.text;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(evil_dir.path()));
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/x"));
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/settings.json"));
  // The last case also held a proper upload of a.md to the synced server; it must not have gone
  // either.
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/a.md"));

  // Each store's server as the page's stores address it; the folder reached through a link is
  // still the synced one.
  std::string host = "127.0.0.1:" + std::to_string(port);
  struct Store {
    json sync, hosted;
    std::string url;
    bool taken;
  } stores[] = {
      {{{"provider", "webdav"}, {"url", "  HTTP://" + host + "/dav/  "}}, nullptr, base + "w1.md", true},
      {{{"provider", "webdav"}, {"url", "http://localhost:" + std::to_string(port)}}, nullptr, base + "w2.md", false},
      {{{"provider", "s3"}, {"endpoint", "http://" + host}, {"bucket", "b"}}, nullptr, base + "s1.md", true},
      {{{"provider", "s3"}, {"endpoint", host}, {"bucket", "b"}}, nullptr, base + "s2.md", false},
      {{{"provider", "s3"}, {"endpoint", "http://" + host}, {"bucket", "b"}, {"virtualHost", true}}, nullptr, base + "s3.md", false},
      {{{"provider", "cloud"}}, {{"url", "http://" + host + "/mirelo"}}, base + "c1.md", true},
      {{{"provider", "cloud"}}, {{"url", elsewhere + "mirelo"}}, base + "c2.md", false},
      {{{"provider", "off"}, {"url", base}}, nullptr, base + "o1.md", false},
  };
  std::filesystem::create_directory_symlink(work.path(), cfg.path() + "/to-work");
  for (const Store& s : stores) {
    st.settings_store.with([&](settings::SettingsStore& store) {
      store.values["sync"] = s.sync;
      // A row without a hosted value leaves the one set by an earlier row in place.
      if (!s.hosted.is_null()) store.values["hosted"] = s.hosted;
    });
    // Each row is tried with the folder's own path and with the link to it, and both must give the
    // same result. A second upload simply goes to the same name again.
    for (const std::string& root : {work.path(), cfg.path() + "/to-work"}) {
      auto a = send(root, json::array({put(root + "/a.md", s.url)}));
      EXPECT_EQ(a.ok, s.taken) << s.sync.dump() << " " << root << ": " << a.text;
    }
    // Cutting base off the address leaves the file name, such as w1.md, to look for on the
    // server's disk.
    EXPECT_EQ(std::filesystem::exists(remote.path() + "/" + s.url.substr(base.size())), s.taken) << s.sync.dump();
  }
  // TearDown stops only the fixture's own server, so this one has to be ended here.
  stop(evil);
}
