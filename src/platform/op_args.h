#pragma once
// Typed readers of the arguments of the layer's own operations. A wrong kind is refused with a
// text naming the key; unknown keys are ignored. No GTK here, so they are testable alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelo::platform {

using json = nlohmann::json;

// A refused argument; the operation table turns it into the call's error text.
struct OpArgError {
  std::string text;
};

class OpArgs {
 public:
  // Fails when the body is not a JSON object; raw bytes are refused too.
  OpArgs(std::string op, bool raw, std::string_view body);
  bool flag(const char* key) const;                       // required boolean
  bool flag_or(const char* key, bool fallback) const;     // absent or null gives `fallback`
  std::string text(const char* key) const;                // required text
  std::optional<std::string> text_opt(const char* key) const;  // absent or null gives nothing
  const json* member(const char* key) const;              // absent or null gives nullptr
  OpArgError invalid(const char* key, const char* expected, const json& got) const;

 private:
  std::string m_op;
  json m_args;
};

struct NoArgs {};
struct EdgeArgs {
  std::string edge;  // one of n s e w ne nw se sw
};
struct TitleArgs {
  std::string title;
};
struct FullscreenArgs {
  bool on = false;
};
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogArgs {
  std::optional<std::string> title;
  std::string default_path;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};
struct MessageArgs {
  std::string message;
  std::optional<std::string> title;
};
struct TextArgs {
  std::string text;
};

// One argument of an operation as the build lists it: its key, its kind and whether it may be
// absent (or null).
struct OpArgKind {
  std::string name;
  std::string kind;  // text, switch, list, or one of its texts (`edge`)
  bool optional = false;
};

// The arguments each reader below takes, described beside it.
template <class A>
std::vector<OpArgKind> arg_kinds();

NoArgs read_no_args(const OpArgs& a);
EdgeArgs read_edge_args(const OpArgs& a);
TitleArgs read_title_args(const OpArgs& a);
FullscreenArgs read_fullscreen_args(const OpArgs& a);
DialogArgs read_dialog_args(const OpArgs& a);
MessageArgs read_message_args(const OpArgs& a);
TextArgs read_text_args(const OpArgs& a);

}  // namespace mirelo::platform
