#include "workspace/sync_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/file_helpers.h"
#include "util/paths.h"
#include "util/text_util.h"

namespace mirelo {

namespace {

bool ignored_name(const std::string& n) {
  return n.empty() || n[0] == '.' || n == "node_modules" || n == "__pycache__";
}

std::string join_rel(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

}  // namespace

void list_files_walk(const std::string& dir, const std::string& prefix, int depth, SyncListing& out) {
  if (depth > kSyncMaxDepth || out.files.size() > kSyncMaxEntries) {
    out.truncated = true;
    out.unlisted.push_back(prefix);
    return;
  }
  std::vector<FolderEntry> entries;
  int failed = list_folder(dir, entries);
  for (const FolderEntry& e : entries) {
    const std::string& raw = e.name;
    std::string name = utf8_lossy(raw);
    if (ignored_name(name)) continue;
    std::string rel = join_rel(prefix, name);
    std::string full = dir + "/" + raw;
    struct stat sb{};
    if (::lstat(full.c_str(), &sb) != 0) {
      out.unlisted.push_back(rel);
      continue;
    }
    if (S_ISREG(sb.st_mode)) {
      out.files.push_back(json{{"path", rel},
                               {"size", static_cast<uint64_t>(sb.st_size)},
                               {"mtime", file_mtime_ms(full)}});
    } else if (S_ISDIR(sb.st_mode)) {
      list_files_walk(full, rel, depth + 1, out);
    } else {
      out.blocked.push_back(rel);
    }
  }
  // A folder that could not be listed, or whose listing was cut short by an error, is not whole.
  if (failed != 0) out.unlisted.push_back(prefix);
}

SyncListing list_sync_files(const std::string& root) {
  SyncListing out;
  if (root.empty() || !is_folder(root)) return out;
  list_files_walk(root, "", 0, out);
  return out;
}

json sync_listing_to_json(const SyncListing& l) {
  return json{{"files", l.files}, {"unlisted", l.unlisted}, {"blocked", l.blocked}, {"truncated", l.truncated}};
}

Result<void> check_sync_write(const std::string& root_in, const std::string& path) {
  auto refused = [](std::string why) -> Result<void> { return err(ErrorCode::Refused, std::move(why)); };
  std::string root = root_in;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || path.find('\0') != std::string::npos || root.find('\0') != std::string::npos)
    return refused("写入位置不对");
  std::string base = root == "/" ? "/" : root + "/";
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return refused("写入位置不在同步文件夹里");
  std::string rest = path.substr(base.size());
  std::string cur = root == "/" ? "" : root;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    bool last = slash == std::string::npos;
    std::string seg = rest.substr(pos, last ? std::string::npos : slash - pos);
    if (seg.empty() || seg == "." || seg == "..") return refused("写入位置不对：" + utf8_lossy(rest));
    cur += "/" + seg;
    struct stat sb{};
    if (::lstat(cur.c_str(), &sb) != 0) {
      if (errno == ENOENT) return {};  // the rest is created fresh by the write
      return os_error(errno);
    }
    if (S_ISLNK(sb.st_mode)) return refused("不能通过符号链接写入：" + utf8_lossy(cur.substr(base.size())));
    if (last) return S_ISREG(sb.st_mode) ? Result<void>() : refused("目标不是普通文件：" + utf8_lossy(rest));
    if (!S_ISDIR(sb.st_mode)) return refused("路径中的 " + utf8_lossy(cur.substr(base.size())) + " 不是文件夹");
    pos = slash + 1;
  }
  return {};
}

}  // namespace mirelo
