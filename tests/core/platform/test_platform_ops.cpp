/*
 * Holds the operation table to the page's script, and checks that a responder tied to a GTK signal
 * is freed along with its widget.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "platform/webapp.h"
#include "platform/webapp_internal.h"

using namespace mirelo::platform;

TEST(PlatformOps, TheTableAndThePageInterfaceNameTheSameOperations) {
  std::ifstream in(PAGE_BRIDGE_JS);
  ASSERT_TRUE(in) << PAGE_BRIDGE_JS;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string js = ss.str();
  std::set<std::string> page;
  // Finds the names in single quotes; the inner group leaves the quotes out, so 'plugin:a|b' is
  // kept as plugin:a|b.
  std::regex name(R"('(plugin:[a-z_-]+\|[a-z_]+)')");
  for (auto it = std::sregex_iterator(js.begin(), js.end(), name); it != std::sregex_iterator(); ++it)
    page.insert((*it)[1]);
  auto names = platform_op_names();
  std::set<std::string> table(names.begin(), names.end());
  // The set drops repeats, so a smaller size than the list's means a duplicate name.
  EXPECT_EQ(table.size(), names.size()) << "a name twice in the table";
  EXPECT_EQ(page, table);
}

namespace {
// Reports through the flag when its last owner lets go.
struct Sentinel {
  bool* gone = nullptr;
  ~Sentinel() {
    if (gone) *gone = true;
  }
};
}  // namespace

TEST(PlatformOps, AResponderHandedToASignalIsFreedWithItsObject) {
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) GTEST_SKIP() << "no display";
  bool gone = false, answered = false;
  {
    auto s = std::make_shared<Sentinel>();
    s->gone = &gone;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    connect_answer(w, "show", G_CALLBACK(+[](GtkWidget*, gpointer) {}),
                   [s, &answered](Reply) { answered = true; });
    // From here the responder's captured copy is the only owner, so `gone` follows the responder's
    // lifetime.
    s.reset();
    EXPECT_FALSE(gone);
    // The object goes without the signal ever firing: the responder goes with it.
    gtk_widget_destroy(w);
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(answered);
}
