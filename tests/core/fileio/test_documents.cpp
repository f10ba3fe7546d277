// The document, draft, session, start-up and history commands through the real command table.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "fileio/text_codec.h"
#include "main/dispatcher.h"
#include "fileio/document_store.h"
#include "main/commands_documents.h"
#include "main/commands_shell.h"
#include "test_support.h"
#include "util/file_helpers.h"
#include "util/text_util.h"

using namespace mirelo;
using fileio::kMaxOpenBytes;
using fileio_test::exists;
using fileio_test::hex;
using fileio_test::read_bytes;
using fileio_test::TempDir;
using fileio_test::write_bytes;

namespace {

using mirelo_test::Answer;

// Fixture for the command tests: json_text and raw both end in send, which goes through the
// dispatcher and waits for the answer, so a test reads as a plain sequence of calls. The other
// helpers look straight into the state behind the commands, to check effects that an answer does
// not show.
class Docs : public fileio_test::CommandTest {
 protected:
  // Takes the body as text rather than as a json value, so a test can send what a json object
  // cannot hold, such as the same key twice.
  Answer json_text(const std::string& name, const std::string& body) { return send(name, body, false, {}); }
  // Sends the body as raw bytes; arguments such as the target path then travel in the headers.
  Answer raw(const std::string& name, const std::string& body, std::map<std::string, std::string> headers) {
    return send(name, body, true, std::move(headers));
  }

  // Gives null for a key that is absent, so a missing setting and one stored as null look the same
  // to the caller.
  json setting(const std::string& key) {
    return st.settings_store.with([&](settings::SettingsStore& s) {
      auto it = s.values.find(key);
      return it == s.values.end() ? json(nullptr) : *it;
    });
  }
  void put_setting(const std::string& key, json v) {
    st.settings_store.with([&](settings::SettingsStore& s) { settings::settings_put(s, key, std::move(v)); });
  }
  // Looks the text up under path_key(path), the key the store itself uses. An empty optional means
  // nothing is remembered for the path, which is different from a remembered empty text.
  std::optional<std::string> known(const std::string& path) {
    return st.documents.known_contents.with([&](auto& m) -> std::optional<std::string> {
      auto it = m.find(path_key(path));
      if (it == m.end()) return std::nullopt;
      return it->second;
    });
  }

 private:
  Answer send(const std::string& name, const std::string& body, bool is_raw, std::map<std::string, std::string> headers) {
    return mirelo_test::dispatch_and_wait(*dispatcher, name, body, is_raw, std::move(headers));
  }
};

// A clock the test moves by hand. The function from fn() holds a pointer to this object, so it
// sees later changes to now, and the object must outlive it.
struct FakeClock {
  // Milliseconds: the tests below add 1000 for a second and take away 3600000 for an hour.
  uint64_t now = 1700000000000;
  fileio::Clock fn() {
    return [this] { return now; };
  }
};

// Changes the working folder for one scope. The folder belongs to the whole process, so the
// destructor puts it back even when an ASSERT leaves the test early. The old path is read in the
// initialiser, before the body moves away from it.
struct Cwd {
  explicit Cwd(const std::string& dir) : old(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
  ~Cwd() { std::filesystem::current_path(old); }
  std::filesystem::path old;
};

}  // namespace

TEST_F(Docs, OpenRecordsTheTextAndTheRecentList) {
  // A byte order mark of 3 bytes and two lines of 5 bytes each, 13 in all, which is the size
  // expected below.
  write_bytes(work / "notes/a.md", "\xEF\xBB\xBF" "one\r\ntwo\r\n");
  // The relative path in the call is resolved against this folder, while the answer must carry the
  // absolute path.
  Cwd in(work.path());
  auto a = call("open_path", {{"path", "notes/a.md"}});
  ASSERT_TRUE(a.ok) << a.text;
  const std::string abs = work / "notes/a.md";
  EXPECT_EQ(a.value["path"], abs);
  // The mark is gone and CRLF has become LF; encoding, eol and bom carry what a later save needs
  // to write the same form again.
  EXPECT_EQ(a.value["content"], "one\ntwo\n");
  EXPECT_EQ(a.value["encoding"], "utf8");
  EXPECT_EQ(a.value["eol"], "crlf");
  EXPECT_EQ(a.value["bom"], true);
  // The size counts the bytes on disk, not the 8 characters of the text handed to the page.
  EXPECT_EQ(a.value["size"], 13);
  EXPECT_EQ(a.value["mtime"], file_mtime_ms(abs));
  EXPECT_EQ(a.value["baseUrl"], "");
  EXPECT_EQ(setting("recent")[0], abs);
  EXPECT_EQ(setting("lastFile"), abs);
  EXPECT_EQ(known(abs), "one\ntwo\n");

  // Other spellings of the same path open it under the one spelling.
  const std::string others[] = {"notes/./a.md", "./notes//a.md", "notes/../notes/a.md", work / "x/../notes/a.md"};
  // No folder x exists under work, so the last spelling opens only if ".." is resolved in the
  // path's text before the file system is asked.
  for (const std::string& other : others) {
    auto b = call("open_path", {{"path", other}});
    ASSERT_TRUE(b.ok) << other << ": " << b.text;
    EXPECT_EQ(b.value["path"], abs) << other;
  }
  // Five opens under five spellings leave a single entry.
  EXPECT_EQ(setting("recent"), json::array({abs}));
}

TEST_F(Docs, FailedOpensChangeNothing) {
  write_bytes(work / "big.md", "");
  // One byte over the limit is the smallest size that has to be refused. truncate extends the
  // empty file without writing data, so the test needs no real disk space for it.
  ASSERT_EQ(::truncate((work / "big.md").c_str(), static_cast<off_t>(kMaxOpenBytes) + 1), 0);  // sparse
  struct Case {
    std::string path;
    ErrorCode code;
    // An empty string here makes the later find() succeed at position 0, so those cases check only
    // the prefix and the code.
    std::string error;  // besides the code, where the words are the program's own
  };
  const Case cases[] = {
      {work.path(), ErrorCode::Refused, ""},
      {work / "missing.md", ErrorCode::NotFound, ""},
      {work / "big.md", ErrorCode::Refused, "文件太大（257 MB）"},
  };
  for (const auto& c : cases) {
    auto a = call("open_path", {{"path", c.path}});
    ASSERT_FALSE(a.ok) << c.path;
    // rfind with start position 0 can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(a.text.rfind("打开失败：", 0), 0u) << a.text;
    EXPECT_EQ(a.code, c.code) << a.text;
    EXPECT_NE(a.text.find(c.error), std::string::npos) << a.text;
    // A refused open must not leave a remembered text behind.
    EXPECT_FALSE(known(c.path).has_value());
  }
  EXPECT_EQ(call("open_path", {{"path", work / "big.md"}}).text, "打开失败：文件太大（257 MB）");
  // Both forms mean that nothing was recorded: the key was never written, or its list is empty.
  EXPECT_TRUE(setting("recent").is_null() || setting("recent").empty());

  // A Latin-1 name reaches the page as "caf\uFFFD.md": the answer says what is wrong with it.
  write_bytes(work / "caf\xE9.md", "x");
  // The name sent here does not exist on disk, since the byte E9 there has become the three bytes
  // of U+FFFD. A plain "not found" would be true but would not tell the user why.
  auto latin = call("open_path", {{"path", work / "caf\xEF\xBF\xBD.md"}});
  ASSERT_FALSE(latin.ok);
  EXPECT_NE(latin.text.find("不是 UTF-8"), std::string::npos) << latin.text;
}

// README.md and readme.md are two files: their remembered texts and histories stay apart.
TEST_F(Docs, PathsDifferingInCaseAreDifferentDocuments) {
  // This needs a file system that tells case apart; on one that does not, the second write would
  // replace the first file.
  write_bytes(work / "README.md", "upper");
  write_bytes(work / "readme.md", "lower");
  ASSERT_TRUE(call("open_path", {{"path", work / "README.md"}}).ok);
  ASSERT_TRUE(call("open_path", {{"path", work / "readme.md"}}).ok);
  EXPECT_EQ(known(work / "README.md"), "upper");
  EXPECT_EQ(known(work / "readme.md"), "lower");
  ASSERT_TRUE(call("save_file", {{"args", {{"filePath", work / "README.md"}, {"content", "U2"}, {"manual", true}}}}).ok);
  auto upper = call("history_list", {{"file", work / "README.md"}});
  auto lower = call("history_list", {{"file", work / "readme.md"}});
  // The first save leaves two versions: the text that was on disk, "upper", and the saved "U2".
  // Opening alone adds none, so the other file's list stays empty.
  EXPECT_EQ(upper.value.size(), 2u);
  EXPECT_EQ(lower.value.size(), 0u);
  EXPECT_EQ(known(work / "readme.md"), "lower");
}

TEST_F(Docs, SaveArgumentsAreReadStrictly) {
  const std::string path = work / "s.md";
  // The bodies are written out as text because two of the faults, a repeated key and a wrongly
  // shaped call, depend on exactly what is sent.
  struct Case {
    std::string body;  // the whole JSON call
    const char* error;  // nullptr: accepted
  };
  // The last case shows what is tolerated: a null encoding counts as not given, and an unknown
  // member such as extra is ignored. A null filePath is still refused, because that member is
  // required.
  const Case cases[] = {
      {R"({"args":{"content":"x"}})", "missing field `filePath`"},
      {R"({"args":{"filePath":")" + path + R"("}})", "missing field `content`"},
      {R"({"args":{"filePath":")" + path + R"(","content":"a","content":"b"}})", "duplicate"},
      {R"({"args":{"filePath":")" + path + R"(","content":"a","bom":"yes"}})", "invalid type"},
      {R"({"args":{"filePath":")" + path + R"(","content":"a","encoding":5}})", "invalid type"},
      {R"({"args":{"filePath":null,"content":"a"}})", "invalid type"},
      {R"({"args":"s.md"})", "invalid type"},
      {R"({})", "args"},
      {R"({"args":{"filePath":")" + path + R"(","content":"a\r\nb","encoding":null,"extra":[1]}})", nullptr},
  };
  for (const auto& c : cases) {
    auto a = json_text("save_file", c.body);
    if (c.error) {
      EXPECT_FALSE(a.ok) << c.body;
      EXPECT_NE(a.text.find(c.error), std::string::npos) << c.body << " -> " << a.text;
    } else {
      ASSERT_TRUE(a.ok) << c.body << " -> " << a.text;
      // The size is 4 because "a\r\nb" is written unchanged. The answer still says lf, the default
      // when no eol is given; it does not describe the line ends found in the text.
      EXPECT_EQ(a.value, (json{{"path", path}, {"mtime", file_mtime_ms(path)}, {"size", 4}, {"baseUrl", ""},
                         {"encoding", "utf8"}, {"eol", "lf"}, {"bom", false}}));
      EXPECT_EQ(read_bytes(path), "a\r\nb");  // no mark, line ends as given
    }
  }
  // Neither the refused calls nor the accepted one may leave a temporary file beside the document.
  EXPECT_FALSE(exists(work / "s.md.tmp"));
}

TEST_F(Docs, SavedFilesComeBackByteForByte) {
  // UTF-16 little endian: the mark FF FE, then "a", CR LF, U+4E2D and CR LF, two bytes each, 14 in
  // all. The length is passed because the text holds zero bytes. The literal is split after FE
  // because the "a" would otherwise be read as one more hex digit of the escape.
  const std::string bytes = std::string("\xFF\xFE" "a\0\r\0\n\0\x2D\x4E\r\0\n\0", 14);
  write_bytes(work / "u16.md", bytes);
  auto doc = call("open_path", {{"path", work / "u16.md"}});
  ASSERT_TRUE(doc.ok);
  EXPECT_EQ(doc.value["encoding"], "utf16le");
  // Hands back what the open answered, as a page would. Leaving out encoding, eol or bom would
  // save with the defaults and change the bytes.
  json args = {{"filePath", work / "u16.md"}, {"content", doc.value["content"]}, {"encoding", doc.value["encoding"]},
               {"eol", doc.value["eol"]}, {"bom", doc.value["bom"]}};
  auto saved = call("save_file", {{"args", args}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(hex(read_bytes(work / "u16.md")), hex(bytes));
  EXPECT_EQ(saved.value["eol"], "crlf");
  // What is remembered is the decoded text with LF line ends, not the bytes of the file, so it
  // compares directly with what the page holds.
  EXPECT_EQ(known(work / "u16.md"), "a\n\xE4\xB8\xAD\n");
}

// The history a save leaves, moving a test clock between saves.
TEST_F(Docs, SaveKeepsHistoryVersions) {
  FakeClock clock;
  const std::string old_doc = work / "old.md", new_doc = work / "new.md";
  write_bytes(old_doc, "on disk");
  // Calls the store directly instead of the save_file command, so that the test can pass its own
  // clock.
  auto save = [&](const std::string& path, const std::string& text, bool manual) {
    fileio::SaveArgs a;
    a.file_path = path;
    a.content = text;
    a.manual = manual;
    auto r = st.documents.save(a, st.history_dir, clock.fn());
    EXPECT_TRUE(r.ok()) << r.error();
  };
  // Reads each version back through the history commands, in the order of the list, which is
  // newest first.
  auto texts = [&](const std::string& path) {
    std::vector<std::string> out;
    for (const auto& e : call("history_list", {{"file", path}}).value)
      out.push_back(call("history_read", {{"file", path}, {"id", e["id"]}}).value.get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;

  save(old_doc, "first edit", false);  // keeps the disk text; the edit is younger than 180 s
  EXPECT_EQ(texts(old_doc), (V{"on disk"}));
  clock.now += 1000;
  // A manual save is kept even though only one second has passed; the 180 s spacing applies to
  // automatic saves.
  save(old_doc, "second edit", true);
  EXPECT_EQ(texts(old_doc), (V{"second edit", "on disk"}));
  clock.now += 100000;
  // 100 s after the last kept version, so this automatic save writes the file but adds no version.
  save(old_doc, "third edit", false);
  EXPECT_EQ(texts(old_doc).size(), 2u);
  // 100000 + 80000 ms is exactly 180 s since "second edit", so the limit itself is enough for a
  // new version. The skipped "third edit" did not restart the count.
  clock.now += 80000;
  save(old_doc, "fourth edit", false);
  EXPECT_EQ(texts(old_doc), (V{"fourth edit", "second edit", "on disk"}));
  clock.now -= 3600000;  // the clock set back an hour
  save(old_doc, "fifth edit", true);
  auto list = call("history_list", {{"file", old_doc}}).value;
  EXPECT_EQ(texts(old_doc).front(), "fifth edit");
  // With the clock behind the newest version, the new one gets that version's time plus 1 ms.
  // Without this it would sort below older texts and the list would no longer begin with the
  // latest save.
  EXPECT_EQ(list[0]["time"].get<uint64_t>(), list[1]["time"].get<uint64_t>() + 1);

  save(new_doc, "brand new", false);  // no file yet: its text is the first version
  EXPECT_EQ(texts(new_doc), (V{"brand new"}));

  // The cap holds through saves too.
  for (int i = 0; i < 105; ++i) {
    // Ten milliseconds per save gives each version its own time.
    clock.now += 10;
    save(new_doc, "v" + std::to_string(i), true);
  }
  // "brand new" and 105 manual saves make 106 versions; the list is cut to 100, and the newest
  // must survive the cut.
  EXPECT_EQ(call("history_list", {{"file", new_doc}}).value.size(), 100u);
  EXPECT_EQ(texts(new_doc).front(), "v104");
}

TEST_F(Docs, FailedSaveReportsAndLeavesStateAlone) {
  // The parent folder is missing, and saving a document does not create it.
  const std::string path = work / "no-such-folder/a.md";
  auto a = call("save_file", {{"args", {{"filePath", path}, {"content", "x"}, {"manual", true}}}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text.rfind("保存失败：" + path + "\n\n", 0), 0u) << a.text;
  // Error 2 is ENOENT, the same cause that the NotFound code below reports; the hint after it is
  // part of the fixed message.
  EXPECT_NE(a.text.find("(os error 2)\n\n可能是文件被占用、没有写入权限或磁盘已满。"), std::string::npos) << a.text;
  EXPECT_EQ(a.code, ErrorCode::NotFound);
  EXPECT_FALSE(known(path).has_value());
  EXPECT_TRUE(call("history_list", {{"file", path}}).value.empty());
  EXPECT_TRUE(setting("recent").is_null() || setting("recent").empty());
  // The 7 bytes include a zero after "/a". Passed on as a C string, the path would end there and
  // the text would land in a file named "a", which is why the check below looks for that name.
  auto nul = call("save_file", {{"args", {{"filePath", work.path() + std::string("/a\0b.md", 7)}, {"content", "x"}}}});
  EXPECT_FALSE(nul.ok);
  EXPECT_FALSE(exists(work / "a"));
}

TEST_F(Docs, PlainFileCommands) {
  // write_text: the text's bytes as they are, no folders made.
  ASSERT_TRUE(call("write_text", {{"path", work / "t.html"}, {"content", "a\nb"}}).ok);
  EXPECT_EQ(read_bytes(work / "t.html"), "a\nb");
  // Unlike write_binary further down, this command does not make the missing folder x.
  auto nofolder = call("write_text", {{"path", work / "x/t.html"}, {"content", "a"}});
  EXPECT_FALSE(nofolder.ok);
  EXPECT_EQ(nofolder.code, ErrorCode::NotFound) << nofolder.text;

  // write_binary: raw body only; the folder is made; the answer is the file's stat.
  auto json_body = call("write_binary", {{"path", work / "b.bin"}});
  EXPECT_EQ(json_body.text, "请求格式不对");
  // Without the x-path header there is no target, and this is reported as NotFound rather than as
  // a malformed request.
  auto no_header = raw("write_binary", "abc", {});
  EXPECT_FALSE(no_header.ok);
  EXPECT_EQ(no_header.code, ErrorCode::NotFound) << no_header.text;
  const std::string bin = work / "sub dir/图.png";
  // The path is percent-encoded for the header because it holds a space and a Chinese character.
  // The body has an explicit length of 6, since it contains a zero byte.
  auto wrote = raw("write_binary", std::string("\x89PNG\0\x01", 6), {{"x-path", percent_encode(bin, kKeepUriComponent)}});
  ASSERT_TRUE(wrote.ok) << wrote.text;
  EXPECT_EQ(wrote.value, (json{{"size", 6}, {"mtime", file_mtime_ms(bin)}}));

  // read_binary answers raw bytes, also for an empty file.
  auto back = call("read_binary", {{"path", bin}});
  ASSERT_TRUE(back.ok);
  EXPECT_TRUE(back.bytes);
  EXPECT_EQ(back.text, std::string("\x89PNG\0\x01", 6));
  write_bytes(work / "empty", "");
  auto empty = call("read_binary", {{"path", work / "empty"}});
  // An empty file must still come back as a bytes answer with no data, so that the page can tell
  // it from a failed read.
  EXPECT_TRUE(empty.ok && empty.bytes && empty.text.empty());
  EXPECT_FALSE(call("read_binary", {{"path", work / "missing"}}).ok);

  // stat_file: regular files only.
  EXPECT_EQ(call("stat_file", {{"path", bin}}).value, (json{{"size", 6}, {"mtime", file_mtime_ms(bin)}}));
  // A folder and a missing path both give null, so the caller cannot tell them apart from this
  // answer.
  EXPECT_TRUE(call("stat_file", {{"path", work.path()}}).value.is_null());
  EXPECT_TRUE(call("stat_file", {{"path", work / "missing"}}).value.is_null());
}

// write_text over what already has the name: a file keeps its mode, its other names and the
// link that leads to it; a pipe or a folder is neither written nor replaced.
TEST_F(Docs, WriteTextReplacesFilesAndLeavesOtherKindsAlone) {
  // Three names for one file: the page itself, a hard link and a symbolic link.
  const std::string page = work / "note.html", twin = work / "twin.html", link = work / "link.html";
  write_bytes(page, "old page");
  // Set with chmod because the umask does not touch it. 0640 differs from the usual 0644, so a
  // newly created replacement would show up in the mode check.
  ASSERT_EQ(::chmod(page.c_str(), 0640), 0);
  ASSERT_EQ(::link(page.c_str(), twin.c_str()), 0);
  // The relative target is resolved from the folder of the link, not from the working folder.
  ASSERT_EQ(::symlink("note.html", link.c_str()), 0);
  ASSERT_TRUE(call("write_text", {{"path", link}, {"content", "new page"}}).ok);
  EXPECT_EQ(read_bytes(page), "new page");
  // The second hard link shows the new text only if the existing file was written in place;
  // renaming a new file over it would leave the old page here.
  EXPECT_EQ(read_bytes(twin), "new page");
  struct stat sb{};
  // lstat looks at the link itself, where stat would follow it and report the file behind it.
  ASSERT_EQ(::lstat(link.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISLNK(sb.st_mode));
  ASSERT_EQ(::stat(page.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0640u);

  const std::string pipe = work / "pipe.html";
  // Opening a pipe for writing normally blocks until a reader appears, so the kind must be checked
  // before a plain open; otherwise the command would hang here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  for (const std::string& target : {pipe, work.path()}) {
    auto refused = call("write_text", {{"path", target}, {"content", "x"}});
    EXPECT_FALSE(refused.ok) << target;
    EXPECT_NE(refused.text.find("不是普通文件"), std::string::npos) << refused.text;
  }
  ASSERT_EQ(::lstat(pipe.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));
}

// A large image read must not hold up the main thread: the read runs on a worker, and the
// dispatcher returns before the answer.
TEST_F(Docs, ReadBinaryReadsOffTheCallingThread) {
  const std::string bin = work / "big.bin";
  write_bytes(bin, std::string(1 << 20, '\x7f'));
  // Guards answered_on and reply, which the callback fills on another thread while this one waits.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::thread::id> answered_on;
  platform::Reply reply;
  platform::Call c;
  c.name = "read_binary";
  c.body = dump_compact(json{{"path", bin}});
  // The lock is not held during dispatch. If the answer came on this thread, the callback could
  // still take the mutex, and the thread check below would fail instead of the test deadlocking.
  ASSERT_TRUE(dispatcher->dispatch(std::move(c), [&](platform::Reply r) {
    std::lock_guard<std::mutex> g(mu);
    answered_on = std::this_thread::get_id();
    reply = std::move(r);
    cv.notify_all();
  }));
  std::unique_lock<std::mutex> lk(mu);
  // The predicate covers an answer that arrives before the wait begins, and the time limit turns a
  // lost answer into a failure instead of an endless wait.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return answered_on.has_value(); }));
  EXPECT_NE(*answered_on, std::this_thread::get_id());
  EXPECT_EQ(reply.kind, platform::Reply::Kind::Bytes);
  EXPECT_EQ(reply.data.size(), 1u << 20);
}

TEST_F(Docs, DefaultSavePath) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, since the pointer from getenv may no longer be valid after setenv.
  std::string saved_xdg = old_xdg ? old_xdg : "";
  ::setenv("XDG_CONFIG_HOME", (work / "xdg").c_str(), 1);
  // With neither a last folder nor a user-dirs.dirs file, the answer is the bare name.
  EXPECT_EQ(call("default_save_path", {{"name", "无标题.md"}}).value, "无标题.md");
  write_bytes(work / "xdg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/文档\"\n");
  EXPECT_EQ(call("default_save_path", {{"name", "a.md"}}).value, "/data/文档/a.md");
  // A remembered folder that no longer exists is passed over and the documents folder is used;
  // once it exists, as work does below, it comes first.
  put_setting("lastFolder", work / "gone");
  EXPECT_EQ(call("default_save_path", {{"name", "a.md"}}).value, "/data/文档/a.md");
  put_setting("lastFolder", work.path());
  EXPECT_EQ(call("default_save_path", {{"name", "a.md"}}).value, work / "a.md");
  // The null check separates a variable that was unset from one set to an empty string. The
  // environment is shared by the whole process, so later tests would see a change left behind.
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Docs, DraftCommands) {
  // The entry with the numeric id is skipped without failing the call, so the answer names only
  // the two that were stored.
  auto saved = call("draft_save", {{"list", json::array({json{{"id", "t1"}, {"content", "x"}, {"order", 1}, {"baseMtime", 5}, {"baseSize", 9}},
                                                         json{{"id", 3}}, json{{"id", "../../../escape"}}})}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.value, json::array({"t1", "../../../escape"}));
  // The file name keeps only "escape" from the id, so the draft stays inside the drafts folder,
  // while the answer above still carries the id as sent.
  EXPECT_TRUE(exists(st.drafts_dir + "/escape.json"));
  EXPECT_FALSE(exists(cfg / "escape.json"));
  // Here the argument as a whole has the wrong type, an object for the list and then a number
  // among the ids to keep, and the call is refused rather than partly done.
  EXPECT_FALSE(call("draft_save", {{"list", json{{"id", "t1"}}}}).ok);
  EXPECT_FALSE(call("draft_clear", {{"keep", json::array({1})}}).ok);
  ASSERT_TRUE(call("draft_clear", {{"keep", json::array({"t1"})}}).ok);
  EXPECT_FALSE(exists(st.drafts_dir + "/escape.json"));
  auto start = call("startup", json::object());
  ASSERT_TRUE(start.ok) << start.text;
  ASSERT_EQ(start.value["drafts"].size(), 1u);
  // The base time and size must survive the round trip through the file unchanged.
  EXPECT_EQ(start.value["drafts"][0]["baseMtime"], 5);
  EXPECT_EQ(start.value["drafts"][0]["baseSize"], 9);
  ASSERT_TRUE(call("draft_remove", {{"id", "t1"}}).ok);
  EXPECT_TRUE(call("startup", json::object()).value["drafts"].empty());
}

TEST_F(Docs, StartupRestoresWhatItCan) {
  write_bytes(work / "a.md", "A");
  write_bytes(work / "b.md", "B");
  write_bytes(work / "cli.txt", "C");
  write_bytes(work / "image.png", "P");
  // Makes folder.md a folder, so its name looks like a document while it cannot be opened as one.
  write_bytes(work / "folder.md/x", "");
  write_bytes(st.drafts_dir + "/gone.json", R"({"id":"gone","filePath":"/nowhere/gone.md","content":"g","order":0})");
  write_bytes(st.drafts_dir + "/untitled.json", R"({"id":"untitled","filePath":null,"content":"u","order":1})");
  // Of these tabs three come back: a.md, the untitled one with a draft id, and b.md. The missing
  // file and the folder are dropped although they have draft ids, as are the tab with neither path
  // nor draft and the entry that is not an object.
  json session = {{"active", 3},
                  {"tabs", json::array({json{{"path", work / "a.md"}, {"draftId", nullptr}, {"scrollTop", 120}},
                                        json{{"path", "/nowhere/gone.md"}, {"draftId", "gone"}},
                                        json{{"path", nullptr}, {"draftId", "untitled"}, {"scrollTop", 4}},
                                        json{{"path", nullptr}},
                                        "not a tab",
                                        json{{"path", work / "folder.md"}, {"draftId", "f"}},
                                        json{{"path", work / "b.md"}}})}};
  ASSERT_TRUE(call("save_session", {{"session", session}}).ok);
  EXPECT_EQ(setting("session"), session);
  EXPECT_NE(read_bytes(cfg / "settings.json").find("\"session\""), std::string::npos);

  // The first entry is the program name. The option, the missing file and the image give no
  // document, so cli.txt and a.md remain, found relative to the folder passed in.
  const std::vector<std::string> args = {"mirelo", "cli.txt", "--automation", "missing.md", "image.png", "a.md"};
  struct Case {
    const char* name;
    json restore;
    size_t session_docs;
    uint64_t active;
  };
  // Only the boolean true turns restoring on; the text "yes" counts as off. The active index 3 is
  // handed back as stored, although the three restored documents have indexes 0 to 2.
  const Case cases[] = {{"restore off", false, 0, 0}, {"restore not a boolean", "yes", 0, 0}, {"restore on", true, 3, 3}};
  for (const auto& c : cases) {
    put_setting("restoreSession", c.restore);
    json r = startup_result(st, args, work.path());
    ASSERT_EQ(r["docs"].size(), 2u) << c.name;
    EXPECT_EQ(r["docs"][0]["path"], work / "cli.txt");
    EXPECT_EQ(r["docs"][1]["path"], work / "a.md");
    EXPECT_EQ(r["sessionDocs"].size(), c.session_docs) << c.name;
    EXPECT_EQ(r["active"], c.active) << c.name;
    // The drafts are returned whether or not the session is restored. That includes "gone", whose
    // file and tab no longer come back, so its text is not lost.
    ASSERT_EQ(r["drafts"].size(), 2u) << c.name;
    EXPECT_EQ(r["drafts"][0]["id"], "gone");
    if (c.session_docs == 3) {
      const json& s = r["sessionDocs"];
      EXPECT_EQ(s[0]["path"], work / "a.md");
      EXPECT_EQ(s[0]["content"], "A");
      EXPECT_EQ(s[0]["scrollTop"], 120);
      EXPECT_TRUE(s[0]["draftId"].is_null());
      // Comparing the whole object shows that an untitled tab gets an empty content and no
      // scrollTop, although 4 was stored; its text is delivered separately in the drafts.
      EXPECT_EQ(s[1], (json{{"draftId", "untitled"}, {"path", nullptr}, {"content", ""}}));
      EXPECT_EQ(s[2]["path"], work / "b.md");
      EXPECT_TRUE(s[2]["scrollTop"].is_null());
      // Opened in order, so the last session tab leads the recent list.
      EXPECT_EQ(setting("recent")[0], work / "b.md");
    }
  }

  // No stored session: the last file comes back alone.
  put_setting("restoreSession", true);
  put_setting("session", nullptr);
  put_setting("lastFile", work / "b.md");
  json r = startup_result(st, {"mirelo"}, work.path());
  ASSERT_EQ(r["sessionDocs"].size(), 1u);
  EXPECT_EQ(r["sessionDocs"][0]["path"], work / "b.md");
  // The fallback entry has no draftId key at all, whereas a session tab carries one even when it
  // is null.
  EXPECT_FALSE(r["sessionDocs"][0].contains("draftId"));
  put_setting("lastFile", work / "gone.md");
  EXPECT_TRUE(startup_result(st, {"mirelo"}, work.path())["sessionDocs"].empty());

  // The last file is the previous run's, not the last document named on this command line.
  put_setting("lastFile", work / "b.md");
  // Opening a.md makes it the new lastFile, so the old value has to be read before the documents
  // of the command line are opened. Read afterwards, it would give a.md instead of b.md.
  json first = startup_result(st, {"mirelo", "cli.txt", "a.md"}, work.path());
  ASSERT_EQ(first["docs"].size(), 2u);
  ASSERT_EQ(first["sessionDocs"].size(), 1u);
  EXPECT_EQ(first["sessionDocs"][0]["path"], work / "b.md");
  put_setting("lastFile", nullptr);
  EXPECT_TRUE(startup_result(st, {"mirelo", "a.md"}, work.path())["sessionDocs"].empty());

  // An active index that is not a non-negative integer reads as 0; tabs that are no array give none.
  for (const json& active : {json(-1), json(1.5), json("2")}) {
    // A fresh session for each bad index. The tab must still be restored, so a bad active value
    // does not cost the user the documents.
    put_setting("session", json{{"active", active}, {"tabs", json::array({json{{"path", work / "a.md"}}})}});
    json s = startup_result(st, {"mirelo"}, work.path());
    EXPECT_EQ(s["active"], 0) << active;
    EXPECT_EQ(s["sessionDocs"].size(), 1u);
  }
  put_setting("session", json{{"tabs", "a.md"}, {"active", 1}});
  put_setting("lastFile", nullptr);
  EXPECT_TRUE(startup_result(st, {"mirelo"}, work.path())["sessionDocs"].empty());
}

// A name on the command line that is not UTF-8 comes back as a plain refusal, not silence;
// the other names still open, in their order.
TEST_F(Docs, CommandLineNamesThatAreNotUtf8AreRefusedAloud) {
  const std::string lead = "打开失败：文件名含有不是 UTF-8 的字符";
  struct Case {
    std::string name;
    bool opens;
  };
  // Each refused name breaks UTF-8 in its own way: E9 starts a three-byte sequence but a plain
  // letter follows, E4 B8 lacks its third byte, C0 AF is an overlong form, and FF never occurs in
  // UTF-8.
  const Case cases[] = {
      {"plain.md", true},
      {"中文.md", true},
      {"latin1-\xE9t\xE9.md", false},
      {"cut-\xE4\xB8.md", false},
      {"overlong-\xC0\xAF.md", false},
      {"lone-\xFF.md", false},
  };
  std::vector<std::string> args = {"mirelo"};
  // Counted from the table, so a new case needs no change to the expected numbers.
  size_t want_open = 0, want_refused = 0;
  for (const auto& c : cases) {
    write_bytes(work / c.name, "x");
    args.push_back(c.name);
    (c.opens ? want_open : want_refused)++;
  }
  json r = startup_result(st, args, work.path());
  ASSERT_EQ(r["docs"].size(), want_open);
  EXPECT_EQ(r["docs"][0]["path"], work / "plain.md");
  EXPECT_EQ(r["docs"][1]["path"], work / "中文.md");
  ASSERT_EQ(r["refused"].size(), want_refused);
  for (const json& m : r["refused"]) {
    ASSERT_TRUE(m.is_string());
    const std::string& text = m.get_ref<const std::string&>();
    EXPECT_EQ(text.rfind(lead, 0), 0u) << text;
    // The message goes to the page as JSON, so the offending bytes of the name cannot be copied
    // into it as they are.
    EXPECT_TRUE(utf8_valid(text)) << text;
    EXPECT_NE(text.find(work.path()), std::string::npos) << text;
  }
  // Nothing refused went into the recent list.
  for (const json& p : setting("recent")) EXPECT_TRUE(utf8_valid(p.get<std::string>())) << p;
  EXPECT_TRUE(startup_result(st, {"mirelo", "plain.md"}, work.path())["refused"].empty());
}

// A pipe named on the command line is not opened, and the start says so instead of skipping it.
TEST_F(Docs, ACommandLinePipeIsRefusedAloud) {
  write_bytes(work / "a.md", "A");
  // Opening a pipe for reading normally waits for a writer, so a start that tried it could hang
  // before any window content appears.
  ASSERT_EQ(::mkfifo((work / "pipe.md").c_str(), 0644), 0);
  json r = startup_result(st, {"mirelo", "pipe.md", "a.md"}, work.path());
  ASSERT_EQ(r["docs"].size(), 1u);
  EXPECT_EQ(r["docs"][0]["path"], work / "a.md");
  ASSERT_EQ(r["refused"].size(), 1u);
  const std::string text = r["refused"][0].get<std::string>();
  EXPECT_NE(text.find("不是普通文件"), std::string::npos) << text;
  EXPECT_NE(text.find(work / "pipe.md"), std::string::npos) << text;
}

// From a page's load until it reports its documents restored, its session and drafts are not
// its to replace; a page loaded again in the same run gets the session, not the command line.
TEST_F(Docs, APageStillBootingNeitherSavesTheSessionNorClearsDrafts) {
  write_bytes(work / "a.md", "A");
  write_bytes(work / "cli.md", "C");
  json session = {{"active", 0}, {"tabs", json::array({json{{"path", work / "a.md"}, {"draftId", "d1"}}})}};
  ASSERT_TRUE(call("save_session", {{"session", session}}).ok);
  ASSERT_TRUE(call("draft_save", {{"list", json::array({json{{"id", "d1"}, {"content", "typed"}}})}}).ok);

  // Set by hand in place of a real page load; app_ready clears it further down.
  st.page_booting = true;
  EXPECT_FALSE(call("save_session", {{"session", json{{"tabs", json::array()}, {"active", 0}}}}).ok);
  EXPECT_FALSE(call("draft_clear", {{"keep", json::array()}}).ok);
  // A refusal must also leave the stored session and the draft file untouched, since an empty page
  // would otherwise wipe both.
  EXPECT_EQ(setting("session"), session);
  EXPECT_TRUE(exists(st.drafts_dir + "/d1.json"));
  ASSERT_TRUE(call("app_ready", json::object()).ok);
  EXPECT_FALSE(st.page_booting);
  ASSERT_TRUE(call("draft_clear", {{"keep", json::array()}}).ok);
  EXPECT_FALSE(exists(st.drafts_dir + "/d1.json"));

  // Turned off to show that a reload brings the session back regardless of this setting, which
  // counts only for a first start.
  put_setting("restoreSession", false);
  // The last argument marks a page loaded again in the same run, so cli.md is not opened a second
  // time.
  json again = startup_result(st, {"mirelo", "cli.md"}, work.path(), true);
  EXPECT_TRUE(again["docs"].empty());
  ASSERT_EQ(again["sessionDocs"].size(), 1u);
  EXPECT_EQ(again["sessionDocs"][0]["path"], work / "a.md");
}

TEST_F(Docs, AHistoryStoreThatFailsSaysWhy) {
  // The history root is a file: no document folder can be made under it.
  write_bytes(st.history_dir, "not a folder");
  // The document itself does not exist on disk, and need not: the text of the version comes with
  // the call.
  auto r = call("history_snapshot", {{"file", work / "h.md"}, {"content", "v1"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text.rfind("保存版本失败：", 0), 0u) << r.text;
  EXPECT_NE(r.text.find("os error"), std::string::npos) << r.text;
}

TEST_F(Docs, HistoryCommands) {
  const std::string doc = work / "h.md";
  EXPECT_TRUE(call("history_list", {{"file", doc}}).value.empty());
  // The answer tells whether a version was stored: true for the first, false for the same text
  // again, so repeated snapshots do not fill the history.
  EXPECT_EQ(call("history_snapshot", {{"file", doc}, {"content", "v1"}}).value, true);
  EXPECT_EQ(call("history_snapshot", {{"file", doc}, {"content", "v1"}}).value, false);
  auto list = call("history_list", {{"file", doc}}).value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["size"], 2);
  // The id is the version's time in decimal digits, so it can be checked against the other field.
  EXPECT_EQ(list[0]["id"].get<std::string>(), std::to_string(list[0]["time"].get<uint64_t>()));
  // A leading plus still finds the version, so the id is read as a number rather than matched as
  // text. The path-like id below is no number and is refused.
  EXPECT_EQ(call("history_read", {{"file", doc}, {"id", "+" + list[0]["id"].get<std::string>()}}).value, "v1");
  auto bad = call("history_read", {{"file", doc}, {"id", "../../settings"}});
  EXPECT_FALSE(bad.ok);
  // Removing with an id that is no number succeeds but removes nothing.
  ASSERT_TRUE(call("history_remove", {{"file", doc}, {"id", "abc"}}).ok);
  EXPECT_EQ(call("history_list", {{"file", doc}}).value.size(), 1u);
  ASSERT_TRUE(call("history_remove", {{"file", doc}, {"id", list[0]["id"]}}).ok);
  EXPECT_TRUE(call("history_list", {{"file", doc}}).value.empty());
  EXPECT_FALSE(call("history_read", {{"file", doc}}).ok);  // missing key
}

// Remembered texts of closed documents are dropped; open, watched and just-opened ones stay.
TEST_F(Docs, RememberedTextsFollowTheOpenDocuments) {
  // Each file holds its own name as its text.
  for (const char* n : {"a.md", "b.md", "c.md", "w.md"}) write_bytes(work / n, n);
  auto session_of = [&](std::vector<std::string> names) {
    json tabs = json::array();
    for (const auto& n : names) tabs.push_back(json{{"path", work / n}, {"draftId", nullptr}});
    return json{{"tabs", tabs}, {"active", 0}};
  };
  for (const char* n : {"a.md", "b.md", "w.md"}) ASSERT_TRUE(call("open_path", {{"path", work / n}}).ok);
  // Put into the watched set directly; w.md never appears in a session below, so this alone keeps
  // its text.
  st.watched_files.with([&](auto& w) { w.insert(work / "w.md"); });

  // Lists a.md and b.md as open. The next save leaves out both b.md and c.md, but only b.md is
  // forgotten, because c.md was opened after this save.
  ASSERT_TRUE(call("save_session", {{"session", session_of({"a.md", "b.md"})}}).ok);
  ASSERT_TRUE(call("open_path", {{"path", work / "c.md"}}).ok);
  // A session written before c's tab existed must not forget c.
  ASSERT_TRUE(call("save_session", {{"session", session_of({"a.md"})}}).ok);
  EXPECT_TRUE(known(work / "a.md").has_value());
  EXPECT_FALSE(known(work / "b.md").has_value());
  EXPECT_TRUE(known(work / "c.md").has_value());
  EXPECT_TRUE(known(work / "w.md").has_value());  // watched
  ASSERT_TRUE(call("save_session", {{"session", session_of({"a.md", "c.md"})}}).ok);
  EXPECT_TRUE(known(work / "c.md").has_value());
  // A session that is not an object is accepted and names no open documents. After two such saves
  // a.md is forgotten, while w.md stays because it is watched.
  ASSERT_TRUE(call("save_session", {{"session", "not a session"}}).ok);
  ASSERT_TRUE(call("save_session", {{"session", "not a session"}}).ok);
  EXPECT_FALSE(known(work / "a.md").has_value());
  EXPECT_TRUE(known(work / "w.md").has_value());
  size_t left = st.documents.known_contents.with([](auto& m) { return m.size(); });
  // A count of one shows that c.md is gone as well, and that no entry remains under another key.
  EXPECT_EQ(left, 1u);
}
