#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "fileio/drafts.h"
#include "fileio/history.h"
#include "fileio/text_codec.h"
#include "util/user_dirs.h"
#include "main/command_table.h"
#include "main/commands_shell.h"
#include "main/documents_glue.h"
#include "workspace/sync_files.h"
#include "util/file_helpers.h"
#include "util/paths.h"
#include "util/text_util.h"

namespace mirelo {

namespace {

// Keys of `known_contents` written since the last trim, per state: a document just opened may
// not be in the page's tab list or the watched set yet.
class FreshKeys {
 public:
  void add(const AppState* st, const std::string& key) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_keys[st].insert(key);
  }
  std::set<std::string> take(const AppState* st) {
    std::lock_guard<std::mutex> lk(m_mu);
    std::set<std::string> out;
    auto it = m_keys.find(st);
    if (it != m_keys.end()) {
      out.swap(it->second);
      m_keys.erase(it);
    }
    return out;
  }

 private:
  std::mutex m_mu;
  std::map<const AppState*, std::set<std::string>> m_keys;
};

FreshKeys& fresh_keys() {
  static FreshKeys keys;
  return keys;
}

// What the program knows of a document's file on disk: whether its path was a link when it was
// opened, and which file it named; and the bytes of its own last write there, whose text the
// history need not keep again.
struct DiskFacts {
  bool link = false;
  std::string real;
  bool wrote = false;
  size_t written_hash = 0;
  size_t written_size = 0;
};

class DocFacts {
 public:
  std::optional<DiskFacts> get(const AppState* st, const std::string& key) {
    std::lock_guard<std::mutex> lk(m_mu);
    auto& m = m_facts[st];
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  void put(const AppState* st, const std::string& key, DiskFacts f) {
    std::lock_guard<std::mutex> lk(m_mu);
    m_facts[st][key] = std::move(f);
  }

 private:
  std::mutex m_mu;
  std::map<const AppState*, std::map<std::string, DiskFacts>> m_facts;
};

DocFacts& doc_facts() {
  static DocFacts facts;
  return facts;
}

bool is_link(const std::string& path) {
  struct stat sb{};
  return ::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
}

std::string real_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

// Where a write to the path lands: the file it names, or for a name not there (any more) the
// name in the folder it resolves to; empty when that folder is not there either.
std::string real_path_to_be(const std::string& path) {
  std::string real = real_path(path);
  if (!real.empty()) return real;
  std::string dir = parent_of(path);
  std::string real_dir = real_path(dir.empty() ? "." : dir);
  return real_dir.empty() ? std::string() : join_path(real_dir, file_name_of(path));
}

// A file marked read-only in a folder that takes new files: the save could replace it, so the
// user is asked first. One that cannot be replaced at all (immutable, a read-only folder or file
// system) is left to the write, which reports why.
bool read_only_but_replaceable(const std::string& path, const struct stat& sb) {
  bool marked = (sb.st_mode & 0222) == 0;
  if (!marked) {
    if (::access(path.c_str(), W_OK) == 0) return false;
    if (errno != EACCES) return false;
  }
  std::string real = real_path(path);
  std::string dir = parent_of(real.empty() ? path : real);
  return ::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) == 0;
}

void remember_text(AppState& st, const std::string& path, const std::string& content) {
  std::string key = path_key(path);
  st.known_contents.with([&](auto& m) { m[key] = content; });
  fresh_keys().add(&st, key);
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

json doc_record(const std::string& abs, fileio::TextDocument& doc) {
  json rec = json::object();
  rec["path"] = abs;
  rec["content"] = std::move(doc.content);
  rec["encoding"] = doc.encoding;
  rec["eol"] = doc.eol;
  rec["bom"] = doc.bom;
  rec["size"] = doc.size;
  rec["mtime"] = file_mtime_ms(abs);
  rec["baseUrl"] = "";
  if (doc.malformed) rec["malformed"] = true;
  return rec;
}

json file_stat(const std::string& path) {
  struct stat sb{};
  if (has_nul(path) || ::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return nullptr;
  return json{{"size", static_cast<uint64_t>(sb.st_size)}, {"mtime", file_mtime_ms(path)}};
}

// SaveArgs as the JSON reader takes it: unknown members ignored, a member twice or of the
// wrong kind refused.
SaveArgs read_save_args(const Args& a) {
  json v = a.any("args");
  if (!v.is_object())
    throw a.invalid("args", std::string("invalid type: ") + json_kind(v) + ", expected struct SaveArgs");
  if (a.has_duplicate("/args")) throw a.invalid("args", "duplicate field in struct SaveArgs");
  SaveArgs s;
  auto text = [&](const char* name, std::string& out, bool required) {
    auto it = v.find(name);
    if (it == v.end() || it->is_null()) {
      if (required) throw a.invalid("args", std::string("missing field `") + name + "`");
      return;
    }
    if (!it->is_string())
      throw a.invalid("args", std::string("invalid type: ") + json_kind(*it) + ", expected a string for `" + name + "`");
    out = it->get<std::string>();
  };
  auto flag = [&](const char* name, bool& out) {
    auto it = v.find(name);
    if (it == v.end() || it->is_null()) return;
    if (!it->is_boolean())
      throw a.invalid("args", std::string("invalid type: ") + json_kind(*it) + ", expected a boolean for `" + name + "`");
    out = it->get<bool>();
  };
  // A required member given as null is the wrong kind, not a missing one.
  auto required = [&](const char* name, std::string& out) {
    auto it = v.find(name);
    if (it != v.end() && it->is_null())
      throw a.invalid("args", std::string("invalid type: null, expected a string for `") + name + "`");
    text(name, out, true);
  };
  required("filePath", s.file_path);
  required("content", s.content);
  text("encoding", s.encoding, false);
  text("eol", s.eol, false);
  flag("bom", s.bom);
  flag("manual", s.manual);
  flag("confirmed", s.confirmed);
  return s;
}

std::string save_error(const std::string& path, const std::string& why) {
  return "保存失败：" + path + "\n\n" + why + "\n\n可能是文件被占用、没有写入权限或磁盘已满。";
}

std::vector<std::string> process_args() {
  std::vector<std::string> out;
  auto bytes = read_file_bytes("/proc/self/cmdline", 1u << 20);
  if (!bytes) return out;
  std::string cur;
  for (char c : *bytes) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

json array_of(const std::vector<std::string>& items) {
  json out = json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

platform::Reply store_session(AppState& st, const json& session) {
  st.settings_store.with([&](settings::SettingsStore& s) {
    settings::settings_put(s, "session", session);
    settings::save_settings(s);
  });
  std::vector<std::string> open;
  if (session.is_object()) {
    auto tabs = session.find("tabs");
    if (tabs != session.end() && tabs->is_array()) {
      for (const json& tab : *tabs) {
        if (!tab.is_object()) continue;
        auto p = tab.find("path");
        if (p != tab.end() && p->is_string()) open.push_back(p->get<std::string>());
      }
    }
  }
  forget_closed_documents(st, open);
  return ok_null();
}

}  // namespace

Result<json> open_document(AppState& st, const std::string& path) {
  // "dir/./b.md" and "dir/b.md" are one document: one tab, one recent entry, one history.
  std::string abs = normal_path(absolute_path_string(path));
  // A pipe or a device has no text to edit, and a save would put a plain file in its place.
  struct stat sb{};
  if (!has_nul(abs) && ::stat(abs.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode))
    return err("打开失败：" + abs + " 不是普通文件（而是管道、设备或套接字），不能作为文档打开。");
  auto doc = fileio::read_text_file(abs, kMaxOpenBytes);
  if (!doc) {
    // A name that is not UTF-8 reaches the page with its bad bytes replaced, and the replaced
    // name names no file: say so instead of "no such file".
    if (!utf8_valid(abs) || (abs.find("\xEF\xBF\xBD") != std::string::npos && !is_regular_file(abs)))
      return err("打开失败：文件名含有不是 UTF-8 的字符，暂不支持打开这样的文件，请先在文件管理器里改名：" + utf8_lossy(abs));
    return err("打开失败：" + doc.error());
  }
  if (!utf8_valid(abs))
    return err("打开失败：文件名含有不是 UTF-8 的字符，暂不支持打开这样的文件，请先在文件管理器里改名：" + utf8_lossy(abs));
  DiskFacts facts;
  if (auto had = doc_facts().get(&st, path_key(abs))) facts = *had;
  facts.link = is_link(abs);
  facts.real = real_path(abs);
  doc_facts().put(&st, path_key(abs), facts);
  remember_text(st, abs, doc->content);
  st.settings_store.with([&](settings::SettingsStore& s) { settings::push_recent(s, abs); });
  return doc_record(abs, *doc);
}

Result<json> save_document(AppState& st, const SaveArgs& a, const fileio::Clock& clock) {
  const std::string& path = a.file_path;
  if (has_nul(path)) return err(save_error(utf8_lossy(path), os_error_text(EINVAL)));
  fileio::History history(st.history_dir, clock);
  // Listed once for the whole save, however many versions it keeps.
  fileio::DocHistory versions = history.of(path);
  const std::string key = path_key(path);
  auto facts = doc_facts().get(&st, key);

  struct stat lsb{}, sb{};
  const bool named = ::lstat(path.c_str(), &lsb) == 0;
  const bool exists = named && ::stat(path.c_str(), &sb) == 0;
  if (exists && !S_ISREG(sb.st_mode))
    return err(save_error(utf8_lossy(path), "这个路径现在不是普通文件（而是文件夹、管道或设备），没有写入。"));

  std::string bytes = fileio::encode_text(a.content, a.encoding, a.eol, a.bom);
  std::optional<std::string> disk;
  if (exists) {
    auto held = read_file_bytes(path, kMaxOpenBytes);
    if (held) disk = std::move(*held);
  }
  std::optional<fileio::TextDocument> on_disk;
  if (disk) {
    on_disk = fileio::decode_document(*disk);
    // Unedited text goes back as the file's own bytes: stray bytes and mixed line ends stay.
    if (bytes == fileio::encode_text(on_disk->content, on_disk->encoding, on_disk->eol, on_disk->bom)) bytes = *disk;
  }
  const bool unchanged = disk && *disk == bytes;

  if (!unchanged && !a.confirmed) {
    std::string question;
    std::string now_real = real_path_to_be(path);
    // A link put in place of the document, or of a folder on its way, since it was opened would
    // carry the text elsewhere.
    bool elsewhere = facts && !facts->real.empty() && !now_real.empty() && now_real != facts->real;
    if (facts && ((named && S_ISLNK(lsb.st_mode) && !facts->link) || elsewhere)) question = "link";
    else if (exists && read_only_but_replaceable(path, sb)) question = "readonly";
    if (!question.empty()) {
      json out = json::object();
      out["question"] = question;
      out["path"] = path;
      out["target"] = now_real;
      return out;
    }
  }

  if (!unchanged) {
    if (on_disk) {
      // Bytes about to be replaced that this program did not write itself (the first save, or
      // another program's change) become a version; the file's own bytes when its text alone
      // cannot give them back.
      bool own = facts && facts->wrote && facts->written_size == disk->size() &&
                 facts->written_hash == std::hash<std::string>{}(*disk);
      if (!own) (void)versions.store(fileio::round_trips(*disk, *on_disk) ? on_disk->content : *disk, true);
    } else if (exists && versions.entries().empty()) {
      if (auto old = fileio::read_text_file(path, kMaxOpenBytes)) (void)versions.store(old->content, true);
    }
    if (auto w = write_file_atomic(path, bytes); !w) return err(save_error(utf8_lossy(path), w.error()));
  } else {
    // Nothing to write, but what a killed save left beside the file still goes, as with a write.
    std::string real = real_path(path);
    std::string dir = parent_of(real.empty() ? path : real);
    remove_stale_temp_files(dir.empty() ? "." : dir);
  }
  DiskFacts next = facts ? *facts : DiskFacts{};
  if (!facts) next.link = is_link(path);
  next.real = real_path(path);
  if (!unchanged) {
    next.wrote = true;
    next.written_hash = std::hash<std::string>{}(bytes);
    next.written_size = bytes.size();
  }
  doc_facts().put(&st, key, next);

  remember_text(st, path, a.content);
  // An unedited save of bytes that are not all text keeps those bytes, not the text shown for them.
  bool raw = unchanged && !fileio::round_trips(*disk, *on_disk);
  (void)versions.store(raw ? *disk : a.content, a.manual);
  st.settings_store.with([&](settings::SettingsStore& s) { settings::push_recent(s, utf8_lossy(path)); });

  json out = json::object();
  out["path"] = path;
  out["mtime"] = file_mtime_ms(path);
  // The file now holds exactly these bytes; the page need not ask for its size again.
  out["size"] = static_cast<uint64_t>(bytes.size());
  out["baseUrl"] = "";
  out["encoding"] = a.encoding;
  out["eol"] = a.eol;
  out["bom"] = a.bom;
  return out;
}

json startup_result(AppState& st, const std::vector<std::string>& args, const std::string& cwd, bool reload) {
  bool restore = reload;
  json session;
  std::optional<std::string> last_file;
  st.settings_store.with([&](settings::SettingsStore& s) {
    restore = reload || settings::setting<bool>(s, "restoreSession");
    session = settings::setting<json>(s, "session");
    last_file = settings::setting<std::optional<std::string>>(s, "lastFile");
  });

  // Opening the command-line documents moves `lastFile`; what the last run left was read above,
  // so "mirelo a.md b.md" neither restores b.md twice nor puts it before a.md.
  json docs = json::array();
  // Named documents that would not open are said once by the page, not dropped without a word.
  json refused = json::array();
  if (!reload) {
    for (const auto& p : collect_doc_args(args, cwd)) {
      if (auto d = open_document(st, p)) docs.push_back(std::move(*d));
      else refused.push_back(d.error());
    }
  }

  json session_docs = json::array();
  uint64_t active = 0;
  if (restore) {
    const json* tabs = nullptr;
    if (session.is_object()) {
      auto t = session.find("tabs");
      if (t != session.end() && t->is_array()) tabs = &*t;
    }
    if (!tabs) {
      if (last_file && is_regular_file(*last_file)) {
        if (auto d = open_document(st, *last_file)) session_docs.push_back(std::move(*d));
      }
    } else {
      auto a = session.find("active");
      if (a != session.end() && a->is_number_integer() && (a->is_number_unsigned() || a->get<int64_t>() >= 0))
        active = a->get<uint64_t>();
      for (const json& tab : *tabs) {
        auto member = [&](const char* name) -> json {
          if (!tab.is_object()) return nullptr;
          auto it = tab.find(name);
          return it != tab.end() ? *it : json(nullptr);
        };
        json draft_id = member("draftId");
        json path = member("path");
        if (path.is_string()) {
          const std::string& p = path.get_ref<const std::string&>();
          if (!is_regular_file(p)) continue;
          auto d = open_document(st, p);
          if (!d) continue;
          (*d)["draftId"] = draft_id;
          (*d)["scrollTop"] = member("scrollTop");
          session_docs.push_back(std::move(*d));
        } else if (draft_id.is_string()) {
          session_docs.push_back(json{{"draftId", draft_id}, {"path", nullptr}, {"content", ""}});
        }
      }
    }
  }

  // What could not be read is kept aside and named to the user once.
  json kept = json::array();
  st.settings_store.with([&](settings::SettingsStore& s) {
    for (const auto& [store, path] : s.kept_aside) {
      // A single setting of the wrong kind is named by its key, like a key-value entry.
      if (store.rfind("setting:", 0) == 0)
        kept.push_back(json{{"store", "setting"}, {"name", store.substr(8)}, {"path", utf8_lossy(path)}});
      else
        kept.push_back(json{{"store", store}, {"path", utf8_lossy(path)}});
    }
    s.kept_aside.clear();
  });
  std::vector<std::string> bad_drafts;
  json drafts = json::array();
  for (auto& r : fileio::restorable_drafts(st.drafts_dir, bad_drafts)) drafts.push_back(std::move(r));
  for (const auto& path : bad_drafts) kept.push_back(json{{"store", "draft"}, {"path", utf8_lossy(path)}});

  json out = json::object();
  out["docs"] = std::move(docs);
  out["sessionDocs"] = std::move(session_docs);
  out["active"] = active;
  out["drafts"] = std::move(drafts);
  out["kept"] = std::move(kept);
  out["refused"] = std::move(refused);
  return out;
}

void forget_closed_documents(AppState& st, const std::vector<std::string>& open_paths) {
  std::set<std::string> keep = fresh_keys().take(&st);
  for (const auto& p : open_paths) keep.insert(path_key(p));
  auto watched = st.watched_files.with([](auto& w) { return w; });
  for (const auto& p : watched) keep.insert(path_key(p));
  st.known_contents.with([&](auto& m) {
    for (auto it = m.begin(); it != m.end();) {
      if (keep.count(it->first)) ++it;
      else it = m.erase(it);
    }
  });
}

void register_document_commands(CommandTable& t) {
  t.add("open_path", ThreadKind::Ordered, [](Ctx& c) {
    auto d = open_document(c.st, c.args.text("path"));
    note_config_write(c.st, c.app, settings_write_failure(c.st));
    return d ? ok_json(*d) : fail(d.error());
  });
  t.add("save_file", ThreadKind::Ordered, [](Ctx& c) {
    auto r = save_document(c.st, read_save_args(c.args));
    note_config_write(c.st, c.app, settings_write_failure(c.st));
    return r ? ok_json(*r) : fail(r.error());
  });
  t.add("default_save_path", ThreadKind::Main, [](Ctx& c) {
    std::string name = c.args.text("name");
    auto last = c.st.settings_store.with(
        [](settings::SettingsStore& s) { return settings::setting<std::optional<std::string>>(s, "lastFolder"); });
    std::string folder;
    if (last && is_folder(*last)) folder = *last;
    else if (auto docs = user_documents_dir()) folder = *docs;
    return ok_json(utf8_lossy(join_path(folder, name)));
  });
  t.add("stat_file", ThreadKind::Main, [](Ctx& c) { return ok_json(file_stat(c.args.text("path"))); });
  t.add("write_text", ThreadKind::Ordered, [](Ctx& c) {
    std::string path = c.args.text("path");
    std::string content = c.args.text("content");
    auto w = write_file_direct(path, content);
    return w ? ok_null() : fail(w.error());
  });
  t.add("read_binary", ThreadKind::TaskPool, [](Ctx& c) {
    // The page reads images with it; a huge file would be held whole, twice.
    auto bytes = read_file_bytes(c.args.text("path"), kMaxOpenBytes);
    return bytes ? platform::Reply::bytes(std::move(*bytes)) : fail(bytes.error());
  });
  t.add("write_binary", ThreadKind::Ordered, [](Ctx& c) {
    auto body = request_body_or_error(c.call);
    if (!body) return fail(body.error());
    std::string path = request_header_str(c.call, "x-path");
    if (path.empty()) return fail(os_error_text(ENOENT));
    if (has_nul(path)) return fail(os_error_text(EINVAL));
    // A write on behalf of the folder sync names its folder: it never goes through a link. A
    // root header that reads as empty (blank, or holding bytes it may not) is refused, never
    // taken for a write without a folder.
    if (c.call.header("x-root")) {
      std::string root = request_header_str(c.call, "x-root");
      if (std::string why = sync_write_refusal(root, path); !why.empty()) return fail(why);
    }
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (auto w = write_file_atomic(path, *body); !w) return fail(w.error());
    struct stat sb{};
    if (::stat(path.c_str(), &sb) != 0) return fail(os_error_text(errno));
    return ok_json(json{{"size", static_cast<uint64_t>(sb.st_size)}, {"mtime", file_mtime_ms(path)}});
  });

  t.add("draft_save", ThreadKind::Ordered, [](Ctx& c) {
    json list = c.args.any("list");
    if (!list.is_array())
      throw c.args.invalid("list", std::string("invalid type: ") + json_kind(list) + ", expected a sequence");
    std::string failure;
    auto stored = fileio::save_drafts(c.st.drafts_dir, list, now_millis(), &failure);
    note_config_write(c.st, c.app, failure);
    return ok_json(array_of(stored));
  });
  t.add("draft_remove", ThreadKind::Ordered, [](Ctx& c) {
    fileio::remove_draft_file(c.st.drafts_dir, c.args.text("id"));
    return ok_null();
  });
  // These two ask whether the page is still restoring when the call arrives, not when its turn
  // on the worker comes: a page loading again must not take an earlier page's call for its own.
  t.add("draft_clear", ThreadKind::Main, [](Ctx& c) {
    if (c.st.page_booting) return fail("页面还没有恢复上次的文档，草稿保持不动");
    AppState& st = c.st;
    return c.hand_on([&st, keep = c.args.texts("keep")] {
      fileio::clear_drafts(st.drafts_dir, keep);
      return ok_null();
    });
  });
  t.add("save_session", ThreadKind::Main, [](Ctx& c) {
    json session = c.args.any("session");
    // A page that has not restored the last session yet holds only part of it, or nothing.
    if (c.st.page_booting) return fail("页面还没有恢复上次的文档，会话保持不动");
    AppState& st = c.st;
    platform::AppHandle& app = c.app;
    return c.hand_on([&st, &app, session = std::move(session)] {
      platform::Reply r = store_session(st, session);
      note_config_write(st, app, settings_write_failure(st));
      return r;
    });
  });
  // Decided here, in call order; the documents are read on the ordered worker.
  t.add("startup", ThreadKind::Main, [](Ctx& c) {
    bool reload = c.st.startup_answered.exchange(true);
    AppState& st = c.st;
    return c.hand_on([&st, reload, args = process_args(), cwd = current_dir()] {
      return ok_json(startup_result(st, args, cwd, reload));
    });
  });

  t.add("history_list", ThreadKind::Ordered, [](Ctx& c) {
    fileio::History h(c.st.history_dir);
    json out = json::array();
    for (const auto& e : h.entries(c.args.text("file")))
      out.push_back(json{{"id", e.id}, {"time", e.time}, {"size", e.size}});
    return ok_json(out);
  });
  t.add("history_read", ThreadKind::Ordered, [](Ctx& c) {
    std::string file = c.args.text("file");
    std::string id = c.args.text("id");
    auto text = fileio::History(c.st.history_dir).read(file, id);
    return text ? ok_json(*text) : fail(text.error());
  });
  t.add("history_remove", ThreadKind::Ordered, [](Ctx& c) {
    std::string file = c.args.text("file");
    std::string id = c.args.text("id");
    fileio::History(c.st.history_dir).remove(file, id);
    return ok_null();
  });
  t.add("history_snapshot", ThreadKind::Ordered, [](Ctx& c) {
    std::string file = c.args.text("file");
    std::string content = c.args.text("content");
    auto stored = fileio::History(c.st.history_dir).store_snapshot(file, content, true);
    return stored ? ok_json(*stored) : fail("保存版本失败：" + stored.error());
  });
}

}  // namespace mirelo
