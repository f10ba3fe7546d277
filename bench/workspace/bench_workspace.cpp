// Workspace commands against neighbours measured in the same run, on a generated corpus of
// 10,000 Markdown files of Chinese and Latin text (warm cache):
//   - search_folder, literal and regular expression, against `rg -j1` over the same folders
//     (the folders the bounded walk enters), with the hit counts compared;
//   - read_folder (tree and its JSON) against `find`, list_articles against `head -c 4096` of
//     the same documents;
//   - the tree of a 100,000-file folder, the one main-thread command that grows with the folder;
//   - watcher latency: a write by another process to the page event, beyond the settle delay.
// Prints medians and ratios (ours / neighbour). Run: bench/workspace/run [rounds]
#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fileio/text_codec.h"
#include "main/app_state.h"
#include "main/watchers.h"
#include "util/json_util.h"
#include "workspace/articles.h"
#include "workspace/folder_search.h"
#include "workspace/folder_walk.h"

#include "../lib/duel.h"

using namespace mirelo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

using bench::duel;
using bench::median;
using bench::ms_of;

// Runs a program with its output into a file; answers the exit status.
int run_to(const std::vector<std::string>& argv, const std::string& out_file) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both redirections happen in the child. Truncating gives each round a fresh file, so rg_count
  // later reads just the last run.
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns its error instead of setting errno. -1 stands for a failed start here and
  // for death by a signal below.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* kLatin[] = {"lorem", "ipsum", "dolor", "sit",   "amet",   "river", "stone", "cloud",   "paper",
                        "window", "garden", "silver", "quiet", "market", "signal", "harbor", "lantern", "meadow"};
const char* kHan[] = {"春天", "河流", "山峰", "文章", "编辑", "城市", "夜晚", "故事", "窗户", "花园",
                      "安静", "市场", "信号", "港口", "灯笼", "草地", "时间", "朋友", "书本", "道路"};

// 10 folders of 1000 documents, 1.5-4 KB each. "quasar" and "蓝鲸" are rare on purpose, so the
// search reads every document instead of stopping at its total.
void make_corpus(const std::string& root) {
  // The marker is written after the last document, so a corpus cut short by an interrupted run is
  // deleted and built again, and a finished one is reused.
  if (fs::exists(root + "/.done")) return;
  fs::remove_all(root);
  std::mt19937 rng(42);
  for (int d = 0; d < 10; ++d) {
    std::string dir = root + "/part" + std::to_string(d);
    fs::create_directories(dir);
    for (int i = 0; i < 1000; ++i) {
      // Numbers run through the whole corpus: document 42 of part3 is headed 3042. The heading
      // regex in main relies on the form of this line.
      std::string text = "# 标题 " + std::to_string(d * 1000 + i) + " " + kLatin[rng() % 18] + "\n\n";
      int lines = 20 + static_cast<int>(rng() % 40);
      for (int l = 0; l < lines; ++l) {
        int words = 6 + static_cast<int>(rng() % 10);
        for (int w = 0; w < words; ++w) {
          // Of the 1000 values, one gives quasar with a number from 0 to 99, one gives 蓝鲸, 498
          // give a Latin word with a space and 500 a Han word without one.
          unsigned r = rng() % 1000;
          if (r == 0) text += "quasar" + std::to_string(rng() % 100) + " ";
          else if (r == 1) text += "蓝鲸";
          else if (r < 500) text += std::string(kLatin[rng() % 18]) + " ";
          else text += kHan[rng() % 20];
        }
        text += l % 7 == 6 ? "\n\n" : "\n";
      }
      std::ofstream(dir + "/doc" + std::to_string(i) + ".md", std::ios::binary) << text;
    }
  }
  std::ofstream(root + "/.done") << "1";
}

// Makes 100 folders of 1000 one-byte files: here the number of entries matters, not their content.
// The .done marker works as in make_corpus.
void make_wide(const std::string& root) {
  if (fs::exists(root + "/.done")) return;
  fs::remove_all(root);
  for (int d = 0; d < 100; ++d) {
    std::string dir = root + "/f" + std::to_string(d);
    fs::create_directories(dir);
    for (int i = 0; i < 1000; ++i) std::ofstream(dir + "/note " + std::to_string(i) + ".md") << "x";
  }
  std::ofstream(root + "/.done") << "1";
}

// Adapts read_text_file to the reader that search_folder takes: the size limit goes through, an
// error is passed on, and of the document that was read only the text is kept.
workspace::DocumentReader reader() {
  return [](const std::string& p, uint64_t max) -> Result<std::string> {
    auto d = fileio::read_text_file(p, max);
    if (!d) return err(d.error());
    return std::move(d->content);
  };
}

// Adds up the path:count lines that rg -c prints for several files. The last colon splits the
// line, so colons in a path do no harm: a.md:3 and b.md:1 give 4.
uint64_t rg_count(const std::string& counts_file) {
  uint64_t total = 0;
  std::string s = slurp(counts_file);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    std::string line = s.substr(pos, nl - pos);
    size_t colon = line.rfind(':');
    if (colon != std::string::npos) total += std::stoull(line.substr(colon + 1));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return total;
}

// The watchers' page events, with a main loop of the benchmark's own.
struct LoopApp : platform::AppHandle {
  GMainContext* ctx = g_main_context_new();
  // Guards events, so emit may run on another thread while wait reads the list.
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::time_point>> events;
  // GLib sources that attach to the thread-default context land in ctx from here on. The
  // destructor has to run on this same thread, because its pop undoes this push.
  LoopApp() { g_main_context_push_thread_default(ctx); }
  ~LoopApp() override {
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }
  void show_main() override {}
  void unminimize_main() override {}
  void save_window_state() override {}
  void exit(int) override {}
  void emit(const std::string& e, std::string) override {
    std::lock_guard<std::mutex> lk(mu);
    events.emplace_back(e, Clock::now());
  }
  void run_on_main(std::function<void()> fn) override {
    using F = std::function<void()>;
    // The callable moves to the heap because it can run after this call returns; the destroy
    // notify frees it. Called on the thread that pushed ctx, GLib can run it at once; otherwise it
    // is queued until wait iterates the loop.
    g_main_context_invoke_full(ctx, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
      (*static_cast<F*>(p))();
      return G_SOURCE_REMOVE;
    }, new F(std::move(fn)), [](gpointer p) { delete static_cast<F*>(p); });
  }
  // Loops until an event named `e` arrives; answers its time.
  Clock::time_point wait(const std::string& e) {
    // After ten seconds the current time is returned, so a lost event shows up as a sample of
    // about 10000 ms rather than as an error.
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      {
        std::lock_guard<std::mutex> lk(mu);
        for (auto& [n, t] : events)
          if (n == e) {
            auto at = t;
            // Drops the other recorded events as well, so the next wait answers only to what
            // arrives after this point.
            events.clear();
            return at;
          }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return Clock::now();
  }
};

// Text and path go in as $1 and $2, so the shell does not parse their characters; the word sh
// before them fills $0. run_to waits for the exit, so the write is finished on return.
void other_process_writes(const std::string& path, const std::string& text) {
  run_to({"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", text, path}, "/dev/null");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string base = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string corpus = base + "/ten-thousand";
  make_corpus(corpus);
  std::string out = base + "/rg.out";

  // The folders the bounded walk enters, which rg is given too.
  std::set<std::string> folders;
  std::vector<std::string> walked;
  uint64_t counter = 0;
  workspace::walk_markdown_files(corpus, 0, counter, [&](const std::string& p) {
    walked.push_back(p);
    folders.insert(fs::path(p).parent_path().string());
  });
  std::printf("corpus: 10000 documents; the walk enters %zu folders, %zu documents\n", folders.size(), walked.size());

  // Each rg command has to express the same search as the opts beside it. The first regex takes
  // quasar3 and quasar42 but not quasar7 or quasar57. The second takes headings such as # 标题 3047
  // river; \d+7 needs a digit before the 7, so document 7 is left out.
  struct Query {
    const char* what;
    workspace::SearchOpts opts;
    std::vector<std::string> rg;
  } queries[] = {
      {"literal", {"quasar", false, true, false}, {"rg", "-j1", "-c", "-F", "quasar"}},
      {"literal Chinese", {"蓝鲸", false, true, false}, {"rg", "-j1", "-c", "-F", "蓝鲸"}},
      {"regex", {R"(quasar[0-4]\d?\b)", true, true, false}, {"rg", "-j1", "-c", R"(quasar[0-4]\d?\b)"}},
      {"regex caseless", {R"(^#\s+标题 \d+7 (?:river|stone)$)", true, false, false},
       {"rg", "-j1", "-c", "-i", R"(^#\s+标题 \d+7 (?:river|stone)$)"}},
  };
  std::printf("\n%-16s %10s %10s %7s %8s %8s\n", "search_folder", "ours ms", "rg -j1 ms", "ratio", "hits", "rg hits");
  for (auto& q : queries) {
    std::vector<std::string> argv_rg = q.rg;
    for (auto& f : folders) argv_rg.push_back(f);
    // Holds the result of the last round, as out holds rg's last output; the hit counts printed
    // below come from these two.
    workspace::SearchResult last;
    auto [ours, theirs] = duel(
        rounds, [&] { last = workspace::search_folder(corpus, q.opts, reader()); }, [&] { run_to(argv_rg, out); });
    // rg -c counts matching lines, so a line with two matches adds 1 to its column.
    std::printf("%-16s %10.1f %10.1f %7.2f %8llu %8llu\n", q.what, ours, theirs, ours / theirs,
                static_cast<unsigned long long>(last.total), static_cast<unsigned long long>(rg_count(out)));
  }

  std::printf("\n%-16s %10s %10s %7s\n", "listing", "ours ms", "theirs ms", "ratio");
  {
    std::string json_text;
    auto [ours, theirs] = duel(
        rounds, [&] { json_text = workspace::tree_to_json(workspace::read_folder_tree(corpus)); },
        [&] { run_to({"find", corpus, "-name", "*.md"}, out); });
    std::printf("%-16s %10.1f %10.1f %7.2f   (find -name '*.md'; JSON %.1f MB)\n", "read_folder", ours, theirs,
                ours / theirs, json_text.size() / 1e6);
  }
  {
    std::vector<std::string> head = {"head", "-q", "-c", "4096"};
    // If list_articles answered another number of documents, the two sides would do unequal work;
    // n in the printed line shows it.
    for (size_t i = 0; i < 2000 && i < walked.size(); ++i) head.push_back(walked[i]);
    size_t n = 0;
    auto [ours, theirs] = duel(
        rounds,
        [&] { n = workspace::list_articles(corpus, [](std::string_view b) { return fileio::decode_gb18030(b); }).size(); },
        [&] { run_to(head, out); });
    std::printf("%-16s %10.1f %10.1f %7.2f   (head -c 4096 of the same %zu documents)\n", "list_articles", ours,
                theirs, ours / theirs, n);
  }
  {
    std::string wide = base + "/hundred-thousand";
    make_wide(wide);
    std::string json_text;
    // Three rounds whatever the argument says; duel adds one untimed run of each side first.
    auto [ours, theirs] = duel(
        3, [&] { json_text = workspace::tree_to_json(workspace::read_folder_tree(wide)); },
        [&] { run_to({"find", wide, "-name", "*.md"}, out); });
    std::printf("%-16s %10.1f %10.1f %7.2f   (100,000 files; JSON %.1f MB)\n", "read_folder 100k", ours, theirs,
                ours / theirs, json_text.size() / 1e6);
  }

  // Watcher latency: from another process's write to the event, less the settle delay.
  {
    // Declared before st, so it is destroyed after it and outlives the watchers kept there.
    LoopApp app;
    AppState st;
    std::string dir = base + "/watch";
    fs::create_directories(dir + "/sub");
    std::string doc = dir + "/doc.md";
    std::ofstream(doc) << "start";
    watch_files(st, app, {doc});
    watch_folder(st, app, dir);
    std::vector<double> doc_ms, folder_ms;
    for (int i = 0; i < rounds; ++i) {
      // Taken before the spawn, so starting sh counts towards the latency.
      auto t = Clock::now();
      other_process_writes(doc, "text " + std::to_string(i));
      doc_ms.push_back(std::chrono::duration<double, std::milli>(app.wait("file-changed") - t).count());
      // Without this wait, the folder event caused by the document write could answer the menu
      // wait below, and the sample would belong to the wrong write.
      app.wait("menu");  // the folder saw the document too
      t = Clock::now();
      other_process_writes(dir + "/sub/n" + std::to_string(i) + ".md", "x");
      folder_ms.push_back(std::chrono::duration<double, std::milli>(app.wait("menu") - t).count());
    }
    std::printf("\nwatcher latency (median of %d): document %.1f ms (settle %u ms, so %.1f ms beyond it); "
                "folder %.1f ms (settle %u ms, %.1f ms beyond)\n",
                rounds, median(doc_ms), kDocumentSettleMs, median(doc_ms) - kDocumentSettleMs, median(folder_ms),
                kFolderSettleMs, median(folder_ms) - kFolderSettleMs);
    st.file_watcher.with([](auto& w) { w.reset(); });
    st.folder_watcher.with([](auto& w) { w.reset(); });
  }
  return 0;
}
