#pragma once
// The rule of the window's thread: it answers from memory or from one small file, and never waits
// on a folder walk, many files, an fsync, D-Bus or the network. The executable marks the thread
// while such work is forbidden there (the dispatcher, while a `Main` command runs); the helpers
// that block check it. A breach ends the process where MIRELO_STRICT_THREADS=1 (the test runs),
// and elsewhere is logged once.
namespace mirelo {

// Forbids blocking work on the calling thread for the guard's life; nested guards are fine.
class NoBlockingHere {
 public:
  NoBlockingHere();
  ~NoBlockingHere();
  NoBlockingHere(const NoBlockingHere&) = delete;
  NoBlockingHere& operator=(const NoBlockingHere&) = delete;

 private:
  int m_reads;
};

// Whether the calling thread is marked.
bool blocking_forbidden_here();

// Called before work that may block for a time the user's data decides (`what` names it).
void assert_may_block(const char* what);

// Called before reading a whole file: one is allowed while marked, a second is "many files".
void note_file_read(const char* what);

}  // namespace mirelo
