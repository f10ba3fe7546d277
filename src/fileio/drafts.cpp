#include "fileio/drafts.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "util/file_helpers.h"
#include "util/text_util.h"

namespace mirelo::fileio {

namespace {

int64_t sort_key(const json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("order");
  if (it == record.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(it->get<uint64_t>());
  return 0;
}

}  // namespace

std::string draft_file_path(const std::string& drafts_dir, const std::string& id) {
  std::string name;
  for (char c : id) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) name.push_back(c);
  }
  return drafts_dir + "/" + name + ".json";
}

std::vector<std::string> save_drafts(const std::string& drafts_dir, const json& list, uint64_t time) {
  std::vector<std::string> stored;
  std::error_code ec;
  std::filesystem::create_directories(drafts_dir, ec);
  if (!list.is_array()) return stored;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    json record = item;
    record["time"] = time;
    if (write_file_atomic(draft_file_path(drafts_dir, id->get<std::string>()), dump_compact(record)))
      stored.push_back(id->get<std::string>());
  }
  return stored;
}

void remove_draft_file(const std::string& drafts_dir, const std::string& id) {
  ::unlink(draft_file_path(drafts_dir, id).c_str());
}

void clear_drafts(const std::string& drafts_dir, const std::vector<std::string>& keep) {
  for (const json& record : list_json_records(drafts_dir)) {
    if (!record.is_object()) continue;
    auto id = record.find("id");
    if (id == record.end() || !id->is_string()) continue;
    const std::string& text = id->get_ref<const std::string&>();
    if (std::find(keep.begin(), keep.end(), text) == keep.end()) remove_draft_file(drafts_dir, text);
  }
}

std::vector<json> list_json_records(const std::string& dir) {
  std::vector<json> out;
  remove_stale_temp_files(dir);
  for (const std::string& name : folder_names(dir)) {
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    auto bytes = read_file_bytes(dir + "/" + name);
    if (!bytes || !utf8_valid(*bytes)) continue;
    auto parsed = parse_json(*bytes);
    if (!parsed) continue;
    out.push_back(std::move(parsed->value));
  }
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) { return sort_key(a) < sort_key(b); });
  return out;
}

}  // namespace mirelo::fileio
