/*
 * Turns one binary blob linked into the executable into a lookup from path to decompressed file.
 * The constructor parses the row table into an index, and get() decompresses an entry on each
 * call. Keys and data point into the blob, which must therefore outlive the table.
 */
#include "platform/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
extern const unsigned char mirelo_assets_start[];
extern const unsigned char mirelo_assets_end[];
}

namespace mirelo::platform {

namespace {
// Assembles a little-endian integer bytewise, so alignment does not matter: bytes 01 02 00 00 read
// as 513. On failure `pos` stays put.
template <class T>
bool rd(const unsigned char* d, size_t size, size_t& pos, T& v) {
  if (pos + sizeof(T) > size) return false;
  uint64_t x = 0;
  for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(d[pos + i]) << (8 * i);
  v = static_cast<T>(x);
  pos += sizeof(T);
  return true;
}
}  // namespace

const AssetTable& AssetTable::embedded() {
  static const AssetTable table(mirelo_assets_start, static_cast<size_t>(mirelo_assets_end - mirelo_assets_start));
  return table;
}

AssetTable::AssetTable(const unsigned char* data, size_t size) : m_data(data) {
  if (size < 8 || std::memcmp(data, "MRLA", 4) != 0) return;
  size_t pos = 4;
  uint32_t n = 0;
  if (!rd(data, size, pos, n)) return;
  struct Raw {
    std::string_view path;
    uint64_t off;
    uint32_t comp, raw;
  };
  // Rows are collected first because their offsets count from the end of the row table: with the
  // table ending at 100, offset 20 becomes 120.
  std::vector<Raw> rows;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t plen;
    if (!rd(data, size, pos, plen) || pos + plen > size) return;
    Raw r{std::string_view(reinterpret_cast<const char*>(data + pos), plen), 0, 0, 0};
    pos += plen;
    uint64_t hash, sz;
    if (!rd(data, size, pos, r.off) || !rd(data, size, pos, r.comp) || !rd(data, size, pos, r.raw) ||
        !rd(data, size, pos, hash) || !rd(data, size, pos, sz))
      return;
    rows.push_back(r);
  }
  for (const auto& r : rows) {
    if (pos + r.off + r.comp > size) return;
    m_index[r.path] = Entry{static_cast<size_t>(pos + r.off), r.comp, r.raw};
  }
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  auto it = m_index.find(path);
  if (it == m_index.end()) return std::nullopt;
  const Entry& e = it->second;
  std::string out(e.raw, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written, so a short result also
  // yields nothing.
  size_t outn = e.raw;
  if (BrotliDecoderDecompress(e.comp, m_data + e.offset, &outn, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      outn != e.raw)
    return std::nullopt;
  return out;
}

}  // namespace mirelo::platform
