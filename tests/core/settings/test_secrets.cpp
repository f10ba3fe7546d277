#include <gtest/gtest.h>
#include <fcntl.h>
#include <keyutils.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "util/json_util.h"

using namespace mirelo;
using namespace mirelo::settings;
using namespace testsupport;
using nlohmann::json;

namespace {

// A service name of this run only, so no user's real entries are ever read or written.
std::string test_service() {
  std::random_device rd;
  return "mirelo-test-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

const char* const kUsers[] = {"ai-api-key", "sync-password", "sync-secretKey", "upload-headers", "upload-form-data",
                              "hosted-token"};

enum class Kind { SecretService, KernelKeyring };

std::string kind_name(Kind k) { return k == Kind::SecretService ? "SecretService" : "KernelKeyring"; }

std::unique_ptr<SecretBackend> make_backend(Kind k, const std::string& service) {
  if (k == Kind::SecretService) return secret_service_backend(service);
  return kernel_keyring_backend(service, KEY_SPEC_SESSION_KEYRING);
}

class Secrets : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // A fresh session key ring of this test only; it goes away with the process.
    if (GetParam() == Kind::KernelKeyring) {
      ASSERT_GE(keyctl_join_session_keyring(nullptr), 0) << strerror(errno);
    }
    m_service = test_service();
    probe = make_backend(GetParam(), m_service);
    ASSERT_TRUE(probe) << kind_name(GetParam())
                       << " is not reachable here; run the tests through scripts/test, which starts one";
  }
  void TearDown() override {
    if (probe)
      for (const char* u : kUsers) probe->remove(u);
  }
  std::shared_ptr<SecretStore> store() {
    auto b = make_backend(GetParam(), m_service);
    if (GetParam() == Kind::SecretService) return std::make_shared<SecretStore>(std::move(b), nullptr);
    return std::make_shared<SecretStore>(nullptr, std::move(b));
  }
  std::optional<std::string> stored(const std::string& user) {
    auto r = probe->read(user);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::nullopt;
  }
  SettingsStore start(const TempDir& d) { return SettingsStore::load(d / "settings.json", store()); }
  json file(const TempDir& d) {
    auto p = parse_json(read_file(d / "settings.json"));
    return p.ok() ? p->value : json();
  }

  std::unique_ptr<SecretBackend> probe;
  std::string m_service;
};

}  // namespace

TEST_P(Secrets, BackendRoundTrip) {
  const std::string big(20000, 'k');
  for (const std::string& text : {std::string("s3cr3t"), std::string("中文密码 with spaces"), big}) {
    ASSERT_TRUE(probe->write("ai-api-key", text).ok());
    EXPECT_EQ(stored("ai-api-key"), text);
  }
  ASSERT_TRUE(probe->write("ai-api-key", "replaced").ok());
  EXPECT_EQ(stored("ai-api-key"), "replaced");
  EXPECT_EQ(stored("sync-password"), std::nullopt);
  ASSERT_TRUE(probe->remove("ai-api-key").ok());
  EXPECT_EQ(stored("ai-api-key"), std::nullopt);
  EXPECT_TRUE(probe->remove("ai-api-key").ok()) << "removing a missing entry is no failure";
  // Another service name never sees the entry.
  ASSERT_TRUE(probe->write("sync-password", "mine").ok());
  auto other = make_backend(GetParam(), test_service());
  auto r = other->read("sync-password");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, std::nullopt);
}

TEST_P(Secrets, AiKeyThroughSettings) {
  TempDir d;
  // An older file's plain copy moves into the store at start-up.
  write_file(d / "settings.json", R"({"aiKeyPlain":"plain-key","ai":{"model":"m"}})");
  SettingsStore s = start(d);
  EXPECT_EQ(s.ai_key, "plain-key");
  EXPECT_EQ(stored("ai-api-key"), "plain-key");
  EXPECT_FALSE(s.values.contains("aiKeyPlain"));
  json view = settings_view(s, "2.3.0");
  EXPECT_EQ(view["ai"]["apiKey"], kAiKeyMask) << "the page sees a mask, never the key";
  EXPECT_EQ(view["secretsPersisted"]["aiKey"], true);

  struct Step {
    const char* what;
    json api_key;
    std::string want_memory;
    std::optional<std::string> want_stored;
    json want_view;
  };
  const Step steps[] = {
      {"a new key is stored", "k2", "k2", "k2", kAiKeyMask},
      {"the mask sent back changes nothing", kAiKeyMask, "k2", "k2", kAiKeyMask},
      {"the empty text deletes the key", "", "", std::nullopt, ""},
      {"a key again", "k3", "k3", "k3", kAiKeyMask},
      {"a key that is not a string deletes it", 42, "", std::nullopt, ""},
  };
  for (const auto& st : steps) {
    // A stale plain copy goes with every change of the key.
    if (st.api_key != kAiKeyMask) s.values["aiKeyPlain"] = "stale";
    json v = apply_settings_patch(s, json{{"ai", {{"apiKey", st.api_key}, {"model", "m2"}}}}, "2.3.0");
    EXPECT_EQ(s.ai_key, st.want_memory) << st.what;
    EXPECT_EQ(stored("ai-api-key"), st.want_stored) << st.what;
    EXPECT_EQ(v["ai"]["apiKey"], st.want_view) << st.what;
    EXPECT_EQ(v["ai"]["model"], "m2") << st.what;
    json f = file(d);
    EXPECT_FALSE(f.contains("aiKeyPlain")) << st.what;
    EXPECT_FALSE(f["ai"].contains("apiKey")) << st.what;
    // The next start finds what the store holds.
    SettingsStore again = start(d);
    EXPECT_EQ(again.ai_key, st.want_memory) << st.what;
  }
}

TEST_P(Secrets, PlainSyncCopiesMoveIntoTheStore) {
  TempDir d;
  write_file(d / "settings.json",
             R"({"sync":{"password":"p-plain","url":"https://dav"},"syncSecretsPlain":{"secretKey":"s-plain","password":"older"}})");
  SettingsStore s = start(d);
  json view = settings_view(s, "2.3.0");
  EXPECT_EQ(view["sync"]["password"], "p-plain");
  EXPECT_EQ(view["sync"]["secretKey"], "s-plain");
  EXPECT_EQ(view["sync"]["url"], "https://dav");
  EXPECT_EQ(stored("sync-password"), "p-plain");
  EXPECT_EQ(stored("sync-secretKey"), "s-plain");
  EXPECT_EQ(view["secretsPersisted"], (json{{"aiKey", true}, {"password", true}, {"secretKey", true}}));
  // Nothing is written at start-up; the next save drops the plain copies.
  EXPECT_EQ(file(d)["sync"]["password"], "p-plain");
  save_settings(s);
  json f = file(d);
  EXPECT_FALSE(f["sync"].contains("password"));
  EXPECT_EQ(f["sync"]["url"], "https://dav");
  EXPECT_EQ(f["syncSecretsPlain"], json::object());
  EXPECT_EQ(read_file(d / "settings.json").find("plain"), std::string::npos);

  // The store's entry wins over an older plain copy; the next start reads the store.
  write_file(d / "settings.json", R"({"syncSecretsPlain":{"password":"older"}})");
  SettingsStore again = start(d);
  EXPECT_EQ(again.sync_secrets["password"], "p-plain");
  EXPECT_EQ(again.sync_secrets["secretKey"], "s-plain");

  // A secret sent as a number is the empty text, which deletes its entry.
  json v = apply_settings_patch(again, json{{"sync", {{"password", 5}, {"secretKey", "s2"}}}}, "2.3.0");
  EXPECT_EQ(v["sync"]["password"], "");
  EXPECT_EQ(v["sync"]["secretKey"], "s2");
  EXPECT_EQ(stored("sync-password"), std::nullopt);
  EXPECT_EQ(stored("sync-secretKey"), "s2");
  EXPECT_FALSE(file(d)["sync"].contains("secretKey"));
  EXPECT_FALSE(file(d).contains("syncSecretsPlain") && file(d)["syncSecretsPlain"].contains("password"));
}

// Upload headers, form fields and the publishing token are credentials too: a plain copy of an
// older file moves into the store at start, and settings.json never holds them again.
TEST_P(Secrets, UploadAndPublishingTokensLiveInTheStore) {
  TempDir d;
  write_file(d / "settings.json",
             R"({"customUpload":{"url":"https://img","headers":"{\"Authorization\":\"Bearer up-secret\"}","formData":"token=form-secret"},"hosted":{"token":"host-secret"}})");
  SettingsStore s = start(d);
  EXPECT_EQ(stored("upload-headers"), R"({"Authorization":"Bearer up-secret"})");
  EXPECT_EQ(stored("upload-form-data"), "token=form-secret");
  EXPECT_EQ(stored("hosted-token"), "host-secret");
  // Their users still read them from the settings.
  EXPECT_EQ(s.values["hosted"]["token"], "host-secret");
  EXPECT_EQ(settings_view(s, "2.3.0")["customUpload"]["formData"], "token=form-secret");
  std::string text = read_file(d / "settings.json");
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(file(d)["customUpload"]["url"], "https://img");

  // A change goes to the store, not the file; the next start reads it back.
  apply_settings_patch(s, json{{"hosted", {{"token", "host-2"}}}}, "2.3.0");
  EXPECT_EQ(stored("hosted-token"), "host-2");
  EXPECT_EQ(read_file(d / "settings.json").find("host-2"), std::string::npos);
  SettingsStore again = start(d);
  EXPECT_EQ(again.values["hosted"]["token"], "host-2");
  EXPECT_EQ(again.values["customUpload"]["headers"], R"({"Authorization":"Bearer up-secret"})");
  // Emptied, the entry goes.
  apply_settings_patch(again, json{{"customUpload", {{"formData", ""}}}}, "2.3.0");
  EXPECT_EQ(stored("upload-form-data"), std::nullopt);

  // A plain token written into the file later (by hand, or by an older version) is the newest:
  // it is used and replaces the store's copy.
  write_file(d / "settings.json", R"({"hosted":{"token":"host-3"}})");
  SettingsStore edited = start(d);
  EXPECT_EQ(edited.values["hosted"]["token"], "host-3");
  EXPECT_EQ(stored("hosted-token"), "host-3");
  EXPECT_EQ(read_file(d / "settings.json").find("host-3"), std::string::npos);
}

TEST_P(Secrets, EmptyStoredTexts) {
  // The kernel keeps no empty `user` key; only a desktop store can hold an empty entry.
  if (!probe->write("ai-api-key", "").ok()) {
    EXPECT_EQ(GetParam(), Kind::KernelKeyring);
    return;
  }
  ASSERT_TRUE(probe->write("sync-password", "").ok());
  TempDir d;
  write_file(d / "settings.json", R"({"aiKeyPlain":"fallback","syncSecretsPlain":{"password":"fallback"}})");
  SettingsStore s = start(d);
  EXPECT_EQ(s.ai_key, "fallback") << "an empty AI key entry counts as missing";
  EXPECT_EQ(s.sync_secrets["password"], "") << "an empty sync entry is taken as it is";
}

// A secret the store refuses is used for the run, flagged, and never written in the clear.
TEST_P(Secrets, RefusedSecretIsFlaggedAndKeptOutOfTheFile) {
  TempDir d;
  SettingsStore s = start(d);
  const std::string huge(40000, 'z');  // beyond the kernel's limit for one key
  json v = apply_settings_patch(s, json{{"sync", {{"password", huge}}}, {"ai", {{"apiKey", huge}}}}, "2.3.0");
  bool refused = GetParam() == Kind::KernelKeyring;
  EXPECT_EQ(v["secretsPersisted"]["password"], !refused);
  EXPECT_EQ(v["secretsPersisted"]["aiKey"], !refused);
  EXPECT_EQ(v["secretsPersisted"]["secretKey"], true);
  EXPECT_EQ(v["sync"]["password"], huge) << "still used for this run";
  EXPECT_EQ(s.ai_key, huge);
  EXPECT_EQ(read_file(d / "settings.json").find("zzzz"), std::string::npos);
  // A later secret the store takes clears the flag.
  v = apply_settings_patch(s, json{{"sync", {{"password", "short"}}}}, "2.3.0");
  EXPECT_EQ(v["secretsPersisted"]["password"], true);
  EXPECT_EQ(stored("sync-password"), "short");
}

INSTANTIATE_TEST_SUITE_P(RealStores, Secrets, ::testing::Values(Kind::SecretService, Kind::KernelKeyring),
                         [](const auto& info) { return kind_name(info.param); });

// Without any store: secrets work for the run, nothing of them reaches the file, an older plain
// copy of a changed secret is dropped, and a plain sync member that cannot move stays.
TEST(SecretsWithoutStore, MemoryOnly) {
  TempDir d;
  write_file(d / "settings.json",
             R"({"aiKeyPlain":"old","sync":{"password":"p-plain"},"syncSecretsPlain":{"secretKey":"s-old"}})");
  SettingsStore s = SettingsStore::load(d / "settings.json", std::make_shared<SecretStore>(nullptr, nullptr));
  EXPECT_EQ(s.ai_key, "old");
  EXPECT_EQ(s.sync_secrets["password"], "p-plain");
  EXPECT_EQ(s.sync_secrets["secretKey"], "s-old");
  json v = settings_view(s, "2.3.0");
  EXPECT_EQ(v["secretsPersisted"], (json{{"aiKey", false}, {"password", false}, {"secretKey", false}}));

  v = apply_settings_patch(s, json{{"ai", {{"apiKey", "new-key"}}}, {"sync", {{"secretKey", "s-new"}}}}, "2.3.0");
  EXPECT_EQ(s.ai_key, "new-key");
  EXPECT_EQ(v["sync"]["secretKey"], "s-new");
  EXPECT_EQ(v["secretsPersisted"]["aiKey"], false);
  json f = parse_json(read_file(d / "settings.json"))->value;
  EXPECT_FALSE(f.contains("aiKeyPlain"));
  EXPECT_FALSE(f["syncSecretsPlain"].contains("secretKey"));
  EXPECT_EQ(f["sync"]["password"], "p-plain") << "moved at a later start";
  std::string text = read_file(d / "settings.json");
  EXPECT_EQ(text.find("new-key"), std::string::npos);
  EXPECT_EQ(text.find("s-new"), std::string::npos);
}

// Both stores at once, as on a desktop: the Secret Service takes every write, and what an
// earlier run left in the kernel key ring is read and moved, not lost.
TEST(SecretsBothStores, KernelCopiesMoveToTheDesktopStore) {
  ASSERT_GE(keyctl_join_session_keyring(nullptr), 0);
  std::string service = test_service();
  auto desk_probe = secret_service_backend(service);
  auto kern_probe = kernel_keyring_backend(service, KEY_SPEC_SESSION_KEYRING);
  ASSERT_TRUE(desk_probe) << "no Secret Service answers here; run the tests through scripts/test";
  ASSERT_TRUE(kern_probe);
  EXPECT_TRUE(SecretStore::system(service)->has_desktop()) << "the session's store is the desktop one";
  SecretStore both(secret_service_backend(service), kernel_keyring_backend(service, KEY_SPEC_SESSION_KEYRING));

  ASSERT_TRUE(kern_probe->write("sync-password", "from-kernel").ok());
  EXPECT_EQ(both.read("sync-password"), "from-kernel");
  EXPECT_EQ(*desk_probe->read("sync-password"), "from-kernel");
  EXPECT_EQ(*kern_probe->read("sync-password"), std::nullopt);
  EXPECT_EQ(both.read("sync-password"), "from-kernel");

  // A write goes to the desktop store and drops an older kernel copy, which would else win.
  ASSERT_TRUE(kern_probe->write("ai-api-key", "old").ok());
  EXPECT_TRUE(both.write("ai-api-key", "new"));
  EXPECT_EQ(*desk_probe->read("ai-api-key"), "new");
  EXPECT_EQ(*kern_probe->read("ai-api-key"), std::nullopt);
  EXPECT_EQ(both.read("ai-api-key"), "new");

  ASSERT_TRUE(kern_probe->write("ai-api-key", "again").ok());
  both.remove("ai-api-key");
  EXPECT_EQ(both.read("ai-api-key"), std::nullopt);
  for (const char* u : kUsers) {
    desk_probe->remove(u);
    kern_probe->remove(u);
  }
}

namespace {

bool write_proc(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Runs `body` in a child with a user namespace of its own: the kernel gives each namespace its
// own persistent key ring, so the user's is never reached. The child's exit code, or 77 when
// the kernel offers no user namespaces here.
int in_own_user_namespace(int (*body)()) {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
    write_proc("/proc/self/setgroups", "deny");
    if (!write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// The persistent key ring, as the program uses it when no desktop store answers.
TEST(SecretsPersistentKeyring, RoundTrip) {
  int code = in_own_user_namespace(+[]() -> int {
    if (keyctl_join_session_keyring(nullptr) < 0) return 10;
    std::string service = test_service();
    auto k = kernel_keyring_backend(service);
    if (!k) return 11;
    if (!k->write("sync-secretKey", "v1").ok()) return 12;
    // Another handle, as at the next start, finds it again.
    auto again = kernel_keyring_backend(service);
    auto r = again->read("sync-secretKey");
    if (!r.ok() || *r != std::optional<std::string>("v1")) return 13;
    if (!again->remove("sync-secretKey").ok()) return 14;
    r = k->read("sync-secretKey");
    if (!r.ok() || r->has_value()) return 15;
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "no user namespaces here";
  EXPECT_EQ(code, 0) << "10 no session ring, 11 no persistent ring, 12 write, 13 read back, 14 remove, 15 still there";
}

// Which key ring the program's store uses, by the environment the tests and benchmarks set.
TEST(SecretsSystemKeyring, ChosenByEnvironment) {
  const char* old = std::getenv("MIRELO_KEYRING");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  key_serial_t own = keyctl_join_session_keyring(nullptr);
  ASSERT_GE(own, 0) << strerror(errno);

  struct Case {
    const char* value;
    int want;
  };
  const Case cases[] = {
      {nullptr, 0},      // users: the persistent key ring
      {"", 0},
      {"session", own},  // this process's own session key ring
      {"persistent", -1},  // any other word keeps away from the user's key rings
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("MIRELO_KEYRING", c.value, 1);
    else ::unsetenv("MIRELO_KEYRING");
    EXPECT_EQ(system_keyring(), c.want) << (c.value ? c.value : "(unset)");
  }

  // Through the store: a secret written lands in the session key ring and a new store, as at the
  // next start, reads it back.
  ::setenv("MIRELO_KEYRING", "session", 1);
  std::string service = test_service();
  auto first = std::make_shared<SecretStore>(nullptr, kernel_keyring_backend(service, system_keyring()));
  ASSERT_TRUE(first->write("ai-api-key", "in-session"));
  std::string desc = "ai-api-key@" + service;
  EXPECT_GE(keyctl_search(KEY_SPEC_SESSION_KEYRING, "user", desc.c_str(), 0), 0);
  auto next = std::make_shared<SecretStore>(nullptr, kernel_keyring_backend(service, system_keyring()));
  EXPECT_EQ(next->read("ai-api-key"), "in-session");
  next->remove("ai-api-key");

  // A session key ring that is gone is not replaced by a shared one.
  ASSERT_EQ(keyctl_revoke(own), 0);
  EXPECT_EQ(system_keyring(), -1);
  ASSERT_GE(keyctl_join_session_keyring(nullptr), 0);

  if (saved) ::setenv("MIRELO_KEYRING", saved->c_str(), 1);
  else ::unsetenv("MIRELO_KEYRING");
}
