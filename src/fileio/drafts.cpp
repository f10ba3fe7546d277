/*
 * Stores, lists, deletes and restores crash drafts as JSON files in one folder. Saving stamps a
 * record and writes it under a name derived from its id; deletion derives that name again. Both
 * listing functions go through read_records, which clears stale temporary files and parses the
 * rest, and then sort by `order`. The plain listing passes over a damaged file, while the
 * restoring one moves it aside, along with records of the wrong shape. Nothing is held in memory
 * between calls.
 */
#include "fileio/drafts.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "util/file_helpers.h"
#include "util/text_util.h"

namespace mirelo::fileio {

namespace {

// Only integers that fit int64_t count. A float such as 2.5, a missing member or an unsigned value
// above INT64_MAX gives 0, so such records sort between negative and positive orders.
int64_t sort_key(const json& record) {
  if (!record.is_object()) return 0;
  auto it = record.find("order");
  if (it == record.end()) return 0;
  // is_number_integer is true for unsigned values too, so they are sent on to the range check
  // below instead of wrapping to a negative key.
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

std::vector<std::string> save_drafts(const std::string& drafts_dir, const json& list, uint64_t time,
                                     std::string* failure) {
  std::vector<std::string> stored;
  // A draft holds a document's text: it is its owner's alone, like the configuration folder.
  make_private_dir(drafts_dir);
  if (!list.is_array()) return stored;
  for (const json& item : list) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    json record = item;
    record["time"] = time;
    auto w = write_file_atomic(draft_file_path(drafts_dir, id->get<std::string>()), dump_compact(record), 0600);
    // A failed write does not end the loop: later drafts are still tried, and an error text
    // already held is not replaced.
    if (w) stored.push_back(id->get<std::string>());
    else if (failure && failure->empty()) *failure = w.error();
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
    // `keep` is compared with the full id, before any character is dropped, and the path to delete
    // is rebuilt from the id in the record.
    if (std::find(keep.begin(), keep.end(), text) == keep.end()) remove_draft_file(drafts_dir, text);
  }
}

namespace {

// Every readable "*.json" file of the folder with its path, in folder order; the paths of those
// that are there but not UTF-8 JSON go to `damaged` when it is given.
std::vector<std::pair<std::string, json>> read_records(const std::string& dir, std::vector<std::string>* damaged = nullptr) {
  std::vector<std::pair<std::string, json>> out;
  remove_stale_temp_files(dir);
  for (const std::string& name : folder_names(dir)) {
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    std::string path = dir + "/" + name;
    auto bytes = read_file_bytes(path);
    // A file that cannot be read is skipped but not called damaged, because nothing is known about
    // its contents.
    if (!bytes) continue;
    bool text = utf8_valid(*bytes);
    // "!" is not JSON, so bytes that are not UTF-8 fail the parse and share the branch for damaged
    // files.
    auto parsed = parse_json(text ? std::string_view(*bytes) : std::string_view("!"));
    if (!parsed) {
      if (damaged) damaged->push_back(std::move(path));
      continue;
    }
    out.emplace_back(std::move(path), std::move(parsed->value));
  }
  return out;
}

std::vector<json> sorted_by_order(std::vector<json> records) {
  std::stable_sort(records.begin(), records.end(), [](const json& a, const json& b) { return sort_key(a) < sort_key(b); });
  return records;
}

}  // namespace

std::vector<json> list_json_records(const std::string& dir) {
  std::vector<json> out;
  for (auto& [path, record] : read_records(dir)) out.push_back(std::move(record));
  return sorted_by_order(std::move(out));
}

bool draft_record_usable(const json& record) {
  if (!record.is_object()) return false;
  // A missing member passes when optional, and null is settled before the type test: a null
  // `filePath` passes, a null `id` does not.
  auto has = [&](const char* key, auto&& type_ok, bool required, bool null_ok) {
    auto it = record.find(key);
    if (it == record.end()) return !required;
    if (it->is_null()) return null_ok;
    return static_cast<bool>(type_ok(*it));
  };
  auto text = [](const json& v) { return v.is_string(); };
  auto number = [](const json& v) { return v.is_number(); };
  auto boolean = [](const json& v) { return v.is_boolean(); };
  return has("id", text, true, false) && has("content", text, true, false) && has("filePath", text, false, true) &&
         has("saved", text, false, false) && has("encoding", text, false, false) && has("eol", text, false, false) &&
         has("bom", boolean, false, false) && has("order", number, false, false) && has("time", number, false, false) &&
         has("baseMtime", number, false, true) && has("baseSize", number, false, true);
}

std::vector<json> restorable_drafts(const std::string& drafts_dir, std::vector<std::string>& kept_aside) {
  std::vector<json> out;
  std::vector<std::string> damaged;
  // read_records has returned before the first pass, so unparsable files stand ahead of unusable
  // records in `damaged`.
  for (auto& [path, record] : read_records(drafts_dir, &damaged)) {
    if (draft_record_usable(record)) out.push_back(std::move(record));
    else damaged.push_back(path);
  }
  // Only a file that was really moved is reported in `kept_aside`.
  for (const std::string& path : damaged)
    if (auto bad = move_aside(path)) kept_aside.push_back(*bad);
  return sorted_by_order(std::move(out));
}

}  // namespace mirelo::fileio
