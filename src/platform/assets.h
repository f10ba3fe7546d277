#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::platform {

// The page files compiled into the executable, brotli-compressed.
class AssetTable {
 public:
  static const AssetTable& embedded();
  AssetTable(const unsigned char* data, size_t size);
  // The decompressed file, or nothing when the path is not in the table.
  std::optional<std::string> get(std::string_view path) const;
  size_t count() const { return m_count; }

 private:
  const unsigned char* m_data;
  size_t m_size;
  size_t m_count = 0;
};

}  // namespace mirelo::platform
