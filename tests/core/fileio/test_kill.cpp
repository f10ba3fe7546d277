// Writers killed with SIGKILL at random moments: documents (with their history), drafts, the
// settings, the key-value store, renames, duplicates and pasted images. After every kill each file is one
// whole version, and the next run clears what the killed one left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "fileio/drafts.h"
#include "fileio/history.h"
#include "fileio/document_store.h"
#include "main/app_state.h"
#include "images/image_files.h"
#include "settings/local_files.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "util/file_helpers.h"
#include "util/json_util.h"
#include "workspace/file_ops.h"

using namespace mirelo;
using fileio_test::exists;
using fileio_test::read_bytes;
using fileio_test::TempDir;
using fileio_test::write_bytes;

namespace {

namespace fs = std::filesystem;

// Version `id` of a text of `size` bytes; any mix of two versions, or a cut, fails `whole`.
std::string version_text(uint64_t id, size_t size) {
  std::string s = "#" + std::to_string(id) + "\n";
  std::string line = "line of version " + std::to_string(id) + "\n";
  while (s.size() < size) s += line;
  s.resize(std::max(size, s.find('\n') + 1));
  s.back() = '\n';
  return s;
}

bool whole(const std::string& text, size_t size) {
  if (text.size() < 2 || text[0] != '#') return false;
  size_t nl = text.find('\n');
  if (nl == std::string::npos) return false;
  uint64_t id = std::strtoull(text.substr(1, nl - 1).c_str(), nullptr, 10);
  return text == version_text(id, size);
}

std::vector<std::string> temp_files_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.find(".mirelo-") != std::string::npos && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0)
      out.push_back(n);
  }
  return out;
}

// Runs `fn` in a child process and waits for it: a later run of the program.
void in_next_run(const std::function<void()>& fn) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the next run failed";
}

struct Figures {
  int kills = 0, temps_left = 0;
};

// Starts `writer(round)` in a child that writes for ever, kills it after a random pause (seeded),
// then calls `check(round)`. The writer must never stop by itself.
Figures kill_rounds(int rounds, int max_delay_us, uint32_t seed, const std::function<void(int)>& writer,
                    const std::function<void(int)>& check) {
  Figures f;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay(0, max_delay_us);
  for (int r = 0; r < rounds; ++r) {
    pid_t pid = fork();
    if (pid < 0) ADD_FAILURE() << "fork";
    if (pid == 0) {
      writer(r);
      _exit(3);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << r;
    ++f.kills;
    check(r);
    if (::testing::Test::HasFailure()) break;
  }
  return f;
}

void report(const char* what, const Figures& f) {
  std::printf("%s: %d kills, %d temporary files left by kills (all cleared by the next run)\n", what, f.kills,
              f.temps_left);
  ::testing::Test::RecordProperty("kills", f.kills);
}

class Killed : public ::testing::Test {
 protected:
  TempDir root;
  std::string cfg = root / "config";
  std::string docs = root / "docs";
  void SetUp() override {
    fs::create_directories(cfg);
    fs::create_directories(docs);
  }
  std::unique_ptr<AppState> make_state() {
    auto st = std::make_unique<AppState>();
    st->config_dir = cfg;
    st->history_dir = cfg + "/history";
    st->drafts_dir = cfg + "/drafts";
    st->settings_store.unsafe_ref() = settings::SettingsStore::load(cfg + "/settings.json");
    return st;
  }
};

// Saves through the document command: the document, its history versions and the recent list
// in the settings are each whole after any kill, new file or replace, small or several MB.
TEST_F(Killed, SavingDocuments) {
  struct Case {
    const char* name;
    size_t size;
    bool existing, manual;
    int rounds, max_delay_us;
  };
  const Case cases[] = {
      {"small.md", 300, true, true, 40, 20000},
      {"new.md", 300, false, false, 30, 8000},
      {"big.md", 3 << 20, true, true, 15, 150000},
      {"big-new.md", 3 << 20, false, false, 10, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = docs + "/" + c.name;
    auto writer = [&](int r) {
      auto st = make_state();
      for (uint64_t i = 1;; ++i) {
        fileio::SaveArgs a;
        a.file_path = doc;
        a.content = version_text(static_cast<uint64_t>(r) * 100000 + i, c.size);
        a.manual = c.manual;
        if (!st->documents.save(a, st->history_dir)) _exit(4);
      }
    };
    auto check = [&](int) {
      if (c.existing || exists(doc)) {
        EXPECT_TRUE(whole(read_bytes(doc), c.size)) << "the document is cut";
      }
      // Every version in the history is a text the user had.
      std::error_code ec;
      std::string hist = fileio::History(cfg + "/history").dir_for(doc);
      if (exists(hist)) {
        for (const auto& e : fs::directory_iterator(hist)) {
          std::string n = e.path().filename().string();
          if (n == "meta.json") {
            EXPECT_TRUE(json::accept(read_bytes(e.path().string()))) << "meta.json is cut";
          } else if (n.size() > 3 && n.compare(n.size() - 3, 3, ".md") == 0 && n[0] != '.') {
            EXPECT_TRUE(whole(read_bytes(e.path().string()), c.size)) << "history version " << n << " is cut";
          }
        }
      }
      if (exists(cfg + "/settings.json")) {
        auto parsed = json::parse(read_bytes(cfg + "/settings.json"), nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << "settings.json is cut";
      }
    };
    if (c.existing) write_bytes(doc, version_text(0, c.size));
    int temps_left = 0;
    Figures f = kill_rounds(c.rounds, c.max_delay_us, 7001, writer, [&](int r) {
      check(r);
      std::string hist = fileio::History(cfg + "/history").dir_for(doc);
      auto left = temp_files_in(docs);
      temps_left += static_cast<int>(left.size() + temp_files_in(hist).size());
      // The next save into the folder clears what a killed one left.
      in_next_run([&] {
        auto st = make_state();
        fileio::SaveArgs a;
        a.file_path = docs + "/other.md";
        a.content = "x";
        if (!st->documents.save(a, st->history_dir)) _exit(5);
      });
      EXPECT_TRUE(temp_files_in(docs).empty()) << "left: " << (left.empty() ? "" : left[0]);
      // A history folder is cleared at its document's next version.
      if (!temp_files_in(hist).empty()) {
        in_next_run([&] {
          auto st = make_state();
          fileio::SaveArgs a;
          a.file_path = doc;
          a.content = version_text(999999999, c.size);
          a.manual = true;
          if (!st->documents.save(a, st->history_dir)) _exit(5);
        });
        EXPECT_TRUE(temp_files_in(hist).empty());
      }
      if (!c.existing) fs::remove(doc);
    });
    f.temps_left = temps_left;
    report(c.name, f);
  }
}

// History versions taken on their own (the history command): a version is never a cut text.
TEST_F(Killed, TakingHistoryVersions) {
  const size_t kSize = 3 << 20;
  std::string doc = docs + "/h.md";
  fileio::History history(cfg + "/history");
  std::string dir = history.dir_for(doc);
  auto writer = [&](int r) {
    fileio::History h(cfg + "/history");
    for (uint64_t i = 1;; ++i) h.take_snapshot(doc, version_text(static_cast<uint64_t>(r) * 100000 + i, kSize), true);
  };
  int temps_left = 0;
  Figures f = kill_rounds(30, 60000, 7005, writer, [&](int) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      if (n == "meta.json") {
        EXPECT_TRUE(json::accept(read_bytes(e.path().string()))) << "meta.json is cut";
      } else if (n[0] != '.') {
        EXPECT_TRUE(whole(read_bytes(e.path().string()), kSize)) << "history version " << n << " is cut";
      }
    }
    temps_left += static_cast<int>(temp_files_in(dir).size());
    in_next_run([&] { fileio::History(cfg + "/history").take_snapshot(doc, version_text(1, kSize), true); });
    EXPECT_TRUE(temp_files_in(dir).empty());
  });
  f.temps_left = temps_left;
  report("history versions", f);
}

// Crash drafts, the settings (with the session in them) and key-value entries: each file parses
// after any kill and holds one whole version; the next start keeps the user's own values and
// clears the temporary files.
TEST_F(Killed, DraftsSettingsAndStore) {
  const size_t kDraft = 200000, kSession = 4000, kEntry = 300000;
  {
    auto st = make_state();
    st->settings_store.with([](settings::SettingsStore& s) {
      settings::settings_put(s, "theme", "dark");
      settings::settings_put(s, "fontSize", 19);
      settings::save_settings(s);
    });
  }
  auto writer = [&](int r) {
    auto st = make_state();
    for (uint64_t i = 1;; ++i) {
      uint64_t id = static_cast<uint64_t>(r) * 100000 + i;
      json drafts = json::array();
      for (const char* tab : {"t1", "t2"}) {
        drafts.push_back({{"id", tab}, {"filePath", nullptr}, {"content", version_text(id, kDraft)},
                          {"saved", ""}, {"order", tab[1] - '0'}});
      }
      fileio::save_drafts(st->drafts_dir, drafts, now_millis());
      st->settings_store.with([&](settings::SettingsStore& s) {
        json tab = json::object();
        tab["path"] = version_text(id, kSession);
        json session = json::object();
        session["tabs"] = json::array({tab});
        session["active"] = 0;
        settings::settings_put(s, "session", session);
        settings::save_settings(s);
      });
      if (!settings::kv_set(cfg, "sync-0123456789abcdef01234567", {{"files", version_text(id, kEntry)}})) _exit(4);
    }
  };
  auto check = [&](int) {
    for (const char* tab : {"t1", "t2"}) {
      std::string p = fileio::draft_file_path(cfg + "/drafts", tab);
      if (!exists(p)) continue;  // not written before the first kill
      auto d = json::parse(read_bytes(p), nullptr, false);
      ASSERT_TRUE(d.is_object()) << "draft " << tab << " is cut";
      EXPECT_TRUE(whole(d.value("content", ""), kDraft));
    }
    auto s = json::parse(read_bytes(cfg + "/settings.json"), nullptr, false);
    ASSERT_TRUE(s.is_object()) << "settings.json is cut";
    EXPECT_EQ(s.value("theme", ""), "dark");
    EXPECT_EQ(s.value("fontSize", 0), 19);
    // Null until the first session is written (the default).
    const json& session = s.contains("session") ? s["session"] : json();
    if (!session.is_null()) {
      ASSERT_TRUE(session.is_object() && session.contains("tabs") && session["tabs"].is_array() &&
                  !session["tabs"].empty() && session["tabs"][0].is_object())
          << "the session is cut";
      EXPECT_TRUE(whole(session["tabs"][0].value("path", ""), kSession));
    }
    json entry = settings::kv_get(cfg, "sync-0123456789abcdef01234567");
    if (exists(settings::kv_path(cfg, "sync-0123456789abcdef01234567"))) {
      ASSERT_TRUE(entry.is_object()) << "the store entry is cut";
      EXPECT_TRUE(whole(entry.value("files", ""), kEntry));
    }
  };
  int temps_left = 0;
  Figures f = kill_rounds(80, 60000, 7002, writer, [&](int r) {
    check(r);
    size_t left = temp_files_in(cfg).size() + temp_files_in(cfg + "/drafts").size() +
                  temp_files_in(cfg + "/state").size();
    temps_left += static_cast<int>(left);
    // The next start: the settings are loaded and the drafts listed.
    in_next_run([&] {
      auto st = make_state();
      json v = st->settings_store.with([](settings::SettingsStore& s) { return s.values; });
      if (v.value("theme", "") != "dark" || v.value("fontSize", 0) != 19) _exit(6);
      for (const json& d : fileio::list_json_records(st->drafts_dir))
        if (!whole(d.value("content", ""), kDraft)) _exit(7);
    });
    EXPECT_TRUE(temp_files_in(cfg).empty());
    EXPECT_TRUE(temp_files_in(cfg + "/drafts").empty());
    EXPECT_TRUE(temp_files_in(cfg + "/state").empty());
  });
  f.temps_left = temps_left;
  report("drafts, settings and store", f);
}

// A document renamed back and forth with its image folder: after any kill it lives under exactly
// one of its two names with its whole text, and its images under exactly one folder.
TEST_F(Killed, RenamingDocumentsAndFolders) {
  const std::string body = version_text(5, 200000);
  write_bytes(docs + "/a.md", "![x](a.assets/x.png)\n" + body);
  write_bytes(docs + "/a.assets/x.png", "PNG");
  fs::create_directories(docs + "/f1/inner");
  write_bytes(docs + "/f1/inner/n.md", body);
  fs::create_directories(root / "elsewhere");
  auto rewrite = [](const std::string& path, const workspace::EditText& edit) {
    auto text = read_file_bytes(path);
    if (!text) return;
    if (auto out = edit(*text)) (void)write_file_atomic(path, *out);
  };
  auto writer = [&](int) {
    for (;;) {
      bool at_a = exists(docs + "/a.md");
      workspace::file_op("rename", docs + (at_a ? "/a.md" : "/b.md"), at_a ? "b" : "a", rewrite);
      bool f1 = exists(docs + "/f1");
      workspace::file_op("rename", docs + (f1 ? "/f1" : "/f2"), f1 ? "f2" : "f1", rewrite);
      // A move into another folder and back.
      bool home = exists(docs + "/f1") || exists(docs + "/f2");
      std::string folder = exists(docs + "/f1") ? "f1" : "f2";
      if (home) workspace::file_op("move", docs + "/" + folder, root / "elsewhere", rewrite);
      else
        for (const char* n : {"f1", "f2"})
          if (exists(root / "elsewhere/" + n)) workspace::file_op("move", root / "elsewhere/" + n, docs, rewrite);
    }
  };
  int mismatched = 0;
  Figures f = kill_rounds(150, 3000, 7003, writer, [&](int) {
    bool a = exists(docs + "/a.md"), b = exists(docs + "/b.md");
    ASSERT_NE(a, b) << "the document is under " << (a ? "both names" : "neither name");
    std::string text = read_bytes(docs + (a ? "/a.md" : "/b.md"));
    bool refs_a = text == "![x](a.assets/x.png)\n" + body, refs_b = text == "![x](b.assets/x.png)\n" + body;
    EXPECT_TRUE(refs_a || refs_b) << "the document's text is cut";
    bool fa = exists(docs + "/a.assets/x.png"), fb = exists(docs + "/b.assets/x.png");
    ASSERT_NE(fa, fb) << "the image folder is under " << (fa ? "both names" : "neither name");
    if ((fa && !refs_a) || (fb && !refs_b)) ++mismatched;
    int homes = 0;
    for (const std::string& p : {docs + "/f1", docs + "/f2", root / "elsewhere/f1", root / "elsewhere/f2"})
      if (exists(p + "/inner/n.md")) {
        ++homes;
        EXPECT_EQ(read_bytes(p + "/inner/n.md"), body);
      }
    EXPECT_EQ(homes, 1) << "the folder is in " << homes << " places";
    // A rewrite killed half-way leaves its temporary file to the next write into the folder.
    in_next_run([&] { remove_stale_temp_files(docs); });
    EXPECT_TRUE(temp_files_in(docs).empty());
  });
  std::printf("renames: %d kills; references naming the other image folder after a kill: %d\n", f.kills,
              mismatched);
  RecordProperty("kills", f.kills);
}

// Duplicating a document: a copy under a new name is the whole document or is not there.
TEST_F(Killed, DuplicatingDocuments) {
  const std::string body = version_text(9, 3 << 20);
  write_bytes(docs + "/d.md", body);
  auto writer = [&](int) {
    for (;;) {
      workspace::file_op("duplicate", docs + "/d.md", "", nullptr);
      for (const auto& e : fs::directory_iterator(docs))
        if (e.path().filename() != "d.md") fs::remove(e.path());
    }
  };
  int temps_left = 0;
  Figures f = kill_rounds(40, 60000, 7005, writer, [&](int) {
    for (const auto& e : fs::directory_iterator(docs)) {
      std::string n = e.path().filename().string();
      if (n.find(".mirelo-") != std::string::npos) continue;
      EXPECT_EQ(read_bytes(e.path().string()), body) << n << " is cut";
    }
    temps_left += static_cast<int>(temp_files_in(docs).size());
    in_next_run([&] { remove_stale_temp_files(docs); });
    EXPECT_TRUE(temp_files_in(docs).empty());
  });
  f.temps_left = temps_left;
  report("duplicates", f);
}

// Pasted images: a name in the image folder only ever holds a whole image.
TEST_F(Killed, SavingPastedImages) {
  std::string folder = docs + "/assets";
  fs::create_directories(folder);
  auto image = [](int r) {
    std::string bytes = version_text(static_cast<uint64_t>(r), 2 << 20);
    return bytes;
  };
  auto writer = [&](int r) {
    std::string bytes = image(r);
    for (;;)
      if (!write_new_image(folder, "image", ".png", bytes)) _exit(4);
  };
  int temps_left = 0;
  Figures f = kill_rounds(40, 80000, 7004, writer, [&](int) {
    for (const auto& e : fs::directory_iterator(folder)) {
      std::string n = e.path().filename().string();
      if (n[0] == '.') continue;
      EXPECT_TRUE(whole(read_bytes(e.path().string()), 2 << 20)) << n << " is cut";
    }
    temps_left += static_cast<int>(temp_files_in(folder).size());
    in_next_run([&] {
      if (!write_new_image(folder, "next", ".png", image(0))) _exit(5);
    });
    EXPECT_TRUE(temp_files_in(folder).empty());
    // Keep the folder small: the free-name search walks every taken name.
    fs::remove_all(folder);
    fs::create_directories(folder);
  });
  f.temps_left = temps_left;
  report("pasted images", f);
}

}  // namespace
