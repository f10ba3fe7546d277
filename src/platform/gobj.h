#pragma once
// Owners for GLib handles, so every early return frees what it took.
#include <glib.h>

#include <memory>

namespace mirelo::platform {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace mirelo::platform
