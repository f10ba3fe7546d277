/*
 * Checks the arguments of a page call against the specs of its command and gives handlers typed
 * access to them. `Args::check` runs first: it puts each JSON argument through `check_one`, where
 * the recursive `fault` finds the reason for a refusal, and then looks at the paths. Raw-body
 * calls have their headers checked by `check_headers` instead. Failures inside `Args` travel as
 * thrown `ArgError`s, which `check` turns into replies. The command table is filled once by the
 * domains' register functions, and a notice about failed configuration writes ends the code.
 */
#include "main/command_table.h"

#include <cstdlib>
#include <iostream>

#include "workspace/file_ops.h"

namespace mirelo {

void CommandTable::add(std::string name, ThreadKind kind, ArgSpecs args, Handler h) {
  // Two domains can clash here as well as two rows of one domain. Aborting while the table is
  // built keeps the second row from being silently shadowed, since `find` returns the first match.
  if (find(name)) {
    std::cerr << "command " << name << " added twice\n";
    std::abort();
  }
  m_commands.push_back(Command{std::move(name), kind, std::move(args), std::move(h)});
}

// The pointer leads into `m_commands`, so a later `add` may invalidate it by growing the vector.
// Look commands up once the table is complete.
const Command* CommandTable::find(const std::string& name) const {
  for (const auto& c : m_commands)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& c : m_commands) out.push_back(c.name);
  return out;
}

const json& Args::need(const char* key) const {
  const json& v = m_parsed.value;
  // A key holding null passes, and the callers judge its type. Arguments that are not an object
  // count as a missing key.
  if (!v.is_object() || !v.contains(key)) throw ArgError{"command " + m_cmd + " missing required key " + key};
  return v[key];
}

// Builds the error without throwing it, so that `check_one` can still swap the text for the spec's
// `shape`.
ArgError Args::invalid(const char* key, const std::string& why) const {
  return ArgError{"invalid args `" + std::string(key) + "` for command `" + m_cmd + "`: " + why};
}

std::string Args::text(const char* key) const {
  const json& v = need(key);
  if (!v.is_string()) throw invalid(key, std::string("invalid type: ") + json_kind(v) + ", expected a string");
  return v.get<std::string>();
}

std::optional<std::string> Args::text_or_null(const char* key) const {
  const json& all = m_parsed.value;
  if (!all.is_object() || !all.contains(key) || all[key].is_null()) return std::nullopt;
  const json& v = all[key];
  if (!v.is_string()) throw invalid(key, std::string("invalid type: ") + json_kind(v) + ", expected a string or null");
  return v.get<std::string>();
}

std::vector<std::string> Args::texts(const char* key) const {
  const json& v = need(key);
  if (!v.is_array()) throw invalid(key, std::string("invalid type: ") + json_kind(v) + ", expected a sequence");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) throw invalid(key, std::string("invalid type: ") + json_kind(e) + ", expected a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Returns a copy, so a handler can move it into work that outlives the `Args`, as `save_session`
// does.
json Args::any(const char* key) const { return need(key); }

namespace {

std::string expected(const ArgSpec& spec) {
  switch (spec.kind) {
    case ArgSpec::Kind::Text:
    case ArgSpec::Kind::Path: return "a string";
    case ArgSpec::Kind::Texts:
    case ArgSpec::Kind::List: return "a sequence";
    case ArgSpec::Kind::Switch: return "a boolean";
    case ArgSpec::Kind::Record: return spec.type.empty() ? "an object" : "struct " + spec.type;
    case ArgSpec::Kind::Any:
    case ArgSpec::Kind::Bytes: break;
  }
  return "a value";
}

std::string wrong_kind(const json& v, const std::string& what) {
  return std::string("invalid type: ") + json_kind(v) + ", expected " + what;
}

// Why `v` is not of the kind `spec` says, or nothing. `dup` tells whether a record at `pointer`
// names a member twice.
template <class Dup>
std::optional<std::string> fault(const ArgSpec& spec, const json& v, const std::string& pointer, const Dup& dup) {
  switch (spec.kind) {
    case ArgSpec::Kind::Any:
    case ArgSpec::Kind::Bytes: return std::nullopt;
    case ArgSpec::Kind::Text:
    case ArgSpec::Kind::Path:
      if (!v.is_string()) return wrong_kind(v, expected(spec));
      return std::nullopt;
    case ArgSpec::Kind::Switch:
      if (!v.is_boolean()) return wrong_kind(v, expected(spec));
      return std::nullopt;
    case ArgSpec::Kind::Texts:
    case ArgSpec::Kind::List: {
      if (!v.is_array()) return wrong_kind(v, expected(spec));
      if (spec.non_empty && v.empty()) return std::string("invalid length 0, expected at least one element");
      // A `Texts` spec carries no element spec, so one is made here; a `List` keeps its own in
      // `fields`, which must not be empty.
      ArgSpec text_element = arg::text("");
      const ArgSpec& element = spec.kind == ArgSpec::Kind::Texts ? text_element : spec.fields.front();
      // The index becomes part of the pointer: the second element of `list` is at "/list/1". The
      // first bad element ends the check.
      for (size_t i = 0; i < v.size(); ++i)
        if (auto why = fault(element, v[i], pointer + "/" + std::to_string(i), dup)) return why;
      return std::nullopt;
    }
    case ArgSpec::Kind::Record: {
      if (!v.is_object()) return wrong_kind(v, expected(spec));
      // A parsed object holds one value per key, so a repeated member shows only by asking `dup`
      // about the pointer. This comes before the fields, so a duplicate wins over a missing field.
      if (!spec.type.empty() && dup(pointer)) return "duplicate field in struct " + spec.type;
      for (const ArgSpec& f : spec.fields) {
        auto it = v.find(f.name);
        // Null in a field that is not nullable goes on to the kind check, so a text field is
        // refused for its type and not as missing.
        if (it == v.end() || (f.nullable && it->is_null())) {
          if (f.optional) continue;
          return "missing field `" + f.name + "`";
        }
        if (auto why = fault(f, *it, pointer + "/" + f.name, dup)) {
          // A record's own refusals name the field; a nested one's already do.
          if (f.kind == ArgSpec::Kind::Record) return why;
          // For `save_file` with a number as `content`, this adds " for `content`" to the reason,
          // and `check_one` then puts "invalid args `args` for command `save_file`: " in front.
          return *why + " for `" + f.name + "`";
        }
      }
      // Members the spec does not list are ignored.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// `RecordArg::read` calls this too, so a handler reading a record gets the same refusal as the
// dispatcher's check.
void Args::check_one(const ArgSpec& spec) const {
  const json& all = m_parsed.value;
  const char* key = spec.name.c_str();
  auto refuse = [&](const std::string& text) -> ArgError {
    if (!spec.shape.empty()) return ArgError{"invalid args for command " + m_cmd + ": " + spec.shape};
    return ArgError{text};
  };
  bool present = all.is_object() && all.contains(spec.name);
  if (!present || (spec.nullable && all[spec.name].is_null())) {
    if (spec.optional) return;
    throw refuse("command " + m_cmd + " missing required key " + spec.name);
  }
  const json& v = all[spec.name];
  auto dup = [this](const std::string& pointer) { return has_duplicate_member(m_parsed, pointer); };
  if (auto why = fault(spec, v, "/" + spec.name, dup)) {
    // A top-level text that may be null says so.
    if (spec.nullable && (spec.kind == ArgSpec::Kind::Text || spec.kind == ArgSpec::Kind::Path))
      throw refuse(invalid(key, wrong_kind(v, expected(spec) + " or null")).text);
    throw refuse(invalid(key, *why).text);
  }
}

namespace {

// A path that is not one, as its answer; a record's fields are looked at too.
std::optional<platform::Reply> path_refusal(const ArgSpec& spec, const json& v) {
  // The string test lets a null in a nullable path through.
  if (spec.kind == ArgSpec::Kind::Path && v.is_string()) {
    const auto& p = v.get_ref<const std::string&>();
    // `refused_answer` need not be an error: `stat_file` answers a bad path with null.
    if (auto bad = workspace::check_path_argument(p, spec.relative); !bad)
      return spec.refused_answer ? spec.refused_answer(p) : fail(bad.failure());
  }
  if (spec.kind == ArgSpec::Kind::Record && v.is_object()) {
    for (const ArgSpec& f : spec.fields) {
      auto it = v.find(f.name);
      if (it == v.end()) continue;
      if (auto r = path_refusal(f, *it)) return r;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<platform::Reply> Args::check(const ArgSpecs& specs) const {
  for (const ArgSpec& spec : specs) {
    // The body is not in the JSON, so looking for it there would refuse the call as missing a key.
    if (spec.kind == ArgSpec::Kind::Bytes) continue;
    try {
      check_one(spec);
    } catch (const ArgError& e) {
      return refused(e);
    }
  }
  // Every kind is right; a path that is not one is answered only then.
  const json& all = m_parsed.value;
  // Arguments that are not an object get this far when none is required; `find` then returns
  // `end()`.
  for (const ArgSpec& spec : specs) {
    auto it = all.find(spec.name);
    if (it == all.end()) continue;
    if (auto r = path_refusal(spec, *it)) return r;
  }
  return std::nullopt;
}

std::optional<platform::Reply> check_headers(const platform::Call& call, const ArgSpecs& specs) {
  for (const ArgSpec& spec : specs) {
    if (spec.kind != ArgSpec::Kind::Bytes) continue;
    for (const ArgSpec& h : spec.headers) {
      // An absent header reads as empty, which the handler answers for itself.
      std::string value = request_header_str(call, h.name);
      if (value.empty()) continue;
      // Wrapping the header as JSON lets it share the path rule of the other arguments; a text
      // header passes untouched.
      if (auto r = path_refusal(h, json(value))) return r;
    }
  }
  return std::nullopt;
}

CommandTable build_command_table() {
  CommandTable t;
  register_shell_commands(t);
  register_settings_commands(t);
  register_document_commands(t);
  register_workspace_commands(t);
  register_net_commands(t);
  register_sync_commands(t);
  register_image_commands(t);
  register_export_commands(t);
  return t;
}

}  // namespace mirelo

namespace mirelo {

void note_config_write(AppState& st, platform::AppHandle& app, const std::string& failure) {
  // The empty test must come first: a write that went through would otherwise set the flag and use
  // up the one notice.
  if (failure.empty() || st.config_unwritable_told.exchange(true)) return;
  std::string text = "配置文件夹无法写入，草稿和设置的更改没有保存（" + utf8_lossy(failure) + "）";
  app.emit("config-unwritable", dump_compact(json::array({text})));
}

std::string settings_write_failure(AppState& st) {
  // The lambda returns a copy, so the text stays usable after the lock is released.
  return st.settings_store.with([](settings::SettingsStore& s) { return s.write_failure; });
}

}  // namespace mirelo
