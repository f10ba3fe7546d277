#include "workspace/opener.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <memory>
#include <string_view>

#include "util/glib_handles.h"

namespace mirelo::workspace {

namespace {

std::string canonical(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  ::free(real);
  return out;
}

std::string file_uri(const std::string& path) {
  GRef<GFile> f(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(f.get()));
  return uri ? std::string(uri.get()) : std::string();
}

bool launch_default(const std::string& path) {
  std::string uri = file_uri(path);
  if (uri.empty()) return false;
  GError* e = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e);
  GErrorPtr drop(e);
  return ok;
}

bool ask_file_manager(const std::string& uri) {
  GError* e = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  GErrorPtr no_bus(e);
  if (!bus) return false;
  e = nullptr;
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  GErrorPtr failed(e);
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

bool is_external_address(const std::string& url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
      if (g_ascii_tolower(url[i]) != scheme[i]) return false;
    return true;
  };
  return starts("http:") || starts("https:") || starts("mailto:");
}

void open_address_async(const std::string& url) {
  if (url.find('\0') != std::string::npos) return;
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer) {
        GError* e = nullptr;
        g_app_info_launch_default_for_uri_finish(res, &e);
        GErrorPtr drop(e);
      },
      nullptr);
}

bool open_with_default_app(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return launch_default(path);
}

}  // namespace mirelo::workspace
