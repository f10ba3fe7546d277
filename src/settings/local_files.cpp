/*
 * Stores named JSON values, one file each, in the "state" folder of the config directory. Reading
 * and writing both take their path from kv_path, so a change to the name mapping would lose sight
 * of values already stored. Reads report failure as null, writes as a Result.
 */
#include "settings/local_files.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/file_helpers.h"
#include "util/json_util.h"
#include "util/text_util.h"

namespace mirelo::settings {

using nlohmann::json;

namespace {

bool kept_in_name(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
           cp == '.' || cp == '_';
  auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// A replaced code point becomes one underscore whatever its byte length, so no slash survives:
// "a/b" gives "a_b.json".
std::string kv_file_name(const std::string& name) {
  std::string text = utf8_lossy(name);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (kept_in_name(cp))
      out.append(text, start, i - start);
    else
      out.push_back('_');
  }
  return out + ".json";
}

std::string kv_path(const std::string& config_dir, const std::string& name) {
  return config_dir + "/state/" + kv_file_name(name);
}

json kv_get(const std::string& config_dir, const std::string& name, std::string* kept_aside) {
  std::string path = kv_path(config_dir, name);
  auto bytes = read_file_bytes(path);
  if (!bytes.ok()) return nullptr;
  auto parsed = utf8_valid(*bytes) ? parse_json(*bytes) : Result<ParsedJson>(err("not UTF-8"));
  if (parsed.ok()) return parsed->value;
  // Only a file that was read but did not parse is moved, so a later kv_set cannot overwrite its
  // content; kept_aside is set only if the move worked.
  if (auto moved = move_aside(path); moved && kept_aside) *kept_aside = *moved;
  return nullptr;
}

Result<void> kv_set(const std::string& config_dir, const std::string& name, const json& value) {
  make_private_dir(config_dir + "/state");
  return write_file_atomic(kv_path(config_dir, name), dump_compact(value), 0600);
}

}  // namespace mirelo::settings
