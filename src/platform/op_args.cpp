/*
 * Turns the JSON body of an operation into a plain struct of checked arguments. `OpArgs` parses
 * the body once, and each reader at the end pulls its keys out through the getters, which throw
 * `OpArgError` at the first value that does not fit. Required getters look the key up directly, so
 * null is a wrong type to them, while optional ones go through `member`, where null counts as
 * absent. The `arg_kinds` lists describe the same keys for other code and do no checking
 * themselves.
 */
#include "platform/op_args.h"

#include <algorithm>

#include "util/json_util.h"

namespace mirelo::platform {

// Raw is tested first, so a raw call is refused even with an empty body. An empty JSON body stands
// for {}, which lets an operation without arguments be called with nothing; a required key is then
// missed by its getter. The texts use `m_op` because `op` has been moved from.
OpArgs::OpArgs(std::string op, bool raw, std::string_view body) : m_op(std::move(op)), m_args(json::object()) {
  if (raw) throw OpArgError{"invalid args for " + m_op + ": expected JSON arguments, not bytes"};
  if (body.empty()) return;
  auto parsed = parse_json(body);
  if (!parsed) throw OpArgError{"invalid args for " + m_op + ": " + parsed.error()};
  if (!parsed->value.is_object())
    throw OpArgError{"invalid args for " + m_op + ": expected an object, got " + json_kind(parsed->value)};
  m_args = std::move(parsed->value);
}

// Builds the error and leaves the throw to the caller, so readers can use it for checks the
// getters do not make.
OpArgError OpArgs::invalid(const char* key, const char* expected, const json& got) const {
  return OpArgError{"invalid args `" + std::string(key) + "` for " + m_op + ": invalid type: " + json_kind(got) +
                    ", expected " + expected};
}

// The pointer leads into `m_args`, so it must not outlive this object.
const json* OpArgs::member(const char* key) const {
  auto it = m_args.find(key);
  if (it == m_args.end() || it->is_null()) return nullptr;
  return &*it;
}

// For the key "on", {} is refused as missing and {"on": null} as a wrong type. Numbers are not
// converted, so 1 is refused too.
bool OpArgs::flag(const char* key) const {
  auto it = m_args.find(key);
  if (it == m_args.end()) throw OpArgError{m_op + " missing required key " + key};
  if (!it->is_boolean()) throw invalid(key, "a boolean", *it);
  return it->get<bool>();
}

// The fallback covers only absent or null; a value of another kind is still refused.
bool OpArgs::flag_or(const char* key, bool fallback) const {
  const json* v = member(key);
  if (!v) return fallback;
  if (!v->is_boolean()) throw invalid(key, "a boolean", *v);
  return v->get<bool>();
}

std::string OpArgs::text(const char* key) const {
  auto it = m_args.find(key);
  if (it == m_args.end()) throw OpArgError{m_op + " missing required key " + key};
  if (!it->is_string()) throw invalid(key, "a string", *it);
  return it->get<std::string>();
}

// An empty string is a value here: "" gives an optional holding "", not an empty optional.
std::optional<std::string> OpArgs::text_opt(const char* key) const {
  const json* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw invalid(key, "a string", *v);
  return v->get<std::string>();
}

// Nothing ties these lists to the readers below, so a key added, renamed or made optional in one
// must be changed in the other by hand. A left-out third field means required.
template <>
std::vector<OpArgKind> arg_kinds<NoArgs>() {
  return {};
}
template <>
std::vector<OpArgKind> arg_kinds<EdgeArgs>() {
  // Not "text", since `read_edge_args` takes only eight fixed values.
  return {{"edge", "edge"}};
}
template <>
std::vector<OpArgKind> arg_kinds<TitleArgs>() {
  return {{"title", "text"}};
}
template <>
std::vector<OpArgKind> arg_kinds<FullscreenArgs>() {
  return {{"on", "switch"}};
}
template <>
std::vector<OpArgKind> arg_kinds<DialogArgs>() {
  return {{"title", "text", true}, {"defaultPath", "text", true}, {"multiple", "switch", true},
          {"directory", "switch", true}, {"filters", "list", true}};
}
template <>
std::vector<OpArgKind> arg_kinds<MessageArgs>() {
  return {{"message", "text"}, {"title", "text", true}};
}
template <>
std::vector<OpArgKind> arg_kinds<TextArgs>() {
  return {{"text", "text"}};
}

NoArgs read_no_args(const OpArgs&) { return {}; }

EdgeArgs read_edge_args(const OpArgs& a) {
  static const char* const kEdges[] = {"n", "s", "e", "w", "ne", "nw", "se", "sw"};
  EdgeArgs out{a.text("edge")};
  // The match is exact, so "NE" and "" are refused.
  if (std::none_of(std::begin(kEdges), std::end(kEdges), [&](const char* e) { return out.edge == e; }))
    throw a.invalid("edge", "one of n, s, e, w, ne, nw, se, sw", json(out.edge));
  return out;
}

TitleArgs read_title_args(const OpArgs& a) { return {a.text("title")}; }

FullscreenArgs read_fullscreen_args(const OpArgs& a) { return {a.flag("on")}; }

DialogArgs read_dialog_args(const OpArgs& a) {
  DialogArgs out;
  out.title = a.text_opt("title");
  // Absent, null and "" all end up as "" here, whereas `title` keeps absent apart from empty.
  out.default_path = a.text_opt("defaultPath").value_or("");
  out.multiple = a.flag_or("multiple", false);
  out.directory = a.flag_or("directory", false);
  if (const json* filters = a.member("filters")) {
    if (!filters->is_array()) throw a.invalid("filters", "a sequence", *filters);
    for (const json& f : *filters) {
      // Passing `f` rather than the whole list makes the error name the kind of the entry at
      // fault.
      if (!f.is_object()) throw a.invalid("filters", "a sequence of {name, extensions}", f);
      FileFilter filter;
      // A filter without a name is kept with an empty one, and one without extensions with an
      // empty list.
      if (auto name = f.find("name"); name != f.end() && !name->is_null()) {
        if (!name->is_string()) throw a.invalid("filters", "a text name", *name);
        filter.name = name->get<std::string>();
      }
      if (auto exts = f.find("extensions"); exts != f.end() && !exts->is_null()) {
        if (!exts->is_array()) throw a.invalid("filters", "a sequence of extensions", *exts);
        for (const json& e : *exts) {
          // Null is not skipped inside the list: ["md", null] refuses the whole call.
          if (!e.is_string()) throw a.invalid("filters", "a text extension", e);
          filter.extensions.push_back(e.get<std::string>());
        }
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

MessageArgs read_message_args(const OpArgs& a) { return {a.text("message"), a.text_opt("title")}; }

TextArgs read_text_args(const OpArgs& a) { return {a.text("text")}; }

}  // namespace mirelo::platform
