// The file dialogs and the message box. Each keeps its call's responder until the dialog is
// destroyed, so a dialog that goes away unanswered still rejects its call.
#include <algorithm>

#include "platform/webapp_internal.h"
#include "util/paths.h"

namespace mirelo::platform {

namespace {

// "md" matches "*.[mM][dD]": extensions are told apart without regard to case.
std::string case_blind_pattern(const std::string& ext) {
  std::string pat = "*.";
  for (char c : ext) {
    if (g_ascii_isalpha(c)) {
      pat += '[';
      pat += g_ascii_tolower(c);
      pat += g_ascii_toupper(c);
      pat += ']';
    } else {
      pat += c;
    }
  }
  return pat;
}

void add_filters(GtkFileChooser* fc, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : case_blind_pattern(ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
}

std::string chooser_path(GtkFileChooser* fc) {
  GCharPtr p(gtk_file_chooser_get_filename(fc));
  return p ? std::string(p.get()) : std::string();
}

void answer_path(Responder& r, const json& out) {
  r(Reply::json_text(out.dump(-1, ' ', false, json::error_handler_t::replace)));
}

// The chosen path, the chosen paths of a multiple choice, or null when cancelled.
void answer_chooser(GtkDialog* dlg, int resp, gpointer p) {
  GtkFileChooser* c = GTK_FILE_CHOOSER(dlg);
  json out = nullptr;
  if (resp == GTK_RESPONSE_ACCEPT) {
    if (gtk_file_chooser_get_select_multiple(c)) {
      out = json::array();
      GSList* list = gtk_file_chooser_get_filenames(c);
      for (GSList* l = list; l; l = l->next) out.push_back(GCharPtr(static_cast<char*>(l->data)).get());
      g_slist_free(list);
    } else {
      std::string s = chooser_path(c);
      if (!s.empty()) out = s;
    }
  }
  answer_path(held(p), out);
  gtk_widget_destroy(GTK_WIDGET(dlg));
}

// A chooser holds the window until it is answered, and stays within the work area of the
// window's monitor: GTK sizes it by its font or a size remembered from another screen, and the
// compositor may leave the bottom, with the buttons, off the screen.
void show_chooser(GtkWidget* d, GtkWindow* parent) {
  gtk_window_set_transient_for(GTK_WINDOW(d), parent);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  GdkWindow* gw = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* mon = gw ? gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw) : nullptr;
  if (mon) {
    GdkRectangle area;
    gdk_monitor_get_workarea(mon, &area);
    // A margin for the frame and shadow. A bound, not a size: GTK applies it to every size the
    // chooser later asks for, too.
    GdkGeometry geo{};
    geo.max_width = std::max(1, area.width * 9 / 10);
    geo.max_height = std::max(1, area.height * 9 / 10);
    gtk_window_set_geometry_hints(GTK_WINDOW(d), nullptr, &geo, GDK_HINT_MAX_SIZE);
  }
  gtk_widget_show(d);
}

using ResponseCb = void (*)(GtkDialog*, int, gpointer);

void on_response(GtkWidget* d, ResponseCb cb, Responder respond) {
  connect_answer(d, "response", G_CALLBACK(cb), std::move(respond));
}

}  // namespace

void WebApp::Impl::dialog_open(const DialogArgs& args, Responder respond) {
  GtkWidget* d = gtk_file_chooser_dialog_new(
      args.title.value_or(args.directory ? "选择文件夹" : "打开").c_str(), window,
      args.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
      GTK_RESPONSE_CANCEL, "打开", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_select_multiple(fc, args.multiple);
  gtk_file_chooser_set_local_only(fc, TRUE);
  add_filters(fc, args.filters);
  // Never GTK's "Recent" view, where a typed name has no folder to resolve against.
  const std::string& start = args.default_path;
  gtk_file_chooser_set_current_folder(fc, is_folder(start) ? start.c_str() : g_get_home_dir());
  on_response(d, answer_chooser, std::move(respond));
  show_chooser(d, window);
}

void WebApp::Impl::dialog_save(const DialogArgs& args, Responder respond) {
  GtkWidget* d = gtk_file_chooser_dialog_new(args.title.value_or("保存").c_str(), window,
                                             GTK_FILE_CHOOSER_ACTION_SAVE, "取消", GTK_RESPONSE_CANCEL, "保存",
                                             GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  add_filters(fc, args.filters);
  const std::string& def = args.default_path;
  if (!def.empty()) {
    GCharPtr dir(g_path_get_dirname(def.c_str()));
    GCharPtr base(g_path_get_basename(def.c_str()));
    if (g_path_is_absolute(def.c_str())) gtk_file_chooser_set_current_folder(fc, dir.get());
    gtk_file_chooser_set_current_name(fc, base.get());
  }
  on_response(d, answer_chooser, std::move(respond));
  show_chooser(d, window);
}

void WebApp::Impl::dialog_message(const MessageArgs& args, Responder respond) {
  GtkWidget* d = gtk_message_dialog_new(window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                        args.message.c_str());
  if (args.title && !args.title->empty()) gtk_window_set_title(GTK_WINDOW(d), args.title->c_str());
  on_response(d, [](GtkDialog* dlg, int, gpointer p) {
    held(p)(Reply::json_text("null"));
    gtk_widget_destroy(GTK_WIDGET(dlg));
  }, std::move(respond));
  gtk_widget_show(d);
}

}  // namespace mirelo::platform
