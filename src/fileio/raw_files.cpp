/*
 * Reads and writes whole files through POSIX descriptors and turns failures into error results. A
 * read sizes its buffer from fstat, fills it, then goes on in chunks until end of file, so the
 * reported size is only a hint and the byte limit is checked both before and during reading. A
 * write truncates at open and loops until the bytes are out.
 */
#include "fileio/raw_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/file_helpers.h"

namespace mirelo::fileio {

namespace {

// Closes the descriptor on each early return; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string too_large_text(uint64_t size) {
  // Dividing before rounding up cannot overflow: 1048577 bytes give 1 + 1 = 2.
  uint64_t mb = size / (1u << 20) + (size % (1u << 20) ? 1 : 0);
  return "文件太大（" + std::to_string(mb) + " MB）";
}

Result<std::string> read_file_bytes(const std::string& path, uint64_t max_bytes) {
  // The C interface would silently cut the path at a NUL.
  if (path.find('\0') != std::string::npos) return err(os_error_text(EINVAL));
  Fd f;
  // Non-blocking so that a FIFO answers at once instead of waiting for a writer.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (f.fd < 0) return err(os_error_text(errno));
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return err(os_error_text(errno));
  std::string bytes;
  if (S_ISREG(st.st_mode)) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) return err(too_large_text(size));
    bytes.resize(size);
  }
  size_t len = 0;
  for (;;) {
    if (len < bytes.size()) {
      ssize_t r = ::read(f.fd, bytes.data() + len, bytes.size() - len);
      if (r < 0) {
        if (errno == EINTR) continue;
        return err(os_error_text(errno));
      }
      // The file ended before the size fstat gave; the last resize drops the unfilled rest.
      if (r == 0) break;
      len += static_cast<size_t>(r);
      continue;
    }
    // Past the expected size (a growing file, or one with no size such as a pipe).
    char chunk[64 * 1024];
    ssize_t r = ::read(f.fd, chunk, sizeof chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (r == 0) break;
    // With a limit of 12, a file of 10 bytes that grows by 3 fails here at 13.
    if (static_cast<uint64_t>(len) + static_cast<uint64_t>(r) > max_bytes)
      return err(too_large_text(static_cast<uint64_t>(len) + static_cast<uint64_t>(r)));
    bytes.append(chunk, static_cast<size_t>(r));
    len = bytes.size();
  }
  bytes.resize(len);
  return bytes;
}

Result<void> write_file_direct(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return err(os_error_text(EINVAL));
  Fd f;
  f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (f.fd < 0) return err(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    done += static_cast<size_t>(w);
  }
  int fd = f.fd;
  // Taken from the guard so the descriptor is not closed twice, while an error from close can
  // still be returned.
  f.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return err(os_error_text(errno));
  return {};
}

}  // namespace mirelo::fileio
