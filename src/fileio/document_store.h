#pragma once
// What the program knows of each document it opened or saved (the text it last read or wrote,
// whether its path was a link, the bytes of its own last write) and the one queue that does the
// document and store file work (opens, saves, drafts, history, the session) in the order the
// calls came: a save, the draft written after it and a history listing never overtake each other.
// Every write of a document's file goes through here, so what is known of it never goes stale.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fileio/history.h"
#include "fileio/text_codec.h"
#include "util/guarded.h"
#include "util/json_util.h"
#include "util/result.h"
#include "util/thread_pool.h"

namespace mirelo::fileio {

// A document's new text for its text, or nothing when it stays as it is.
using TextEdit = std::function<std::optional<std::string>(const std::string& text)>;

struct SaveArgs {
  std::string file_path;
  std::string content;
  std::string encoding = "utf8";
  std::string eol = "lf";
  bool bom = false;
  bool manual = false;
  // The user agreed to the question a previous attempt answered with (a link swapped in, a
  // read-only file).
  bool confirmed = false;
};

// A document as it was read: its absolute path, its decoded text and form, its time after the read.
struct OpenedDocument {
  std::string path;
  TextDocument text;
  uint64_t mtime = 0;
};

// What a save did: the file holds the text in this form now; or, with a `question`, nothing was
// written and the user is asked first.
struct SaveOutcome {
  std::string question;  // "link" (a link swapped in since the open) or "readonly"; empty when saved
  std::string path;      // the path as given
  std::string target;    // with a question: where the write would land, empty when unknown
  uint64_t mtime = 0;
  uint64_t size = 0;  // the bytes the file holds now
  std::string encoding, eol;
  bool bom = false;
};

// A tab of the last session that a start brings back: its document, or only its crash draft.
struct SessionDocument {
  std::optional<OpenedDocument> doc;
  // As the session stored them (null when it had none); neither for the last file of a run
  // without a session, no scroll position for a draft alone.
  std::optional<json> draft_id;
  std::optional<json> scroll_top;
};

// The documents a start opens.
struct StartDocuments {
  std::vector<OpenedDocument> docs;    // named on the command line
  std::vector<std::string> refused;    // why a named one did not open
  std::vector<SessionDocument> session;
  uint64_t active = 0;  // the session's tab in front
};

// A failed save's text: the path, why, and what usually causes it.
std::string save_error(const std::string& path, const std::string& why);

class DocumentStore {
 public:
  // `recorded` is told of each document opened or saved (for the recent list).
  explicit DocumentStore(std::function<void(const std::string& path)> recorded = {});

  // Reads and decodes a document and records its text.
  Result<OpenedDocument> open(const std::string& path);
  // Writes the text in the document's own form, records it and stores history versions under
  // `history_dir` (with `clock` in place of the wall clock when given).
  Result<SaveOutcome> save(const SaveArgs& args, const std::string& history_dir, const Clock& clock = {});
  // A rename or move put the document, or the folder holding documents, at `from` to `to`: what
  // is known of them follows.
  void moved(const std::string& from, const std::string& to);
  // A change the program makes to a document itself (references rewritten): reads it, applies
  // `edit` and writes it back in the document's own encoding, line ends and mark, keeping every
  // byte the edit did not change. False when nothing was written. Bytes that were this program's
  // own stay its own, so the next save does not keep them as another program's version.
  bool rewrite(const std::string& path, const TextEdit& edit);
  // The documents a start opens: those `named` on the command line, then, when `restore`, the
  // tabs of `session` (or `last_file` when it has none).
  StartDocuments open_at_start(const std::vector<std::string>& named, bool restore, const json& session,
                               const std::optional<std::string>& last_file);
  // Drops the remembered texts of documents that are neither open (`keep`) nor recorded since the
  // previous call; only watched documents ever compare against them.
  void forget_except(const std::vector<std::string>& keep);
  // True when `content` is the text last known for `path`; otherwise it becomes that text.
  bool same_as_known(const std::string& path, const std::string& content);

  // Runs `job` on the document queue, behind what is queued.
  void post(std::function<void()> job) { m_queue.post(std::move(job)); }
  // Returns once everything queued so far has run.
  void wait_queued() { m_queue.wait_idle(); }

  // The texts last read or written, by path key.
  Guarded<std::unordered_map<std::string, std::string>> known_contents;

 private:
  struct DiskFacts {
    bool link = false;
    std::string real;
    bool wrote = false;
    size_t written_hash = 0;
    size_t written_size = 0;
  };
  void remember_text(const std::string& path, const std::string& content);
  std::optional<DiskFacts> facts_of(const std::string& key);
  void put_facts(const std::string& key, DiskFacts f);

  std::function<void(const std::string&)> m_recorded;
  std::mutex m_mu;
  std::map<std::string, DiskFacts> m_facts;
  // Keys recorded since the last trim: a document just opened may not be in the page's tab list yet.
  std::set<std::string> m_fresh;
  // Last, so it stops first, finishing what is queued.
  ThreadPool m_queue{1, ThreadPool::AtEnd::Finish};
};

}  // namespace mirelo::fileio
