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
// (as given) of the drafts written.
std::vector<std::string> save_drafts(const std::string& drafts_dir, const json& list, uint64_t time);
void remove_draft_file(const std::string& drafts_dir, const std::string& id);
// Deletes every draft whose text `id` is not in `keep`.
void clear_drafts(const std::string& drafts_dir, const std::vector<std::string>& keep);

// Every readable "*.json" file of the folder, parsed, sorted by `order` (an integer; else 0),
// equal keys in folder order.
std::vector<json> list_json_records(const std::string& dir);

}  // namespace mirelo::fileio
