#pragma once
// The table of the page's commands. A command is one statement in its domain's commands_*.cpp:
// t.add(name, thread kind, {its arguments with their kinds}, handler), and its window.api method.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "main/app_state.h"
#include "platform/app_handle.h"
#include "util/json_util.h"
#include "util/result.h"
#include "util/text_util.h"

namespace mirelo {

// Where a command runs. The window's thread is shared with every repaint, key and menu, so a `Main`
// row answers from memory or from one small file (a stat, a settings value, one short read), and
// does GTK work. Anything that walks a folder, reads many files, fsyncs, or talks to D-Bus or the
// network is `Ordered` (where its order with the document work matters), `Task` or `Blocking`. While a
// `Main` handler runs, the dispatcher marks the thread (util/thread_rule.h) and the file and network
// helpers check it.
enum class ThreadKind {
  Main,             // wholly on the main thread, one call at a time
  MainThenOrdered,  // decided on the main thread as the call arrives; its file work, handed on with
                    // `Ctx::then_ordered`, runs on the ordered worker and answers the call
  Task,             // on the task pool (network, images)
  Blocking,         // on the blocking pool (folder walks)
  Ordered,          // on the one ordered worker (document and store files), one call at a time in arrival order
};

// What one argument of a command is. The dispatcher checks every argument of a call against
// its row before the handler runs, so a handler reads only arguments of the declared kinds.
struct ArgSpec {
  enum class Kind { Text, Path, Texts, Switch, Record, List, Any, Bytes };
  std::string name;
  Kind kind = Kind::Any;
  bool optional = false;  // may be missing
  bool nullable = false;  // null reads as missing
  bool non_empty = false;  // a list with at least one element
  bool relative = false;   // a path that need not be absolute (it still holds no NUL)
  std::string type;        // a record's type name, in its refusals; without one, duplicates are not looked for
  std::vector<ArgSpec> fields;  // a record's fields; a list's element is fields[0]
  // A path that is not one (not absolute, or holding NUL): the call is answered with this, given
  // the path; without it, refused with the reason.
  std::function<platform::Reply(const std::string& path)> refused_answer;
  // When set, any fault of this argument refuses the call with this text alone.
  std::string shape;
  // A raw-body command's headers, each a text or a path (read decoded, as the handler reads it).
  std::vector<ArgSpec> headers;

  ArgSpec& may_miss() { optional = true; return *this; }
  ArgSpec& or_null() { optional = nullable = true; return *this; }
  ArgSpec& at_least_one() { non_empty = true; return *this; }
  ArgSpec& or_relative() { relative = true; return *this; }
  ArgSpec& when_not_absolute(platform::Reply r) {
    refused_answer = [r = std::move(r)](const std::string&) { return r; };
    return *this;
  }
  ArgSpec& when_refused(std::function<platform::Reply(const std::string& path)> answer) {
    refused_answer = std::move(answer);
    return *this;
  }
  ArgSpec& shape_text(std::string t) { shape = std::move(t); return *this; }
};

namespace arg {
inline ArgSpec of_kind(std::string n, ArgSpec::Kind k) {
  ArgSpec a;
  a.name = std::move(n);
  a.kind = k;
  return a;
}
inline ArgSpec text(std::string n) { return of_kind(std::move(n), ArgSpec::Kind::Text); }
// An absolute path without NUL (JSON text is UTF-8 already); `or_relative` lets it be relative.
inline ArgSpec path(std::string n) { return of_kind(std::move(n), ArgSpec::Kind::Path); }
inline ArgSpec texts(std::string n) { return of_kind(std::move(n), ArgSpec::Kind::Texts); }
inline ArgSpec flag(std::string n) { return of_kind(std::move(n), ArgSpec::Kind::Switch); }
inline ArgSpec any(std::string n) { return of_kind(std::move(n), ArgSpec::Kind::Any); }
inline ArgSpec record(std::string n, std::string type, std::vector<ArgSpec> fields) {
  ArgSpec a = of_kind(std::move(n), ArgSpec::Kind::Record);
  a.type = std::move(type);
  a.fields = std::move(fields);
  return a;
}
inline ArgSpec list(std::string n, ArgSpec of) {
  ArgSpec a = of_kind(std::move(n), ArgSpec::Kind::List);
  a.fields.push_back(std::move(of));
  return a;
}
// The call's body is bytes, with these headers beside it (texts or paths); the handler reads them
// itself, once a path header is checked.
inline ArgSpec bytes(std::vector<ArgSpec> headers) {
  ArgSpec a = of_kind("body", ArgSpec::Kind::Bytes);
  a.headers = std::move(headers);
  return a;
}
}  // namespace arg

using ArgSpecs = std::vector<ArgSpec>;

// A rejected argument; the dispatcher turns it into the call's refusal.
struct ArgError {
  std::string text;
};
inline platform::Reply refused(const ArgError& e) { return platform::Reply::error(e.text, ErrorCode::Refused); }

// A call's JSON arguments by key, once the dispatcher has checked them against the row. Raw-body
// calls have no JSON arguments.
class Args {
 public:
  Args(std::string command, ParsedJson parsed) : m_cmd(std::move(command)), m_parsed(std::move(parsed)) {}
  std::string text(const char* key) const;
  std::optional<std::string> text_or_null(const char* key) const;
  std::vector<std::string> texts(const char* key) const;
  json any(const char* key) const;  // a missing key fails; null is a value
  bool has_duplicate(const std::string& pointer) const { return has_duplicate_member(m_parsed, pointer); }
  const json& all() const { return m_parsed.value; }

  ArgError invalid(const char* key, const std::string& why) const;
  // The first argument that is not of its declared kind, as its refusal; then the first path that
  // is not one (a record's included), as its answer.
  std::optional<platform::Reply> check(const ArgSpecs& specs) const;
  // Throws the refusal of one argument that is missing or not of its declared kind.
  void check_one(const ArgSpec& spec) const;

 private:
  const json& need(const char* key) const;
  std::string m_cmd;
  ParsedJson m_parsed;
};

// A raw-body call's first path header that is not one, as its answer.
std::optional<platform::Reply> check_headers(const platform::Call& call, const ArgSpecs& specs);

// One field of a record bound to the member of `T` it fills. Its kind comes from the member's
// type, so the row, the check and the handler's value are one declaration.
template <class T>
struct Field {
  ArgSpec spec;
  std::function<void(T&, const json&)> fill;
  Field& may_miss() { spec.may_miss(); return *this; }
  Field& or_null() { spec.or_null(); return *this; }
  Field& or_relative() { spec.or_relative(); return *this; }
  Field& when_refused(std::function<platform::Reply(const std::string&)> answer) {
    spec.when_refused(std::move(answer));
    return *this;
  }
};

namespace detail {
template <class M>
inline constexpr bool unsupported_field = false;
template <class M>
ArgSpec::Kind field_kind() {
  if constexpr (std::is_same_v<M, std::string>) return ArgSpec::Kind::Text;
  else if constexpr (std::is_same_v<M, bool>) return ArgSpec::Kind::Switch;
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return ArgSpec::Kind::Texts;
  else if constexpr (std::is_same_v<M, json>) return ArgSpec::Kind::Any;
  else static_assert(unsupported_field<M>, "a record field is a text, a switch, a list of texts or any value");
}
}  // namespace detail

template <class T, class M>
Field<T> field(std::string name, M T::*member) {
  Field<T> f;
  f.spec = arg::of_kind(std::move(name), detail::field_kind<M>());
  f.fill = [member](T& out, const json& v) { out.*member = v.get<M>(); };
  return f;
}

// A text member that holds a path: absolute and without NUL, unless `or_relative`.
template <class T>
Field<T> path_field(std::string name, std::string T::*member) {
  Field<T> f = field(std::move(name), member);
  f.spec.kind = ArgSpec::Kind::Path;
  return f;
}

// A record argument bound to its struct: `spec()` is the row's argument (what the dispatcher
// checks and the build lists), `read` the handler's value.
template <class T>
class RecordArg {
 public:
  RecordArg(std::string name, std::string type, std::vector<Field<T>> fields) : m_fields(std::move(fields)) {
    std::vector<ArgSpec> specs;
    for (const auto& f : m_fields) specs.push_back(f.spec);
    m_spec = arg::record(std::move(name), std::move(type), std::move(specs));
  }
  const ArgSpec& spec() const { return m_spec; }
  // The call's record in its struct, refused as the dispatcher refuses it; members missing or
  // null keep the struct's defaults.
  T read(const Args& args) const {
    args.check_one(m_spec);
    T out{};
    auto at = args.all().find(m_spec.name);
    if (at == args.all().end() || !at->is_object()) return out;
    const json& v = *at;
    for (const auto& f : m_fields) {
      auto it = v.find(f.spec.name);
      if (it != v.end() && !it->is_null()) f.fill(out, *it);
    }
    return out;
  }

 private:
  ArgSpec m_spec;
  std::vector<Field<T>> m_fields;
};

template <class T>
RecordArg<T> record_of(std::string name, std::string type, std::vector<Field<T>> fields) {
  return RecordArg<T>(std::move(name), std::move(type), std::move(fields));
}

struct Ctx {
  AppState& st;
  platform::AppHandle& app;
  platform::Call& call;
  const Args& args;
  const platform::Responder* responder = nullptr;
  bool deferred = false;
  // Set by a `MainThenOrdered` handler through `then_ordered`.
  std::function<platform::Reply()> ordered_part;
  // For a command that answers later: the dispatcher then drops the handler's own return value.
  platform::Responder defer() {
    deferred = true;
    return responder ? *responder : platform::Responder([](platform::Reply) {});
  }
  // The file work of a `MainThenOrdered` command: it runs on the ordered worker, behind what is
  // queued, and its reply answers the call. It must not touch `args` or `call`, which are gone by then.
  platform::Reply then_ordered(std::function<platform::Reply()> work) {
    ordered_part = std::move(work);
    return platform::Reply::json_text("null");
  }
};

using Handler = std::function<platform::Reply(Ctx&)>;

struct Command {
  std::string name;
  ThreadKind kind;
  ArgSpecs args;
  Handler handler;
};

class CommandTable {
 public:
  // A name given twice is a programming error.
  void add(std::string name, ThreadKind kind, ArgSpecs args, Handler h);
  // A command that takes no arguments.
  void add(std::string name, ThreadKind kind, Handler h) { add(std::move(name), kind, {}, std::move(h)); }
  const Command* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> m_commands;
};

// The decoded value of one "x-" header of a raw-body call; "" when absent or unreadable.
inline std::string request_header_str(const platform::Call& call, const std::string& name) {
  return header_text(call.header(name));
}

// The raw body of a byte command; a call that carried JSON instead is refused.
inline Result<std::string_view> request_body_or_error(const platform::Call& call) {
  if (!call.raw) return err(ErrorCode::Refused, "请求格式不对");
  return std::string_view(call.body);
}

// Replies built the same way everywhere.
// Tells the page once per run that drafts or setting changes could not be written to the
// configuration folder (read-only, full); `failure` is the write's error, empty when it went through.
void note_config_write(AppState& st, platform::AppHandle& app, const std::string& failure);
// The settings store's last write error, read under its lock.
std::string settings_write_failure(AppState& st);

inline platform::Reply ok_json(const json& j) { return platform::Reply::json_text(dump_compact(j)); }
inline platform::Reply ok_null() { return platform::Reply::json_text("null"); }
inline platform::Reply fail(std::string text) { return platform::Reply::error(std::move(text)); }
inline platform::Reply fail(ErrorCode code, std::string text) { return platform::Reply::error(std::move(text), code); }
inline platform::Reply fail(const Error& e) { return platform::Reply::error(e.text, e.code); }

// The table with every command of every domain.
CommandTable build_command_table();

// Each domain adds its commands from its own file.
void register_shell_commands(CommandTable& t);
void register_settings_commands(CommandTable& t);
void register_document_commands(CommandTable& t);
void register_workspace_commands(CommandTable& t);
void register_net_commands(CommandTable& t);
void register_sync_commands(CommandTable& t);
void register_image_commands(CommandTable& t);
void register_export_commands(CommandTable& t);

}  // namespace mirelo
