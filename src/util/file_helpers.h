#pragma once
// File helpers the whole core shares.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace mirelo {

// Replaces the file's contents in one step through a flushed temporary file beside it, keeping
// its permission bits. A symbolic link is followed and the file it names is replaced, so the link
// stays. The target is rewritten in place only when the folder refuses new files or the rename
// fails; a full disk or an I/O error leaves it untouched and is reported.
Result<void> write_file_atomic(const std::string& path, std::string_view bytes);

// Milliseconds since the Unix epoch; 0 before it.
uint64_t now_millis();

// Modification time in milliseconds following links; 0 when unknown.
uint64_t file_mtime_ms(const std::string& path);

// An absolute path as it is; a relative one joined to the current working folder.
std::string absolute_path_string(const std::string& path);

// The key of a path in the per-document maps: its exact absolute text (file names are case-sensitive).
std::string path_key(const std::string& path);

// The operating system's message for an errno value, as the core reports file errors:
// "<message> (os error <n>)".
std::string os_error_text(int errnum);

}  // namespace mirelo
