// The document and store commands off the calling thread, in arrival order, through the real
// command table; the recent list written only when it changes; the save answer's size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "fileio/history.h"
#include "main/dispatcher.h"
#include "test_support.h"
#include "util/file_helpers.h"

using namespace mirelo;
using fileio_test::exists;
using fileio_test::read_bytes;
using fileio_test::TempDir;
using fileio_test::write_bytes;

namespace {

class Ordered : public fileio_test::CommandTest {
 protected:

  // Calls sent one after the other without waiting, as the page sends them; each answer is
  // recorded with its place among the answers and the thread that gave it.
  struct Sent {
    std::string name;
    platform::Reply reply;
    int rank = -1;
    std::thread::id thread;
  };
  std::vector<Sent> send_all(const std::vector<std::pair<std::string, json>>& calls) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Sent> out(calls.size());
    int answered = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      out[i].name = calls[i].first;
      platform::Call c;
      c.name = calls[i].first;
      c.body = dump_compact(calls[i].second);
      EXPECT_TRUE(dispatcher->dispatch(std::move(c), [&, i](platform::Reply r) {
        std::lock_guard<std::mutex> lk(mu);
        out[i].reply = std::move(r);
        out[i].rank = answered++;
        out[i].thread = std::this_thread::get_id();
        cv.notify_all();
      }));
    }
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return answered == static_cast<int>(calls.size()); }));
    return out;
  }
};

struct FileId {
  ino_t ino = 0;
  int64_t sec = 0, nsec = 0;
  bool operator==(const FileId& o) const { return ino == o.ino && sec == o.sec && nsec == o.nsec; }
};

FileId file_id(const std::string& path) {
  struct stat sb{};
  EXPECT_EQ(::stat(path.c_str(), &sb), 0) << path;
  return FileId{sb.st_ino, sb.st_mtim.tv_sec, sb.st_mtim.tv_nsec};
}

}  // namespace

// A large save, the draft written right after it and a history listing, sent without waiting:
// none of them runs on the caller's thread, they answer in the order they were sent, and the
// listing already sees the save's version. The end waits for what was sent before it.
TEST_F(Ordered, ASaveThenADraftThenAListingKeepTheirOrder) {
  const std::string doc = work / "big.md";
  // Large enough that a listing running beside the save would finish first.
  std::string text(24u << 20, 'a');
  text += "\nend\n";
  auto sent = send_all({
      {"save_file", json{{"args", {{"filePath", doc}, {"content", text}, {"manual", true}}}}},
      {"draft_save", json{{"list", json::array({json{{"id", "t1"}, {"filePath", doc}, {"content", "draft"}, {"order", 0}}})}}},
      {"history_list", json{{"file", doc}}},
      {"draft_save", json{{"list", json::array({json{{"id", "t2"}, {"filePath", nullptr}, {"content", "x"}, {"order", 1}}})}}},
      {"exit_app", json::object()},
  });
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].reply.kind, platform::Reply::Kind::Json) << sent[i].name << ": " << sent[i].reply.data;
    EXPECT_EQ(sent[i].rank, static_cast<int>(i)) << sent[i].name << " answered out of order";
    EXPECT_NE(sent[i].thread, std::this_thread::get_id()) << sent[i].name << " ran on the calling thread";
  }
  json versions = json::parse(sent[2].reply.data);
  ASSERT_EQ(versions.size(), 1u) << versions.dump();
  EXPECT_EQ(versions[0]["size"], text.size());
  EXPECT_EQ(read_bytes(doc), text);
  EXPECT_TRUE(exists(cfg / "drafts/t1.json"));
  EXPECT_TRUE(exists(cfg / "drafts/t2.json"));
  EXPECT_EQ(app.exited, 0);
}

// With the worker held by a long job, a save and then a rename of the same document: the rename
// waits its turn, so the new text goes under the new name and nothing is left under the old one.
TEST_F(Ordered, ARenameBehindABusyWorkerComesAfterTheSaveBeforeIt) {
  const std::string doc = work / "doc.md";
  write_bytes(doc, "old\n");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  dispatcher->post_ordered([&] {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return release; });
  });
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lk(mu);
    release = true;
    cv.notify_all();
  });
  auto sent = send_all({
      {"save_file", json{{"args", {{"filePath", doc}, {"content", "new\n"}, {"manual", true}}}}},
      {"file_op", json{{"op", "rename"}, {"a", doc}, {"b", "renamed"}}},
  });
  releaser.join();
  ASSERT_EQ(sent[0].reply.kind, platform::Reply::Kind::Json) << sent[0].reply.data;
  ASSERT_EQ(sent[1].reply.kind, platform::Reply::Kind::Json) << sent[1].reply.data;
  EXPECT_LT(sent[0].rank, sent[1].rank);
  EXPECT_EQ(json::parse(sent[1].reply.data).value("path", ""), work / "renamed.md");
  EXPECT_EQ(read_bytes(work / "renamed.md"), "new\n");
  EXPECT_FALSE(exists(doc));
}

// settings.json is replaced only when the recent list (or the last file) changes; the file's
// inode tells a replacement apart even within one clock tick.
TEST_F(Ordered, TheRecentListIsWrittenOnlyWhenItsOrderChanges) {
  const std::string a = work / "a.md", b = work / "b.md", settings = cfg / "settings.json";
  write_bytes(a, "A\n");
  write_bytes(b, "B\n");
  struct Step {
    const char* what;
    std::string command;
    json args;
    bool ok;
    bool rewritten;
    json recent;
  };
  const Step steps[] = {
      {"the first open", "open_path", json{{"path", a}}, true, true, json{a}},
      {"the same document again", "open_path", json{{"path", a}}, true, false, json{a}},
      {"saving the newest document", "save_file", json{{"args", {{"filePath", a}, {"content", "A2\n"}}}}, true, false, json{a}},
      {"another document", "open_path", json{{"path", b}}, true, true, json{b, a}},
      {"the newest again, by a save", "save_file", json{{"args", {{"filePath", b}, {"content", "B2\n"}}}}, true, false, json{b, a}},
      {"the older one moves to the front", "open_path", json{{"path", a}}, true, true, json{a, b}},
      {"a failed open", "open_path", json{{"path", work / "missing.md"}}, false, false, json{a, b}},
  };
  FileId before{};
  for (const auto& s : steps) {
    if (exists(settings)) before = file_id(settings);
    auto r = call(s.command, s.args);
    EXPECT_EQ(r.ok, s.ok) << s.what << ": " << r.text;
    ASSERT_TRUE(exists(settings)) << s.what;
    EXPECT_EQ(!(file_id(settings) == before), s.rewritten) << s.what;
    json file = json::parse(read_bytes(settings));
    EXPECT_EQ(file["recent"], s.recent) << s.what;
    EXPECT_EQ(file["lastFile"], s.recent[0]) << s.what;
  }
}

// The save answer holds the length of the file as written, in its own encoding and line ends,
// or of its own bytes when an unedited save keeps them.
TEST_F(Ordered, TheSaveAnswerCarriesTheFileSize) {
  const std::string kept = work / "kept.md";
  write_bytes(kept, "ok \xFF\xFE stray\r\nline\n");
  auto opened = call("open_path", json{{"path", kept}});
  ASSERT_TRUE(opened.ok) << opened.text;
  struct Case {
    const char* what;
    json args;
  };
  const Case cases[] = {
      {"UTF-8", json{{"filePath", work / "u8.md"}, {"content", "中文\nline\n"}}},
      {"UTF-16 with a mark and CRLF",
       json{{"filePath", work / "u16.md"}, {"content", "中文\nline\n"}, {"encoding", "utf16le"}, {"eol", "crlf"}, {"bom", true}}},
      {"an empty text", json{{"filePath", work / "empty.md"}, {"content", ""}}},
      {"an unedited file with stray bytes",
       json{{"filePath", kept}, {"content", opened.value["content"]}, {"encoding", opened.value["encoding"]},
            {"eol", opened.value["eol"]}, {"bom", opened.value["bom"]}}},
  };
  for (const auto& c : cases) {
    auto r = call("save_file", json{{"args", c.args}});
    ASSERT_TRUE(r.ok) << c.what << ": " << r.text;
    std::string path = c.args["filePath"];
    struct stat sb{};
    ASSERT_EQ(::stat(path.c_str(), &sb), 0) << c.what;
    ASSERT_TRUE(r.value.contains("size")) << c.what << ": " << r.value.dump();
    EXPECT_EQ(r.value["size"], static_cast<uint64_t>(sb.st_size)) << c.what;
    EXPECT_EQ(r.value["size"], read_bytes(path).size()) << c.what;
  }
  EXPECT_EQ(read_bytes(kept), "ok \xFF\xFE stray\r\nline\n");
}

// One document's history kept through many stores with a single listing stays what a fresh
// listing of the folder shows: the newest first, the oldest beyond the limit deleted, and the
// newest text known without being read again.
TEST(DocHistory, StoresKeepTheirListingTrue) {
  TempDir root;
  uint64_t now = 1700000000000;
  fileio::History h(root.path(), [&] { return now; });
  const std::string doc = "/docs/a.md";
  fileio::DocHistory versions = h.of(doc);
  EXPECT_TRUE(versions.entries().empty());
  const size_t stores = fileio::kMaxVersions + 7;
  for (size_t i = 0; i < stores; ++i) {
    // Every third store comes with the clock set back, so names must still grow.
    if (i % 3 == 2) now -= 5000;
    else now += 1000;
    auto stored = versions.store("text " + std::to_string(i), true);
    ASSERT_TRUE(stored && *stored) << i;
  }
  // The newest again: not stored, forced or not; another text without force: too soon.
  auto same = versions.store("text " + std::to_string(stores - 1), true);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto soon = versions.store("other", false);
  ASSERT_TRUE(soon);
  EXPECT_FALSE(*soon);

  auto fresh = h.entries(doc);
  ASSERT_EQ(fresh.size(), fileio::kMaxVersions);
  ASSERT_EQ(versions.entries().size(), fresh.size());
  for (size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(versions.entries()[i].id, fresh[i].id) << i;
    EXPECT_EQ(versions.entries()[i].time, fresh[i].time) << i;
    EXPECT_EQ(versions.entries()[i].size, fresh[i].size) << i;
  }
  for (size_t i = 1; i < fresh.size(); ++i) EXPECT_GT(fresh[i - 1].time, fresh[i].time) << i;
  auto newest = h.read(doc, fresh.front().id);
  ASSERT_TRUE(newest);
  EXPECT_EQ(*newest, "text " + std::to_string(stores - 1));
  auto oldest = h.read(doc, fresh.back().id);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(*oldest, "text " + std::to_string(stores - fileio::kMaxVersions));
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(h.dir_for(doc)))
    if (e.path().extension() == ".md") ++files;
  EXPECT_EQ(files, fileio::kMaxVersions);
}
