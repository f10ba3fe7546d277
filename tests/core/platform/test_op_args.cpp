/*
 * Checks how the JSON body of a page operation becomes typed arguments, and what a refusal says
 * when it can't. The refused cases sit in a table and go through one helper, which builds the
 * arguments, runs a reader and turns the thrown error into text. Each of those texts must name the
 * operation, and also the member at fault or the general reason. The accepted bodies are read
 * directly, and their values are compared.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/op_args.h"

using namespace mirelo::platform;

namespace {

// Reads a body the way the operation table does; the refusal text, or "" when it was read.
std::string refusal(const std::function<void(const OpArgs&)>& read, const std::string& body, bool raw = false) {
  // The construction stands inside the try along with the read, so a refusal from either one is
  // caught.
  try {
    OpArgs args("plugin:test|op", raw, body);
    read(args);
    return "";
  } catch (const OpArgError& e) {
    return e.text.empty() ? "(empty refusal)" : e.text;
  }
}

}  // namespace

TEST(OpArgs, WrongKindsAreRefusedWithTheirKey) {
  struct Case {
    const char* what;
    std::function<void(const OpArgs&)> read;
    const char* body;
    // With backticks the member's name has to appear quoted in the text; the cases without them
    // accept it in any wording.
    const char* key;  // named in the refusal
  };
  const Case cases[] = {
      {"fullscreen number", read_fullscreen_args, R"({"on": 1})", "`on`"},
      {"fullscreen text", read_fullscreen_args, R"({"on": "yes"})", "`on`"},
      {"fullscreen missing", read_fullscreen_args, R"({})", "on"},
      {"title number", read_title_args, R"({"title": 5})", "`title`"},
      {"title missing", read_title_args, R"({})", "title"},
      {"edge number", read_edge_args, R"({"edge": 3})", "`edge`"},
      {"edge unknown", read_edge_args, R"({"edge": "up"})", "`edge`"},
      {"text object", read_text_args, R"({"text": {}})", "`text`"},
      {"message null", read_message_args, R"({"message": null})", "`message`"},
      {"message title", read_message_args, R"({"message": "m", "title": 1})", "`title`"},
      {"dialog multiple", read_dialog_args, R"({"multiple": "yes"})", "`multiple`"},
      {"dialog directory", read_dialog_args, R"({"directory": 0})", "`directory`"},
      {"dialog title", read_dialog_args, R"({"title": []})", "`title`"},
      {"dialog defaultPath", read_dialog_args, R"({"defaultPath": 7})", "`defaultPath`"},
      {"dialog filters object", read_dialog_args, R"({"filters": {}})", "`filters`"},
      {"dialog filter text", read_dialog_args, R"({"filters": ["md"]})", "`filters`"},
      {"dialog filter name", read_dialog_args, R"({"filters": [{"name": 1, "extensions": ["md"]}]})", "`filters`"},
      {"dialog filter extension", read_dialog_args, R"({"filters": [{"name": "M", "extensions": [1]}]})", "`filters`"},
      {"no-args array body", read_no_args, R"([1])", "expected an object"},
      {"no-args text body", read_no_args, R"("x")", "expected an object"},
      {"broken JSON", read_no_args, R"({"on": )", "invalid args"},
  };
  for (const auto& c : cases) {
    std::string text = refusal(c.read, c.body);
    EXPECT_NE(text, "") << c.what;
    EXPECT_NE(text.find(c.key), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find("plugin:test|op"), std::string::npos) << c.what << ": " << text;
  }
  // The body itself is an acceptable empty object here; it is the raw flag that has it refused.
  EXPECT_NE(refusal(read_no_args, "{}", true), "");
}

TEST(OpArgs, WellFormedArgumentsAreRead) {
  // The member `other` is unknown to the reader and does not get the body refused.
  OpArgs fs("op", false, R"({"on": true, "other": 1})");
  EXPECT_TRUE(read_fullscreen_args(fs).on);
  EXPECT_EQ(read_edge_args(OpArgs("op", false, R"({"edge": "se"})")).edge, "se");
  EXPECT_EQ(read_title_args(OpArgs("op", false, R"({"title": "标题"})")).title, "标题");
  // An operation without arguments may come with no body at all, though an array or a text is
  // refused above.
  EXPECT_NO_THROW(read_no_args(OpArgs("op", false, "")));

  // For the optional dialog members null reads the same as missing, while the required `message`
  // refuses null in the table above.
  DialogArgs none = read_dialog_args(OpArgs("op", false, R"({"title": null, "defaultPath": null})"));
  EXPECT_FALSE(none.title);
  EXPECT_EQ(none.default_path, "");
  EXPECT_FALSE(none.multiple);
  EXPECT_FALSE(none.directory);
  DialogArgs d = read_dialog_args(OpArgs("op", false, R"({"title": "打开", "multiple": true, "defaultPath": "/d",
      "filters": [{"name": "Markdown", "extensions": ["md", "txt"]}, {"name": "所有文件", "extensions": ["*"]}]})"));
  EXPECT_EQ(d.title, "打开");
  EXPECT_TRUE(d.multiple);
  EXPECT_EQ(d.default_path, "/d");
  ASSERT_EQ(d.filters.size(), 2u);
  EXPECT_EQ(d.filters[0].extensions, (std::vector<std::string>{"md", "txt"}));
  EXPECT_EQ(d.filters[1].name, "所有文件");

  // The optional title stays unset when missing, which the caller can tell apart from an empty
  // one.
  MessageArgs m = read_message_args(OpArgs("op", false, R"({"message": "m"})"));
  EXPECT_EQ(m.message, "m");
  EXPECT_FALSE(m.title);
}
