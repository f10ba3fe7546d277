#pragma once
// The window-state file: one object per window label with the geometry it had when the program
// last ended. Read with typed readers: a damaged member reads as not stored; nothing in the
// file can stop the start-up. No GTK here.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelo::platform {

struct StoredGeometry {
  std::optional<int> width, height;
  std::optional<int> x, y;  // both or neither
  std::optional<bool> maximized, fullscreen, decorated;
};

// The stored geometry of window `label` in the file's text.
StoredGeometry read_window_state(std::string_view text, const std::string& label);

// The whole file as an object to write a window's entry into; an unreadable file gives {}.
nlohmann::json window_state_record(std::string_view text);

}  // namespace mirelo::platform
