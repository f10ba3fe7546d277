// The GNOME desktop's proxy settings, read through GSettings for each client: the same keys the
// gsettings tool prints, without a child process per key.
#include <gio/gio.h>

#include <charconv>

#include "net/http_client.h"
#include "util/glib_handles.h"
#include "util/text_util.h"
#include "util/thread_rule.h"

namespace mirelo::net {

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

// The settings of one schema, or null where the schema is not installed (GSettings would abort
// on an unknown one).
GRef<GSettings> settings_of(const std::string& id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id.c_str(), TRUE);
  if (!schema) return nullptr;
  GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  return GRef<GSettings>(s);
}

bool has_key(GSettings* s, const char* key) {
  GSettingsSchema* schema = nullptr;
  g_object_get(s, "settings-schema", &schema, nullptr);
  bool has = schema && g_settings_schema_has_key(schema, key);
  if (schema) g_settings_schema_unref(schema);
  return has;
}

// A text key; a key the schema lacks or of another type reads as empty, as the tool printed nothing.
std::string text_key(GSettings* s, const char* key) {
  if (!has_key(s, key)) return "";
  GVariantPtr v(g_settings_get_value(s, key));
  return g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(v.get(), nullptr) : "";
}

// A port key; what is not a number of 0-65535 gives 80, as for the tool's output.
uint16_t port_key(GSettings* s, const char* key) {
  if (!has_key(s, key)) return 80;
  GVariantPtr v(g_settings_get_value(s, key));
  long long n = -1;
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) n = g_variant_get_int32(v.get());
  else if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT16)) n = g_variant_get_uint16(v.get());
  return n >= 0 && n <= 65535 ? static_cast<uint16_t>(n) : 80;
}

}  // namespace

std::string unquote_gsettings_text(std::string_view out) {
  std::string_view t = trim_ascii_space(out);
  std::string_view rest = t;
  if (!rest.empty() && rest.front() == '\'') rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == '\'') {
    rest.remove_suffix(1);
    return std::string(rest);
  }
  return std::string(t);
}

uint16_t parse_gsettings_port(std::string_view out) {
  std::string_view t = trim_ascii_space(out);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 80;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || p != t.data() + t.size() || value > 65535) return 80;
  return static_cast<uint16_t>(value);
}

Result<GnomeProxyEntry> read_gnome_proxy(const std::string& service) {
  auto s = settings_of(std::string(kProxySchema) + "." + service);
  if (!s) return err("the desktop's proxy settings are not installed");
  GnomeProxyEntry e;
  e.host = text_key(s.get(), "host");
  e.port = port_key(s.get(), "port");
  return e;
}

std::optional<std::string> desktop_proxy() {
  assert_may_block("the desktop's proxy settings");
  auto proxy = settings_of(kProxySchema);
  if (!proxy || text_key(proxy.get(), "mode") != "manual") return std::nullopt;
  const char* services[] = {"socks", "https", "http"};
  std::vector<GnomeProxyEntry> entries;
  for (const char* s : services) {
    auto e = read_gnome_proxy(s);
    if (!e) return std::nullopt;
    entries.push_back(*e);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].host.empty()) continue;
    // The SOCKS entry is a SOCKS proxy; names are resolved by the proxy, as the desktop does.
    std::string scheme = i == 0 ? "socks5h://" : "http://";
    std::string host = entries[i].host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string url = scheme + host + ":" + std::to_string(entries[i].port);
    // An address the client cannot use leaves the environment's proxy in charge.
    for (char c : host)
      if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == '?' || c == '#') return std::nullopt;
    return url;
  }
  return std::nullopt;
}

}  // namespace mirelo::net
