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

#include <chrono>
#include <filesystem>
#include <thread>

#include "../dispatch_call.h"
#include "../fake_app.h"
#include "../loopback_port.h"
#include "../temp_dir.h"
#include "main/dispatcher.h"
#include "util/file_helpers.h"

extern char** environ;

using namespace mirelo;
using mirelo_test::TempDir;
using mirelo_test::write_bytes;

namespace {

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

class SyncUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    st.config_dir = cfg.path();
    dispatcher = std::make_unique<Dispatcher>(st, app, build_command_table());
    port = mirelo_test::unused_loopback_port();
    write_bytes(cfg.path() + "/rclone.conf", "");
    std::string addr = "127.0.0.1:" + std::to_string(port), conf = cfg.path() + "/rclone.conf";
    std::string dir = remote.path();
    const char* argv[] = {"rclone", "serve", "webdav", dir.c_str(), "--addr", addr.c_str(), "--user", "u",
                          "--pass", "p", "--config", conf.c_str(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "rclone", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 300 && pid && !reachable(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    base = "http://127.0.0.1:" + std::to_string(port) + "/";
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  json step(const std::string& method, const std::string& url, json headers = json::object()) {
    headers["Authorization"] = "Basic dTpw";  // u:p
    return json{{"method", method}, {"url", url}, {"headers", headers}};
  }
  mirelo_test::Answer upload(const json& files) {
    return mirelo_test::dispatch_and_wait(*dispatcher, "sync_upload", dump_compact(json{{"files", files}}), false);
  }

  TempDir cfg, work, remote;
  AppState st;
  test::FakeApp app;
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
  EXPECT_EQ(first.value("size", 0), 3);
  EXPECT_EQ(first.value("sha256", ""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ASSERT_EQ(first["answers"].size(), 2u);
  EXPECT_EQ(first["answers"][0]["status"], 201);
  EXPECT_EQ(first["answers"][1]["status"], 201);
  auto landed = read_file_bytes(remote.path() + "/a.md");
  ASSERT_TRUE(landed.ok());
  EXPECT_EQ(*landed, "abc");
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/.a.md.part"));

  EXPECT_TRUE(a.value[1].contains("error"));
  EXPECT_FALSE(a.value[1].contains("answers"));

  const json& third = a.value[2];
  ASSERT_EQ(third["answers"].size(), 1u) << third.dump();
  EXPECT_GE(third["answers"][0]["status"].get<int>(), 400);
  EXPECT_FALSE(std::filesystem::exists(remote.path() + "/b.md"));
}

TEST_F(SyncUpload, RefusesArgumentsOfTheWrongShapeWithAText) {
  for (const char* body : {R"({})", R"({"files":5})", R"({"files":[{"path":"/x"}]})", R"({"files":[{"path":1,"steps":[{}]}]})",
                           R"({"files":[{"path":"/x","steps":[]}]})", R"({"files":[{"path":"/x","steps":[7]}]})"}) {
    auto a = mirelo_test::dispatch_and_wait(*dispatcher, "sync_upload", body, false);
    EXPECT_FALSE(a.ok) << body;
    EXPECT_NE(a.text.find("sync_upload"), std::string::npos) << a.text;
  }
}
