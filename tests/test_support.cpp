/*
 * Helpers for the tests. A temporary folder is made by mkdtemp and removed with its whole tree on
 * destruction. Bind mounts are recorded and detached in reverse order. Files can be read and
 * checked, and seeded pseudo-random bytes and one-shot deflate streams built. A sorted text
 * snapshot of a tree, with each file's size, modification time and content, lets two extraction
 * results be compared with one equality test.
 */
#include "test_support.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X's in place, so the
  // buffer must be writable.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/varnox-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; open them up first.
  for (fs::recursive_directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored)) {
    if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

Mounts::~Mounts() {
  // Reverse order takes later mounts, possibly stacked on earlier ones, off first; failures are
  // ignored.
  for (auto it = points.rbegin(); it != points.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

std::string Mounts::Bind(const std::string& source, const std::string& target) {
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    // On failure the target is not recorded, so the destructor never unmounts it.
    return "no bind mount here (" + std::string(std::strerror(errno)) + "): it needs root";
  }
  points.push_back(target);
  return "";
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes ReadFileBytes(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  // A directory reports false even when the stream opens.
  if (exists != nullptr) *exists = static_cast<bool>(in) && !IsDirectory(path);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat, unlike IsDirectory's stat, counts a dangling symlink as present.
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // The odd multiplier spreads seeds apart, and the +1 makes seed 0 start at 1 rather than 0,
  // where xorshift would stay at zero.
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Each output byte is the low byte of the next xorshift state.
    b = static_cast<uint8_t>(state);
  }
  return bytes;
}

Bytes DeflateStream(const Bytes& content, int windowBits, std::string_view dictionary) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  if (!dictionary.empty()) {
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  }
  // The bound plus slack lets the single Z_FINISH call below finish the stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(content.size())) + 64);
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool FileIsZeros(const std::string& path, uint64_t size) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<uint8_t> piece(1 << 20);
  uint64_t total = 0;
  bool zeros = true;
  // Reading stops at the first piece with a non-zero byte.
  for (size_t got; zeros && (got = std::fread(piece.data(), 1, piece.size(), file)) > 0;) {
    total += got;
    zeros = std::all_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got), [](uint8_t b) { return b == 0; });
  }
  std::fclose(file);
  // A shorter or longer file fails even if all zeros; an empty file matches only size 0.
  return zeros && total == size;
}

std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> rows;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::string rel = fs::relative(it->path(), root).string();
    struct stat st;
    lstat(it->path().c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      rows.push_back(rel + " d");
    } else {
      Bytes content = ReadFileBytes(it->path().string());
      // Nanoseconds are not zero-padded; rows hold raw content, so only equality between snapshots
      // is meaningful.
      rows.push_back(rel + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + " " + std::string(content.begin(), content.end()));
    }
  }
  // Sorting removes any dependence on directory iteration order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace test_support
