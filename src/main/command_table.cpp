#include "main/command_table.h"

#include <cstdlib>
#include <iostream>

namespace mirelo {

void CommandTable::add(std::string name, ThreadKind kind, Handler h) {
  if (find(name)) {
    std::cerr << "command " << name << " added twice\n";
    std::abort();
  }
  m_commands.push_back(Command{std::move(name), kind, std::move(h)});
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
  if (failure.empty() || st.config_unwritable_told.exchange(true)) return;
  std::string text = "配置文件夹无法写入，草稿和设置的更改没有保存（" + utf8_lossy(failure) + "）";
  app.emit("config-unwritable", dump_compact(json::array({text})));
}

std::string settings_write_failure(AppState& st) {
  return st.settings_store.with([](settings::SettingsStore& s) { return s.write_failure; });
}

}  // namespace mirelo
