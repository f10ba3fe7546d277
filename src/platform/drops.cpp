// Files dragged onto the window from outside: their paths and the pointer position go to the
// page as events; drags that start inside the page are left to it.
#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

// A drag that began in `w` itself belongs to the page, so it is refused even when it carries links
// as "text/uri-list". The four handlers below run this test first, and a refused drag goes on to
// the view's own handling.
bool external_file_drag(GtkWidget* w, GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) == w) return false;
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
    GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(l->data)));
    if (g_strcmp0(name.get(), "text/uri-list") == 0) return true;
  }
  return false;
}

// GTK gives widget positions in scaled pixels; the page divides drop positions by its device
// pixel ratio, so they go out in the screen's own pixels.
json drop_position(GtkWidget* w, int x, int y) {
  int scale = gtk_widget_get_scale_factor(w);
  // At a scale factor of 2, the widget position (100, 50) goes out as (200, 100).
  return {{"x", x * scale}, {"y", y * scale}};
}

}  // namespace

void WebApp::Impl::connect_drops() {
  g_signal_connect(view, "drag-motion", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time, gpointer p) -> gboolean {
                     auto* self = static_cast<Impl*>(p);
                     if (!external_file_drag(w, ctx)) return FALSE;
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     json pos = {{"position", drop_position(w, x, y)}};
                     // Motion repeats for as long as the pointer moves, so `drag_entered` lets
                     // only the first one announce the drag; that first motion sends both events
                     // with the same position.
                     if (!self->drag_entered) {
                       self->drag_entered = true;
                       self->emit_main("mirelo://drag-enter", pos.dump());
                     }
                     self->emit_main("mirelo://drag-over", pos.dump());
                     return TRUE;
                   }), this);
  g_signal_connect(view, "drag-leave", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, guint, gpointer p) {
                     auto* self = static_cast<Impl*>(p);
                     if (!external_file_drag(w, ctx)) return;
                     // GTK also emits this signal just before a drop, so the page gets the leave
                     // event ahead of the drop event.
                     if (self->drag_entered) self->emit_main("mirelo://drag-leave", "{}");
                     self->drag_entered = false;
                     // The signal has no return value to claim it with; stopping the emission is
                     // what keeps the view's own handler from running.
                     g_signal_stop_emission_by_name(w, "drag-leave");
                   }), this);
  g_signal_connect(view, "drag-drop", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, int x, int y, guint time, gpointer) -> gboolean {
                     if (!external_file_drag(w, ctx)) return FALSE;
                     // The data arrives later, in "drag-data-received", so the drop point waits on
                     // the drag context until then.
                     g_object_set_data(G_OBJECT(ctx), "mirelo-x", GINT_TO_POINTER(x));
                     g_object_set_data(G_OBJECT(ctx), "mirelo-y", GINT_TO_POINTER(y));
                     gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
                     return TRUE;
                   }), this);
  g_signal_connect(view, "drag-data-received", to_cb(+[](GtkWidget* w, GdkDragContext* ctx, int, int, GtkSelectionData* sel, guint, guint time, gpointer p) {
                     auto* self = static_cast<Impl*>(p);
                     if (!external_file_drag(w, ctx)) return;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     json paths = json::array();
                     GStrvPtr uris(gtk_selection_data_get_uris(sel));
                     // `uris` is null when the data holds no list; the event then goes out with
                     // empty `paths`.
                     for (gchar** u = uris.get(); u && *u; ++u) {
                       // A URI that is not a local file, such as an http one, gives null and is
                       // skipped.
                       if (GCharPtr f{g_filename_from_uri(*u, nullptr, nullptr)}) paths.push_back(f.get());
                     }
                     int x = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ctx), "mirelo-x"));
                     int y = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(ctx), "mirelo-y"));
                     self->drag_entered = false;
                     json ev = {{"paths", paths}, {"position", drop_position(w, x, y)}};
                     // File names are bytes and need not be UTF-8. A strict dump would throw out
                     // of this GLib callback; this one puts a replacement character instead.
                     self->emit_main("mirelo://drag-drop", ev.dump(-1, ' ', false, json::error_handler_t::replace));
                     // Ends the drag that "drag-drop" accepted. FALSE tells the source not to
                     // delete its files, as this is a copy.
                     gtk_drag_finish(ctx, TRUE, FALSE, time);
                   }), this);
}

}  // namespace mirelo::platform
