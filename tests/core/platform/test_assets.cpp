// The page's files in the executable: every script the editor library loads on demand from its
// folder is there, so leaving files out of the blob never takes one the page still loads.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/assets.h"

using namespace mirelo::platform;

TEST(EmbeddedAssets, EveryScriptTheEditorLibraryLoadsIsPacked) {
  const AssetTable& table = AssetTable::embedded();
  auto lib = table.get("/vendor/vditor/dist/index.min.js");
  ASSERT_TRUE(lib);
  // WaveDrom is only ever given a block's text to run as script, which the page refuses.
  const std::set<std::string> never_drawn = {"/dist/js/wavedrom/wavedrom.min.js"};
  std::regex address(R"(/dist/js/[A-Za-z0-9_.-]+/[A-Za-z0-9_./-]+\.js)");
  std::set<std::string> named;
  for (std::sregex_iterator it(lib->begin(), lib->end(), address), end; it != end; ++it) named.insert(it->str());
  // Diagrams, formulas for the editor and the export, highlighting, the engine: a dozen or more.
  EXPECT_GE(named.size(), 12u);
  for (const auto& path : named) {
    if (never_drawn.count(path)) continue;
    EXPECT_TRUE(table.get("/vendor/vditor" + path)) << path;
  }
  EXPECT_TRUE(named.count("/dist/js/mathjax/tex-svg-full.js"));
  EXPECT_TRUE(named.count("/dist/js/echarts/echarts.min.js"));
}
