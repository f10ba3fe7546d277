// Save latency of write_file_atomic against `cp` + `mv` of the same bytes, in one run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "util/file_helpers.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program found through PATH and waits for it; the arguments reach it directly, with no
// shell to parse them. True only for a normal exit with status 0, so a failed exec, which exits
// with 127, reads as false.
bool run(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    // _exit leaves the stdio buffers copied by fork unflushed; exit would write the parent's
    // pending output a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sorts its own copy. For an even count it takes the upper middle sample, index 20 of 40.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::string target = dir + "/bench-doc.md", source = dir + "/bench-source.md", staged = dir + "/bench-staged.md";
  struct Size {
    const char* label;
    size_t bytes;
    int rounds;
  };
  const Size sizes[] = {{"100 KB", 100 * 1024, 40}, {"1 MB", 1024 * 1024, 20}, {"10 MB", 10 * 1024 * 1024, 8}};
  std::printf("%-8s %16s %14s %8s\n", "size", "atomic (ms)", "cp+mv (ms)", "ratio");
  for (const auto& s : sizes) {
    std::string text;
    text.reserve(s.bytes);
    while (text.size() < s.bytes) text += "一行 Markdown 文本 with some ASCII, 第 " + std::to_string(text.size()) + " 字节\n";
    // Cuts the last line to reach the exact size, even inside a UTF-8 character; only the byte
    // count matters here.
    text.resize(s.bytes);
    std::ofstream(source, std::ios::binary) << text;
    std::ofstream(target, std::ios::binary) << text;
    std::vector<double> atomic, copy;
    for (int i = 0; i < s.rounds; ++i) {
      // Alternate so neither side always meets a warm or a cold cache first.
      auto t0 = std::chrono::steady_clock::now();
      if (!mirelo::write_file_atomic(target, text).ok()) return 1;
      atomic.push_back(ms_since(t0));
      t0 = std::chrono::steady_clock::now();
      // staged lies in the same folder as target, so mv is a rename and not a second copy. The
      // time includes starting both processes.
      if (!run({"cp", source, staged}) || !run({"mv", staged, target})) return 1;
      copy.push_back(ms_since(t0));
    }
    double a = median(atomic), c = median(copy);
    std::printf("%-8s %16.2f %14.2f %8.2f\n", s.label, a, c, a / c);
  }
  // staged needs no removal: the last mv has renamed it to target.
  unlink(target.c_str());
  unlink(source.c_str());
  return 0;
}
