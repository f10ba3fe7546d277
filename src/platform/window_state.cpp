/*
 * Reads window geometry out of JSON text. Both entry points parse through window_state_record,
 * which gives an empty object for text that is not a JSON object, so a damaged file reads as
 * nothing stored. Each member is then checked by type, and one that fails leaves its field unset.
 */
#include "platform/window_state.h"

#include <cmath>

#include "util/json_util.h"

namespace mirelo::platform {

namespace {

// The window system's coordinates are 16-bit.
constexpr double kMaxCoord = 32767;

// The checks run on the double, so the cast to int cannot overflow: 800.0 gives 800, 800.5 gives
// nothing.
std::optional<int> whole_number(const nlohmann::json& obj, const char* key, double lo, double hi) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v) || v != std::floor(v) || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> truth(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

nlohmann::json window_state_record(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->value.is_object()) return nlohmann::json::object();
  return std::move(parsed->value);
}

StoredGeometry read_window_state(std::string_view text, const std::string& label) {
  StoredGeometry g;
  nlohmann::json all = window_state_record(text);
  auto entry = all.find(label);
  if (entry == all.end() || !entry->is_object()) return g;
  const nlohmann::json& s = *entry;
  g.width = whole_number(s, "width", 1, kMaxCoord);
  g.height = whole_number(s, "height", 1, kMaxCoord);
  auto x = whole_number(s, "x", -kMaxCoord, kMaxCoord);
  auto y = whole_number(s, "y", -kMaxCoord, kMaxCoord);
  // One bad coordinate drops both: x 40 with y 99999 leaves no position.
  if (x && y) {
    g.x = x;
    g.y = y;
  }
  g.maximized = truth(s, "maximized");
  g.fullscreen = truth(s, "fullscreen");
  g.decorated = truth(s, "decorated");
  return g;
}

}  // namespace mirelo::platform
