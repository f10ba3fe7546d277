#pragma once
// The working folder as the sync engine sees it: every regular file with its size and time, and
// what the walk could not see, so that nothing unseen is read as deleted.
#include <string>
#include <vector>

#include "util/json_util.h"
#include "util/result.h"

namespace mirelo {

struct SyncListing {
  json files = json::array();          // {path, size, mtime}, in walk order
  std::vector<std::string> unlisted;   // folders (or entries) not read whole; "" is the root itself
  std::vector<std::string> blocked;    // entries that are neither regular files nor folders
  bool truncated = false;              // the entry cap or the depth limit left folders out
};

// The page's walk of the remote side keeps the same two limits (renderer/sync-stores.js).
constexpr int kSyncMaxDepth = 20;
constexpr size_t kSyncMaxEntries = 20000;

// Walks `root`; a root that is missing or not a folder gives an empty listing.
SyncListing list_sync_files(const std::string& root);

// One folder of the walk: `dir` on disk, `prefix` its path relative to the root.
void list_files_walk(const std::string& dir, const std::string& prefix, int depth, SyncListing& out);

json sync_listing_to_json(const SyncListing& l);

// Why writing `path` below `root` would leave the folder's own tree (a symbolic link, a
// non-folder on the way, a target that is not a regular file, a ".." segment): refused, saying why.
Result<void> check_sync_write(const std::string& root, const std::string& path);

}  // namespace mirelo
