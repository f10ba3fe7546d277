#pragma once
// The real command table behind a dispatcher, its configuration in a temporary folder: the
// document commands driven as the page calls them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../dispatch_call.h"
#include "../fake_app.h"
#include "main/app_state.h"
#include "main/command_table.h"
#include "main/dispatcher.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "util/json_util.h"

namespace fileio_test {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st.config_dir = cfg.path();
    st.history_dir = cfg / "history";
    st.drafts_dir = cfg / "drafts";
    st.settings_store.unsafe_ref() = mirelo::settings::SettingsStore::load(cfg / "settings.json");
    dispatcher = std::make_unique<mirelo::Dispatcher>(st, app, mirelo::build_command_table());
  }

  mirelo_test::Answer call(const std::string& name, const mirelo::json& args) {
    return mirelo_test::dispatch_and_wait(*dispatcher, name, mirelo::dump_compact(args), false, {});
  }

  TempDir cfg, work;
  mirelo::AppState st;
  mirelo::test::FakeApp app;
  std::unique_ptr<mirelo::Dispatcher> dispatcher;
};

}  // namespace fileio_test
