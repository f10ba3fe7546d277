// One call through a real dispatcher, waited for: what the page would get back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "main/dispatcher.h"

namespace mirelo_test {

struct Answer {
  bool ok = false;
  bool bytes = false;
  mirelo::json value;  // the JSON answer
  std::string text;    // the error text or the raw bytes
  mirelo::ErrorCode code = mirelo::ErrorCode::Failed;  // of an error
};

inline Answer dispatch_and_wait(mirelo::Dispatcher& dispatcher, const std::string& name, const std::string& body,
                                bool raw, std::map<std::string, std::string> headers = {}) {
  std::mutex mu;
  std::condition_variable cv;
  Answer a;
  int count = 0;
  mirelo::platform::Call c;
  c.name = name;
  c.body = body;
  c.raw = raw;
  c.headers = std::move(headers);
  bool taken = dispatcher.dispatch(std::move(c), [&](mirelo::platform::Reply r) {
    std::lock_guard<std::mutex> lk(mu);
    ++count;
    a.ok = r.kind != mirelo::platform::Reply::Kind::Error;
    a.bytes = r.kind == mirelo::platform::Reply::Kind::Bytes;
    a.text = r.data;
    a.code = r.code;
    if (r.kind == mirelo::platform::Reply::Kind::Json) a.value = mirelo::json::parse(r.data);
    cv.notify_all();
  });
  EXPECT_TRUE(taken) << name;
  std::unique_lock<std::mutex> lk(mu);
  EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return count > 0; })) << name << " never answered";
  return a;
}

}  // namespace mirelo_test
