// The desktop's light or dark preference, told to GTK so that the web view's
// prefers-color-scheme matches it, and followed while the program runs. The desktop portal's
// appearance setting is asked first; without a portal, GNOME's interface setting.
#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalIface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";

void set_dark(bool dark) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  gboolean now = FALSE;
  g_object_get(s, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (!!now != dark) g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

// The portal's value: 1 prefers dark, 2 prefers light, 0 no preference. It may come wrapped in
// one or two variants, depending on the portal's version.
bool portal_dark(GVariant* v) {
  GVariantPtr cur(g_variant_ref(v));
  while (cur && g_variant_is_of_type(cur.get(), G_VARIANT_TYPE_VARIANT)) cur.reset(g_variant_get_variant(cur.get()));
  return cur && g_variant_is_of_type(cur.get(), G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(cur.get()) == 1;
}

void follow_gsettings() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  GSettingsSchema* schema = src ? g_settings_schema_source_lookup(src, kGnomeSchema, TRUE) : nullptr;
  if (!schema) return;
  bool has = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!has) return;
  // Lives as long as the program: its signal is the follow.
  GSettings* gs = g_settings_new(kGnomeSchema);
  auto apply = +[](GSettings* g, const gchar*, gpointer) {
    GCharPtr v(g_settings_get_string(g, "color-scheme"));
    set_dark(v && g_strcmp0(v.get(), "prefer-dark") == 0);
  };
  g_signal_connect(gs, "changed::color-scheme", to_cb(apply), nullptr);
  apply(gs, nullptr, nullptr);
}

void on_portal_changed(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
  if (g_strcmp0(signal, "SettingChanged") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &raw);
  GVariantPtr value(raw);
  if (g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, "color-scheme") == 0) set_dark(portal_dark(value.get()));
}

// Takes over the reference to the proxy that asked.
void on_portal_read(GObject* src, GAsyncResult* res, gpointer) {
  GRef<GDBusProxy> proxy(G_DBUS_PROXY(src));
  GVariantPtr r(g_dbus_proxy_call_finish(proxy.get(), res, nullptr));
  if (!r) {
    // No portal, or one without the appearance setting.
    follow_gsettings();
    return;
  }
  GVariant* raw = nullptr;
  if (g_variant_is_of_type(r.get(), G_VARIANT_TYPE("(v)"))) g_variant_get(r.get(), "(v)", &raw);
  GVariantPtr v(raw);
  set_dark(v && portal_dark(v.get()));
  // The proxy stays for the program's life: its signal is the follow.
  g_signal_connect(proxy.release(), "g-signal", to_cb(on_portal_changed), nullptr);
}

void on_proxy(GObject*, GAsyncResult* res, gpointer) {
  GRef<GDBusProxy> proxy(g_dbus_proxy_new_for_bus_finish(res, nullptr));
  GCharPtr owner(proxy ? g_dbus_proxy_get_name_owner(proxy.get()) : nullptr);
  if (!owner) {
    follow_gsettings();
    return;
  }
  // The reference goes with the call to its answer.
  GDBusProxy* asking = proxy.release();
  g_dbus_proxy_call(asking, "Read", g_variant_new("(ss)", kAppearance, "color-scheme"), G_DBUS_CALL_FLAGS_NONE, 2000,
                    nullptr, on_portal_read, nullptr);
}

}  // namespace

void follow_color_scheme() {
  // Never starts a portal that is not running: the program must not wait on one.
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION,
                           GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                           G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
                           nullptr, kPortalName, kPortalPath, kPortalIface, nullptr, on_proxy, nullptr);
}

}  // namespace mirelo::platform
