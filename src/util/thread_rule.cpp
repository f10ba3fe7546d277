/*
 * Per-thread counters hold the depth of nested guards and the file reads seen by the innermost
 * one; the checks test them and pass a breach to one reporter.
 */
#include "util/thread_rule.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirelo {

namespace {

thread_local int t_depth = 0;
thread_local int t_reads = 0;
std::atomic<bool> g_logged{false};

void breach(const char* what) {
  const char* strict = std::getenv("MIRELO_STRICT_THREADS");
  if (strict && std::strcmp(strict, "1") == 0) {
    std::fprintf(stderr, "mirelo: blocking work on the window's thread: %s\n", what);
    std::fflush(stderr);
    std::abort();
  }
  // A user's program keeps going; one line tells a developer where to look.
  if (!g_logged.exchange(true)) std::fprintf(stderr, "mirelo: blocking work on the window's thread: %s\n", what);
}

}  // namespace

NoBlockingHere::NoBlockingHere() : m_reads(t_reads) {
  ++t_depth;
  // A nested guard starts its own count and its destructor restores the outer one, so guards must
  // end in reverse order.
  t_reads = 0;
}

NoBlockingHere::~NoBlockingHere() {
  --t_depth;
  t_reads = m_reads;
}

bool blocking_forbidden_here() { return t_depth > 0; }

void assert_may_block(const char* what) {
  if (t_depth > 0) breach(what);
}

void note_file_read(const char* what) {
  // Reads are counted only while marked: the first makes `t_reads` 1 and passes, the second makes
  // it 2.
  if (t_depth > 0 && ++t_reads > 1) breach(what);
}

}  // namespace mirelo
