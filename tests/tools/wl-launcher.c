// A launcher for end-to-end tests under Wayland: a small window that, when Return is pressed in
// it, asks the compositor for an activation token the way a file manager or a panel does before
// it starts a program, and prints it as "token T" (or "no token").
//
//   wl-launcher [--title T]
//
// Prints "ready" once the window is shown.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static gboolean on_key(GtkWidget* w, GdkEventKey* e, gpointer p) {
  (void)p;
  if (e->keyval != GDK_KEY_Return) return FALSE;
  GdkAppLaunchContext* ctx = gdk_display_get_app_launch_context(gtk_widget_get_display(w));
  gdk_app_launch_context_set_timestamp(ctx, e->time);
  GAppInfo* info = g_app_info_create_from_commandline("true", "launched", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, NULL);
  char* token = info ? g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(ctx), info, NULL) : NULL;
  if (token && *token) printf("token %s\n", token);
  else printf("no token\n");
  fflush(stdout);
  g_free(token);
  if (info) g_object_unref(info);
  g_object_unref(ctx);
  return TRUE;
}

static gboolean on_map(GtkWidget* w, GdkEvent* e, gpointer p) {
  (void)w, (void)e, (void)p;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = "mirelo-launcher";
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--title") == 0) title = argv[i + 1];
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title);
  gtk_window_set_default_size(GTK_WINDOW(win), 320, 200);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
