#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "settings/local_files.h"
#include "util/fd.h"
#include "util/file_helpers.h"
#include "util/json_util.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "util/version.h"

namespace mirelo::settings {

using nlohmann::json;

namespace {

// Every secret, in one list: its name (the view's flags use it), the settings member the page
// sees it as, and its key-store entry. Those kept apart never enter the record and the view adds
// them; the others stay in the record for their users and out of settings.json while the store
// holds their text.
struct SecretField {
  const char* name;
  const char* group;
  const char* member;
  const char* user;
  bool apart;
};
constexpr SecretField kSecrets[] = {
    {"aiKey", "ai", "apiKey", "ai-api-key", true},
    {"password", "sync", "password", "sync-password", true},
    {"secretKey", "sync", "secretKey", "sync-secretKey", true},
    {"uploadHeaders", "customUpload", "headers", "upload-headers", false},
    {"uploadFormData", "customUpload", "formData", "upload-form-data", false},
    {"hostedToken", "hosted", "token", "hosted-token", false},
};
constexpr const SecretField& kAiKey = kSecrets[0];

bool is_sync_secret(const SecretField& f) { return f.apart && std::string_view(f.group) == "sync"; }

std::string sync_user(const std::string& name) {
  for (const SecretField& f : kSecrets)
    if (is_sync_secret(f) && name == f.name) return f.user;
  return "sync-" + name;
}

json* field_of(json& values, const SecretField& f) {
  auto g = values.find(f.group);
  if (g == values.end() || !g->is_object()) return nullptr;
  auto m = g->find(f.member);
  if (m == g->end()) return nullptr;
  return &*m;
}

// Hands each credential's current text to the secret store when it changed; the file written
// from `out` keeps only those the store did not take.
void keep_secret_fields(SettingsStore& store, json& out) {
  for (const SecretField& f : kSecrets) {
    if (f.apart) continue;
    json* value = field_of(out, f);
    if (!value || !value->is_string()) continue;
    const std::string text = value->get<std::string>();
    auto held = store.stored_fields.find(f.user);
    bool kept = held != store.stored_fields.end() && held->second == text;
    if (!kept && store.secrets && store.secrets->available()) {
      if (text.empty()) {
        store.secrets->remove(f.user);
        kept = true;
      } else {
        kept = store.secrets->write(f.user, text);
      }
      if (kept) store.stored_fields[f.user] = text;
    }
    if (kept) *value = "";
  }
}

// A broken invariant ends the process: every change below relies on an object.
json& record(SettingsStore& store) {
  if (!store.values.is_object()) {
    std::fprintf(stderr, "settings record is not an object\n");
    std::abort();
  }
  return store.values;
}

std::string parent_text(const std::string& path) { return utf8_lossy(parent_of(path)); }

std::optional<std::string> string_member(const json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Copies a settings file aside, byte for byte; the copy's path, or nothing when none was made.
std::optional<std::string> copy_aside(const std::string& path, const std::string& bytes) {
  std::string bad = path + ".bad-" + std::to_string(now_millis());
  // It may hold plain secrets of an older version: readable by the owner only.
  UniqueFd fd(::open(bad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  bool ok = write_all(fd.get(), bytes) == 0;
  if (::fsync(fd.get()) != 0 && errno != EINVAL) ok = false;
  if (fd.close() != 0) ok = false;
  if (ok) return bad;
  ::unlink(bad.c_str());
  return std::nullopt;
}

// Copies an unusable settings file aside; false when it could not be kept, so the save must not
// replace it.
bool keep_aside(const std::string& path) {
  struct stat sb{};
  if (::lstat(path.c_str(), &sb) != 0) return errno == ENOENT;
  auto bytes = read_file_bytes(path);
  if (bytes.ok() && copy_aside(path, *bytes)) return true;
  // Unreadable (a folder, no permission): moving it aside still keeps it.
  return move_aside(path).has_value();
}

// The stores kept inside the settings that the program rewrites whole: a value of another shape
// would be replaced by the next save, so it counts as unreadable.
std::vector<const char*> unreadable_members(const json& record) {
  std::vector<const char*> out;
  auto recent = record.find("recent");
  if (recent != record.end() && !recent->is_array() && !recent->is_null()) out.push_back("recent");
  auto session = record.find("session");
  if (session != record.end() && !session->is_null()) {
    auto tabs = session->is_object() ? session->find("tabs") : session->end();
    bool ok = session->is_object() && tabs != session->end() && tabs->is_array();
    if (ok)
      for (const json& tab : *tabs) ok = ok && tab.is_object();
    if (!ok) out.push_back("session");
  }
  return out;
}

}  // namespace

const char* app_version() { return kAppVersion; }

SettingsStore SettingsStore::load(const std::string& settings_path, std::shared_ptr<SecretStore> secrets) {
  SettingsStore s;
  s.settings_path = settings_path;
  s.secrets = std::move(secrets);
  s.values = default_settings();
  // A run killed between writing and renaming leaves its temporary files here.
  if (std::string dir = parent_of(settings_path); !dir.empty() && dir != "/") {
    remove_stale_temp_files(dir);
    remove_stale_temp_files(dir + "/state");
  }

  bool rewrite = false;
  bool keep_before_save = false;
  auto bytes = read_file_bytes(settings_path);
  if (bytes.ok()) {
    auto parsed = utf8_valid(*bytes) ? parse_json(*bytes) : Result<ParsedJson>(err("not UTF-8"));
    if (parsed.ok() && parsed->value.is_object()) {
      auto members = unreadable_members(parsed->value);
      json rest = parsed->value;
      for (const char* member : members) rest.erase(member);
      auto wrong = wrong_kinds(rest);
      // With the file copied aside, those members start afresh and the file is written at once,
      // so the user is told about them once, not at every start until something saves.
      if (!members.empty() || !wrong.empty()) {
        if (auto copy = copy_aside(settings_path, *bytes)) {
          for (const char* member : members) {
            s.kept_aside.emplace_back(member, *copy);
            parsed->value.erase(member);
          }
          for (const KindError& w : wrong) {
            s.kept_aside.emplace_back("setting:" + w.key, *copy);
            drop_member(parsed->value, w.key);
          }
          rewrite = true;
        } else if (!wrong.empty()) {
          // The defaults stand in all the same; the first save keeps the file aside first.
          for (const KindError& w : wrong) drop_member(parsed->value, w.key);
          keep_before_save = true;
        }
      }
      merge_settings(s.values, parsed->value);
    } else {
      s.keep_unusable_file = true;
    }
  } else if (bytes.error() != os_error_text(ENOENT)) {
    s.keep_unusable_file = true;
  }
  if (s.keep_unusable_file) {
    // Moved at once, so the user can be told where it is and the next start reads no damage;
    // when it cannot be moved, the first save copies it aside instead.
    if (auto moved = move_aside(settings_path)) {
      s.kept_aside.emplace_back("settings", *moved);
      s.keep_unusable_file = false;
    }
  }
  if (keep_before_save) s.keep_unusable_file = true;

  json& v = s.values;
  SecretStore* store = s.secrets.get();

  // The AI key: the store's copy, else a plain copy of an older file, which then moves into the
  // store like the sync members below.
  auto stored_key = store ? store->read(kAiKey.user) : std::nullopt;
  if (stored_key && !stored_key->empty()) {
    s.ai_key = *stored_key;
    s.secrets_persisted[kAiKey.name] = true;
  } else {
    s.ai_key = string_member(v, "aiKeyPlain").value_or("");
    bool kept = s.ai_key.empty() || (store && store->write(kAiKey.user, s.ai_key));
    if (kept && !s.ai_key.empty()) v.erase("aiKeyPlain");
    s.secrets_persisted[kAiKey.name] = kept;
  }

  for (const SecretField& f : kSecrets) {
    if (!is_sync_secret(f)) continue;
    const char* name = f.name;
    auto found = store ? store->read(f.user) : std::nullopt;
    if (found) {
      s.sync_secrets[name] = *found;
      s.secrets_persisted[name] = true;
      continue;
    }
    std::string plain = string_member(v.value("syncSecretsPlain", json()), name).value_or("");
    s.sync_secrets[name] = plain;
    bool kept = plain.empty() || (store && store->write(f.user, plain));
    if (kept && !plain.empty()) v["syncSecretsPlain"].erase(name);
    s.secrets_persisted[name] = kept;
  }

  // Upload and publishing credentials: a plain one in the file (an older version's, or the user's
  // own edit) is the newest and moves into the store with the next write, which comes at once;
  // else the store's copy is used.
  for (const SecretField& f : kSecrets) {
    if (f.apart) continue;
    json* value = field_of(v, f);
    auto found = store ? store->read(f.user) : std::nullopt;
    if (found) s.stored_fields[f.user] = *found;
    if (value && value->is_string() && !value->get<std::string>().empty()) {
      if (!found || *found != value->get<std::string>()) rewrite = true;
    } else if (found && value) {
      *value = *found;
    }
  }

  for (const SecretField& f : kSecrets) {
    if (!is_sync_secret(f)) continue;
    const char* name = f.name;
    auto plain = string_member(v.value("sync", json()), name);
    if (!plain || plain->empty()) continue;
    if (store_sync_secret(s, name, *plain)) v["sync"].erase(name);
  }
  if (rewrite) save_settings(s);
  return s;
}

void merge_settings(json& values, const json& patch) {
  if (!patch.is_object()) return;
  static const char* const kGroups[] = {"pdf", "ai", "customUpload", "sync"};
  for (const auto& [key, value] : patch.items()) {
    bool group = false;
    for (const char* g : kGroups) group = group || key == g;
    auto held = values.find(key);
    if (group && held != values.end() && held->is_object() && value.is_object()) {
      for (const auto& [inner, inner_value] : value.items()) (*held)[inner] = inner_value;
    } else {
      values[key] = value;
    }
  }
}

Result<void> save_settings(SettingsStore& store) {
  std::error_code ec;
  std::string dir = parent_text(store.settings_path);
  if (!dir.empty()) make_private_dir(dir);
  if (store.keep_unusable_file) {
    if (!keep_aside(store.settings_path)) {
      store.write_failure = "无法把读不了的 " + utf8_lossy(store.settings_path) + " 另存一份";
      return err(store.write_failure);
    }
    store.keep_unusable_file = false;
  }
  json out = record(store);
  keep_secret_fields(store, out);
  auto w = write_file_atomic(store.settings_path, dump_pretty(out), 0600);
  store.write_failure = w ? std::string() : w.error();
  return w;
}

json settings_view(const SettingsStore& store, const std::string& version) {
  json view = store.values;
  if (!view.is_object()) view = json::object();
  view.erase("aiKeyPlain");
  view.erase("aiKeyEnc");
  view.erase("syncSecretsPlain");
  // The key stays in the core, which alone uses it.
  if (view.contains("ai") && view["ai"].is_object()) view["ai"]["apiKey"] = store.ai_key.empty() ? "" : kAiKeyMask;
  if (view.contains("sync") && view["sync"].is_object())
    for (const auto& [name, text] : store.sync_secrets) view["sync"][name] = text;
  view["version"] = version;
  view["userData"] = parent_text(store.settings_path);
  json persisted = json::object();
  // The secrets the view adds, by name: the page's warnings find their fields through these.
  json fields = json::object();
  for (const SecretField& f : kSecrets) {
    if (!f.apart) continue;
    auto it = store.secrets_persisted.find(f.name);
    persisted[f.name] = it == store.secrets_persisted.end() || it->second;
    fields[f.name] = std::string(f.group) + "." + f.member;
  }
  view["secretsPersisted"] = std::move(persisted);
  view["secretFields"] = std::move(fields);
  return view;
}

void settings_put(SettingsStore& store, const std::string& key, json value) { record(store)[key] = std::move(value); }

const json* setting_detail::member_at(const json& record, std::string_view key) {
  const json* at = &record;
  for (size_t start = 0;;) {
    size_t dot = key.find('.', start);
    if (!at->is_object()) return nullptr;
    auto it = at->find(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (it == at->end()) return nullptr;
    at = &*it;
    if (dot == std::string_view::npos) return at;
    start = dot + 1;
  }
}

void push_recent(SettingsStore& store, const std::string& path) {
  json list = json::array({path});
  const json& old = record(store).value("recent", json());
  if (old.is_array()) {
    for (const auto& entry : old) {
      if (entry.is_string() && entry.get_ref<const std::string&>() == path) continue;
      if (list.size() >= 15) break;
      list.push_back(entry);
    }
  }
  // Opening or saving the newest document again changes nothing: the file is not rewritten.
  const json& last = record(store).value("lastFile", json());
  if (old == list && last.is_string() && last.get_ref<const std::string&>() == path) return;
  settings_put(store, "recent", std::move(list));
  settings_put(store, "lastFile", path);
  save_settings(store);
}

bool store_sync_secret(SettingsStore& store, const std::string& name, const std::string& text) {
  store.sync_secrets[name] = text;
  bool accepted = false;
  if (store.secrets && store.secrets->available()) {
    if (text.empty()) {
      store.secrets->remove(sync_user(name));
      accepted = true;
    } else {
      accepted = store.secrets->write(sync_user(name), text);
    }
  }
  json& v = record(store);
  if (v.contains("syncSecretsPlain") && v["syncSecretsPlain"].is_object()) v["syncSecretsPlain"].erase(name);
  store.secrets_persisted[name] = text.empty() || accepted;
  return accepted;
}

bool store_ai_key(SettingsStore& store, const std::string& text) {
  store.ai_key = text;
  bool accepted = false;
  if (store.secrets && store.secrets->available()) {
    if (text.empty()) {
      store.secrets->remove(kAiKey.user);
      accepted = true;
    } else {
      accepted = store.secrets->write(kAiKey.user, text);
    }
  }
  record(store).erase("aiKeyPlain");
  store.secrets_persisted[kAiKey.name] = text.empty() || accepted;
  return accepted;
}

std::vector<KindError> secrets_not_text(const json& patch) {
  std::vector<KindError> out;
  for (const SecretField& f : kSecrets) {
    if (!f.apart || !patch.is_object()) continue;
    auto g = patch.find(f.group);
    if (g == patch.end() || !g->is_object()) continue;
    auto m = g->find(f.member);
    if (m == g->end() || m->is_string()) continue;
    out.push_back(KindError{std::string(f.group) + "." + f.member,
                            std::string("invalid type: ") + json_kind(*m) + ", expected a string"});
  }
  return out;
}

json apply_settings_patch(SettingsStore& store, const json& patch, const std::string& version) {
  json copy = patch;
  // View-only members never reach the record.
  copy.erase("secretsPersisted");
  copy.erase("secretFields");
  // The secrets kept apart leave the patch; a member that is not text deletes its secret.
  for (const SecretField& f : kSecrets) {
    if (!f.apart || !copy.contains(f.group) || !copy[f.group].is_object() || !copy[f.group].contains(f.member)) continue;
    json secret = copy[f.group][f.member];
    copy[f.group].erase(f.member);
    std::string text = secret.is_string() ? secret.get<std::string>() : "";
    if (&f == &kAiKey) {
      if (text != kAiKeyMask) store_ai_key(store, text);
    } else {
      store_sync_secret(store, f.name, text);
    }
  }
  merge_settings(record(store), copy);
  save_settings(store);
  return settings_view(store, version);
}

}  // namespace mirelo::settings
