/*
 * Turns text into a JSON value plus a list of members given twice. The text passes a depth check,
 * then a repair of lone surrogates, then the DOM parser, and only if that succeeds a second,
 * event-driven walk that records repeats as JSON pointers. Both parses read the same repaired
 * text, so the pointers agree with the names in the value. Failures come back as an error Result,
 * with the parser's exceptions caught here.
 */
#include "util/json_util.h"

#include <set>

#include "util/text_util.h"

namespace mirelo {

namespace {

// Value of the four hex digits at `i`, 0 to 0xFFFF, or -1 when the text ends too soon or a digit
// is not hex. Callers can therefore pass an index near or past the end without a check of their
// own.
int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = hex_value(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Rewrites \uD8xx escapes that do not form a pair into \uFFFD, inside strings only.
std::string fix_lone_surrogates(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_str = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (!in_str) {
      if (c == '"') in_str = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_str = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out.push_back(c);
      continue;
    }
    if (s[i + 1] != 'u') {
      out.push_back(c);
      out.push_back(s[i + 1]);
      ++i;
      continue;
    }
    int v = hex4(s, i + 2);
    if (v < 0) {  // malformed escape: leave it for the parser to reject
      out.push_back(c);
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      int lo = (i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') ? hex4(s, i + 8) : -1;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out.append(s.substr(i, 12));
        // The pair is 12 characters; the loop's own ++i supplies the last step. The 6-character
        // cases add 5 for the same reason.
        i += 11;
      } else {
        out.append("\\uFFFD");
        i += 5;
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(s.substr(i, 6));
      i += 5;
    }
  }
  return out;
}

// JSON Pointer escaping, so "a/b~c" becomes "a~1b~0c". A '/' left in a finished pointer is
// therefore always a separator, which `has_duplicate_member` relies on.
std::string escape_pointer_token(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

// Walks the text once more to find repeated members; the value itself comes from the DOM parser.
class DupSax : public nlohmann::json_sax<json> {
 public:
  std::vector<std::string> dups;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Frame& f = m_stack.back();
    f.key = k;
    // A failed insert means this object has already had the name. A member given three times is
    // thus listed twice.
    if (!f.keys.insert(k).second) dups.push_back(f.pointer + "/" + escape_pointer_token(k));
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One open object or array. `key` is the member being read and matters for objects only; `index`
  // is the position of the next element and matters for arrays only.
  struct Frame {
    bool object;
    std::string pointer;
    std::string key;
    size_t index = 0;
    std::set<std::string> keys;
  };
  std::vector<Frame> m_stack;

  std::string child_pointer() {
    if (m_stack.empty()) return "";
    Frame& f = m_stack.back();
    if (f.object) return f.pointer + "/" + escape_pointer_token(f.key);
    return f.pointer + "/" + std::to_string(f.index);
  }
  // Runs after each finished value, scalar or container, and moves an enclosing array on to its
  // next element. In [5, {"a":1,"a":2}] the 5 raises the index to 1, so the repeat is reported as
  // "/1/a".
  bool value() {
    if (!m_stack.empty() && !m_stack.back().object) ++m_stack.back().index;
    return true;
  }
  bool open(bool object) {
    // The pointer is taken before the push, while the parent is still on top of the stack.
    std::string p = child_pointer();
    m_stack.push_back(Frame{object, p, {}, 0, {}});
    return true;
  }
  // Pops first, so that the closed container counts as one value of its parent.
  bool close() {
    m_stack.pop_back();
    return value();
  }
};

}  // namespace

namespace {

// Copying, comparing and writing a JSON value recurse once per level, so a value nested deeper
// than any caller needs would exhaust the stack: it is refused before it is read.
bool nested_deeper_than(std::string_view s, size_t limit) {
  // Brackets inside strings do not count, and an escaped character is skipped so that \" does not
  // end the string. With a limit of 1000, the 1001st open bracket gives true.
  size_t depth = 0;
  bool in_str = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<ParsedJson> parse_json(std::string_view text) {
  if (nested_deeper_than(text, kMaxJsonDepth)) return err("JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
  std::string fixed = fix_lone_surrogates(text);
  ParsedJson out;
  try {
    out.value = json::parse(fixed);
  } catch (const json::exception& e) {
    return err(e.what());
  }
  // Without a brace there can be no members, so the second walk is skipped.
  if (fixed.find('{') != std::string::npos) {
    DupSax sax;
    json::sax_parse(fixed, &sax);
    out.duplicates = std::move(sax.dups);
  }
  return out;
}

bool has_duplicate_member(const ParsedJson& parsed, const std::string& pointer) {
  for (const auto& d : parsed.duplicates) {
    // The match must be a direct member. For "/args", the entry "/args/content" counts, while
    // "/args/a/b" has a further '/' and "/argsx/b" has no '/' at offset 5.
    if (d.size() > pointer.size() + 1 && d.compare(0, pointer.size(), pointer) == 0 &&
        d[pointer.size()] == '/' && d.find('/', pointer.size() + 1) == std::string::npos)
      return true;
  }
  return false;
}

std::string dump_compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_pretty(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

const char* json_kind(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    // Reached by the library's binary and discarded kinds.
    default: return "a value";
  }
}

}  // namespace mirelo
