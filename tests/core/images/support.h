/*
 * Gives the image tests scratch folders and a Core that stands in for the running program. Each
 * Core owns its settings folder, fake app, state and dispatcher, so settings changed in one test
 * case do not reach the next. A test sets options first, then sends a command; the helpers build a
 * Call and pass it to one blocking function that waits for the reply.
 */
#pragma once
// Real folders on the build tree's disk and the image commands called through the dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "../fake_app.h"
#include "../temp_dir.h"
#include "main/dispatcher.h"

namespace img_test {

using mirelo::json;
namespace fs = std::filesystem;

inline std::string disk_base() { return IMAGES_DISK_SCRATCH; }

struct Folder : mirelo_test::TempDir {
  Folder() : mirelo_test::TempDir(disk_base()) {}
};

// The first bytes of a PNG: what the uploaders need to take a file for a picture.
inline const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
inline void put(const std::string& path, const std::string& bytes) { mirelo_test::write_bytes(path, bytes); }
inline std::string get(const std::string& path) { return mirelo_test::read_bytes(path); }
// Uses lstat, so a link counts as present even when its target is missing.
inline bool exists(const std::string& path) {
  struct stat sb{};
  return ::lstat(path.c_str(), &sb) == 0;
}

class Core {
 public:
  Core() { st.settings_store.unsafe_ref() = mirelo::settings::SettingsStore::load(cfg / "Mirelo/settings.json"); }
  void set(const std::string& key, json v) {
    st.settings_store.with([&](mirelo::settings::SettingsStore& s) { s.values[key] = std::move(v); });
  }
  mirelo::platform::Reply call(mirelo::platform::Call c) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<mirelo::platform::Reply> got;
    d.dispatch(std::move(c), [&](mirelo::platform::Reply r) {
      std::lock_guard<std::mutex> lk(mu);
      got = std::move(r);
      cv.notify_all();
    });
    // Locked only after dispatch returns, so a reply given on this same thread cannot deadlock;
    // the predicate also catches one that came before the wait.
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return got.has_value(); });
    return got.value_or(mirelo::platform::Reply::error("no answer"));
  }
  mirelo::platform::Reply call_json(const std::string& name, const json& args) {
    mirelo::platform::Call c;
    c.name = name;
    c.body = args.dump();
    return call(std::move(c));
  }
  // save_image with the headers the page sends (values as given, already encoded).
  mirelo::platform::Reply save(const std::string& bytes, const std::string& name, const std::string& doc,
                               const std::string& upload = "0") {
    mirelo::platform::Call c;
    c.name = "save_image";
    c.raw = true;
    c.body = bytes;
    c.headers["x-name"] = name;
    c.headers["x-doc"] = doc;
    c.headers["x-upload"] = upload;
    return call(std::move(c));
  }
  json saved(const std::string& bytes, const std::string& name, const std::string& doc, const std::string& upload = "0") {
    auto r = save(bytes, name, doc, upload);
    EXPECT_EQ(r.kind, mirelo::platform::Reply::Kind::Json) << r.data;
    // An error reply is recorded as a test failure and becomes null, since its text need not parse
    // as JSON.
    return r.kind == mirelo::platform::Reply::Kind::Json ? json::parse(r.data) : json();
  }

  // Order matters: the constructor loads settings from cfg, and d is built from st and app, so it
  // comes last and is destroyed first.
  Folder cfg;
  mirelo::test::FakeApp app;
  mirelo::AppState st;
  mirelo::Dispatcher d{st, app, mirelo::build_command_table()};
};

}  // namespace img_test
