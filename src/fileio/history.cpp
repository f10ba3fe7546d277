#include "fileio/history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "fileio/text_codec.h"
#include "util/file_helpers.h"
#include "util/glib_handles.h"
#include "util/json_util.h"
#include "util/paths.h"
#include "util/text_util.h"

namespace mirelo::fileio {

namespace {

std::string only_digits(const std::string& id) {
  std::string out;
  for (char c : id)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// Version files of one folder in listing order.
std::vector<HistoryEntry> list_versions(const std::string& dir) {
  std::vector<HistoryEntry> out;
  for (const std::string& name : folder_names(dir)) {
    uint64_t time = 0;
    if (!parse_version_name(name, time)) continue;
    HistoryEntry h;
    h.id = name.substr(0, name.size() - 3);
    h.time = time;
    struct stat st{};
    if (::stat((dir + "/" + name).c_str(), &st) == 0) h.size = static_cast<uint64_t>(st.st_size);
    out.push_back(std::move(h));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.time > b.time; });
  return out;
}

Result<std::string> read_utf8_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes;
  if (!utf8_valid(*bytes)) return err(os_error_text(EILSEQ));
  return bytes;
}

}  // namespace

std::string history_folder_name(const std::string& path_text) {
  GCharPtr sum(g_compute_checksum_for_data(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(path_text.data()),
                                           path_text.size()));
  return std::string(sum.get()).substr(0, 20);
}

bool parse_version_name(const std::string& name, uint64_t& time) {
  if (name.size() < 4 || name.compare(name.size() - 3, 3, ".md") != 0) return false;
  std::string num = name.substr(0, name.size() - 3);
  size_t i = 0;
  if (!num.empty() && num[0] == '+') i = 1;
  if (i >= num.size()) return false;
  uint64_t v = 0;
  for (; i < num.size(); ++i) {
    char c = num[i];
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  time = v;
  return true;
}

History::History(std::string root, Clock clock) : m_root(std::move(root)), m_clock(std::move(clock)) {
  if (!m_clock) m_clock = [] { return now_millis(); };
}

std::string History::dir_for(const std::string& doc_path) const {
  std::string abs = absolute_path_string(doc_path);
  std::string exact = m_root + "/" + history_folder_name(abs);
  if (is_folder(exact)) return exact;
  // Earlier versions keyed history by the lower-cased path; such a folder still belongs to this
  // document when its meta.json names exactly this path (not a sibling differing in case).
  if (!utf8_valid(abs)) return exact;
  GCharPtr lower(g_utf8_strdown(abs.data(), static_cast<gssize>(abs.size())));
  std::string lowered(lower.get());
  if (lowered == abs) return exact;
  std::string legacy = m_root + "/" + history_folder_name(lowered);
  auto meta = read_utf8_file(legacy + "/meta.json");
  if (!meta) return exact;
  auto parsed = parse_json(*meta);
  if (!parsed || !parsed->value.is_object()) return exact;
  auto it = parsed->value.find("path");
  if (it != parsed->value.end() && it->is_string() && it->get<std::string>() == abs) return legacy;
  return exact;
}

std::vector<HistoryEntry> History::entries(const std::string& doc_path) const {
  return list_versions(dir_for(doc_path));
}

Result<std::string> History::read(const std::string& doc_path, const std::string& id) const {
  std::string digits = only_digits(id);
  if (digits.empty()) return err(os_error_text(ENOENT));
  // A version may hold a file's own bytes (kept before a save replaced bytes that were not all
  // text): it is read as the file was.
  auto bytes = read_file_bytes(dir_for(doc_path) + "/" + digits + ".md");
  if (!bytes) return bytes;
  if (utf8_valid(*bytes)) return bytes;
  return fileio::decode_document(std::move(*bytes)).content;
}

void History::remove(const std::string& doc_path, const std::string& id) const {
  std::string digits = only_digits(id);
  if (digits.empty()) return;
  ::unlink((dir_for(doc_path) + "/" + digits + ".md").c_str());
}

bool History::take_snapshot(const std::string& doc_path, const std::string& text, bool force) const {
  auto stored = store_snapshot(doc_path, text, force);
  return stored && *stored;
}

Result<bool> History::store_snapshot(const std::string& doc_path, const std::string& text, bool force) const {
  return of(doc_path).store(text, force);
}

DocHistory History::of(const std::string& doc_path) const { return DocHistory(*this, doc_path); }

DocHistory::DocHistory(const History& h, std::string doc_path)
    : m_h(h), m_doc(std::move(doc_path)), m_dir(h.dir_for(m_doc)) {}

const std::vector<HistoryEntry>& DocHistory::entries() {
  if (!m_listed) {
    m_versions = list_versions(m_dir);
    m_listed = true;
  }
  return m_versions;
}

Result<bool> DocHistory::store(const std::string& text, bool force) {
  const std::string& dir = m_dir;
  // Versions hold documents' texts: they are their owner's alone.
  errno = 0;
  make_private_dir(dir);
  if (!is_folder(dir)) return err(os_error_text(errno ? errno : ENOTDIR));
  remove_stale_temp_files(dir);
  json meta = json::object();
  meta["path"] = absolute_path_string(m_doc);
  // Rewritten only when it differs, and never left cut short by a crash.
  std::string meta_text = dump_compact(meta);
  auto held = read_file_bytes(dir + "/meta.json", 1 << 20);
  if (!held || *held != meta_text) (void)write_file_atomic(dir + "/meta.json", meta_text, 0600);

  const auto& versions = entries();
  uint64_t now = m_h.m_clock();
  uint64_t stamp = now;
  if (!versions.empty()) {
    const HistoryEntry& newest = versions.front();
    if (!m_newest_known) {
      auto old = read_utf8_file(dir + "/" + newest.id + ".md");
      // Unreadable or not UTF-8: never equal to a text.
      m_newest_known = static_cast<bool>(old);
      if (old) m_newest_text = std::move(*old);
    }
    if (m_newest_known && m_newest_text == text) return false;
    uint64_t age = now > newest.time ? now - newest.time : 0;
    if (!force && age < kAutoVersionGapMs) return false;
    if (now <= newest.time) {
      // Names must keep growing even when the clock went back.
      if (newest.time == UINT64_MAX) return false;
      stamp = newest.time + 1;
    }
  }
  // A version cut short by a crash would stand in the list as a text the user never wrote.
  const std::string id = std::to_string(stamp);
  if (auto w = write_file_atomic(dir + "/" + id + ".md", text, 0600); !w) return w.failure();

  // The new version is the newest (its stamp is past every other); the oldest beyond the limit go.
  m_versions.insert(m_versions.begin(), HistoryEntry{id, stamp, static_cast<uint64_t>(text.size())});
  // As a read of the file would give it: bytes that are not UTF-8 never compare equal.
  m_newest_known = utf8_valid(text);
  if (m_newest_known) m_newest_text = text;
  while (m_versions.size() > kMaxVersions) {
    ::unlink((dir + "/" + m_versions.back().id + ".md").c_str());
    m_versions.pop_back();
  }
  return true;
}

}  // namespace mirelo::fileio
