#include "platform/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <cstring>

extern "C" {
extern const unsigned char mirelo_assets_start[];
extern const unsigned char mirelo_assets_end[];
}

namespace mirelo::platform {

namespace {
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

AssetTable::AssetTable(const unsigned char* data, size_t size) : m_data(data), m_size(size) {
  if (size >= 8 && std::memcmp(data, "MRLA", 4) == 0) {
    size_t pos = 4;
    uint32_t n = 0;
    if (rd(data, size, pos, n)) m_count = n;
  }
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  if (m_count == 0) return std::nullopt;
  size_t pos = 8;
  struct Hit {
    uint64_t off = 0;
    uint32_t comp = 0, raw = 0;
  };
  std::optional<Hit> hit;
  for (size_t i = 0; i < m_count; ++i) {
    uint32_t plen;
    if (!rd(m_data, m_size, pos, plen) || pos + plen > m_size) return std::nullopt;
    bool same = plen == path.size() && std::memcmp(m_data + pos, path.data(), plen) == 0;
    pos += plen;
    Hit h;
    uint64_t mt, sz;
    if (!rd(m_data, m_size, pos, h.off) || !rd(m_data, m_size, pos, h.comp) || !rd(m_data, m_size, pos, h.raw) ||
        !rd(m_data, m_size, pos, mt) || !rd(m_data, m_size, pos, sz))
      return std::nullopt;
    if (same) hit = h;
  }
  if (!hit) return std::nullopt;
  size_t data_start = pos;
  if (data_start + hit->off + hit->comp > m_size) return std::nullopt;
  std::string out(hit->raw, '\0');
  size_t outn = hit->raw;
  if (BrotliDecoderDecompress(hit->comp, m_data + data_start + hit->off, &outn,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      outn != hit->raw)
    return std::nullopt;
  return out;
}

}  // namespace mirelo::platform
