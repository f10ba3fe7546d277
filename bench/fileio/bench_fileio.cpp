// Document reading and saving against neighbours measured in the same run:
//   - read_text_file of a 10 MB UTF-8 and a 10 MB GB18030 file against `cat f > /dev/null`;
//   - GB18030 decoding against `iconv -f GB18030 -t UTF-8 f > /dev/null`;
//   - save_file of a 1 MB document with 0 and with 100 history versions against the bare
//     atomic replace of the same bytes.
// Prints medians and ratios (ours / neighbour). Run: bench/fileio/run [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fileio/history.h"
#include "fileio/text_codec.h"
#include "fileio/document_store.h"
#include "main/commands_shell.h"
#include "util/file_helpers.h"
#include "util/text_util.h"

#include "../lib/duel.h"

using namespace mirelo;
namespace fs = std::filesystem;

namespace {

using bench::duel;
using bench::median;
using bench::ms_of;

void report(const char* what, const char* neighbour, std::pair<double, double> r) {
  std::printf("%-44s %9.2f ms   %-36s %9.2f ms   ratio %5.2f\n", what, r.first, neighbour, r.second,
              r.first / r.second);
}

// posix_spawn rather than system(): forking this process, with its large buffers, would be
// charged to the neighbour.
void shell(const std::string& cmd) {
  pid_t pid;
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  int status = 0;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
      waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Prose of mixed Chinese and ASCII with LF line ends, about `bytes` long in UTF-8.
std::string prose(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < bytes) {
    int words = 5 + static_cast<int>(rng() % 20);
    for (int w = 0; w < words; ++w) {
      if (rng() % 3 == 0) {
        out += "markdown ";
      } else {
        for (int k = 0; k < 2 + static_cast<int>(rng() % 3); ++k) append_utf8(out, 0x4E00 + rng() % 0x5000);
      }
    }
    out += rng() % 4 ? "，文本。\n" : "\n\n";
  }
  return out;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  fs::path dir = fs::temp_directory_path() / ("mirelo-bench-fileio-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string utf8_file = (dir / "utf8.md").string();
  const std::string gb_file = (dir / "gb18030.md").string();

  std::string text = prose(10u << 20, 7);
  write_file(utf8_file, text);
  // GB18030 is shorter than UTF-8 for Chinese: grow the text until its GB18030 form is 10 MB.
  std::string gb_text = prose(13u << 20, 9);
  std::string gb_bytes = fileio::encode_text(gb_text, "gb18030", "lf", false);
  gb_bytes.resize(gb_bytes.rfind('\n', 10u << 20) + 1);
  write_file(gb_file, gb_bytes);
  std::printf("files: UTF-8 %.1f MB, GB18030 %.1f MB; %d rounds\n\n", text.size() / 1048576.0,
              gb_bytes.size() / 1048576.0, rounds);

  report("read_text_file, 10 MB UTF-8", "cat f > /dev/null",
         duel(rounds, [&] { (void)fileio::read_text_file(utf8_file); },
              [&] { shell("cat '" + utf8_file + "' > /dev/null"); }));
  report("read_text_file, 10 MB GB18030", "cat f > /dev/null",
         duel(rounds, [&] { (void)fileio::read_text_file(gb_file); },
              [&] { shell("cat '" + gb_file + "' > /dev/null"); }));
  report("read_text_file, GB18030 (read + decode)", "iconv -f GB18030 -t UTF-8 f",
         duel(rounds, [&] { (void)fileio::read_text_file(gb_file); },
              [&] { shell("iconv -f GB18030 -t UTF-8 '" + gb_file + "' > /dev/null"); }));
  report("decode_gb18030 in memory", "iconv -f GB18030 -t UTF-8 f",
         duel(rounds, [&] { (void)fileio::decode_gb18030(gb_bytes); },
              [&] { shell("iconv -f GB18030 -t UTF-8 '" + gb_file + "' > /dev/null"); }));
  std::printf("\n");

  // Saving a 1 MB document: the whole command (history, recent list, settings file) against the
  // atomic replace it is built on.
  AppState st;
  st.config_dir = (dir / "config").string();
  st.history_dir = st.config_dir + "/history";
  st.drafts_dir = st.config_dir + "/drafts";
  fs::create_directories(st.config_dir);
  st.settings_store.unsafe_ref() = settings::SettingsStore::load(st.config_dir + "/settings.json");
  const std::string doc = (dir / "doc.md").string();
  std::string base = prose(1u << 20, 11);
  uint64_t clock_ms = 1700000000000;
  fileio::Clock clock = [&] { return clock_ms; };
  int edit = 0;
  auto save = [&] {
    fileio::SaveArgs a;
    a.file_path = doc;
    a.content = base + std::to_string(++edit);
    a.manual = true;
    clock_ms += 1000;
    auto r = st.documents.save(a, st.history_dir, clock);
    if (!r) std::fprintf(stderr, "save failed: %s\n", r.error().c_str());
  };
  auto plain = [&] { (void)write_file_atomic(doc + ".plain", base + std::to_string(++edit)); };
  fileio::History history(st.history_dir, clock);

  std::vector<double> ours0, plain0, ours100, plain100;
  for (int i = 0; i <= rounds; ++i) {
    write_file(doc, base);
    fs::remove_all(st.history_dir);
    double a = ms_of(save);  // an existing file without history: its old text is stored first
    double b = ms_of(plain);
    if (i) ours0.push_back(a), plain0.push_back(b);
  }
  fs::remove_all(st.history_dir);
  for (int v = 0; v < 100; ++v) {
    clock_ms += 1000;
    history.take_snapshot(doc, base + "v" + std::to_string(v), true);
  }
  for (int i = 0; i <= rounds; ++i) {
    double a = ms_of(save);  // keeps 100: one stored, the oldest pruned
    double b = ms_of(plain);
    if (i) ours100.push_back(a), plain100.push_back(b);
  }
  std::printf("history versions after the 100-version rounds: %zu\n", history.entries(doc).size());
  report("save_file 1 MB, no history yet", "write_file_atomic 1 MB", {median(ours0), median(plain0)});
  report("save_file 1 MB, 100 history versions", "write_file_atomic 1 MB", {median(ours100), median(plain100)});

  fs::remove_all(dir);
  return 0;
}
