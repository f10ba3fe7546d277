#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mirelo::platform {

// The page files compiled into the executable, brotli-compressed.
class AssetTable {
 public:
  static const AssetTable& embedded();
  AssetTable(const unsigned char* data, size_t size);
  // The decompressed file, or nothing when the path is not in the table.
  std::optional<std::string> get(std::string_view path) const;
  size_t count() const { return m_index.size(); }

 private:
  struct Entry {
    size_t offset;  // from the start of the blob
    uint32_t comp, raw;
  };
  const unsigned char* m_data;
  // Read once; each request then decompresses only its own file.
  std::unordered_map<std::string_view, Entry> m_index;
};

}  // namespace mirelo::platform
