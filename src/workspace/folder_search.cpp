/*
 * Runs one query over the Markdown documents below a folder and turns the hits into JSON.
 * search_folder compiles the query once, builds one Searcher around it and lets the folder walk
 * hand over paths; a document within the size limit is read, searched and, if it matched, titled
 * by its first heading. The Searcher carries what documents share: match scratch, deadline and the
 * two end flags, which also end the walk. Searching works in byte offsets; positions are converted
 * to UTF-16 units as a match is recorded.
 */
#include "workspace/folder_search.h"

#include <chrono>

#include <sys/stat.h>

#include <cstring>

#include "util/json_util.h"
#include "workspace/folder_walk.h"
#include "workspace/pattern.h"
#include "workspace/unicode_text.h"

namespace mirelo::workspace {

namespace {

// Compiled on first use and shared afterwards. The pattern is fixed, so a failure to compile ends
// the program. Group 1 is the heading's text without its "#" marks.
const Pattern& heading_pattern() {
  static const Pattern p = [] {
    auto r = Pattern::compile(R"(^\s*#{1,6}\s+(.+)$)", {.multiline = true});
    if (!r) std::abort();
    return std::move(*r);
  }();
  return p;
}

class Searcher {
 public:
  using Clock = std::chrono::steady_clock;
  // Keeps references to the pattern, the options and the stop check, so these must outlive the
  // Searcher. Headings get a scratch of their own because match data is sized for one pattern.
  Searcher(const Pattern& p, const SearchOpts& o, const StopCheck& stop, Clock::time_point deadline)
      : m_pattern(p), m_opts(o), m_scratch(p), m_heading(heading_pattern()), m_stop(stop), m_deadline(deadline) {}

  // Whether the search must end now: asked before each document, and between lines (the caller
  // every 256th) so that one slow file cannot hold it.
  bool ended(bool between_lines = false) {
    if (m_stopped || m_timed_out) return true;
    // The clock is read on each call that gets here without finding a stop, even when the stop
    // check is not due. m_lines runs on across documents, so many short ones still reach the 256th
    // line.
    if ((!between_lines || ++m_lines % 256 == 0) && m_stop && m_stop()) m_stopped = true;
    else if (Clock::now() >= m_deadline) m_timed_out = true;
    return m_stopped || m_timed_out;
  }
  bool stopped() const { return m_stopped; }
  bool timed_out() const { return m_timed_out; }

  // The accepted matches of one document's text, at most `limit`.
  void search_text(std::string_view text, std::vector<SearchMatch>& out) {
    if (m_opts.regex) search_by_line(text, out);
    else search_whole(text, out);
  }

  std::string title_of(std::string_view text, const std::string& name) {
    Span g = heading_pattern().find(text, 0, m_heading, 1);
    if (!g.found) return name;
    return std::string(trim_space(text.substr(g.start, g.end - g.start)));
  }

 private:
  // Looks at the characters touching the match on both sides: with whole_word, "cat" in "concat"
  // (s = 3) is refused because "n" stands before it.
  bool joined_to_word(std::string_view line, size_t s, size_t e) const {
    if (!m_opts.whole_word) return false;
    if (s > 0 && is_word_char(code_point_at(line, previous_char_start(line, s)))) return true;
    if (e < line.size() && is_word_char(code_point_at(line, e))) return true;
    return false;
  }

  // Where to look after a refused match. An empty match must move on by one whole character or it
  // would be found again forever; at the end of the text the result is size + 1, which fails the
  // callers' "from <= size" test.
  static size_t next_from(std::string_view s, const Span& m) {
    if (m.end > m.start) return m.end;
    if (m.end >= s.size()) return s.size() + 1;
    size_t n;
    code_point_at(s, m.end, &n);
    return m.end + n;
  }

  // Records a match with an excerpt of its line: up to 30 characters before it, then the rest of
  // 160 from its start. With 50 characters before the match, the first 20 are dropped, "…" is put
  // in front, 130 characters follow from the match on, and offset is 1 + 30 = 31 if each prefix
  // character is one UTF-16 unit. len is the full match length even when the excerpt cuts it.
  void add(std::string_view line, uint64_t index, size_t s, size_t e, std::vector<SearchMatch>& out) {
    SearchMatch m;
    m.line = index;
    std::string_view before = line.substr(0, s);
    m.col = utf16_length(before);
    m.len = utf16_length(line.substr(s, e - s));
    size_t n = char_count(before);
    size_t prefix_start = n > 30 ? byte_offset_of_char(before, n - 30) : 0;
    std::string_view prefix = before.substr(prefix_start);
    size_t prefix_chars = n > 30 ? 30 : n;
    std::string_view from = line.substr(s);
    std::string_view rest = from.substr(0, byte_offset_of_char(from, 160 - prefix_chars));
    if (n > 30) m.text = "\xE2\x80\xA6";
    m.text.append(prefix);
    m.text.append(rest);
    m.offset = (n > 30 ? 1 : 0) + utf16_length(prefix);
    out.push_back(std::move(m));
  }

  // Each line on its own, so "^", "$" and look-arounds see only the line.
  void search_by_line(std::string_view text, std::vector<SearchMatch>& out) {
    uint64_t index = 0;
    size_t pos = 0;
    while (out.size() < kSearchFileMatchLimit && !ended(true)) {
      size_t nl = text.find('\n', pos);
      std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      size_t from = 0;
      while (from <= line.size()) {
        Span m = m_pattern.find(line, from, m_scratch);
        if (!m.found) break;
        // A line is reported once, for its first accepted match; empty or word-joined matches only
        // move the start on within the line.
        if (m.end > m.start && !joined_to_word(line, m.start, m.end)) {
          add(line, index, m.start, m.end, out);
          break;
        }
        from = next_from(line, m);
      }
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
      ++index;
    }
  }

  // A literal never spans a line end, so the whole text is searched at once and each match is
  // placed on its line; after an accepted match the search goes on at the next line.
  void search_whole(std::string_view text, std::vector<SearchMatch>& out) {
    if (m_opts.query.find('\n') != std::string::npos) return;
    uint64_t index = 0;
    size_t line_start = 0;  // of line `index`
    size_t from = 0;
    while (out.size() < kSearchFileMatchLimit && from <= text.size() && !ended(true)) {
      Span m = m_pattern.find(text, from, m_scratch);
      if (!m.found) break;
      // Advance the line count to the match.
      while (true) {
        // Counts the line ends between the last known line start and the match. line_start only
        // moves forward, so no line end is counted twice. For "ab" in "ab\ncab", the second match
        // starts at byte 4: the "\n" at 2 makes line_start 3 and index 1, giving s = 1.
        const void* nl = std::memchr(text.data() + line_start, '\n', m.start - line_start);
        if (!nl) break;
        line_start = static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1;
        ++index;
      }
      size_t nl = text.find('\n', line_start);
      size_t line_end = nl == std::string_view::npos ? text.size() : nl;
      std::string_view line = text.substr(line_start, line_end - line_start);
      size_t s = m.start - line_start, e = m.end - line_start;
      if (m.end > m.start && m.end <= line_end && !joined_to_word(line, s, e)) {
        add(line, index, s, e, out);
        if (nl == std::string_view::npos) break;
        // line_start stays on the old line here; the memchr loop moves it once the next match is
        // known.
        from = line_end + 1;
        continue;
      }
      from = next_from(text, m);
    }
  }

  const Pattern& m_pattern;
  const SearchOpts& m_opts;
  Pattern::Scratch m_scratch;
  Pattern::Scratch m_heading;
  const StopCheck& m_stop;
  Clock::time_point m_deadline;
  bool m_stopped = false, m_timed_out = false;
  uint64_t m_lines = 0;
};

void json_match(json& arr, const SearchMatch& m) {
  arr.push_back(json{{"line", m.line}, {"col", m.col}, {"len", m.len}, {"text", m.text}, {"offset", m.offset}});
}

}  // namespace

// An empty query gives an empty result without an error; a pattern that does not compile gives
// only the error, and no folder is read.
SearchResult search_folder(const std::string& dir, const SearchOpts& opts, const DocumentReader& read,
                           const StopCheck& stop, double time_limit_s) {
  SearchResult r;
  if (opts.query.empty()) return r;
  auto compiled = Pattern::compile(opts.query, {.caseless = !opts.case_sensitive, .literal = !opts.regex});
  if (!compiled) {
    r.error = "正则表达式有误：" + compiled.error();
    return r;
  }
  double limit = time_limit_s > 0 ? time_limit_s : kSearchTimeLimitS;
  Searcher searcher(*compiled, opts, stop,
                    Searcher::Clock::now() + std::chrono::duration_cast<Searcher::Clock::duration>(
                                                 std::chrono::duration<double>(limit)));
  // Every document, not the tree's bounded walk: "nothing found" must mean that no document holds it.
  walk_every_markdown_file(dir, [&](const std::string& path) {
    // Tested between documents only, so total can pass the limit: at 2999 one more document may
    // add 200 and end at 3199. Returning false ends the walk, while true below just skips a
    // document.
    if (r.total >= kSearchTotalLimit || searcher.ended()) return false;
    struct stat sb{};
    // stat follows a link, so the size judged is the target's. The reader gets the same limit
    // because the file may grow in between.
    if (::stat(path.c_str(), &sb) != 0 || static_cast<uint64_t>(sb.st_size) > kSearchMaxFileBytes) return true;
    auto text = read(path, kSearchMaxFileBytes);
    if (!text) return true;
    std::vector<SearchMatch> matches;
    // A search cut short inside a document still keeps the matches found so far; the next ended()
    // call then ends the walk.
    searcher.search_text(*text, matches);
    if (matches.empty()) return true;
    r.total += matches.size();
    SearchFileHit hit;
    hit.path = path_to_string(path);
    hit.name = path_to_string(file_name_of(path));
    hit.title = searcher.title_of(*text, hit.name);
    hit.matches = std::move(matches);
    r.files.push_back(std::move(hit));
    return true;
  });
  // Reaching kSearchTotalLimit by itself sets neither flag.
  r.stopped = searcher.stopped();
  r.timed_out = searcher.timed_out();
  return r;
}

// "error" and "timedOut" are written only when they apply, and a stopped search is not marked in
// the JSON.
std::string search_result_to_json(const SearchResult& r) {
  json files = json::array();
  for (const auto& f : r.files) {
    json matches = json::array();
    for (const auto& m : f.matches) json_match(matches, m);
    files.push_back(json{{"path", f.path}, {"name", f.name}, {"title", f.title}, {"matches", std::move(matches)}});
  }
  json out = json{{"files", std::move(files)}, {"total", r.total}};
  if (!r.error.empty()) out["error"] = r.error;
  if (r.timed_out) out["timedOut"] = true;
  return dump_compact(out);
}

}  // namespace mirelo::workspace
