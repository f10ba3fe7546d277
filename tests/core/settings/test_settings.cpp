/*
 * Checks how settings, recent files and key-value entries survive loading, changing and saving.
 * The early tests call the store functions directly; the later ones send JSON bodies through a
 * Dispatcher built over an AppState and compare its replies. Tests that touch the disk work in a
 * TempDir, and loading comes first because it already sorts out damaged files: it moves or copies
 * them aside and lists them in kept_aside before anything is saved. After a change, a test usually
 * compares the values in memory with those read back from the file. The command tests keep one
 * AppState for a whole table, so later rows see what earlier rows stored.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../dispatch_call.h"
#include "../fake_app.h"
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "main/dispatcher.h"
#include "settings/local_files.h"
#include "settings/settings_store.h"
#include "test_support.h"
#include "util/json_util.h"

using namespace mirelo;
using namespace mirelo::settings;
using namespace testsupport;
using nlohmann::json;

namespace {

// settings.json as a save writes the defaults, byte for byte.
const std::string kDefaultFile = R"JSON(
{
  "ai": {
    "baseUrl": "https://api.deepseek.com/v1",
    "model": "deepseek-chat",
    "prompts": [],
    "provider": "deepseek",
    "temperature": 0.7
  },
  "autoSave": false,
  "autoSaveDelay": 1500,
  "checkUpdate": true,
  "codeLineNumbers": false,
  "customCSS": "",
  "customUpload": {
    "field": "file",
    "formData": "",
    "headers": "",
    "url": "",
    "urlPath": "data.url",
    "urlPrefix": ""
  },
  "editorWidth": 860,
  "exportTheme": "current",
  "fileView": "list",
  "focusMode": false,
  "fontFamily": "",
  "fontSize": 16,
  "goals": {},
  "hosted": {
    "token": "",
    "url": "https://www.norva.com/mirelo"
  },
  "hotExit": false,
  "imageCompress": "off",
  "imageCustomDir": "",
  "imageFolder": "assets",
  "imageMaxWidth": 1920,
  "imageQuality": 0.85,
  "largeFileKB": 512,
  "lastFile": null,
  "lastFolder": null,
  "lineHeight": 0,
  "pdf": {
    "header": false,
    "margin": "default",
    "outline": true,
    "pageNumbers": true,
    "pageSize": "A4"
  },
  "picgoUrl": "http://127.0.0.1:36677/upload",
  "recent": [],
  "recentColors": [],
  "restoreSession": true,
  "session": null,
  "sidebar": true,
  "sidebarTab": "files",
  "skipVersion": "",
  "sync": {
    "accessKey": "",
    "auto": false,
    "bucket": "",
    "cloudDir": "",
    "endpoint": "",
    "interval": 10,
    "prefix": "Mirelo",
    "provider": "off",
    "region": "auto",
    "remoteDir": "Mirelo",
    "url": "",
    "username": "",
    "virtualHost": false
  },
  "theme": "github",
  "typewriterMode": false,
  "uploadAuto": false,
  "uploadMode": "off",
  "wechatLinkFootnote": true,
  "wechatTheme": "orange"
})JSON";

// The raw string begins with the line break after its opening parenthesis, and substr(1) drops
// that one character. The literal ends right at the closing brace, so the result has no final
// newline either.
std::string default_file() { return kDefaultFile.substr(1); }

// The text has to be on disk before load is called, since load reads it at once. Later saves of
// the returned store go to this same path and replace the text.
SettingsStore load_with(const TempDir& d, const std::string& file_text) {
  write_file(d / "settings.json", file_text);
  return SettingsStore::load(d / "settings.json");
}

// A file that does not parse comes back as the JSON string "unreadable". Comparing the whole value
// then fails with a readable word, and looking up a key in it throws, because nlohmann json takes
// string keys only on objects and null.
json saved_file(const TempDir& d) {
  auto p = parse_json(read_file(d / "settings.json"));
  return p.ok() ? p->value : json("unreadable");
}

// Returns bare file names, so callers join them with the folder before reading. Calling rfind with
// position 0 is a starts-with test: it looks for the prefix at the very start and nowhere else.
std::set<std::string> bad_copies(const TempDir& d) {
  std::set<std::string> out;
  for (const auto& n : names_in(d.path()))
    if (n.rfind("settings.json.bad-", 0) == 0) out.insert(n);
  return out;
}

}  // namespace

// A save that cannot reach the disk says why with its code, and keeps the words for the notice.
TEST(SettingsFile, AFailedSaveSaysWhyWithItsCode) {
  TempDir d;
  SettingsStore s = SettingsStore::load(d / "cfg/settings.json");
  // The order matters. The store is loaded while cfg does not exist, and only then does a regular
  // file take that name, so the save can neither create the folder nor write below it.
  write_file(d / "cfg", "a file where the folder belongs");
  auto r = save_settings(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.code(), mirelo::ErrorCode::NotFound) << r.error();
  // The store keeps the same text the result carries, so a notice shown later can still give the
  // reason after the result is gone. A save that works leaves the field empty, as the second half
  // checks.
  EXPECT_EQ(s.write_failure, r.error());
  write_file(d / "settings.json", "{}");
  SettingsStore fine = SettingsStore::load(d / "settings.json");
  EXPECT_TRUE(save_settings(fine));
  EXPECT_EQ(fine.write_failure, "");
}

TEST(SettingsFile, DefaultsAreWrittenExactly) {
  TempDir d;
  SettingsStore s = SettingsStore::load(d / "cfg/Mirelo/settings.json");
  // A missing file is no error: the store simply starts with the defaults.
  EXPECT_EQ(s.values, default_settings());
  save_settings(s);  // also creates the missing folders
  std::string text = read_file(d / "cfg/Mirelo/settings.json");
  // Comparing bytes rather than parsed JSON also pins the key order, the two-space indent and the
  // way numbers are written. A new default setting therefore has to be added to kDefaultFile at
  // its sorted place.
  EXPECT_EQ(text, default_file());
  EXPECT_NE(text.back(), '\n');
  // These three repeat parts of the byte comparison, so that a failure points at number
  // formatting: 0 is written without a fraction, and 0.85 and 0.7 in their short form. Temperature
  // is followed by a line break because it is the last key of its group.
  EXPECT_NE(text.find("\"lineHeight\": 0,"), std::string::npos);
  EXPECT_NE(text.find("\"imageQuality\": 0.85,"), std::string::npos);
  EXPECT_NE(text.find("\"temperature\": 0.7\n"), std::string::npos);
}

// What the store holds and shows after a stored file and a patch.
TEST(SettingsFile, MergeAndViewTable) {
  // The patch decides the route. With null the case only loads and asks for the view; with
  // anything else apply_settings_patch changes the store, saves it and returns the view. The paths
  // in values and view are JSON Pointers, so "/zzz/a/0" is the first element of the array a inside
  // zzz.
  struct Case {
    const char* what;
    std::string file;     // settings.json before start-up; "" for none
    json patch;           // null: no set_settings
    std::vector<std::pair<std::string, json>> values;  // pointer -> want; "ABSENT" for no member
    std::vector<std::pair<std::string, json>> view;
  };
  // A marker rather than a real value, needed because null is a legal stored value and must be
  // told apart from a missing member.
  const json ABSENT = "ABSENT";
  const std::string R = "\xEF\xBF\xBD";
  // Merging goes one level deep. A stored ai of {"model":"m1"} keeps the default provider, but
  // below a group values are replaced whole: sync.x of {"a":1,"b":2} patched with {"a":9} becomes
  // {"a":9}. An empty goals object clears the goals instead of merging to no effect. Once a group
  // is null there is nothing to merge into, so pdf patched with only a margin holds only that
  // margin.
  const Case cases[] = {
      {"a group member alone keeps the group's other defaults", R"({"ai":{"model":"m1"}})", nullptr,
       {{"/ai/model", "m1"}, {"/ai/provider", "deepseek"}, {"/ai/temperature", 0.7}}, {{"/ai/apiKey", ""}}},
      {"a null group stays null and the view adds no key", R"({"ai":null})", nullptr, {{"/ai", nullptr}},
       {{"/ai", nullptr}}},
      {"unknown keys and page-only keys are kept", R"({"sidebarWidth":300,"zzz":{"a":[1]},"sync":{"cloudDir":"lib"}})",
       nullptr, {{"/sidebarWidth", 300}, {"/zzz/a/0", 1}, {"/sync/cloudDir", "lib"}, {"/sync/prefix", "Mirelo"}},
       {{"/sidebarWidth", 300}}},
      {"a patch of one group member", "", json{{"ai", {{"provider", "openai"}}}},
       {{"/ai/provider", "openai"}, {"/ai/model", "deepseek-chat"}}, {{"/ai/provider", "openai"}}},
      {"an empty goals object empties the goals", R"({"goals":{"/a.md":500}})", json{{"goals", json::object()}},
       {{"/goals", json::object()}}, {}},
      {"an empty prompt list replaces the prompts", R"({"ai":{"prompts":[{"name":"n","prompt":"p"}]}})",
       json{{"ai", {{"prompts", json::array()}}}}, {{"/ai/prompts", json::array()}}, {}},
      {"inner objects are replaced whole, not merged", R"({"sync":{"x":{"a":1,"b":2}}})",
       json{{"sync", {{"x", {{"a", 9}}}}}}, {{"/sync/x", json{{"a", 9}}}}, {}},
      {"a null group replaces the group", "", json{{"pdf", nullptr}}, {{"/pdf", nullptr}}, {}},
      {"a group given over a held null replaces it whole", R"({"pdf":null})", json{{"pdf", {{"margin", "none"}}}},
       {{"/pdf", json{{"margin", "none"}}}}, {}},
      {"a sync password goes to the secrets, not the group", "", json{{"sync", {{"password", "pw"}, {"url", "u"}}}},
       {{"/sync/password", ABSENT}, {"/sync/url", "u"}}, {{"/sync/password", "pw"}, {"/sync/secretKey", ""}}},
      {"plain copies never reach the view", R"({"aiKeyEnc":"x","syncSecretsPlain":{"password":"p"},"aiKeyPlain":"k"})",
       nullptr, {{"/aiKeyEnc", "x"}}, {{"/aiKeyEnc", ABSENT}, {"/aiKeyPlain", ABSENT}, {"/syncSecretsPlain", ABSENT}}},
      {"the view reports version and folder and keeps nothing of them", "", json{{"theme", "night"}},
       {{"/version", ABSENT}, {"/userData", ABSENT}, {"/secretsPersisted", ABSENT}},
       {{"/version", "2.3.0"}, {"/theme", "night"}}},
      {"a view sent back does not store its own members", "",
       json{{"version", "9"}, {"secretsPersisted", {{"aiKey", false}}}}, {{"/secretsPersisted", ABSENT}},
       {{"/secretsPersisted/aiKey", true}}},
      {"the view names the secrets it adds, and a view sent back does not store the names", "",
       json{{"secretFields", {{"aiKey", "x"}}}}, {{"/secretFields", ABSENT}},
       {{"/secretFields", json{{"aiKey", "ai.apiKey"}, {"password", "sync.password"}, {"secretKey", "sync.secretKey"}}}}},
      {"a lone surrogate escape reads as U+FFFD", R"({"theme":"a\ud83d","fontFamily":"\ud83d\ude00"})", nullptr,
       {{"/theme", "a" + R}, {"/fontFamily", "\xF0\x9F\x98\x80"}}, {}},
      {"arrays are replaced whole", R"({"recentColors":["#111","#222"]})", json{{"recentColors", {"#333"}}},
       {{"/recentColors", json{"#333"}}}, {}},
      {"autoSaveDelay is kept as it is", R"({"autoSaveDelay":99})", nullptr, {{"/autoSaveDelay", 99}}, {}},
  };
  for (const auto& c : cases) {
    TempDir d;
    if (!c.file.empty()) write_file(d / "settings.json", c.file);
    SettingsStore s = SettingsStore::load(d / "settings.json");
    // Without a patch nothing is saved, so only the store in memory is checked below.
    json view = c.patch.is_null() ? settings_view(s, "2.3.0") : apply_settings_patch(s, c.patch, "2.3.0");
    // What the store holds is also what the file holds after the save (a patch always saves).
    std::vector<const json*> holders{&s.values};
    // Declared outside the if because holders keeps a pointer to it, which must stay valid through
    // the loop.
    json file;
    if (!c.patch.is_null()) {
      file = saved_file(d);
      holders.push_back(&file);
    }
    for (const json* h : holders) {
      for (const auto& [ptr, want] : c.values) {
        json::json_pointer p(ptr);
        // A wanted ABSENT means that the pointer must not resolve at all; a member holding null
        // would fail here. In the other branch contains comes first because h points to a const
        // json, which must not be indexed at a key it lacks.
        if (want == ABSENT)
          EXPECT_FALSE(h->contains(p)) << c.what << ": " << ptr;
        else
          EXPECT_EQ(h->contains(p) ? (*h)[p] : ABSENT, want) << c.what << ": " << ptr;
      }
    }
    for (const auto& [ptr, want] : c.view) {
      json::json_pointer p(ptr);
      if (want == ABSENT)
        EXPECT_FALSE(view.contains(p)) << c.what << ": view " << ptr;
      else
        EXPECT_EQ(view.contains(p) ? view[p] : ABSENT, want) << c.what << ": view " << ptr;
    }
    // These members belong to every view, whatever was stored or patched. userData is the folder
    // that holds settings.json, not the path of the file itself.
    EXPECT_EQ(view["userData"], d.path()) << c.what;
    EXPECT_EQ(view["version"], "2.3.0") << c.what;
    EXPECT_TRUE(view["secretsPersisted"].is_object()) << c.what;
  }
}

TEST(SettingsFile, SavedFileIsPrettySortedWithoutFinalNewline) {
  TempDir d;
  // The keys are given out of order at three depths, down to an object inside an array. On saving,
  // y and x swap, a comes before b, and the two unknown keys are sorted in among the defaults.
  SettingsStore s = load_with(d, R"({"zeta":1,"alpha":{"b":1,"a":[{"y":1,"x":2}]},"lineHeight":1.5})");
  save_settings(s);
  std::string text = read_file(d / "settings.json");
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"alpha\": {\n    \"a\": [\n      {\n        \"x\": 2,\n        \"y\": 1\n      }\n    ],\n"
                      "    \"b\": 1\n  },\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"lineHeight\": 1.5,"), std::string::npos);
  EXPECT_LT(text.find("\"theme\""), text.find("\"zeta\""));
  // The last line break followed by a brace must start two bytes before the end, so the outer
  // closing brace is the final byte of the file.
  EXPECT_EQ(text.rfind("\n}"), text.size() - 2);
}

TEST(SettingsFile, PutReachesTheFileOnlyWithTheSave) {
  TempDir d;
  SettingsStore s = SettingsStore::load(d / "settings.json");
  // The first save creates the file, so that there is something on disk to compare after the puts.
  save_settings(s);
  settings_put(s, "lastFolder", "/w");
  settings_put(s, "session", json{{"tabs", json::array()}});
  // The file still has the default null while the store already answers "/w". Code that uses
  // settings_put must call save_settings itself if the change is to last.
  EXPECT_EQ(saved_file(d)["lastFolder"], nullptr);
  EXPECT_EQ(settings_str(s, "lastFolder"), "/w");
  EXPECT_EQ(settings_str(s, "session"), std::nullopt);  // not a string
  EXPECT_EQ(settings_str(s, "nope"), std::nullopt);
  save_settings(s);
  EXPECT_EQ(saved_file(d)["lastFolder"], "/w");
  EXPECT_EQ(saved_file(d)["session"], (json{{"tabs", json::array()}}));
}

// A settings file that exists but cannot be used is kept aside once, before the first save
// replaces it with the defaults.
TEST(SettingsFile, UnusableFileIsKeptAsideAtStart) {
  struct Case {
    const char* what;
    std::string bytes;  // "<dir>": settings.json is a folder
  };
  const Case cases[] = {
      {"not UTF-8", "{\"theme\":\"\xFF\"}"},
      {"not JSON", "{\"theme\": \"github\","},
      {"not an object", "[1,2,3]"},
      {"empty", ""},
      {"a lone string", "\"x\""},
      {"a read error (a folder in its place)", "<dir>"},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string f = d / "settings.json";
    // A folder under the file's name makes the read fail without depending on permissions. The
    // file inside it shows later that the folder was moved whole and not emptied.
    if (c.bytes == "<dir>") {
      std::filesystem::create_directory(f);
      write_file(f + "/inside", "kept");
    } else {
      write_file(f, c.bytes);
    }
    SettingsStore s = SettingsStore::load(f);
    EXPECT_EQ(s.values, default_settings()) << c.what;
    // Moved aside at once, so the start can name the copy; settings.json is not written.
    auto bad = bad_copies(d);
    // The assertion must stop the test here, because the next line dereferences begin(), which is
    // not allowed on an empty set.
    ASSERT_EQ(bad.size(), 1u) << c.what;
    std::string copy = d / *bad.begin();
    EXPECT_FALSE(std::filesystem::exists(f)) << c.what;
    EXPECT_EQ(s.kept_aside, (std::vector<std::pair<std::string, std::string>>{{"settings", copy}})) << c.what;
    // push_recent also saves, so this is the first write after the load. The copy is read only
    // afterwards, which shows that the save did not touch it.
    push_recent(s, "/a.md");
    if (c.bytes == "<dir>")
      EXPECT_EQ(read_file(copy + "/inside"), "kept") << c.what;
    else
      EXPECT_EQ(read_file(copy), c.bytes) << c.what;
    EXPECT_EQ(saved_file(d)["recent"], json{"/a.md"}) << c.what;
    push_recent(s, "/b.md");
    EXPECT_EQ(bad_copies(d).size(), 1u) << c.what << ": the copy is made once";
  }
  // Usable and missing files leave no copy.
  for (const std::string& text : {std::string(R"({"theme":"x"})"), std::string()}) {
    TempDir d;
    // Here an empty string means that no file is written at all. In the table above the empty case
    // writes a file of zero bytes, which counts as unusable and is moved aside.
    if (!text.empty()) write_file(d / "settings.json", text);
    SettingsStore s = SettingsStore::load(d / "settings.json");
    save_settings(s);
    EXPECT_TRUE(bad_copies(d).empty()) << text;
  }
}

// A file that parses but holds a store the program rewrites whole in another shape: the file is
// copied aside byte for byte at start and named once; that store starts afresh, the rest of the
// settings still apply.
TEST(SettingsFile, WrongShapedStoresAreCopiedAsideAtStart) {
  struct Case {
    const char* what;
    std::string text;
    // The names are expected in this order, because the list built from them is compared with
    // kept_aside element by element.
    std::vector<std::string> stores;  // empty: nothing kept aside
  };
  // For recent only the outer kind counts: an array or null passes, so [1,null,"/a.md"] stays
  // untouched, while 5 or an object does not. Session is checked deeper: it must be an object or
  // null, its tabs must be a list, and each tab must be an object. One bad tab is enough to reset
  // the whole session.
  const Case cases[] = {
      {"recent is a number", R"({"theme":"night","recent":5,"session":{"tabs":[],"active":0}})", {"recent"}},
      {"recent is an object", R"({"theme":"night","recent":{"0":"/a.md"}})", {"recent"}},
      {"session is text", R"({"theme":"night","recent":["/a.md"],"session":"tabs"})", {"session"}},
      {"session tabs are not a list", R"({"theme":"night","session":{"tabs":{"path":"/a.md"},"active":0}})", {"session"}},
      {"a session tab is not an object", R"({"theme":"night","session":{"tabs":["/a.md"],"active":0}})", {"session"}},
      {"both", R"({"theme":"night","recent":"/a.md","session":[]})", {"recent", "session"}},
      {"recent with foreign entries is kept as it is", R"({"theme":"night","recent":[1,null,"/a.md"]})", {}},
      {"no session, null recent", R"({"theme":"night","recent":null,"session":null})", {}},
  };
  for (const auto& c : cases) {
    TempDir d;
    std::string f = d / "settings.json";
    write_file(f, c.text);
    SettingsStore s = SettingsStore::load(f);
    EXPECT_EQ(s.values["theme"], "night") << c.what;
    auto bad = bad_copies(d);
    if (c.stores.empty()) {
      // Loading a healthy file must not even reformat it. The text is compact, unsorted JSON
      // without most of the defaults, so any save would change its bytes.
      EXPECT_EQ(read_file(f), c.text) << c.what << ": nothing is written at start-up";
      EXPECT_TRUE(bad.empty()) << c.what;
      EXPECT_TRUE(s.kept_aside.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(bad.size(), 1u) << c.what;
    std::string copy = d / *bad.begin();
    EXPECT_EQ(read_file(copy), c.text) << c.what;
    std::vector<std::pair<std::string, std::string>> want;
    // There is one entry for each damaged store but a single copy of the file. In the case with
    // both, recent and session are listed with the same path.
    for (const auto& store : c.stores) want.emplace_back(store, copy);
    EXPECT_EQ(s.kept_aside, want) << c.what;
    // The damaged stores start afresh in the file, the others are as they were.
    json original = parse_json(c.text)->value;
    // No save is called before this read, so load itself has already written the repaired
    // settings. This differs from a wholly unusable file, which is moved away and leaves no
    // settings.json until the first save.
    json now = saved_file(d);
    EXPECT_EQ(now["theme"], "night") << c.what;
    for (const char* key : {"recent", "session"}) {
      bool damaged = std::find(c.stores.begin(), c.stores.end(), key) != c.stores.end();
      if (damaged) {
        EXPECT_EQ(now[key], default_settings()[key]) << c.what << " " << key;
      } else if (original.contains(key)) {
        // Only keys the original text had are compared. The rows about broken session tabs have no
        // recent, so nothing is claimed about it there.
        EXPECT_EQ(now[key], original[key]) << c.what << " " << key;
      }
    }
    // A second start finds nothing more to keep.
    SettingsStore again = SettingsStore::load(f);
    EXPECT_TRUE(again.kept_aside.empty()) << c.what;
    EXPECT_EQ(bad_copies(d).size(), 1u) << c.what;
    EXPECT_EQ(read_file(copy), c.text) << c.what;
  }
}

TEST(RecentList, FrontMoveCapAndForeignEntries) {
  // Builds "/p0" to "/p14", exactly as many entries as the list may hold.
  auto fifteen = [] {
    json a = json::array();
    for (int i = 0; i < 15; ++i) a.push_back("/p" + std::to_string(i));
    return a;
  };
  struct Case {
    const char* what;
    json before;
    std::string path;
    json want;
  };
  json full = fifteen();
  json full_after = json::array({"/new"});
  // One new entry and "/p0" to "/p13" make fifteen again, so "/p14" is the one that falls off the
  // end.
  for (int i = 0; i < 14; ++i) full_after.push_back("/p" + std::to_string(i));
  // "/p7" is taken out before it is put in front, so one and fourteen make fifteen and nothing
  // drops. Cutting the list before removing the old entry would lose "/p14".
  json moved = json::array({"/p7"});
  for (int i = 0; i < 15; ++i)
    if (i != 7) moved.push_back("/p" + std::to_string(i));
  // Braces around plain values build an array in nlohmann json, so json{"/a.md"} is a list with
  // one path. Foreign entries are neither removed nor reordered, but they take up places in the
  // list. Matching is exact, so "/A.md" and "/a.md" are two entries.
  const Case cases[] = {
      {"into an empty list", json::array(), "/a.md", json{"/a.md"}},
      {"an entry already there moves to the front", json{"/a", "/b", "/c"}, "/b", json{"/b", "/a", "/c"}},
      {"letter case makes another entry", json{"/A.md"}, "/a.md", json{"/a.md", "/A.md"}},
      {"with fifteen, the last one drops", full, "/new", full_after},
      {"a full list with the path inside keeps all others", full, "/p7", moved},
      {"numbers and null are kept in place and counted", json{1, nullptr, "/x", json{{"k", 1}}}, "/y",
       json{"/y", 1, nullptr, "/x", json{{"k", 1}}}},
      {"a value that is not an array is replaced", "oops", "/z", json{"/z"}},
      {"a missing value is replaced", nullptr, "/z", json{"/z"}},
      {"duplicates further down all go", json{"/a", "/b", "/a"}, "/a", json{"/a", "/b"}},
  };
  for (const auto& c : cases) {
    TempDir d;
    SettingsStore s = SettingsStore::load(d / "settings.json");
    // Null in the table stands for a missing key, so the member is erased rather than set to null.
    if (c.before.is_null())
      s.values.erase("recent");
    else
      s.values["recent"] = c.before;
    // One call does three things: it updates recent, sets lastFile to the same path and saves.
    // That is why the file can be read below without a call to save_settings.
    push_recent(s, c.path);
    EXPECT_EQ(s.values["recent"], c.want) << c.what;
    EXPECT_EQ(s.values["lastFile"], c.path) << c.what;
    json file = saved_file(d);
    EXPECT_EQ(file["recent"], c.want) << c.what;
    EXPECT_EQ(file["lastFile"], c.path) << c.what;
  }
}

TEST(KeyValueStore, NamesMapToOneFileInsideState) {
  struct Case {
    std::string name, file;
  };
  // Letters and digits of any script stay, as do dot, hyphen and underscore; each other character
  // becomes one underscore. So "emoji😀!" gains two, although the emoji takes four bytes. The
  // mapping is not unique: "a/b", "a b" and "a_b" name the same file. The nul case passes its
  // length, 5, because the string constructor would otherwise stop at the zero byte.
  const Case cases[] = {
      {"sync-last", "sync-last.json"},
      {"sync-0123456789abcdef01234567", "sync-0123456789abcdef01234567.json"},
      {"", ".json"},
      {"a/b", "a_b.json"},
      {"a\\b", "a_b.json"},
      {"a b", "a_b.json"},
      {"a_b", "a_b.json"},
      {"../../etc/passwd", ".._.._etc_passwd.json"},
      {"..", "...json"},
      {"/", "_.json"},
      {"草稿", "草稿.json"},
      {"Ünïcödé", "Ünïcödé.json"},
      {"٣½Ⅻ", "٣½Ⅻ.json"},         // Arabic-Indic digit, vulgar fraction, Roman numeral
      {"a:b*c?\"<>|", "a_b_c_____.json"},
      {"emoji😀!", "emoji__.json"},  // one "_" per character, not per byte
      {std::string("nul\0x", 5), "nul_x.json"},
      {"tab\tline\n", "tab_line_.json"},
  };
  // Slashes are replaced before the path is put together, so a name cannot add a folder level:
  // "../../etc/passwd" becomes one file name directly under state. Even ".." ends as an ordinary
  // file because the suffix is added to it.
  for (const auto& c : cases) {
    EXPECT_EQ(kv_file_name(c.name), c.file) << c.name;
    EXPECT_EQ(kv_path("/cfg", c.name), "/cfg/state/" + c.file) << c.name;
  }
}

TEST(KeyValueStore, RoundTripsAndBadFiles) {
  TempDir d;
  std::string cfg = d / "Mirelo";
  struct Case {
    const char* name;
    json value;
    std::string file_text;
  };
  // Unlike settings.json, entries are written compactly, with no spaces or line breaks. Keys are
  // still sorted at each depth, and non-ASCII text is written as UTF-8 rather than escaped.
  const Case cases[] = {
      {"obj", json{{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}}, R"({"a":{"c":null,"d":true},"b":1})"},
      {"null", nullptr, "null"},
      {"text", "中文 \"quoted\"", R"("中文 \"quoted\"")"},
      {"list", json{1, 2.5, "x"}, R"([1,2.5,"x"])"},
  };
  for (const auto& c : cases) {
    auto r = kv_set(cfg, c.name, c.value);  // the first one also creates the folders
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(kv_path(cfg, c.name)), c.file_text) << c.name;
    EXPECT_EQ(kv_get(cfg, c.name), c.value) << c.name;
  }
  // A name that was never written reads as null, just like an entry that stores null, so a caller
  // cannot tell the two apart from the value.
  EXPECT_EQ(kv_get(cfg, "never-written"), nullptr);
  // Names that share a file share the entry.
  ASSERT_TRUE(kv_set(cfg, "a/b", 1).ok());
  EXPECT_EQ(kv_get(cfg, "a b"), 1);

  // A hand-edited or damaged entry reads as null, is moved aside as it was, and the next write
  // makes a new one.
  std::set<std::string> copies;
  // The three texts are damaged in different ways: broken syntax, a byte that is not UTF-8, and a
  // file with nothing in it.
  for (const std::string& bad : {std::string("{not json"), std::string("\"\xFF\""), std::string()}) {
    write_file(kv_path(cfg, "bad"), bad);
    std::string kept;
    EXPECT_EQ(kv_get(cfg, "bad", &kept), nullptr);
    // The copy stays beside the entry and takes its full path followed by ".bad-" and a further
    // part. The read reports that path through its third argument.
    ASSERT_EQ(kept.rfind(kv_path(cfg, "bad") + ".bad-", 0), 0u) << kept;
    EXPECT_EQ(read_file(kept), bad);
    copies.insert(kept);
    ASSERT_TRUE(kv_set(cfg, "bad", json{{"ok", true}}).ok());
    // Emptied first, or the path from the damaged read would still be in it and the check for a
    // clean read could not pass.
    kept.clear();
    EXPECT_EQ(kv_get(cfg, "bad", &kept), (json{{"ok", true}}));
    EXPECT_TRUE(kept.empty());
  }
  // A set drops duplicates, so a size of three proves that the copies had three different names,
  // although they were made right after one another from the same entry.
  EXPECT_EQ(copies.size(), 3u) << "no copy replaced another";
  EXPECT_FALSE(has_temp_file(cfg + "/state"));
  // Nothing was written outside the folder.
  EXPECT_EQ(names_in(cfg), std::set<std::string>{"state"});

  // A write that fails says why.
  write_file(d / "file-not-folder", "x");
  // The configuration folder is a regular file here, so state cannot be created below it. The
  // expected text carries the system's own message and its error number.
  auto r = kv_set(d / "file-not-folder", "k", 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

namespace {

using test::FakeApp;

// One call, waited for: the settings commands answer from the ordered worker.
platform::Reply call(Dispatcher& d, const std::string& name, const std::string& body) {
  // The mutex guards out and answered, which the reply callback sets from another thread while
  // this one waits.
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  platform::Reply out;
  // The reply starts as an error, so if no answer comes in time the caller gets "no answer" and
  // its check of the kind fails, instead of the test hanging.
  out.kind = platform::Reply::Kind::Error;
  out.data = "no answer";
  platform::Call c;
  c.name = name;
  c.body = body;
  d.dispatch(std::move(c), [&](platform::Reply r) {
    std::lock_guard<std::mutex> lk(mu);
    out = std::move(r);
    answered = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(mu);
  // The condition also covers a reply that arrives before the wait begins: answered is already
  // true then, and the wait returns at once. It also ignores spurious wake-ups.
  cv.wait_for(lk, std::chrono::seconds(10), [&] { return answered; });
  return out;
}

}  // namespace

TEST(SettingsCommands, AnswersAndRejections) {
  TempDir d;
  AppState st;
  st.config_dir = d.path();
  // The store is put in place before the Dispatcher is built and before any command runs, so the
  // commands work on the temporary file from the start.
  st.settings_store.unsafe_ref() = SettingsStore::load(d / "settings.json");
  FakeApp app;
  Dispatcher disp(st, app, build_command_table());

  using K = platform::Reply::Kind;
  struct Case {
    const char* name;
    std::string body;
    K kind;
    std::string want;  // the error text, or a JSON pointer=value check "ptr=json"
  };
  // The rows depend on their order: get_settings sees the theme set two rows above it, and each
  // kv_get of a written name follows its kv_set. get_settings takes an empty body as well as {}. A
  // required key that is missing gives another message than one of the wrong kind, and a null
  // patch counts as the wrong kind, not as missing.
  const Case cases[] = {
      {"set_settings", R"({})", K::Error, "command set_settings missing required key patch"},
      {"set_settings", R"({"patch":"x"})", K::Error,
       "invalid args `patch` for command `set_settings`: invalid type: a string, expected a map"},
      {"set_settings", R"({"patch":[1]})", K::Error,
       "invalid args `patch` for command `set_settings`: invalid type: an array, expected a map"},
      {"set_settings", R"({"patch":null})", K::Error,
       "invalid args `patch` for command `set_settings`: invalid type: null, expected a map"},
      {"kv_get", R"({})", K::Error, "command kv_get missing required key name"},
      {"kv_get", R"({"name":5})", K::Error, "invalid args `name` for command `kv_get`: invalid type: a number, expected a string"},
      {"kv_set", R"({"name":"k"})", K::Error, "command kv_set missing required key value"},
      {"kv_set", R"({"value":1})", K::Error, "command kv_set missing required key name"},
      // A secret that is not text is refused: it would delete the stored one.
      {"set_settings", R"({"patch":{"theme":"night","ai":{"apiKey":7}}})", K::Error,
       "invalid args `patch` for command `set_settings`: `ai.apiKey`: invalid type: a number, expected a string"},
      {"set_settings", R"({"patch":{"theme":"night"}})", K::Json, "/theme=\"night\""},
      {"get_settings", "", K::Json, "/version=\"2.3.0\""},
      {"get_settings", "{}", K::Json, "/theme=\"night\""},
      {"kv_set", R"({"name":"sync-last","value":{"time":1,"folder":"/w"}})", K::Json, "=null"},
      {"kv_get", R"({"name":"sync-last"})", K::Json, "/folder=\"/w\""},
      {"kv_set", R"({"name":"n","value":null})", K::Json, "=null"},
      {"kv_get", R"({"name":"n"})", K::Json, "=null"},
      {"kv_get", R"({"name":"\ud83d"})", K::Json, "=null"},
  };
  for (const auto& c : cases) {
    auto r = call(disp, c.name, c.body);
    ASSERT_EQ(r.kind, c.kind) << c.name << " " << c.body << ": " << r.data;
    if (c.kind == K::Error) {
      EXPECT_EQ(r.data, c.want) << c.name << " " << c.body;
      continue;
    }
    // The first equals sign splits the text. For /theme="night" it is at index 6, giving the
    // pointer /theme and the JSON text "night" with its quotes. For =null the pointer is empty,
    // which in JSON Pointer means the whole document, so the entire reply must be null.
    size_t eq = c.want.find('=');
    json got = json::parse(r.data);
    json::json_pointer p(c.want.substr(0, eq));
    EXPECT_EQ(got.contains(p) ? got[p] : json("ABSENT"), json::parse(c.want.substr(eq + 1))) << c.name << " " << c.body;
  }
  // A rejected patch changed nothing; the accepted one reached the file.
  EXPECT_EQ(saved_file(d)["theme"], "night");
  EXPECT_EQ(read_file(d / "state/sync-last.json"), R"({"folder":"/w","time":1})");
}

// A patch member of another kind than its default's is refused with the argument error and
// changes nothing; the kinds beside a default's and the page's own keys still pass.
TEST(SettingsCommands, PatchMembersKeepTheirDefaultsKinds) {
  TempDir d;
  AppState st;
  st.config_dir = d.path();
  st.settings_store.unsafe_ref() = SettingsStore::load(d / "settings.json");
  FakeApp app;
  Dispatcher disp(st, app, build_command_table());
  // One accepted patch first, so that a file exists and the theme differs from its default.
  // Without it there would be no earlier state on disk to compare with after each refusal.
  ASSERT_EQ(call(disp, "set_settings", R"({"patch":{"theme":"night"}})").kind, platform::Reply::Kind::Json);
  const std::string before_file = read_file(d / "settings.json");
  // This is a copy and not a reference, so it keeps the old values even if a refused patch should
  // change the store.
  const json before = st.settings_store.unsafe_ref().values;

  const std::string pre = "invalid args `patch` for command `set_settings`: ";
  struct Refused {
    const char* patch;
    std::string want;
  };
  // The kind is checked before the range. 860.5 fails as a fraction, while 1e308 is a whole number
  // as far as its kind goes and fails only on the limits. Some ranges allow 0 beside an interval,
  // so 5 is refused for editorWidth although 0 and 320 are both allowed. Where null is permitted
  // the message says so, as for recent and pdf.
  const Refused refused[] = {
      {R"({"fontSize":"18"})", "`fontSize`: invalid type: a string, expected an integer"},
      {R"({"autoSave":{"on":true}})", "`autoSave`: invalid type: an object, expected a boolean"},
      {R"({"pdf":[true]})", "`pdf`: invalid type: an array, expected an object or null"},
      {R"({"goals":["/a.md"]})", "`goals`: invalid type: an array, expected an object"},
      {R"({"sync":{"url":"u","interval":"10"}})", "`sync.interval`: invalid type: a string, expected an integer"},
      {R"({"pdf":{"header":1}})", "`pdf.header`: invalid type: a number, expected a boolean"},
      {R"({"editorWidth":860.5})", "`editorWidth`: invalid type: a fraction, expected an integer"},
      {R"({"theme":null})", "`theme`: invalid type: null, expected a string"},
      {R"({"recent":"/a.md"})", "`recent`: invalid type: a string, expected an array or null"},
      {R"({"lastFolder":5})", "`lastFolder`: invalid type: a number, expected a string or null"},
      {R"({"lineHeight":"1.5"})", "`lineHeight`: invalid type: a string, expected a number"},
      {R"({"imageQuality":"0.85"})", "`imageQuality`: invalid type: a string, expected a number"},
      // A secret that is not text would delete the stored one.
      {R"({"ai":{"apiKey":7,"model":"m2"}})", "`ai.apiKey`: invalid type: a number, expected a string"},
      {R"({"sync":{"password":null}})", "`sync.password`: invalid type: null, expected a string"},
      {R"({"sync":{"secretKey":["s"]}})", "`sync.secretKey`: invalid type: an array, expected a string"},
      // Numbers no reader can use.
      {R"({"fontSize":1e308})", "`fontSize`: 1e+308 is out of range, expected 8 to 72"},
      {R"({"fontSize":-5})", "`fontSize`: -5 is out of range, expected 8 to 72"},
      {R"({"largeFileKB":-1})", "`largeFileKB`: -1 is out of range, expected 0 or 1 to 999999"},
      {R"({"autoSaveDelay":0})", "`autoSaveDelay`: 0 is out of range, expected 100 to 600000"},
      {R"({"editorWidth":-860})", "`editorWidth`: -860 is out of range, expected 0 or 320 to 10000"},
      {R"({"editorWidth":5})", "`editorWidth`: 5 is out of range, expected 0 or 320 to 10000"},
      // The first wrong member is named; nothing of the rest is applied either.
      {R"({"theme":"github","ai":{"model":"m","temperature":true}})",
       "`ai.temperature`: invalid type: a boolean, expected a number"},
  };
  for (const auto& c : refused) {
    auto r = call(disp, "set_settings", std::string(R"({"patch":)") + c.patch + "}");
    ASSERT_EQ(r.kind, platform::Reply::Kind::Error) << c.patch;
    EXPECT_EQ(r.data, pre + c.want) << c.patch;
    // Memory and file are both compared whole. In the last row the theme is valid on its own, but
    // it must stay "night" because another member of the same patch is wrong.
    EXPECT_EQ(st.settings_store.unsafe_ref().values, before) << c.patch;
    EXPECT_EQ(read_file(d / "settings.json"), before_file) << c.patch;
  }

  struct Accepted {
    const char* patch;
    const char* ptr;
    json want;
  };
  // The patches build on one another, so customUpload is null when the last row gives it a url. In
  // /goals/~1a.md the ~1 is the JSON Pointer escape for a slash, so the key is "/a.md". Numbers
  // compare by value in nlohmann json, so these checks do not show whether 18.0 is stored as an
  // integer. 72 and 100 are the outer limits and still pass.
  const Accepted accepted[] = {
      {R"({"fontSize":18.0})", "/fontSize", 18.0},  // integral, though written with a fraction
      {R"({"ai":{"temperature":1}})", "/ai/temperature", 1},
      {R"({"imageQuality":0.6})", "/imageQuality", 0.6},
      {R"({"lineHeight":1.75})", "/lineHeight", 1.75},
      {R"({"lastFolder":"/w"})", "/lastFolder", "/w"},
      {R"({"lastFolder":null})", "/lastFolder", nullptr},
      {R"({"session":{"tabs":[],"active":0}})", "/session/active", 0},
      {R"({"sidebarWidth":300,"listSort":"name"})", "/sidebarWidth", 300},
      {R"({"sync":{"cloudDir":"lib","extra":[1]}})", "/sync/extra", json{1}},
      {R"({"goals":{"/a.md":500}})", "/goals/~1a.md", 500},
      {R"({"editorWidth":0})", "/editorWidth", 0},  // the whole window
      {R"({"largeFileKB":0})", "/largeFileKB", 0},  // the default limit
      {R"({"fontSize":72,"autoSaveDelay":100})", "/fontSize", 72},
      {R"({"customUpload":null})", "/customUpload", nullptr},
      {R"({"customUpload":{"url":"https://u"}})", "/customUpload/url", "https://u"},
  };
  for (const auto& c : accepted) {
    auto r = call(disp, "set_settings", std::string(R"({"patch":)") + c.patch + "}");
    ASSERT_EQ(r.kind, platform::Reply::Kind::Json) << c.patch << ": " << r.data;
    json::json_pointer p(c.ptr);
    json view = json::parse(r.data);
    EXPECT_EQ(view.contains(p) ? view[p] : json("ABSENT"), c.want) << c.patch;
    EXPECT_EQ(saved_file(d)[p], c.want) << c.patch;
  }
}

// A stored member of another kind than its default's: the file is copied aside as it was and the
// start names the member; the default stands in for it, the rest of the file is kept.
TEST(SettingsFile, WrongKindedMembersAreKeptAsideAtStart) {
  TempDir d;
  std::string f = d / "settings.json";
  // Three members have a wrong kind: fontSize, pdf.header and sync.interval. The others look odd
  // but pass: 1000.0 is whole and so fits an integer, lineHeight takes fractions although its
  // default is 0, a group may be null, and zzz has no default to be measured against.
  const std::string text =
      R"({"theme":"night","fontSize":"big","pdf":{"header":"yes","margin":"none"},"lineHeight":1.5,)"
      R"("editorWidth":1000.0,"zzz":{"a":1},"ai":null,"sync":{"interval":[5],"url":"https://dav"},"recent":["/a.md"]})";
  write_file(f, text);
  SettingsStore s = SettingsStore::load(f);
  auto bad = bad_copies(d);
  ASSERT_EQ(bad.size(), 1u);
  std::string copy = d / *bad.begin();
  EXPECT_EQ(read_file(copy), text);
  // Single members are listed with the prefix "setting:" and a dotted path, which keeps them apart
  // from the bare store names such as recent. All three point to the one copy of the file.
  EXPECT_EQ(s.kept_aside, (std::vector<std::pair<std::string, std::string>>{
                              {"setting:fontSize", copy}, {"setting:pdf.header", copy}, {"setting:sync.interval", copy}}));
  json defaults = default_settings();
  // The file is read without a save in between, so the same checks show that load has written the
  // replaced defaults back and kept the rest.
  const json held[] = {s.values, saved_file(d)};
  for (const json* h : {&held[0], &held[1]}) {
    EXPECT_EQ((*h)["fontSize"], defaults["fontSize"]);
    EXPECT_EQ((*h)["pdf"]["header"], defaults["pdf"]["header"]);
    EXPECT_EQ((*h)["sync"]["interval"], defaults["sync"]["interval"]);
    // Only the wrong member of a group is replaced; its neighbours in the same group keep their
    // stored values.
    EXPECT_EQ((*h)["pdf"]["margin"], "none");
    EXPECT_EQ((*h)["sync"]["url"], "https://dav");
    EXPECT_EQ((*h)["theme"], "night");
    EXPECT_EQ((*h)["lineHeight"], 1.5);
    EXPECT_EQ((*h)["editorWidth"], 1000.0);
    EXPECT_EQ((*h)["zzz"], (json{{"a", 1}}));
    EXPECT_EQ((*h)["ai"], nullptr);
    EXPECT_EQ((*h)["recent"], json{"/a.md"});
  }
  // Every member the view shows now has its default's kind, and a second start keeps nothing.
  EXPECT_TRUE(wrong_kinds(settings_view(s, "2.3.0")).empty());
  SettingsStore again = SettingsStore::load(f);
  EXPECT_TRUE(again.kept_aside.empty());
  EXPECT_EQ(bad_copies(d).size(), 1u);
}

// kinds.json names settings that have defaults, with kinds the checker knows and that their
// defaults fit, so no start sets a default aside; a broken list is told apart.
TEST(SettingKinds, TheKindsFileFitsTheDefaults) {
  std::string said;
  // The errors are joined into one string, so a failure prints all of them at once and not just
  // their number.
  for (const std::string& e : kind_data_errors(kind_exceptions(), default_settings())) said += e + "\n";
  EXPECT_EQ(said, "");
  // An empty list would pass the check above without proving anything, so the list must hold
  // something.
  EXPECT_FALSE(kind_exceptions().empty());
  EXPECT_TRUE(wrong_kinds(default_settings()).empty());

  struct Broken {
    const char* kinds;
    std::vector<std::string> want;
  };
  // Each row breaks one rule. An entry has to be an object whose keys are known kinds and whose
  // values are true, and the default itself must fit one of them. lastFolder is null by default,
  // so string alone is not enough for it.
  const Broken broken[] = {
      {R"({"nosuch":{"string":true}})", {"nosuch: no default"}},
      {R"({"theme":{"text":true,"string":true}})", {"theme: no kind is named text"}},
      {R"({"fontSize":{"string":true}})", {"fontSize: its default is not a string"}},
      {R"({"lastFolder":{"string":true}})", {"lastFolder: its default is not a string"}},
      {R"({"theme":["string","null"]})", {"theme: not an object of kinds"}},
      {R"({"theme":{"string":true,"null":false}})", {"theme: null is not true"}},
      {R"(["theme"])", {"not an object"}},
  };
  for (const auto& b : broken) EXPECT_EQ(kind_data_errors(json::parse(b.kinds), default_settings()), b.want) << b.kinds;
}

// The typed reader: the record's member of the asked kind, the default under a group a file
// nulled, nothing for a member of another kind or a key without a default.
TEST(SettingReader, RecordThenDefaultThenEmpty) {
  TempDir d;
  // The text sets up one source for each kind of answer: members that are present, a group that is
  // null, and a group that holds only one member.
  SettingsStore s = load_with(d, R"({"checkUpdate":false,"pdf":null,"lastFolder":"/w","ai":{"model":"m2"}})");
  EXPECT_FALSE(setting<bool>(s, "checkUpdate"));
  EXPECT_TRUE(setting<bool>(s, "restoreSession"));
  // pdf is null in the store, so there is no pageSize to find there and the reader falls back to
  // the default of the dotted path.
  EXPECT_EQ(setting<std::string>(s, "pdf.pageSize"), "A4");
  EXPECT_EQ(setting<std::string>(s, "ai.model"), "m2");
  EXPECT_EQ(setting<std::string>(s, "ai.baseUrl"), default_settings()["ai"]["baseUrl"]);
  EXPECT_EQ(setting<std::optional<std::string>>(s, "lastFolder"), "/w");
  EXPECT_EQ(setting<std::optional<std::string>>(s, "lastFile"), std::nullopt);
  EXPECT_EQ(setting<json>(s, "session"), nullptr);
  // Neither key has a default: updateUrl is unknown, and theme is a string with nothing below it.
  // The reader then returns an empty value of the asked type and does not throw.
  EXPECT_EQ(setting<std::string>(s, "updateUrl"), "");
  EXPECT_EQ(setting<std::string>(s, "theme.x"), "");
  // settings_put does not check kinds, so the number gets into the store. The reader then answers
  // with an empty string and not with the default "github"; the default is used only when the
  // member cannot be found.
  settings_put(s, "theme", 5);
  EXPECT_EQ(setting<std::string>(s, "theme"), "");
  settings_put(s, "lastFolder", json::array());
  // For an optional type a value of the wrong kind reads as nullopt, the same answer as for a
  // stored null.
  EXPECT_EQ(setting<std::optional<std::string>>(s, "lastFolder"), std::nullopt);
}

// A secret sent as anything but text is refused, and the stored one stays.
TEST(SettingsCommands, ASecretThatIsNotTextKeepsTheStoredOne) {
  TempDir d;
  AppState st;
  st.config_dir = d.path();
  st.settings_store.unsafe_ref() = SettingsStore::load(d / "settings.json");
  test::FakeApp app;
  Dispatcher disp(st, app, build_command_table());
  ASSERT_EQ(call(disp, "set_settings", R"({"patch":{"sync":{"password":"p1","url":"https://dav"}}})").kind,
            platform::Reply::Kind::Json);
  // The last patch pairs a bad password with a valid url. The whole patch must be refused, so the
  // url is checked below as well as the password.
  for (const char* bad : {R"({"patch":{"sync":{"password":5}}})", R"({"patch":{"sync":{"password":null}}})",
                          R"({"patch":{"sync":{"password":{},"url":"https://other"}}})"})
    EXPECT_EQ(call(disp, "set_settings", bad).kind, platform::Reply::Kind::Error) << bad;
  // The view includes the stored secrets, so the password can be read back through the ordinary
  // get_settings command.
  json view = json::parse(call(disp, "get_settings", "{}").data);
  EXPECT_EQ(view["sync"]["password"], "p1");
  EXPECT_EQ(view["sync"]["url"], "https://dav");
}

namespace {

// Records what is sent to the page, so a test can count events by name. Commands run on a worker
// thread, so emit and count both take the mutex before they touch the list.
struct EmitApp : test::FakeApp {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  void emit(const std::string& e, std::string payload) override {
    std::lock_guard<std::mutex> lk(mu);
    events.emplace_back(e, std::move(payload));
  }
  size_t count(const std::string& e) {
    std::lock_guard<std::mutex> lk(mu);
    return std::count_if(events.begin(), events.end(), [&](const auto& p) { return p.first == e; });
  }
};

}  // namespace

// A configuration folder that takes no writes: setting changes and drafts are not kept, and the
// page is told so once, with the system's reason, however many writes fail after.
TEST(SettingsCommands, AnUnwritableConfigurationFolderIsSaidOnce) {
  TempDir d;
  write_file(d / "blocker", "a file where the folder should be");
  AppState st;
  // All three folders lie below a regular file, so none of them can be created. This fails for any
  // user, even one that permission bits would not stop.
  st.config_dir = d / "blocker";
  st.drafts_dir = d / "blocker/drafts";
  st.history_dir = d / "blocker/history";
  st.settings_store.unsafe_ref() = SettingsStore::load(d / "blocker/settings.json");
  EmitApp app;
  Dispatcher disp(st, app, build_command_table());
  // The command still succeeds although the save behind it fails. The change applies in memory,
  // and the page learns of the failure through the event and not through the reply.
  EXPECT_EQ(call(disp, "set_settings", R"({"patch":{"theme":"night"}})").kind, platform::Reply::Kind::Json);
  // Asserted, because the next line reads the last event and the list must not be empty there.
  ASSERT_EQ(app.count("config-unwritable"), 1u);
  EXPECT_NE(app.events.back().second.find("配置文件夹无法写入"), std::string::npos) << app.events.back().second;
  auto drafts = mirelo_test::dispatch_and_wait(disp, "draft_save", R"({"list":[{"id":"t1","content":"x","order":0}]})", false);
  ASSERT_TRUE(drafts.ok) << drafts.text;
  // A draft that could not be kept is not an error either: the call succeeds and answers with an
  // empty list.
  EXPECT_EQ(drafts.value, json::array());
  EXPECT_EQ(call(disp, "set_settings", R"({"patch":{"theme":"github"}})").kind, platform::Reply::Kind::Json);
  // By now two settings saves and one draft save have failed, and the count is still one.
  EXPECT_EQ(app.count("config-unwritable"), 1u);

  // Drafts alone failing say so too.
  TempDir d2;
  // Only the drafts folder is blocked this time, and settings.json can be written, so the event
  // has to come from draft_save. A new AppState and app are used because the first pair has
  // already given its single notice.
  write_file(d2 / "blocker", "x");
  AppState st2;
  st2.config_dir = d2.path();
  st2.drafts_dir = d2 / "blocker/drafts";
  st2.history_dir = d2 / "history";
  st2.settings_store.unsafe_ref() = SettingsStore::load(d2 / "settings.json");
  EmitApp app2;
  Dispatcher disp2(st2, app2, build_command_table());
  EXPECT_EQ(mirelo_test::dispatch_and_wait(disp2, "draft_save", R"({"list":[{"id":"t1","content":"x","order":0}]})", false).value,
            json::array());
  EXPECT_EQ(app2.count("config-unwritable"), 1u);
}
