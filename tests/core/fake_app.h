#pragma once
// The window layer as the core's commands see it, recording what they asked of it.
#include <functional>
#include <string>

#include "platform/app_handle.h"

namespace mirelo::test {

struct FakeApp : platform::AppHandle {
  int shown = 0, saved = 0, exited = -1;
  void show_main() override { ++shown; }
  void unminimize_main() override {}
  void emit(const std::string&, std::string) override {}
  void save_window_state() override { ++saved; }
  void exit(int code) override { exited = code; }
  void run_on_main(std::function<void()> fn) override { fn(); }
};

}  // namespace mirelo::test
