#pragma once
// Owners for GLib and GObject handles, so every early return frees what it took.
#include <glib-object.h>

#include <cstdlib>
#include <memory>

namespace mirelo {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GStrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GUriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
struct GObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GSourceDeleter {
  void operator()(GSource* s) const { g_source_unref(s); }
};
struct GMainContextDeleter {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct GMainLoopDeleter {
  void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
};
// For what the C library hands out from malloc (realpath, keyctl_read_alloc).
struct MallocDeleter {
  void operator()(void* p) const { std::free(p); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GSourcePtr = std::unique_ptr<GSource, GSourceDeleter>;
using GMainContextPtr = std::unique_ptr<GMainContext, GMainContextDeleter>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopDeleter>;
template <class T>
using MallocPtr = std::unique_ptr<T, MallocDeleter>;

// One reference to a GObject; takes over a reference the caller already holds.
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter>;

// Takes a new reference of its own.
template <class T>
GRef<T> g_ref_new(T* obj) {
  return GRef<T>(obj ? static_cast<T*>(g_object_ref(obj)) : nullptr);
}

}  // namespace mirelo
