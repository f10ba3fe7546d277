// Build-time packer: brotli-compresses page files into one blob the executable embeds.
// Blob layout (little-endian): "MRLA", u32 count, then per entry
//   u32 path_len, path, u64 offset, u32 comp_size, u32 raw_size, u64 content_hash, u64 src_size
// followed by the compressed bytes. The blob holds nothing of the sources but their paths and
// bytes (no times), so the same files give the same blob, whatever their mtimes or the machine.
// Entries whose content did not change are taken from the previous blob, so a build with
// nothing changed is quick and leaves the file untouched.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

struct Entry {
  std::string path;
  std::string src;
  uint64_t hash = 0;
  uint64_t size = 0;
  uint32_t raw_size = 0;
  std::string comp = {};
  std::string raw = {};
  bool from_dir = false;
};

static std::string read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

template <class T>
static void put(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
}

template <class T>
static bool get(const std::string& in, size_t& pos, T& v) {
  if (pos + sizeof(T) > in.size()) return false;
  uint64_t x = 0;
  for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  v = static_cast<T>(x);
  pos += sizeof(T);
  return true;
}

static std::map<std::string, Entry> read_previous(const std::string& blob) {
  std::map<std::string, Entry> out;
  if (blob.size() < 8 || blob.compare(0, 4, "MRLA") != 0) return out;
  size_t pos = 4;
  uint32_t count;
  if (!get(blob, pos, count)) return out;
  struct Idx {
    Entry e;
    uint64_t off;
    uint32_t comp;
  };
  std::vector<Idx> idx;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t plen;
    if (!get(blob, pos, plen) || pos + plen > blob.size()) return {};
    Idx x;
    x.e.path = blob.substr(pos, plen);
    pos += plen;
    if (!get(blob, pos, x.off) || !get(blob, pos, x.comp) || !get(blob, pos, x.e.raw_size) ||
        !get(blob, pos, x.e.hash) || !get(blob, pos, x.e.size))
      return {};
    idx.push_back(std::move(x));
  }
  for (auto& x : idx) {
    if (pos + x.off + x.comp > blob.size()) return {};
    x.e.comp = blob.substr(pos + x.off, x.comp);
    out[x.e.path] = std::move(x.e);
  }
  return out;
}

// FNV-1a: only tells a changed file from an unchanged one, between two builds on one machine.
static uint64_t content_hash(const std::string& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

static bool skip_name(const std::string& name) {
  auto ends = [&](const char* s) {
    size_t n = std::strlen(s);
    return name.size() >= n && name.compare(name.size() - n, n, s) == 0;
  };
  return ends(".map") || ends(".d.ts") || name == ".DS_Store";
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pack_assets OUT [--dir /url=folder] [--file /url=file] [--skip /url] ...\n";
    return 2;
  }
  std::string out_path = argv[1];
  std::vector<Entry> entries;
  // Paths of the folders' files the page never loads: a file, or a folder and all under it.
  std::vector<std::string> skipped;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string kind = argv[i], spec = argv[i + 1];
    if (kind == "--skip") {
      while (spec.size() > 1 && spec.back() == '/') spec.pop_back();
      skipped.push_back(spec);
      continue;
    }
    auto eq = spec.find('=');
    if (eq == std::string::npos) {
      std::cerr << "bad mapping " << spec << "\n";
      return 2;
    }
    std::string url = spec.substr(0, eq), src = spec.substr(eq + 1);
    if (kind == "--file") {
      if (!fs::is_regular_file(src)) {
        std::cerr << "missing asset source " << src << "\n";
        return 1;
      }
      entries.push_back(Entry{url, src});
    } else if (kind == "--dir") {
      if (!fs::is_directory(src)) {
        std::cerr << "missing asset folder " << src << "\n";
        return 1;
      }
      for (auto& de : fs::recursive_directory_iterator(src)) {
        if (!de.is_regular_file()) continue;
        std::string name = de.path().filename().string();
        if (skip_name(name)) continue;
        std::string rel = fs::relative(de.path(), src).generic_string();
        entries.push_back(Entry{url + "/" + rel, de.path().string()});
        entries.back().from_dir = true;
      }
    } else {
      std::cerr << "unknown option " << kind << "\n";
      return 2;
    }
  }
  // A file mapped by name stays, so one file of a skipped folder can be kept.
  std::erase_if(entries, [&](const Entry& e) {
    if (!e.from_dir) return false;
    for (const auto& s : skipped)
      if (e.path == s || (e.path.size() > s.size() && e.path.compare(0, s.size(), s) == 0 && e.path[s.size()] == '/'))
        return true;
    return false;
  });
  // The first mapping of a path wins, so a single file can stand in for one of a folder.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  entries.erase(std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path == b.path; }),
                entries.end());

  std::string old_blob = fs::exists(out_path) ? read_file(out_path) : std::string();
  auto previous = read_previous(old_blob);
  std::vector<size_t> todo;
  for (size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    std::ifstream f(e.src, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    if (!f) {
      std::cerr << "cannot read " << e.src << "\n";
      return 1;
    }
    e.raw = ss.str();
    e.size = e.raw.size();
    e.hash = content_hash(e.raw);
    auto it = previous.find(e.path);
    if (it != previous.end() && it->second.hash == e.hash && it->second.size == e.size) {
      e.comp = std::move(it->second.comp);
      e.raw_size = it->second.raw_size;
      e.raw.clear();
    } else {
      todo.push_back(i);
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&] {
    for (size_t k; (k = next++) < todo.size();) {
      Entry& e = entries[todo[k]];
      std::string raw = std::move(e.raw);
      size_t cap = BrotliEncoderMaxCompressedSize(raw.size());
      if (cap == 0) cap = raw.size() + 1024;
      std::string comp(cap, '\0');
      size_t n = cap;
      int quality = raw.size() > (1u << 20) ? 9 : 11;
      if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                 reinterpret_cast<const uint8_t*>(raw.data()), &n, reinterpret_cast<uint8_t*>(comp.data()))) {
        failed = true;
        return;
      }
      comp.resize(n);
      e.comp = std::move(comp);
      e.raw_size = static_cast<uint32_t>(raw.size());
    }
  };
  unsigned nthreads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < nthreads; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (failed) {
    std::cerr << "brotli compression failed\n";
    return 1;
  }

  std::string head = "MRLA";
  put<uint32_t>(head, static_cast<uint32_t>(entries.size()));
  uint64_t off = 0;
  for (auto& e : entries) {
    put<uint32_t>(head, static_cast<uint32_t>(e.path.size()));
    head += e.path;
    put<uint64_t>(head, off);
    put<uint32_t>(head, static_cast<uint32_t>(e.comp.size()));
    put<uint32_t>(head, e.raw_size);
    put<uint64_t>(head, e.hash);
    put<uint64_t>(head, e.size);
    off += e.comp.size();
  }
  std::string blob = head;
  blob.reserve(head.size() + off);
  for (auto& e : entries) blob += e.comp;
  if (blob == old_blob) return 0;
  std::string tmp = out_path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!f) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path);
  std::cout << "packed " << entries.size() << " assets (" << todo.size() << " compressed anew), " << blob.size() << " bytes\n";
  return 0;
}
