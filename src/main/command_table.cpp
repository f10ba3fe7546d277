#include "main/command_table.h"

#include <cstdlib>
#include <iostream>

namespace mirelo {

namespace {
struct Row {
  const char* name;
  ThreadKind kind;
};

// Every command the page may call, with the thread it runs on.
constexpr Row kRows[] = {
    {"app_ready", ThreadKind::Main},          {"platform_info", ThreadKind::Main},
    {"exit_app", ThreadKind::Main},           {"get_settings", ThreadKind::Main},
    {"set_settings", ThreadKind::Main},       {"kv_get", ThreadKind::Main},
    {"kv_set", ThreadKind::Main},             {"startup", ThreadKind::Main},
    {"open_path", ThreadKind::Main},          {"save_file", ThreadKind::Main},
    {"default_save_path", ThreadKind::Main},  {"stat_file", ThreadKind::Main},
    {"write_text", ThreadKind::Main},         {"read_binary", ThreadKind::TaskPool},
    {"write_binary", ThreadKind::Main},       {"save_session", ThreadKind::Main},
    {"draft_save", ThreadKind::Main},         {"draft_remove", ThreadKind::Main},
    {"draft_clear", ThreadKind::Main},        {"history_list", ThreadKind::Main},
    {"history_read", ThreadKind::Main},       {"history_remove", ThreadKind::Main},
    {"history_snapshot", ThreadKind::Main},   {"open_external", ThreadKind::MainThread},
    {"read_folder", ThreadKind::TaskPool},    {"set_folder", ThreadKind::TaskPool},
    {"list_articles", ThreadKind::TaskPool},  {"search_folder", ThreadKind::TaskPool},
    {"file_op", ThreadKind::Main},            {"resolve_ref", ThreadKind::Main},
    {"watch_files", ThreadKind::Main},        {"show_in_folder", ThreadKind::MainThread},
    {"open_folder_path", ThreadKind::MainThread}, {"open_user_dir", ThreadKind::MainThread},
    {"http_request", ThreadKind::Task},       {"ai_chat", ThreadKind::MainStream},
    {"ai_stop", ThreadKind::Main},            {"ai_models", ThreadKind::Task},
    {"check_update", ThreadKind::Task},       {"save_image", ThreadKind::Task},
    {"upload_image", ThreadKind::Task},       {"unused_images", ThreadKind::Main},
    {"trash_files", ThreadKind::Main},        {"inline_images", ThreadKind::Main},
    {"list_files", ThreadKind::TaskPool},
    {"print_pdf", ThreadKind::Main},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 46);
}  // namespace

CommandTable::CommandTable() {
  for (const auto& r : kRows) m_commands.push_back(Command{r.name, r.kind, {}});
}

void CommandTable::set(const std::string& name, Handler h) {
  for (auto& c : m_commands) {
    if (c.name == name) {
      c.handler = std::move(h);
      return;
    }
  }
  std::cerr << "no command named " << name << " in the table\n";
  std::abort();
}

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
  if (!v.is_object() || !v.contains(key)) throw ArgError{"command " + m_cmd + " missing required key " + key};
  return v[key];
}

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

json Args::any(const char* key) const { return need(key); }

json Args::record(const char* key) const { return need(key); }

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
