// Wraps PCRE2 for UTF-8 text, with 8-bit code units, which must be chosen before pcre2.h is
// included. Pattern::compile produces the compiled code, and a Scratch made from that Pattern
// holds the match data, limits and JIT stack that find and find2 write to. Reusing one Scratch
// over many calls saves allocating these each time, but two searches must not use it at once.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "workspace/pattern.h"

#include <pcre2.h>

namespace mirelo::workspace {

namespace {
// Enough for any ordinary line; a pattern that needs more is taken not to match.
constexpr uint32_t kMatchLimit = 200000;
// Depth and heap bound the interpreter only; JIT matching is bounded by the match limit and its
// own stack.
constexpr uint32_t kDepthLimit = 5000;
constexpr PCRE2_SIZE kHeapLimitKiB = 20000;
}  // namespace

struct Pattern::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

struct Pattern::Scratch::Impl {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  ~Impl() {
    if (data) pcre2_match_data_free(data);
    if (ctx) pcre2_match_context_free(ctx);
    if (stack) pcre2_jit_stack_free(stack);
  }
};

// Defined here because unique_ptr needs the complete Impl to destroy it. A moved-from Pattern has
// no code and must not be searched with.
Pattern::Pattern(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

Result<Pattern> Pattern::compile(std::string_view pattern, PatternOptions opts) {
  uint32_t flags = PCRE2_UTF;
  // PCRE2 refuses UCP and MULTILINE together with LITERAL, so they are set only for regular
  // expressions. UCP makes \w, \d and \s follow Unicode.
  if (opts.literal) flags |= PCRE2_LITERAL;
  else flags |= PCRE2_UCP;
  if (opts.caseless) flags |= PCRE2_CASELESS;
  if (opts.multiline && !opts.literal) flags |= PCRE2_MULTILINE;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  // Only "\n" ends a line for "^", "$" and ".", whatever default PCRE2 was built with.
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int errcode = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &errcode,
                                   &erroff, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    // The position is a byte offset into the pattern, not a character count.
    return err(std::string(reinterpret_cast<char*>(buf)) + "（位置 " + std::to_string(erroff) + "）");
  }
  auto impl = std::make_unique<Impl>();
  impl->code = code;
  // A failed JIT compile is no error: matching then runs in the interpreter.
  impl->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return Pattern(std::move(impl));
}

Pattern::Scratch::Scratch(const Pattern& p) : m(std::make_unique<Impl>()) {
  m->data = pcre2_match_data_create_from_pattern(p.m->code, nullptr);
  m->ctx = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(m->ctx, kMatchLimit);
  pcre2_set_depth_limit(m->ctx, kDepthLimit);
  pcre2_set_heap_limit(m->ctx, kHeapLimitKiB);
  if (p.m->jit) {
    // Grows from 32 KiB up to 1 MiB. If it cannot be made, JIT code uses its small default stack.
    m->stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (m->stack) pcre2_jit_stack_assign(m->ctx, nullptr, m->stack);
  }
}

Pattern::Scratch::~Scratch() = default;

bool Pattern::find2(std::string_view subject, size_t from, Scratch& s, Span& whole, Span& g1) const {
  whole = {};
  g1 = {};
  // A start past the end is simply no match; a start equal to the size is allowed, since an empty
  // match can lie there.
  if (from > subject.size()) return false;
  // PCRE2_NO_UTF_CHECK spares validating the subject on each call, so it must be valid UTF-8 and
  // `from` must lie on a character start.
  int rc = pcre2_match(m->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       PCRE2_NO_UTF_CHECK, s.m->data, s.m->ctx);
  if (rc < 0) return false;  // no match, or a limit reached
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.m->data);
  whole = {ov[0], ov[1], true};
  // ov holds start and end pairs, the whole match first. Group 1 can be unset even when rc > 1:
  // "(a)|(b)" on "b" gives rc 3 with ov[2] unset.
  if (rc > 1 && ov[2] != PCRE2_UNSET) g1 = {ov[2], ov[3], true};
  return true;
}

Span Pattern::find(std::string_view subject, size_t from, Scratch& s, int group) const {
  Span whole, g1;
  if (!find2(subject, from, s, whole, g1)) return {};
  // For group 1 the span may be not found although the pattern matched; other group numbers give
  // the whole match.
  return group == 1 ? g1 : whole;
}

}  // namespace mirelo::workspace
