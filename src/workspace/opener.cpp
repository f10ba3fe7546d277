#include "workspace/opener.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <memory>

namespace mirelo::workspace {

namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};

std::string canonical(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  ::free(real);
  return out;
}

std::string file_uri(const std::string& path) {
  std::unique_ptr<GFile, GUnref> f(g_file_new_for_path(path.c_str()));
  std::unique_ptr<char, GFree> uri(g_file_get_uri(f.get()));
  return uri ? std::string(uri.get()) : std::string();
}

bool launch_default(const std::string& path) {
  std::string uri = file_uri(path);
  if (uri.empty()) return false;
  GError* e = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e);
  if (e) g_error_free(e);
  return ok;
}

bool ask_file_manager(const std::string& uri) {
  GError* e = nullptr;
  std::unique_ptr<GDBusConnection, GUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (!bus) {
    if (e) g_error_free(e);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (e) g_error_free(e);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool reveal_in_file_manager(const std::string& path) {
  std::string real = canonical(path);
  if (real.empty()) return false;
  if (ask_file_manager(file_uri(real))) return true;
  std::string parent = real;
  size_t slash = parent.rfind('/');
  parent = slash == 0 ? "/" : parent.substr(0, slash);
  return launch_default(parent);
}

bool open_with_default_app(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return launch_default(path);
}

}  // namespace mirelo::workspace
