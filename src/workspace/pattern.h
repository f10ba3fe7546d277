#pragma once
// Regular expressions over UTF-8 text: PCRE2 with JIT, Unicode classes, and match limits so a
// runaway pattern gives up on a line instead of spinning.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace mirelo::workspace {

struct PatternOptions {
  bool caseless = false;
  bool multiline = false;
  bool literal = false;  // the text itself, no syntax
};

struct Span {
  size_t start = 0, end = 0;
  bool found = false;
};

class Pattern {
 public:
  // Fails with the engine's description of the error.
  static Result<Pattern> compile(std::string_view pattern, PatternOptions opts = {});
  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

  // Per-thread scratch for matching; create one per thread that matches.
  class Scratch {
   public:
    explicit Scratch(const Pattern& p);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    struct Impl;
    std::unique_ptr<Impl> m;
  };

  // The first match at or after `from` in `subject` (valid UTF-8). `group` > 0 answers that
  // capture group's span instead (not found when it did not take part). Hitting a match limit
  // counts as no match.
  Span find(std::string_view subject, size_t from, Scratch& s, int group = 0) const;
  // Both the whole match and group 1.
  bool find2(std::string_view subject, size_t from, Scratch& s, Span& whole, Span& g1) const;

  struct Impl;

 private:
  explicit Pattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m;
};

}  // namespace mirelo::workspace
