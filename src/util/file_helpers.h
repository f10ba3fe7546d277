#pragma once
// File helpers the whole core shares.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace mirelo {

inline constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// A whole file's bytes, with the system's text on failure; a file larger than `max_bytes` fails
// with too_large_text unread. Paths holding a NUL are refused rather than cut short, and FIFOs
// answer at once instead of waiting for the other end.
Result<std::string> read_file_bytes(const std::string& path, uint64_t max_bytes = kNoLimit);

// Writes everything to the descriptor; 0, or the errno of the failure. A write of zero bytes
// counts as ENOSPC so a short write is never taken for success.
int write_all(int fd, std::string_view bytes);

// One entry of a folder: its name's bytes as the file system holds them (not always UTF-8), and
// whether it is a folder itself (a link to a folder is not one).
struct FolderEntry {
  std::string name;
  bool folder = false;
};

// Appends the folder's entries in listing order, "." and ".." left out. The type comes from the
// listing, or from the entry itself where the file system gives none, never through a link.
// 0, or the errno of the failure: a folder that cannot be opened adds nothing, a listing that
// breaks off keeps the entries read before it.
int list_folder(const std::string& dir, std::vector<FolderEntry>& out);

// The same for the folder open at `fd`, listed from its start; the descriptor stays the caller's.
int list_folder_at(int fd, std::vector<FolderEntry>& out);

// The names in a folder, in listing order; none when it cannot be read.
std::vector<std::string> folder_names(const std::string& dir);

// "文件太大（{n} MB）", n rounded up to whole mebibytes.
std::string too_large_text(uint64_t size);

// Replaces the file's contents in one step through a flushed temporary file beside it, keeping
// its permission bits. A symbolic link is followed and the file it names is replaced, so the link
// stays. A file with more than one hard link is rewritten in place, so every name keeps seeing
// it. Otherwise the target is rewritten in place only when the folder refuses new files or the
// rename fails. In place, the room is taken before any old byte is overwritten (by writing where
// the file system has no fallocate) and the file is cut only after: a full disk or an I/O error
// leaves the old bytes as they were and is reported.
// `new_mode` (before the umask) is for a file that does not exist yet.
Result<void> write_file_atomic(const std::string& path, std::string_view bytes, unsigned new_mode = 0666);

// Creates the folder and its missing parents with `mode` (before the umask); 0 when it is a
// folder afterwards, else the error number (ENOTDIR when something else holds the name).
int make_folders(const std::string& dir, unsigned mode = 0777);

// Creates the folder and its missing parents, each for its owner alone (0700); true when it is
// a folder afterwards.
bool make_private_dir(const std::string& dir);

// Leaves a folder tree to its owner alone: folders 0700, files without group or other bits.
// Links are not followed.
void make_private_tree(const std::string& dir);

// Creates a file that must not exist yet, whole or not at all: the bytes go to a temporary file
// beside it, which takes the name only while the name is still free. 0, EEXIST when the name is
// taken (a link counts as taken), or the errno of the failure.
int write_file_new(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// The same, with the bytes written by `fill` into the open file it is given (0 or an errno). It
// may be called a second time, on an empty file, when the folder takes no temporary names.
int write_file_new_with(const std::string& path, unsigned mode, const std::function<int(int fd)>& fill);

// Removes the temporary files of the two writers above that a process which is gone left in the
// folder (killed between writing and renaming). Each folder is looked at once per run.
void remove_stale_temp_files(const std::string& dir);

// Milliseconds since the Unix epoch; 0 before it.
uint64_t now_millis();

// Renames a file the program could not read to "<path>.bad-<time>" so that no later write
// replaces it; the new path, or nothing when it could not be moved (the name is never reused).
std::optional<std::string> move_aside(const std::string& path);

// Modification time in milliseconds following links; 0 when unknown.
uint64_t file_mtime_ms(const std::string& path);

// An absolute path as it is; a relative one joined to the current working folder.
std::string absolute_path_string(const std::string& path);

// The key of a path in the per-document maps: its exact absolute text (file names are case-sensitive).
std::string path_key(const std::string& path);

// The operating system's message for an errno value, as the core reports file errors:
// "<message> (os error <n>)".
std::string os_error_text(int errnum);
// That text with the error number's code.
Error os_error(int errnum);

}  // namespace mirelo
