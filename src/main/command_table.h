#pragma once
// The table of the page's commands. A command is one statement in its domain's commands_*.cpp:
// t.add(name, thread kind, handler).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/app_state.h"
#include "platform/app_handle.h"
#include "util/json_util.h"
#include "util/result.h"
#include "util/text_util.h"

namespace mirelo {

enum class ThreadKind {
  Main,      // on the main thread, one call at a time; slow work the handler hands on itself
  Task,      // on the worker pool
  TaskPool,  // on the blocking pool (folder walks)
  Ordered,   // on the one ordered worker (document and store files), one call at a time in arrival order
};

class OrderedWorker;

// A rejected argument; the dispatcher turns it into the call's error text.
struct ArgError {
  std::string text;
};

// Reads a call's JSON arguments by key, with the framework's rejections for missing keys and
// wrong kinds. Raw-body calls have no JSON arguments.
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

 private:
  const json& need(const char* key) const;
  std::string m_cmd;
  ParsedJson m_parsed;
};

struct Ctx {
  AppState& st;
  platform::AppHandle& app;
  platform::Call& call;
  const Args& args;
  const platform::Responder* responder = nullptr;
  bool deferred = false;
  OrderedWorker* ordered = nullptr;
  // For a command that answers later: the dispatcher then drops the handler's own return value.
  platform::Responder defer() {
    deferred = true;
    return responder ? *responder : platform::Responder([](platform::Reply) {});
  }
  // For a main-thread command whose file work must keep its place among the ordered worker's
  // calls: `work` runs there, behind what is queued, and its reply answers the call. It must
  // not touch `args` or `call`, which are gone by then.
  platform::Reply hand_on(std::function<platform::Reply()> work);
};

using Handler = std::function<platform::Reply(Ctx&)>;

struct Command {
  std::string name;
  ThreadKind kind;
  Handler handler;
};

class CommandTable {
 public:
  // A name given twice is a programming error.
  void add(std::string name, ThreadKind kind, Handler h);
  // Puts another handler on a command of the table; a name outside the table is a programming error.
  void set(const std::string& name, Handler h);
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
  if (!call.raw) return err("请求格式不对");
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
