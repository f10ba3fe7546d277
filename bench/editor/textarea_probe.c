// A bare WebKitGTK window for the text-area benchmark: loads one page, writes its console to
// stdout and quits when the page sets its title to "done".
// Usage: textarea_probe URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
static void on_title(WebKitWebView* v, GParamSpec* p, gpointer d) {
  const char* t = webkit_web_view_get_title(v);
  if (t && g_str_equal(t, "done")) gtk_main_quit();
}
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 860);
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(s, TRUE);
  // Drawn as the program draws its page.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_allow_file_access_from_file_urls(s, TRUE);
  GtkWidget* view = webkit_web_view_new_with_settings(s);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  gtk_widget_show_all(win);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
