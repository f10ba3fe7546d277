// A drag source for end-to-end tests: a small window that offers the files named on its command
// line as a file list, the way a file manager does. Tests press on it and move the pointer to
// the program's window with XTEST events; GTK runs the XDND side.
//
//   drag-source [--title T] [--at X,Y] FILE...
//
// Prints "ready" once the window is shown and "sent N" each time a drop target took the data.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static gchar** uris;

static void on_get(GtkWidget* w, GdkDragContext* ctx, GtkSelectionData* sel, guint info, guint time, gpointer p) {
  (void)w, (void)ctx, (void)time, (void)p;
  if (info == 1) {
    // Plain text, one path a line, as file managers also offer.
    GString* text = g_string_new(NULL);
    for (gchar** u = uris; *u; ++u) {
      gchar* f = g_filename_from_uri(*u, NULL, NULL);
      if (f) g_string_append_printf(text, "%s%s", text->len ? "\n" : "", f);
      g_free(f);
    }
    gtk_selection_data_set_text(sel, text->str, (gint)text->len);
    g_string_free(text, TRUE);
  } else {
    gtk_selection_data_set_uris(sel, uris);
  }
  printf("sent %u\n", g_strv_length(uris));
  fflush(stdout);
}

static gboolean on_map(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)w, (void)e, (void)p;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = "mirelo-drag-source";
  int x = -1, y = -1;
  GPtrArray* list = g_ptr_array_new();
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
      if (sscanf(argv[++i], "%d,%d", &x, &y) != 2) x = y = -1;
    } else {
      GFile* f = g_file_new_for_commandline_arg(argv[i]);
      g_ptr_array_add(list, g_file_get_uri(f));
      g_object_unref(f);
    }
  }
  g_ptr_array_add(list, NULL);
  uris = (gchar**)g_ptr_array_free(list, FALSE);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title);
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
  if (x >= 0) gtk_window_move(GTK_WINDOW(win), x, y);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(win), box);

  GtkTargetList* targets = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_target_list_add(targets, gdk_atom_intern_static_string("text/plain;charset=utf-8"), 0, 1);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
