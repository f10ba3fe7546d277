#pragma once
// Crash drafts: one JSON file per tab in the drafts folder, named by the tab's id reduced to
// letters, digits, "_" and "-", so an id from the page cannot name a file outside the folder.
#include <cstdint>
#include <string>
#include <vector>

#include "util/json_util.h"

namespace mirelo::fileio {

std::string draft_file_path(const std::string& drafts_dir, const std::string& id);

// Stores every element that is an object with a text `id`, stamped with `time`; answers the ids
// (as given) of the drafts written. Why the first one that could not be written failed goes to
// `failure` when it is given.
std::vector<std::string> save_drafts(const std::string& drafts_dir, const json& list, uint64_t time,
                                     std::string* failure = nullptr);
void remove_draft_file(const std::string& drafts_dir, const std::string& id);
// Deletes every draft whose text `id` is not in `keep`.
void clear_drafts(const std::string& drafts_dir, const std::vector<std::string>& keep);

// Every readable "*.json" file of the folder, parsed, sorted by `order` (an integer; else 0),
// equal keys in folder order.
std::vector<json> list_json_records(const std::string& dir);

// Whether a draft record has the members a restore relies on, each of its type: text `id` and
// `content`; when present, text or null `filePath`, text `saved`, `encoding` and `eol`, boolean
// `bom`, number `order` and `time`, number or null `baseMtime` and `baseSize`.
bool draft_record_usable(const json& record);

// The drafts a start-up may restore, as list_json_records reads them. A draft file that is not
// UTF-8 JSON, or whose record is not usable, is moved aside (renamed, never deleted) and its new
// path added to `kept_aside`, so neither a restore nor a clean-up takes it for a draft again.
std::vector<json> restorable_drafts(const std::string& drafts_dir, std::vector<std::string>& kept_aside);

}  // namespace mirelo::fileio
