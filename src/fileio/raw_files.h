#pragma once
// Whole-file reads and direct writes, with errors as the system's texts. Paths holding a NUL are
// refused rather than cut short, and FIFOs answer at once instead of waiting for the other end.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "util/result.h"

namespace mirelo::fileio {

inline constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// A whole file's bytes; a file larger than `max_bytes` fails with too_large_text unread.
Result<std::string> read_file_bytes(const std::string& path, uint64_t max_bytes = kNoLimit);

// Creates or truncates the file and writes the bytes (no temporary file, no folders created).
Result<void> write_file_direct(const std::string& path, std::string_view bytes);

// "文件太大（{n} MB）", n rounded up to whole mebibytes.
std::string too_large_text(uint64_t size);

}  // namespace mirelo::fileio
