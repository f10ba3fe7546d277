#include "fileio/document_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/text_codec.h"
#include "util/file_helpers.h"
#include "util/glib_handles.h"
#include "util/paths.h"
#include "util/text_util.h"

namespace mirelo::fileio {

namespace {

bool is_link(const std::string& path) {
  struct stat sb{};
  return ::lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
}

std::string real_path(const std::string& path) {
  MallocPtr<char> r(::realpath(path.c_str(), nullptr));
  if (!r) return {};
  return std::string(r.get());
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

}  // namespace

std::string save_error(const std::string& path, const std::string& why) {
  return "保存失败：" + path + "\n\n" + why + "\n\n可能是文件被占用、没有写入权限或磁盘已满。";
}

DocumentStore::DocumentStore(std::function<void(const std::string& path)> recorded) : m_recorded(std::move(recorded)) {}

std::optional<DocumentStore::DiskFacts> DocumentStore::facts_of(const std::string& key) {
  std::lock_guard<std::mutex> lk(m_mu);
  auto it = m_facts.find(key);
  if (it == m_facts.end()) return std::nullopt;
  return it->second;
}

void DocumentStore::put_facts(const std::string& key, DiskFacts f) {
  std::lock_guard<std::mutex> lk(m_mu);
  m_facts[key] = std::move(f);
}

void DocumentStore::remember_text(const std::string& path, const std::string& content) {
  std::string key = path_key(path);
  known_contents.with([&](auto& m) { m[key] = content; });
  std::lock_guard<std::mutex> lk(m_mu);
  m_fresh.insert(key);
}

bool DocumentStore::same_as_known(const std::string& path, const std::string& content) {
  std::string key = path_key(path);
  return known_contents.with([&](auto& m) {
    auto it = m.find(key);
    if (it != m.end() && it->second == content) return true;
    m[key] = content;
    return false;
  });
}

void DocumentStore::forget_except(const std::vector<std::string>& keep_paths) {
  std::set<std::string> keep;
  {
    std::lock_guard<std::mutex> lk(m_mu);
    keep.swap(m_fresh);
  }
  for (const auto& p : keep_paths) keep.insert(path_key(p));
  known_contents.with([&](auto& m) {
    for (auto it = m.begin(); it != m.end();) {
      if (keep.count(it->first)) ++it;
      else it = m.erase(it);
    }
  });
}

Result<OpenedDocument> DocumentStore::open(const std::string& path) {
  // "dir/./b.md" and "dir/b.md" are one document: one tab, one recent entry, one history.
  std::string abs = normal_path(absolute_path_string(path));
  // A pipe or a device has no text to edit, and a save would put a plain file in its place.
  struct stat sb{};
  if (::stat(abs.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode))
    return err(ErrorCode::Refused, "打开失败：" + abs + " 不是普通文件（而是管道、设备或套接字），不能作为文档打开。");
  auto doc = read_text_file(abs, kMaxOpenBytes);
  if (!doc) {
    // A name that is not UTF-8 reaches the page with its bad bytes replaced, and the replaced
    // name names no file: say so instead of "no such file".
    if (!utf8_valid(abs) || (abs.find("\xEF\xBF\xBD") != std::string::npos && !is_regular_file(abs)))
      return err(ErrorCode::Refused, "打开失败：文件名含有不是 UTF-8 的字符，暂不支持打开这样的文件，请先在文件管理器里改名：" + utf8_lossy(abs));
    return err_worded(doc.failure(), "打开失败：" + doc.error());
  }
  if (!utf8_valid(abs))
    return err(ErrorCode::Refused, "打开失败：文件名含有不是 UTF-8 的字符，暂不支持打开这样的文件，请先在文件管理器里改名：" + utf8_lossy(abs));
  DiskFacts facts;
  if (auto had = facts_of(path_key(abs))) facts = *had;
  facts.link = is_link(abs);
  facts.real = real_path(abs);
  put_facts(path_key(abs), facts);
  remember_text(abs, doc->content);
  if (m_recorded) m_recorded(abs);
  uint64_t mtime = file_mtime_ms(abs);
  return OpenedDocument{abs, std::move(*doc), mtime};
}

Result<SaveOutcome> DocumentStore::save(const SaveArgs& a, const std::string& history_dir, const Clock& clock) {
  const std::string& path = a.file_path;
  History history(history_dir, clock);
  // Listed once for the whole save, however many versions it keeps.
  DocHistory versions = history.of(path);
  const std::string key = path_key(path);
  auto facts = facts_of(key);

  struct stat lsb{}, sb{};
  const bool named = ::lstat(path.c_str(), &lsb) == 0;
  const bool exists = named && ::stat(path.c_str(), &sb) == 0;
  if (exists && !S_ISREG(sb.st_mode))
    return err(ErrorCode::Refused, save_error(utf8_lossy(path), "这个路径现在不是普通文件（而是文件夹、管道或设备），没有写入。"));

  std::string bytes = encode_text(a.content, a.encoding, a.eol, a.bom);
  std::optional<std::string> disk;
  if (exists) {
    auto held = read_file_bytes(path, kMaxOpenBytes);
    if (held) disk = std::move(*held);
  }
  std::optional<TextDocument> on_disk;
  if (disk) {
    on_disk = decode_document(*disk);
    // Unedited text goes back as the file's own bytes: stray bytes and mixed line ends stay.
    if (bytes == encode_text(on_disk->content, on_disk->encoding, on_disk->eol, on_disk->bom)) bytes = *disk;
    // After an edit each line keeps its own end, unless the user chose another line end for all.
    else if (a.eol == on_disk->eol)
      if (auto kept = encode_keeping_line_ends(a.content, *disk, a.encoding, a.bom)) bytes = std::move(*kept);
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
      SaveOutcome asked;
      asked.question = question;
      asked.path = path;
      asked.target = now_real;
      return asked;
    }
  }

  if (!unchanged) {
    if (on_disk) {
      // Bytes about to be replaced that this program did not write itself (the first save, or
      // another program's change) become a version; the file's own bytes when its text alone
      // cannot give them back.
      bool own = facts && facts->wrote && facts->written_size == disk->size() &&
                 facts->written_hash == std::hash<std::string>{}(*disk);
      if (!own) (void)versions.store(round_trips(*disk, *on_disk) ? on_disk->content : *disk, true);
    } else if (exists && versions.entries().empty()) {
      if (auto old = read_text_file(path, kMaxOpenBytes)) (void)versions.store(old->content, true);
    }
    if (auto w = write_file_atomic(path, bytes); !w) return err_worded(w.failure(), save_error(utf8_lossy(path), w.error()));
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
  put_facts(key, next);

  remember_text(path, a.content);
  // An unedited save of bytes that are not all text keeps those bytes, not the text shown for them.
  bool raw = unchanged && !round_trips(*disk, *on_disk);
  (void)versions.store(raw ? *disk : a.content, a.manual);
  if (m_recorded) m_recorded(utf8_lossy(path));

  SaveOutcome out;
  out.path = path;
  out.mtime = file_mtime_ms(path);
  // The file now holds exactly these bytes; the page need not ask for its size again.
  out.size = bytes.size();
  out.encoding = a.encoding;
  out.eol = a.eol;
  out.bom = a.bom;
  return out;
}

void DocumentStore::moved(const std::string& from, const std::string& to) {
  const std::string fk = path_key(from), tk = path_key(to);
  if (fk == tk) return;
  // The entry itself, or one inside it when it is a folder.
  auto renamed = [&](const std::string& key) -> std::optional<std::string> {
    if (key == fk) return tk;
    if (key.size() > fk.size() && key.compare(0, fk.size(), fk) == 0 && key[fk.size()] == '/')
      return tk + key.substr(fk.size());
    return std::nullopt;
  };
  std::vector<std::string> now_at;
  {
    std::lock_guard<std::mutex> lk(m_mu);
    std::map<std::string, DiskFacts> moved_facts;
    for (auto it = m_facts.begin(); it != m_facts.end();) {
      if (auto next = renamed(it->first)) {
        DiskFacts f = std::move(it->second);
        // Where the new name leads: the program moved it, so this is no link swapped in.
        f.link = is_link(*next);
        f.real = real_path(*next);
        moved_facts[*next] = std::move(f);
        it = m_facts.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [k, f] : moved_facts) {
      m_facts[k] = std::move(f);
      m_fresh.insert(k);
    }
  }
  known_contents.with([&](auto& m) {
    std::vector<std::pair<std::string, std::string>> moved_texts;
    for (auto it = m.begin(); it != m.end();) {
      if (auto next = renamed(it->first)) {
        moved_texts.emplace_back(*next, std::move(it->second));
        it = m.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [k, text] : moved_texts) m[k] = std::move(text);
  });
}

bool DocumentStore::rewrite(const std::string& path, const TextEdit& edit) {
  auto bytes = read_file_bytes(path, kMaxOpenBytes);
  if (!bytes) return false;
  auto doc = decode_document(*bytes);
  auto text = edit(doc.content);
  if (!text) return false;
  // Nobody edited this document: its stray bytes and its own line ends stay as they were.
  auto out = encode_edit(*text, *bytes);
  if (!out) return false;
  if (!write_file_atomic(path, *out)) return false;
  const std::string key = path_key(path);
  if (auto facts = facts_of(key)) {
    bool own = facts->wrote && facts->written_size == bytes->size() &&
               facts->written_hash == std::hash<std::string>{}(*bytes);
    DiskFacts next = *facts;
    next.real = real_path(path);
    if (own) {
      next.written_hash = std::hash<std::string>{}(*out);
      next.written_size = out->size();
    }
    put_facts(key, next);
  }
  // The watcher reads the new bytes as any reader would; they are no outside change.
  std::string now = decode_document(*out).content;
  known_contents.with([&](auto& m) {
    auto it = m.find(key);
    if (it != m.end()) it->second = std::move(now);
  });
  return true;
}

StartDocuments DocumentStore::open_at_start(const std::vector<std::string>& named, bool restore, const json& session,
                                            const std::optional<std::string>& last_file) {
  StartDocuments out;
  // Named documents that would not open are said once by the page, not dropped without a word.
  for (const auto& p : named) {
    if (auto d = open(p)) out.docs.push_back(std::move(*d));
    else out.refused.push_back(d.error());
  }

  if (restore) {
    const json* tabs = nullptr;
    if (session.is_object()) {
      auto t = session.find("tabs");
      if (t != session.end() && t->is_array()) tabs = &*t;
    }
    if (!tabs) {
      if (last_file && is_regular_file(*last_file)) {
        if (auto d = open(*last_file)) out.session.push_back(SessionDocument{std::move(*d), std::nullopt, std::nullopt});
      }
    } else {
      auto a = session.find("active");
      if (a != session.end() && a->is_number_integer() && (a->is_number_unsigned() || a->get<int64_t>() >= 0))
        out.active = a->get<uint64_t>();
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
          auto d = open(p);
          if (!d) continue;
          out.session.push_back(SessionDocument{std::move(*d), draft_id, member("scrollTop")});
        } else if (draft_id.is_string()) {
          out.session.push_back(SessionDocument{std::nullopt, draft_id, std::nullopt});
        }
      }
    }
  }
  return out;
}

}  // namespace mirelo::fileio
