#pragma once
// Search of every Markdown document of a folder for a text or a regular expression, reporting
// per document the matching lines with positions in UTF-16 code units.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace mirelo::workspace {

struct SearchOpts {
  std::string query;
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
};

struct SearchMatch {
  uint64_t line = 0, col = 0, len = 0;
  std::string text;
  uint64_t offset = 0;
};

struct SearchFileHit {
  std::string path, name, title;
  std::vector<SearchMatch> matches;
};

struct SearchResult {
  std::vector<SearchFileHit> files;
  uint64_t total = 0;
  std::string error;  // only when the pattern does not compile
  bool stopped = false;    // a newer search or a closed pane ended it
  bool timed_out = false;  // it ran past kSearchTimeLimitS: what it found so far
};

inline constexpr uint64_t kSearchTotalLimit = 3000;
inline constexpr size_t kSearchFileMatchLimit = 200;
inline constexpr uint64_t kSearchMaxFileBytes = 8ull << 20;
// A search that takes longer (a pattern that backtracks on every line) ends with what it has.
inline constexpr unsigned kSearchTimeLimitS = 15;

// Reads and decodes a document as an opened one (LF line ends), refusing files over the size.
using DocumentReader = std::function<Result<std::string>(const std::string& path, uint64_t max_bytes)>;
// True once this search should stop (a newer one has started, or the pane closed); checked
// before each document and between lines.
using StopCheck = std::function<bool()>;

// `time_limit_s` 0 means kSearchTimeLimitS.
SearchResult search_folder(const std::string& dir, const SearchOpts& opts, const DocumentReader& read,
                           const StopCheck& stop = {}, double time_limit_s = 0);

std::string search_result_to_json(const SearchResult& r);

}  // namespace mirelo::workspace
