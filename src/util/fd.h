#pragma once
#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace mirelo {

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Closing reports errors some file systems only give at close (NFS quota, for one).
  int close() { return ::close(std::exchange(m_fd, -1)); }

 private:
  int m_fd = -1;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// Owns one open folder listing and closes it once.
using DirPtr = std::unique_ptr<DIR, DirCloser>;

}  // namespace mirelo
