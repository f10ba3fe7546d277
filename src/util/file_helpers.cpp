#include "util/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include "util/fd.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "util/thread_rule.h"

namespace mirelo {

Error os_error(int errnum) { return err(error_code_of_errno(errnum), os_error_text(errnum)); }

namespace {

Error os_err(int e) { return os_error(e); }

int fsync_retry(int fd) {
  assert_may_block("an fsync");
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Pipes, character devices and some special files cannot be flushed; that is no failure.
    if (errno == EINVAL || errno == EROFS) return 0;
    return errno;
  }
  return 0;
}

// Follows a chain of symbolic links to the file it finally names, so a save replaces that file
// and keeps the links. A dangling link gives the path it points at, which the write creates.
Result<std::string> resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat sb{};
    if (::lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) return path;
    std::vector<char> buf(static_cast<size_t>(sb.st_size > 0 ? sb.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return path;
    std::string dest(buf.data(), static_cast<size_t>(n));
    if (dest.empty()) return path;
    if (dest[0] != '/') {
      std::string dir = parent_of(path);
      dest = join_path(dir.empty() ? "." : dir, dest);
    }
    path = std::move(dest);
  }
  return os_err(ELOOP);
}

// Keeps the temporary name within the file system's limit on one component, cutting the
// document's name (on a UTF-8 boundary) rather than failing a save of a long-named file.
std::string temp_name(std::string name, const std::string& suffix) {
  const size_t limit = NAME_MAX;
  if (1 + name.size() + suffix.size() > limit) {
    size_t keep = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    if (keep < name.size()) {
      while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
      name.resize(keep);
    }
  }
  return "." + name + suffix;
}


struct TempFile {
  std::string path;
  UniqueFd fd;
  int error = 0;
};

// Claimed exclusively, so two writers of one target in the same millisecond, or a name planted
// in advance, never share a file: a taken name moves on to the next stamp.
TempFile create_temp_beside(const std::string& dir, const std::string& name, unsigned mode) {
  TempFile t;
  uint64_t stamp = now_millis();
  for (int tries = 0; tries < 1000; ++tries, ++stamp) {
    std::string suffix = ".mirelo-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + ".tmp";
    t.path = join_path(dir, temp_name(name, suffix));
    int fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      t.fd = UniqueFd(fd);
      t.error = 0;
      return t;
    }
    t.error = errno;
    if (t.error != EEXIST) return t;
  }
  return t;
}

// What a run knows about the temporary files of earlier ones. A forked child is a run of its own.
struct RunState {
  pid_t pid = 0;
  uint64_t started = 0;
  std::set<std::string> swept;
};

std::mutex g_run_mu;
RunState g_run;

RunState& run_state() {
  if (g_run.pid != ::getpid()) {
    g_run.pid = ::getpid();
    g_run.started = now_millis();
    g_run.swept.clear();
  }
  return g_run;
}

[[maybe_unused]] const bool g_run_started = [] {
  std::lock_guard<std::mutex> lk(g_run_mu);
  return run_state().pid != 0;
}();

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A temporary name ".{name}.mirelo-{pid}-{millis}.tmp" whose writer can no longer finish it:
// made before this run began, by this process id (an earlier run that had it) or by one that is
// gone. Newer ones may belong to a writer still at work.
bool is_stale_temp(const std::string& entry, pid_t self, uint64_t started) {
  if (entry.size() < 16 || entry[0] != '.' || entry.compare(entry.size() - 4, 4, ".tmp") != 0) return false;
  size_t mark = entry.rfind(".mirelo-");
  if (mark == std::string::npos || mark == 0) return false;
  std::string_view rest(entry);
  rest = rest.substr(mark + 8, rest.size() - mark - 8 - 4);
  size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view pid_text = rest.substr(0, dash), stamp_text = rest.substr(dash + 1);
  if (!all_digits(pid_text) || !all_digits(stamp_text)) return false;
  unsigned long long pid = std::stoull(std::string(pid_text));
  unsigned long long stamp = std::stoull(std::string(stamp_text));
  if (pid == 0 || pid > static_cast<unsigned long long>(INT_MAX) || stamp >= started) return false;
  if (static_cast<pid_t>(pid) == self) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Reasons a temporary file cannot be made that lie with the folder, not with the data or the
// disk: the target itself may still be writable in place.
bool folder_refuses_new_files(int e) { return e == EACCES || e == EPERM || e == EROFS; }

}  // namespace

int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

int read_listing(DIR* d, std::vector<FolderEntry>& out) {
  int fd = ::dirfd(d);
  for (;;) {
    // readdir's end and its failure differ only in errno.
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (!e) return errno;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat sb{};
      folder = ::fstatat(fd, n, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode);
    }
    out.push_back(FolderEntry{n, folder});
  }
}

}  // namespace

int list_folder(const std::string& dir, std::vector<FolderEntry>& out) {
  assert_may_block("a folder listing");
  // The C interface would silently cut the path at a NUL.
  if (dir.find('\0') != std::string::npos) return EINVAL;
  DirPtr d(::opendir(dir.c_str()));
  if (!d) return errno;
  return read_listing(d.get(), out);
}

int list_folder_at(int fd, std::vector<FolderEntry>& out) {
  assert_may_block("a folder listing");
  // The listing takes over a descriptor of its own, so the caller's stays open.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  DirPtr d(::fdopendir(own));
  if (!d) {
    int e = errno;
    ::close(own);
    return e;
  }
  // The copy shares the caller's position, which an earlier listing may have moved.
  ::rewinddir(d.get());
  return read_listing(d.get(), out);
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<FolderEntry> entries;
  list_folder(dir, entries);
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.name));
  return out;
}

std::string too_large_text(uint64_t size) {
  uint64_t mb = size / (1u << 20) + (size % (1u << 20) ? 1 : 0);
  return "文件太大（" + std::to_string(mb) + " MB）";
}

Result<std::string> read_file_bytes(const std::string& path, uint64_t max_bytes) {
  note_file_read("more than one file read");
  // The C interface would silently cut the path at a NUL.
  if (path.find('\0') != std::string::npos) return os_err(EINVAL);
  // Non-blocking so that a FIFO answers at once instead of waiting for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return os_err(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return os_err(errno);
  std::string bytes;
  if (S_ISREG(st.st_mode)) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) return err(ErrorCode::Refused, too_large_text(size));
    bytes.resize(size);
  }
  size_t len = 0;
  for (;;) {
    if (len < bytes.size()) {
      ssize_t r = ::read(fd.get(), bytes.data() + len, bytes.size() - len);
      if (r < 0) {
        if (errno == EINTR) continue;
        return os_err(errno);
      }
      if (r == 0) break;
      len += static_cast<size_t>(r);
      continue;
    }
    // Past the expected size (a growing file, or one with no size such as a pipe).
    char chunk[64 * 1024];
    ssize_t r = ::read(fd.get(), chunk, sizeof chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_err(errno);
    }
    if (r == 0) break;
    if (static_cast<uint64_t>(len) + static_cast<uint64_t>(r) > max_bytes)
      return err(ErrorCode::Refused, too_large_text(static_cast<uint64_t>(len) + static_cast<uint64_t>(r)));
    bytes.append(chunk, static_cast<size_t>(r));
    len = bytes.size();
  }
  bytes.resize(len);
  return bytes;
}

void remove_stale_temp_files(const std::string& dir) {
  pid_t self = ::getpid();
  uint64_t started = 0;
  {
    std::lock_guard<std::mutex> lk(g_run_mu);
    RunState& run = run_state();
    if (!run.swept.insert(dir).second) return;
    started = run.started;
  }
  for (const std::string& name : folder_names(dir))
    if (is_stale_temp(name, self, started)) ::unlink(join_path(dir, name).c_str());
}

int write_file_new(const std::string& path, std::string_view bytes, unsigned mode) {
  return write_file_new_with(path, mode, [&](int fd) { return write_all(fd, bytes); });
}

int write_file_new_with(const std::string& path, unsigned mode, const std::function<int(int fd)>& fill) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  std::string dir = parent_of(path);
  if (dir.empty()) dir = ".";
  remove_stale_temp_files(dir);
  TempFile t = create_temp_beside(dir, utf8_lossy(file_name_of(path)), mode);
  if (!t.fd) return t.error;
  int e = fill(t.fd.get());
  if (!e) e = fsync_retry(t.fd.get());
  if (t.fd.close() != 0 && !e) e = errno;
  if (!e) {
    if (::renameat2(AT_FDCWD, t.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
      // The file system cannot refuse an existing name in a rename; a hard link can.
      e = ::link(t.path.c_str(), path.c_str()) == 0 ? 0 : errno;
      ::unlink(t.path.c_str());
      if (e == 0 || e == EEXIST) return e;
      if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != EMLINK) return e;
      // No hard links either: create the name itself, as the only way left.
      UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!fd) return errno;
      e = fill(fd.get());
      if (e) ::unlink(path.c_str());
      return e;
    }
  }
  ::unlink(t.path.c_str());
  return e;
}

std::string os_error_text(int errnum) {
  char buf[256];
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

uint64_t now_millis() {
  struct timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::optional<std::string> move_aside(const std::string& path) {
  uint64_t stamp = now_millis();
  for (int i = 0; i < 100; ++i) {
    std::string bad = path + ".bad-" + std::to_string(stamp + i);
    // A hard link fails on an existing name, so an older copy is never replaced.
    if (::link(path.c_str(), bad.c_str()) == 0) {
      ::unlink(path.c_str());
      return bad;
    }
    if (errno == EEXIST) continue;
    // No hard links here (some file systems): a rename after checking the name is free.
    struct stat sb{};
    if (::lstat(bad.c_str(), &sb) == 0) continue;
    if (::rename(path.c_str(), bad.c_str()) == 0) return bad;
    return std::nullopt;
  }
  return std::nullopt;
}

uint64_t file_mtime_ms(const std::string& path) {
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return 0;
  if (sb.st_mtim.tv_sec < 0 || sb.st_mtim.tv_nsec < 0) return 0;
  return static_cast<uint64_t>(sb.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(sb.st_mtim.tv_nsec) / 1000000;
}

std::string absolute_path_string(const std::string& path) {
  if (!path.empty() && path[0] == '/') return utf8_lossy(path);
  return utf8_lossy(absolute_path_string(path, current_dir()));
}

std::string path_key(const std::string& path) { return absolute_path_string(path); }

namespace {

int truncate_retry(int fd, off_t size) {
  while (::ftruncate(fd, size) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int write_at(int fd, std::string_view bytes, off_t at) {
  while (::lseek(fd, at, SEEK_SET) < 0)
    if (errno != EINTR) return errno;
  return write_all(fd, bytes);
}

// Takes the room `bytes` will need in the file without changing a byte it holds: fallocate, or
// where the file system has none (ext2, NFSv3, FUSE), the part past the old end written now. 0,
// or the errno of the failure with the file as it was.
int take_room(int fd, off_t old_size, std::string_view bytes) {
  const off_t want = static_cast<off_t>(bytes.size());
  if (want == 0) return 0;
  int r;
  do r = ::fallocate(fd, 0, 0, want);
  while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  int e = errno;
  if (e == EOPNOTSUPP || e == ENOSYS) {
    if (want <= old_size) return 0;
    e = write_at(fd, bytes.substr(static_cast<size_t>(old_size)), old_size);
    if (e == 0) e = fsync_retry(fd);
    if (e == 0) return 0;
  }
  // A failed allocation may still have moved the end.
  struct stat sb{};
  if (::fstat(fd, &sb) == 0 && sb.st_size != old_size) (void)truncate_retry(fd, old_size);
  return e;
}

// Rewrites the file where it stands: for a file with more than one name (a rename would leave
// the others holding the old text), or in a folder that takes no new files. The room is taken
// before the first old byte is overwritten and the file is cut only once the new bytes are in,
// so a full disk fails with the old text whole.
Result<void> write_in_place(const std::string& target, std::string_view bytes, unsigned new_mode) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, new_mode));
  if (fd.get() < 0) return os_err(errno);
  struct stat sb{};
  if (::fstat(fd.get(), &sb) != 0) return os_err(errno);
  if (!S_ISREG(sb.st_mode)) return os_err(EINVAL);
  if (int e = take_room(fd.get(), sb.st_size, bytes)) return os_err(e);
  if (int e = write_at(fd.get(), bytes, 0)) return os_err(e);
  if (sb.st_size > static_cast<off_t>(bytes.size()))
    if (int e = truncate_retry(fd.get(), static_cast<off_t>(bytes.size()))) return os_err(e);
  if (int e = fsync_retry(fd.get())) return os_err(e);
  if (fd.close() != 0) return os_err(errno);
  return {};
}

}  // namespace

Result<void> write_file_atomic(const std::string& path, std::string_view bytes, unsigned new_mode) {
  auto resolved = resolve_links(path);
  if (!resolved) return resolved.failure();
  const std::string& target = *resolved;
  {
    struct stat sb{};
    if (::lstat(target.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_nlink > 1) return write_in_place(target, bytes, new_mode);
  }

  std::string dir = parent_of(target);
  if (dir.empty()) dir = ".";
  remove_stale_temp_files(dir);
  TempFile made = create_temp_beside(dir, utf8_lossy(file_name_of(target)), new_mode);
  const std::string& tmp = made.path;
  UniqueFd& fd = made.fd;
  if (fd.get() < 0) {
    int e = made.error;
    if (folder_refuses_new_files(e)) return write_in_place(target, bytes, new_mode);
    // Out of space, a quota, an I/O error: writing the target in place would destroy it too.
    return os_err(e);
  }
  auto abandon = [&](int e) -> Result<void> {
    fd.close();
    ::unlink(tmp.c_str());
    return os_err(e);
  };
  if (int e = write_all(fd.get(), bytes)) return abandon(e);

  struct stat sb{};
  if (::stat(target.c_str(), &sb) == 0) {
    while (::fchmod(fd.get(), sb.st_mode & 07777) != 0 && errno == EINTR) {
    }
  }
  // Flushed before the rename, so a power cut leaves the old text or the new, never an empty file.
  if (int e = fsync_retry(fd.get())) return abandon(e);
  if (fd.close() != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return os_err(e);
  }

  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return write_in_place(target, bytes, new_mode);
  }
  // The rename itself is durable only once the folder is flushed.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) fsync_retry(dfd.get());
  return {};
}

int make_folders(const std::string& dir, unsigned mode) {
  if (dir.empty()) return ENOENT;
  if (dir.find('\0') != std::string::npos) return EINVAL;
  struct stat sb{};
  if (::stat(dir.c_str(), &sb) == 0) return S_ISDIR(sb.st_mode) ? 0 : ENOTDIR;
  std::string parent = parent_of(dir);
  // A parent that fails is reported by the folder's own mkdir.
  if (!parent.empty() && parent != dir) (void)make_folders(parent, mode);
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) return 0;
  int e = errno;
  if (e == EEXIST) return ::stat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) ? 0 : ENOTDIR;
  return e;
}

bool make_private_dir(const std::string& dir) { return make_folders(dir, 0700) == 0; }

namespace {

void tighten(const std::string& path, int depth) {
  struct stat sb{};
  if (depth > 64 || ::lstat(path.c_str(), &sb) != 0) return;
  if (S_ISDIR(sb.st_mode)) {
    if ((sb.st_mode & 07777) != 0700) ::chmod(path.c_str(), 0700);
    for (const std::string& name : folder_names(path)) tighten(path + "/" + name, depth + 1);
  } else if (S_ISREG(sb.st_mode) && (sb.st_mode & 077) != 0) {
    ::chmod(path.c_str(), sb.st_mode & 07700);
  }
}

}  // namespace

void make_private_tree(const std::string& dir) {
  if (!make_private_dir(dir)) return;
  tighten(dir, 0);
}

}  // namespace mirelo
