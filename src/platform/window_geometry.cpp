// The window's geometry kept across runs in the window-state file.
#include <gdk/gdkwayland.h>

#include <algorithm>

#include "platform/webapp_internal.h"
#include "platform/window_state.h"
#include "util/file_helpers.h"

namespace mirelo::platform {

namespace {

// Larger files are no window state of ours.
constexpr uint64_t kMaxStateBytes = 1u << 20;

std::string state_text(const std::string& path) {
  if (path.empty()) return {};
  auto bytes = read_file_bytes(path, kMaxStateBytes);
  return bytes ? std::move(*bytes) : std::string();
}

// Wayland tells a program nothing of where its window is (it reads as 0,0): there only the size
// and the states are kept, and a position from another session is not applied.
bool window_system_places(GtkWindow* w) {
  return !GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(w)));
}

}  // namespace

void WebApp::Impl::restore_state() {
  StoredGeometry g = read_window_state(state_text(cfg.state_file), cfg.window_label);
  int w = std::max(g.width.value_or(cfg.width), cfg.min_width);
  int h = std::max(g.height.value_or(cfg.height), cfg.min_height);
  if (!g.width && !g.height && !g.x && !g.maximized && !g.fullscreen && !g.decorated) return;
  gtk_window_resize(window, w, h);
  normal_w = w;
  normal_h = h;
  if (g.x && g.y && window_system_places(window)) {
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    gtk_window_move(window, *g.x, *g.y);
    normal_x = *g.x;
    normal_y = *g.y;
  }
  if (g.decorated.value_or(false)) gtk_window_set_decorated(window, TRUE);
  if (g.maximized.value_or(false)) gtk_window_maximize(window);
  if (g.fullscreen.value_or(false)) gtk_window_fullscreen(window);
}

// A window never shown has no size, and the page in it lays out at none: given the size it will
// be shown with, the page lays out its documents while hidden and the first frame only paints.
void WebApp::Impl::size_hidden_window() {
  GtkWidget* top = GTK_WIDGET(window);
  if (gtk_widget_get_visible(top)) return;
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  if (w <= 0 || h <= 0) return;
  GtkRequisition min{}, natural{};
  gtk_widget_get_preferred_size(top, &min, &natural);
  GtkAllocation a{0, 0, std::max(w, min.width), std::max(h, min.height)};
  gtk_widget_size_allocate(top, &a);
}

void WebApp::Impl::save_state() {
  if (cfg.state_file.empty() || !window) return;
  json all = window_state_record(state_text(cfg.state_file));
  int w = normal_w, h = normal_h, x = normal_x, y = normal_y;
  if (!maximized && !fullscreen) {
    gtk_window_get_size(window, &w, &h);
    gtk_window_get_position(window, &x, &y);
  }
  if (w <= 0 || h <= 0) {
    w = cfg.width;
    h = cfg.height;
  }
  json entry = {{"width", w}, {"height", h}, {"maximized", maximized}, {"fullscreen", fullscreen},
                {"decorated", static_cast<bool>(gtk_window_get_decorated(window))}};
  if (window_system_places(window)) {
    entry["x"] = x;
    entry["y"] = y;
  }
  all[cfg.window_label] = std::move(entry);
  GCharPtr dir(g_path_get_dirname(cfg.state_file.c_str()));
  g_mkdir_with_parents(dir.get(), 0700);
  std::string text = all.dump(2, ' ', false, json::error_handler_t::replace);
  g_file_set_contents(cfg.state_file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace mirelo::platform
