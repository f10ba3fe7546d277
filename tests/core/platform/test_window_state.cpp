/*
 * Checks that stored window geometry survives damage member by member. One well-formed record is
 * read in full, then a table of damaged texts states which members must still come back. The last
 * test covers the record that a save starts from, where other windows' entries have to be kept.
 */
#include <gtest/gtest.h>

#include "platform/window_state.h"

using namespace mirelo::platform;

TEST(WindowState, DamagedMembersReadAsNotStored) {
  const std::string good = R"({"main": {"width": 900, "height": 600, "x": 40, "y": -20, "maximized": true,
      "fullscreen": false, "decorated": false}})";
  StoredGeometry g = read_window_state(good, "main");
  EXPECT_EQ(g.width, 900);
  EXPECT_EQ(g.height, 600);
  EXPECT_EQ(g.x, 40);
  EXPECT_EQ(g.y, -20);
  EXPECT_EQ(g.maximized, true);
  EXPECT_EQ(g.fullscreen, false);
  EXPECT_EQ(g.decorated, false);

  struct Case {
    const char* what;
    const char* text;
    // One flag serves both coordinates, as a position counts only when x and y are both usable.
    bool width, height, pos, maximized;  // which members still read
  };
  // A bad member costs only itself: width -5 is dropped while height 600 and maximized still read.
  // Nothing is rounded or converted, so 900.5 and "900" count as not stored. Text that does not
  // parse as a whole gives nothing, even where a good width comes before the break.
  const Case cases[] = {
      {"maximized as text", R"({"main": {"width": 900, "height": 600, "maximized": "yes"}})", true, true, false, false},
      {"negative width", R"({"main": {"width": -5, "height": 600, "maximized": true}})", false, true, false, true},
      {"huge height", R"({"main": {"width": 900, "height": 1e300}})", true, false, false, false},
      {"size as text", R"({"main": {"width": "900", "height": "600"}})", false, false, false, false},
      {"fractional width", R"({"main": {"width": 900.5, "height": 600}})", false, true, false, false},
      {"zero width", R"({"main": {"width": 0, "height": 600}})", false, true, false, false},
      {"x without y", R"({"main": {"width": 900, "height": 600, "x": 3}})", true, true, false, false},
      {"y as text", R"({"main": {"x": 3, "y": "4"}})", false, false, false, false},
      {"huge x", R"({"main": {"x": 99999999999, "y": 4}})", false, false, false, false},
      {"entry not an object", R"({"main": [900, 600]})", false, false, false, false},
      {"entry a number", R"({"main": 1})", false, false, false, false},
      {"file not an object", R"([{"main": {"width": 900}}])", false, false, false, false},
      {"file a text", R"("main")", false, false, false, false},
      {"truncated", R"({"main": {"width": 900, "hei)", false, false, false, false},
      {"empty", "", false, false, false, false},
      {"not UTF-8", "{\"main\": {\"width\": 900, \"t\": \"\xff\"}}", false, false, false, false},
      {"other label only", R"({"other": {"width": 900, "height": 600}})", false, false, false, false},
  };
  for (const auto& c : cases) {
    StoredGeometry s = read_window_state(c.text, "main");
    EXPECT_EQ(s.width.has_value(), c.width) << c.what;
    EXPECT_EQ(s.height.has_value(), c.height) << c.what;
    EXPECT_EQ(s.x.has_value(), c.pos) << c.what;
    // Catches a lone coordinate, such as x kept as 3 when y is missing.
    EXPECT_EQ(s.x.has_value(), s.y.has_value()) << c.what;
    EXPECT_EQ(s.maximized.has_value(), c.maximized) << c.what;
  }
}

TEST(WindowState, OtherWindowsSurviveARewrite) {
  // The broken entry for `main` must not take the neighbouring entry with it.
  auto all = window_state_record(R"({"other": {"width": 1}, "main": "broken"})");
  EXPECT_TRUE(all.contains("other"));
  // A file that holds no object, or can't be parsed, still has to yield an object that entries can
  // be added to.
  EXPECT_TRUE(window_state_record("[1, 2]").is_object());
  EXPECT_TRUE(window_state_record("{trunc").empty());
}
