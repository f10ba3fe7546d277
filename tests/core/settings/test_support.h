/*
 * Reads, writes and lists scratch files and looks at their modes, giving back plain values: a
 * failed write, listing or stat shows as false, an empty set or 0.
 */
#pragma once
// Small helpers for tests that work on real files in a scratch folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../temp_dir.h"

namespace testsupport {

namespace fs = std::filesystem;

using mirelo_test::TempDir;

inline std::string read_file(const std::string& path) { return mirelo_test::read_bytes(path); }

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

inline std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // With an error code the iterator starts at its end when dir cannot be opened, so a missing
  // folder gives an empty set.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

inline bool has_temp_file(const std::string& dir) {
  for (const auto& n : names_in(dir))
    if (n.find(".mirelo-") != std::string::npos && n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0)
      return true;
  return false;
}

inline unsigned mode_of(const std::string& path) {
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return 0;
  // The mask keeps setuid, setgid and sticky beside the permission bits, so 04755 comes back whole
  // without the file type.
  return sb.st_mode & 07777;
}

inline bool is_root() { return ::geteuid() == 0; }

// Runs a shell command quietly; true on exit status 0.
inline bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace testsupport
