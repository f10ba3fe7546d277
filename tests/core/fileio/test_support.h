#pragma once
// A temporary folder per test, and small file helpers for the fileio tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../temp_dir.h"

namespace fileio_test {

using mirelo_test::TempDir;
using mirelo_test::read_bytes;
using mirelo_test::write_bytes;

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Bytes as hex pairs, for readable failures.
inline std::string hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace fileio_test
