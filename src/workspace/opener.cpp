/*
 * Asks the desktop through GIO and D-Bus to show files or open addresses, and returns before any
 * answer arrives. A reveal passes a heap-held record from reveal_in_file_manager to on_bus and
 * then on_show_items; failure at either step opens the parent folder instead. Files and addresses
 * both end in launch_uri_async, files after becoming a URI and mailto addresses after losing
 * fields other than subject and body.
 */
#include "workspace/opener.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "util/glib_handles.h"
#include "util/paths.h"

namespace mirelo::workspace {

namespace {

// The absolute path with links resolved, or empty when the path is empty, holds a NUL or does not
// resolve. realpath allocates the result, hence the free.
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

void launch_uri_async(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer) {
        // finish must be given somewhere to put the error; the handle then frees it, as nobody is
        // told of the outcome.
        GError* e = nullptr;
        g_app_info_launch_default_for_uri_finish(res, &e);
        GErrorPtr drop(e);
      },
      nullptr);
}

// True means the request was sent, not that an application opened.
bool launch_default(const std::string& path) {
  std::string uri = file_uri(path);
  if (uri.empty()) return false;
  launch_uri_async(uri);
  return true;
}

// One reveal on its way: the item for the file manager, and the folder to open without one.
struct Reveal {
  // Owned by whichever callback is pending. It is deleted once, in on_show_items on success or in
  // reveal_fallback otherwise.
  std::string uri;
  std::string parent;
};

// Takes over `r` and frees it, so callers must not touch it afterwards.
void reveal_fallback(Reveal* r) {
  launch_default(r->parent);
  delete r;
}

void on_show_items(GObject* bus, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Reveal*>(data);
  GError* e = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &e));
  GErrorPtr failed(e);
  if (!reply) return reveal_fallback(r);
  delete r;
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Reveal*>(data);
  GError* e = nullptr;
  GRef<GDBusConnection> bus(g_bus_get_finish(res, &e));
  GErrorPtr no_bus(e);
  if (!bus) return reveal_fallback(r);
  const char* uris[] = {r->uri.c_str(), nullptr};
  // `r` passes on to on_show_items. A file manager that does not answer within 5000 ms counts as
  // an error there, and the folder is opened instead.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, r);
}

}  // namespace

bool reveal_in_file_manager(const std::string& path) {
  std::string real = canonical(path);
  if (real.empty()) return false;
  // Both parts come from the resolved path, so for a link the target is shown in the target's
  // folder.
  auto* r = new Reveal{file_uri(real), parent_of(real)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, r);
  return true;
}

bool is_external_address(const std::string& url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
      if (g_ascii_tolower(url[i]) != scheme[i]) return false;
    return true;
  };
  // A line break or other control character is no part of an address; handed on, it would
  // reach the handler's command line as written.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return false;
  // The colon is part of the comparison, so "httpx:" does not pass as "http:".
  return starts("http:") || starts("https:") || starts("mailto:");
}

// Rebuilds the query from the fields it keeps: "mailto:x?attach=f&subject=Hi&body=Yo" becomes
// "mailto:x?subject=Hi&body=Yo". The first kept field gets "?" and later ones "&"; when none is
// kept, no "?" remains. cc and bcc are dropped too.
std::string mail_fields_only(const std::string& url) {
  if (url.size() < 7 || g_ascii_strncasecmp(url.c_str(), "mailto:", 7) != 0) return url;
  size_t q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q);
  char sep = '?';
  size_t i = q + 1;
  while (i <= url.size()) {
    size_t amp = url.find('&', i);
    // The last field ends at the end of the address; i then becomes size + 1 and the loop ends.
    if (amp == std::string::npos) amp = url.size();
    std::string field = url.substr(i, amp - i);
    std::string name = field.substr(0, field.find('='));
    // Names may come percent-encoded ("%73ubject"): decoded before they are judged.
    GCharPtr decoded(g_uri_unescape_string(name.c_str(), nullptr));
    // A name with a broken escape does not decode, counts as empty and is dropped. A kept field is
    // copied as it was written, still encoded.
    std::string plain = decoded ? decoded.get() : "";
    if (g_ascii_strcasecmp(plain.c_str(), "subject") == 0 || g_ascii_strcasecmp(plain.c_str(), "body") == 0) {
      out += sep + field;
      sep = '&';
    }
    i = amp + 1;
  }
  return out;
}

void open_address_async(const std::string& url) {
  if (url.find('\0') != std::string::npos) return;
  launch_uri_async(mail_fields_only(url));
}

bool open_with_default_app(const std::string& path) {
  // A relative path would be taken against wherever the program was started.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  struct stat sb{};
  // stat follows links, so a link whose target is gone is refused.
  if (::stat(path.c_str(), &sb) != 0) return false;
  return launch_default(path);
}

}  // namespace mirelo::workspace
