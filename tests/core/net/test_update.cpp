#include <gtest/gtest.h>

#include <thread>

#include "main/commands_net.h"
#include "main/dispatcher.h"
#include "net/update_check.h"
#include "standin.h"

using namespace mirelo;
using nettest::RecordingApp;
using nettest::StandIn;

TEST(UpdateCheck, VersionComparison) {
  struct Case {
    const char* manifest;
    const char* current;
    bool newer;
  } cases[] = {
      {"2.4.0", "2.3.0", true}, {"2.3.0", "2.3.0", false}, {"2.10.0", "2.9.0", true}, {"2.3", "2.3.0", false},
      {"2.3.0.9", "2.3.0", false}, {"3", "2.3.0", true},   {"v2.4.0", "2.3.0", false}, {" 2 . 4 .+0", "2.3.0", true},
      {"", "2.3.0", false},       {"2.2.9", "2.3.0", false}, {"99999999999999999999.0", "2.3.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net::version_newer(c.manifest, c.current), c.newer) << c.manifest;
  EXPECT_EQ(net::split_version("1.x.3"), (std::vector<uint64_t>{1, 0, 3}));
  EXPECT_EQ(net::with_cache_breaker("https://h/update.json", 42), "https://h/update.json?t=42");
  EXPECT_EQ(net::with_cache_breaker("https://h/update.json?ch=beta", 42), "https://h/update.json?ch=beta&t=42");
}

TEST(UpdateCheck, ManifestReplies) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  auto newer = net::fetch_update_info(s.base() + "/manifest/2.4.0/update.json", "2.3.0");
  ASSERT_TRUE(newer.ok());
  EXPECT_EQ((*newer)["hasUpdate"], true);
  EXPECT_EQ((*newer)["current"], "2.3.0");
  EXPECT_EQ((*newer)["extra"], 1);
  auto same = net::fetch_update_info(s.base() + "/manifest/2.3.0/update.json", "2.3.0");
  EXPECT_EQ((*same)["hasUpdate"], false);
  auto arr = net::fetch_update_info(s.base() + "/manifest/array/update.json", "2.3.0");
  EXPECT_EQ(dump_compact(*arr), "[1,2]");
  EXPECT_EQ(net::fetch_update_info(s.base() + "/manifest/e503/update.json", "2.3.0").error(), "更新服务器返回 503");
  json log = s.log();
  EXPECT_EQ(log[0]["headers"]["cache-control"], "no-cache");
  EXPECT_NE(log[0]["url"].get<std::string>().find("/update.json?t="), std::string::npos);
  EXPECT_FALSE(net::should_announce(*newer, "2.4.0"));
  EXPECT_TRUE(net::should_announce(*newer, ""));
  EXPECT_FALSE(net::should_announce(*arr, ""));
}

TEST(UpdateCheck, StartUpNoticeAndMenuCommand) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  struct Case {
    std::string version, skip;
    bool announced;
  } cases[] = {{"2.4.0", "", true}, {"2.4.0", "2.4.0", false}, {"2.3.0", "", false}, {"e500", "", false}};
  for (const auto& c : cases) {
    AppState st;
    RecordingApp app;
    st.settings_store.with([&](settings::SettingsStore& store) {
      store.values["updateUrl"] = s.base() + "/manifest/" + c.version + "/update.json";
      store.values["skipVersion"] = c.skip;
    });
    start_update_check(st, app, std::chrono::milliseconds(0));
    bool got = app.wait_for([](const auto& evs) { return !evs.empty(); }, c.announced ? 10000 : 800);
    EXPECT_EQ(got, c.announced) << c.version << " skip " << c.skip;
    if (got) {
      EXPECT_EQ(app.events[0].name, "update-available");
      EXPECT_EQ(app.events[0].payload[0]["version"], c.version);
    }
    // The menu's check announces even a skipped version.
    Dispatcher d(st, app, build_command_table());
    std::promise<platform::Reply> p;
    platform::Call call;
    call.name = "check_update";
    d.dispatch(std::move(call), [&](platform::Reply r) { p.set_value(std::move(r)); });
    auto r = p.get_future().get();
    if (c.version == "e500") {
      EXPECT_EQ(r.kind, platform::Reply::Kind::Error);
      EXPECT_EQ(r.data, "更新服务器返回 500");
    } else {
      EXPECT_EQ(json::parse(r.data)["hasUpdate"], c.version == "2.4.0");
    }
  }
  EXPECT_EQ(update_manifest_url(*std::make_unique<AppState>()), net::kUpdateManifestUrl);
  // The maker's manifest lives at the root of its host.
  const std::string fixed = net::kUpdateManifestUrl;
  ASSERT_EQ(fixed.rfind("https://", 0), 0u);
  EXPECT_EQ(fixed.substr(fixed.find('/', 8)), "/update.json");
}
