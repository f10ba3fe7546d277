/*
 * Builds the article list from the heads of files. `list_articles` walks the folder, and each path
 * goes through `read_head`, `decode_head` and `describe_head` before `stat` adds size and time;
 * the list is then sorted, and `articles_to_json` writes it out. Title and excerpt come from
 * separate passes over one text, from which byte order marks and front matter are removed first.
 * The compiled patterns are shared between threads, while the scratch space for matching belongs
 * to one thread.
 */
#include "workspace/articles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "util/fd.h"
#include "util/json_util.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "workspace/folder_walk.h"
#include "workspace/pattern.h"
#include "workspace/unicode_text.h"

namespace mirelo::workspace {

namespace {

struct HeadPatterns {
  Pattern front_matter;
  Pattern heading;
  Pattern no_excerpt;
  Pattern markup;
  Pattern extension;
};

Pattern must(std::string_view text, PatternOptions o = {}) {
  auto p = Pattern::compile(text, o);
  if (!p) std::abort();  // a fixed pattern of ours
  return std::move(*p);
}

const HeadPatterns& patterns() {
  // Compiled on the first call only; C++ makes the initialisation of a local static safe when
  // several threads arrive at once.
  static const HeadPatterns p{
      must(R"(^---[\s\S]*?\n---\s*\n)"),
      must(R"(^\s*#{1,6}\s+(.+)$)", {.multiline = true}),
      must(R"(^\s*(#|```|~~~|\[toc\]|!\[|---|\||<))", {.caseless = true}),
      must(R"([*_`>~=]|\[([^\]]*)\]\([^)]*\))"),
      must(R"(\.(md|markdown|mdown|mkd|txt)\z)", {.caseless = true}),
  };
  return p;
}

struct Scratches {
  Pattern::Scratch front, heading, no_excerpt, markup, extension;
  Scratches()
      : front(patterns().front_matter),
        heading(patterns().heading),
        no_excerpt(patterns().no_excerpt),
        markup(patterns().markup),
        extension(patterns().extension) {}
};

Scratches& scratches() {
  // One set per thread, built on its first call, so matches running at the same time never write
  // to the same scratch space.
  thread_local Scratches s;
  return s;
}

// Where valid UTF-8 ends, and whether what follows is only a sequence cut off by the end.
size_t valid_utf8_prefix(std::string_view s, bool& cut_at_end) {
  cut_at_end = false;
  size_t i = 0;
  while (i < s.size()) {
    Utf8Step st = utf8_step(s, i);
    if (!st.valid) {
      unsigned char lead = static_cast<unsigned char>(s[i]);
      // A cut needs the bad part to reach the very end and to begin with a byte that can lead a
      // longer sequence. A head ending in E4 B8 counts as cut; one ending in a lone FF does not.
      cut_at_end = i + st.len == s.size() && lead >= 0xC2 && lead <= 0xF4;
      return i;
    }
    i += st.len;
  }
  return i;
}

std::string strip_markup_chars(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '*' && c != '_' && c != '`') out.push_back(c);
  return out;
}

// A line of HTML tags and images read as its text: "<b>x</b> ![logo](a.png) y" gives "x  y".
std::string without_tags_and_images(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '<') {
      size_t end = s.find('>', i);
      // A `<` opens a tag only when a letter, `/` or `!` follows and a `>` comes later, so "a < b"
      // is kept. `end > i + 1` also proves that `s[i + 1]` exists.
      if (end != std::string_view::npos && end > i + 1 &&
          (std::isalpha(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '/' || s[i + 1] == '!')) {
        i = end + 1;
        continue;
      }
    } else if (s.compare(i, 2, "![") == 0) {
      size_t close = s.find("](", i + 2);
      // A missing "](" is passed on as `npos`; adding 2 to it would wrap round and search from
      // near the start.
      size_t end = close == std::string_view::npos ? close : s.find(')', close + 2);
      if (end != std::string_view::npos) {
        i = end + 1;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Inline links read as their text: "[docs](https://x) [](https://ci/badge)" gives "docs ". A
// badge is an image inside a link, so once images are gone it is an empty link and no text.
std::string links_as_text(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '[') {
      size_t close = s.find(']', i + 1);
      // Brackets without a `(` right after them are ordinary text: "[x] done" comes out unchanged.
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(') {
        size_t end = s.find(')', close + 2);
        if (end != std::string_view::npos) {
          out.append(s.substr(i + 1, close - i - 1));
          i = end + 1;
          continue;
        }
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// A line that underlines the paragraph line above it as a first-level heading.
bool is_equals_underline(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // At most three leading spaces are skipped. With four, `i` stops at a space, `run` stays 0 and
  // the line is no underline.
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  size_t run = 0;
  while (i < line.size() && line[i] == '=') ++i, ++run;
  return run > 0 && trim_space(line.substr(i)).empty();
}

// A line that may be the text of an underlined heading: no blank, no other block's start.
bool may_be_underlined(std::string_view line) {
  if (trim_space(line).empty() || line.compare(0, 4, "    ") == 0 || line[0] == '\t') return false;
  std::string_view t = trim_space(line);
  char c = t[0];
  if (c == '#' || c == '>' || c == '|' || c == '<' || c == '`' || c == '~' || c == '=') return false;
  // These characters start a list item only when alone or before a space or tab, so "*bold* text"
  // may still be underlined.
  if ((c == '-' || c == '*' || c == '+') && (t.size() == 1 || t[1] == ' ' || t[1] == '\t')) return false;
  return true;
}

// Where the first underlined heading's text line starts and ends, outside fenced code.
Span first_underlined_heading(std::string_view text) {
  Span none{};
  bool fenced = false;
  size_t prev_start = 0, prev_end = 0;
  bool prev_ok = false;
  size_t pos = 0;
  // `pos` may equal the size: that reads the empty line after a final newline, and the search for
  // another newline then ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    std::string_view t = trim_space(line);
    if (t.compare(0, 3, "```") == 0 || t.compare(0, 3, "~~~") == 0) {
      fenced = !fenced;
      prev_ok = false;
    } else if (!fenced && prev_ok && is_equals_underline(line)) {
      return Span{prev_start, prev_end, true};
    } else {
      // Only the line directly above an underline counts. A blank line clears `prev_ok`, so
      // "Title", a blank line and "===" give no heading.
      prev_ok = !fenced && may_be_underlined(line);
      prev_start = pos;
      prev_end = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return none;
}

std::string plain_form(std::string_view line, Scratches& sc) {
  const Pattern& markup = patterns().markup;
  std::string out;
  size_t pos = 0;
  Span whole, g1;
  // Text between matches is copied; a link adds its group 1 and a single markup character adds
  // nothing, so "a *b* [c](d)" gives "a b c".
  while (pos <= line.size() && markup.find2(line, pos, sc.markup, whole, g1)) {
    out.append(line.substr(pos, whole.start - pos));
    if (g1.found) out.append(line.substr(g1.start, g1.end - g1.start));
    // Moves on even after an empty match, so the loop cannot stand still.
    pos = whole.end > whole.start ? whole.end : whole.end + 1;
  }
  if (pos < line.size()) out.append(line.substr(pos));
  return std::string(trim_space(out));
}

uint64_t mtime_ms(const struct stat& sb) {
  // The result is unsigned, so times before 1970 become 0. Otherwise the fraction is cut down: 5 s
  // and 1999999 ns give 5001.
  if (sb.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(sb.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(sb.st_mtim.tv_nsec) / 1000000;
}

std::string read_head(const std::string& path) {
  // `O_NONBLOCK` keeps the open from waiting on a FIFO without a writer, and `O_NOCTTY` keeps a
  // terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // A file that cannot be opened gives an empty head, so it is still listed, under its name and
  // with no excerpt.
  if (!fd) return {};
  std::string buf(kHeadBytes, '\0');
  ssize_t n;
  do {
    n = ::read(fd.get(), buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

}  // namespace

std::string decode_head(std::string_view bytes, const LegacyDecoder& legacy) {
  bool cut = false;
  size_t valid = valid_utf8_prefix(bytes, cut);
  if (valid == bytes.size()) return std::string(bytes);
  // Tested before `legacy`, or a UTF-8 head that merely ends inside a character would be decoded
  // as another encoding.
  if (cut) return std::string(bytes.substr(0, valid));
  return legacy ? legacy(bytes) : path_to_string(bytes);
}

void describe_head(std::string text, const std::string& name, std::string& title, std::string& excerpt) {
  auto& sc = scratches();
  const auto& p = patterns();
  // Every leading mark goes, because the front-matter pattern is tied to the start of the text and
  // a mark would hide the `---`.
  size_t bom = 0;
  while (text.compare(bom, 3, "\xEF\xBB\xBF") == 0) bom += 3;
  text.erase(0, bom);
  // Removed before the heading search, or a "# note" comment in the front matter could become the
  // title.
  Span fm = p.front_matter.find(text, 0, sc.front);
  if (fm.found) text.erase(fm.start, fm.end - fm.start);

  Span h = p.heading.find(text, 0, sc.heading, 1);
  Span under = first_underlined_heading(text);
  // Whichever kind of heading comes first wins; both spans are offsets into the same `text`, so
  // their starts can be compared.
  if (under.found && (!h.found || under.start < h.start)) h = under;
  if (h.found) {
    std::string head = links_as_text(without_tags_and_images(std::string_view(text).substr(h.start, h.end - h.start)));
    head = std::string(trim_space(strip_markup_chars(head)));
    title = head;
  } else {
    title = name;
    Span ext = p.extension.find(name, 0, sc.extension);
    if (ext.found) title.erase(ext.start, ext.end - ext.start);
  }

  excerpt.clear();
  size_t chars = 0;
  bool first = true;
  bool fenced = false;
  std::string_view rest(text);
  while (!rest.empty() && chars < 120) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_space(line).empty()) continue;
    std::string_view t = trim_space(line);
    // `fenced` only switches off the underline rules here. The fence line itself is skipped by
    // `no_excerpt`, but lines inside the fence can still join the excerpt.
    if (t.compare(0, 3, "```") == 0 || t.compare(0, 3, "~~~") == 0) fenced = !fenced;
    if (p.no_excerpt.find(line, 0, sc.no_excerpt).found || (!fenced && is_equals_underline(line))) continue;
    // An underlined heading's text is its title, not its excerpt.
    std::string_view next = rest.substr(0, rest.find('\n'));
    if (!fenced && may_be_underlined(line) && is_equals_underline(next)) continue;
    std::string bare = without_tags_and_images(line);
    // An equal size means nothing was stripped, so only lines that lost tags or images are tested
    // for having no text left.
    if (bare.size() != line.size() && trim_space(bare).empty()) continue;
    // A line of badges only (images in links) gives no excerpt text either.
    if (bare.size() != line.size() && trim_space(links_as_text(bare)).empty()) continue;
    std::string text_of_line = plain_form(bare, sc);
    if (!first) {
      excerpt.push_back(' ');
      ++chars;
    }
    first = false;
    excerpt += text_of_line;
    chars += char_count(text_of_line);
  }
  // Lines are added whole and may overshoot: 119 characters, a space and a line of 10 make 130.
  // `chars` counts characters while `resize` takes bytes, hence the conversion.
  if (chars > 120) excerpt.resize(byte_offset_of_char(excerpt, 120));
}

std::vector<ArticleInfo> list_articles(const std::string& dir, const LegacyDecoder& legacy) {
  std::vector<ArticleInfo> list;
  if (!is_folder(dir)) return list;
  uint64_t counter = 0;
  walk_markdown_files(dir, 0, counter, [&](const std::string& path) {
    // The limit applies in the order of the walk, before sorting; later files are neither read nor
    // added.
    if (list.size() >= kArticleLimit) return;
    ArticleInfo a;
    // The converted text is for the answer; the file calls below use the raw `path`.
    a.path = path_to_string(path);
    a.name = path_to_string(file_name_of(path));
    describe_head(decode_head(read_head(path), legacy), a.name, a.title, a.excerpt);
    struct stat fs{};
    // When this fails the entry stays, with size and time 0, and so sorts behind every dated one.
    if (::stat(path.c_str(), &fs) == 0) {
      a.size = static_cast<uint64_t>(fs.st_size);
      a.mtime = mtime_ms(fs);
    }
    list.push_back(std::move(a));
  });
  // Stable, so documents with equal times keep the order of the walk.
  std::stable_sort(list.begin(), list.end(), [](const ArticleInfo& a, const ArticleInfo& b) { return a.mtime > b.mtime; });
  return list;
}

std::string articles_to_json(const std::vector<ArticleInfo>& list) {
  json out = json::array();
  for (const auto& a : list)
    out.push_back(json{{"path", a.path}, {"name", a.name}, {"title", a.title}, {"excerpt", a.excerpt},
                       {"mtime", a.mtime}, {"size", a.size}});
  return dump_compact(out);
}

}  // namespace mirelo::workspace
