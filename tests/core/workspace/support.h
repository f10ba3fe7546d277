#pragma once
// Real folders for the workspace tests: a scratch tree per test and small file helpers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../temp_dir.h"

namespace ws_test {

using Scratch = mirelo_test::TempDir;

inline void put(const std::string& path, const std::string& bytes) { mirelo_test::write_bytes(path, bytes); }

inline std::string get(const std::string& path) { return mirelo_test::read_bytes(path); }

inline bool exists(const std::string& path) {
  struct stat sb{};
  return ::lstat(path.c_str(), &sb) == 0;
}

inline void set_mtime(const std::string& path, long long sec) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

}  // namespace ws_test
