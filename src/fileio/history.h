#pragma once
// Version history of documents: one folder per document under the history root, named by a hash
// of the document's absolute path, holding "meta.json" and one "<millis>.md" file per version.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace mirelo::fileio {

struct HistoryEntry {
  std::string id;  // the file name without ".md"
  uint64_t time = 0;
  uint64_t size = 0;
};

inline constexpr size_t kMaxVersions = 100;
inline constexpr uint64_t kAutoVersionGapMs = 180000;

using Clock = std::function<uint64_t()>;

class DocHistory;

class History {
 public:
  // `clock` defaults to the wall clock; tests pass their own.
  explicit History(std::string root, Clock clock = {});

  // The document's folder. Keyed by the exact absolute path; a folder that an earlier version keyed
  // by the lower-cased path is still used while its "meta.json" names exactly this path.
  std::string dir_for(const std::string& doc_path) const;
  // Newest first; empty when there is no history.
  std::vector<HistoryEntry> entries(const std::string& doc_path) const;
  // Only the ASCII digits of `id` name the file, so an id cannot leave the folder.
  Result<std::string> read(const std::string& doc_path, const std::string& id) const;
  void remove(const std::string& doc_path, const std::string& id) const;
  // Stores `text` (or a file's own bytes, which `read` decodes as the file was) as the newest
  // version unless it equals the newest one or, without `force`, the newest is younger than three
  // minutes. Keeps the 100 newest. True when stored.
  bool take_snapshot(const std::string& doc_path, const std::string& text, bool force) const;
  // The same, telling a store that failed (folder or version not written) from one not needed.
  Result<bool> store_snapshot(const std::string& doc_path, const std::string& text, bool force) const;
  // One document's history for several steps in a row (a save's two versions).
  DocHistory of(const std::string& doc_path) const;

 private:
  friend class DocHistory;
  std::string m_root;
  Clock m_clock;
};

// One document's versions, its folder listed at most once however many stores follow: each store
// keeps the list (and the newest text) up to date itself. For one thread's run of steps; nothing
// else may write the folder meanwhile.
class DocHistory {
 public:
  DocHistory(const History& h, std::string doc_path);
  const std::vector<HistoryEntry>& entries();
  Result<bool> store(const std::string& text, bool force);

 private:
  const History& m_h;
  std::string m_doc;
  std::string m_dir;
  bool m_listed = false;
  std::vector<HistoryEntry> m_versions;  // newest first
  bool m_newest_known = false;
  std::string m_newest_text;  // of m_versions.front(), once read or written
};

// The folder name for a path text: the first 20 hex digits of its SHA-1.
std::string history_folder_name(const std::string& path_text);

// The version number of a file name: digits (a leading "+" allowed) before ".md".
bool parse_version_name(const std::string& name, uint64_t& time);

}  // namespace mirelo::fileio
