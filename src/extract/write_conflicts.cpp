#include "extract/write_conflicts.h"

#include <cstdlib>
#include <cstring>

#include "extract/entry_name.h"
#include "platform/platform.h"
#include "util/make_directories.h"

namespace {

// The paths seen so far, as 64-bit hashes of their keys: two keys that
// share a hash only make an item wait that need not, so no key is kept.
enum : uint8_t { SEEN_AS_FILE = 1, SEEN_AS_FOLDER = 2 };

struct PathSet {
  uint64_t* hashes;  // 0: an empty slot (no key hashes to 0, see KeyHash)
  uint8_t* kinds;
  size_t mask;
};

bool NewPathSet(PathSet& set, size_t keys) {
  size_t capacity = 16;
  while (capacity < 2 * keys) capacity *= 2;
  set.hashes = static_cast<uint64_t*>(std::calloc(capacity, sizeof(uint64_t)));
  set.kinds = static_cast<uint8_t*>(std::calloc(capacity, 1));
  set.mask = capacity - 1;
  return set.hashes != nullptr && set.kinds != nullptr;
}

void FreePathSet(PathSet& set) {
  std::free(set.hashes);
  std::free(set.kinds);
}

// The kinds seen for hash, with `kind` added.
uint8_t SeeKey(PathSet& set, uint64_t hash, uint8_t kind) {
  size_t slot = static_cast<size_t>(hash) & set.mask;
  while (set.hashes[slot] != 0 && set.hashes[slot] != hash) slot = (slot + 1) & set.mask;
  set.hashes[slot] = hash;
  uint8_t seen = set.kinds[slot];
  set.kinds[slot] = static_cast<uint8_t>(seen | kind);
  return seen;
}

// FNV-1a, continued component by component, each after a '/'.
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325u;
constexpr uint64_t FNV_PRIME = 0x100000001b3u;

uint64_t HashOn(uint64_t hash, const char* bytes, size_t length) {
  hash = (hash ^ '/') * FNV_PRIME;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * FNV_PRIME;
  return hash;
}

uint64_t KeyHash(uint64_t hash) { return hash == 0 ? 1 : hash; }

size_t ComponentCount(const char* name) {
  size_t count = 1;
  for (const char* p = name; *p != '\0'; ++p) count += IsPathSeparator(*p) ? 1 : 0;
  return count;
}

// Whether the item's path meets an earlier one; records its folders and
// its file. The name is folded to one letter case first.
bool MeetsEarlierPath(PathSet& set, const char* folded) {
  bool meets = false;
  uint64_t hash = FNV_OFFSET;
  bool any = false;
  const char* component = folded;
  for (const char* p = folded;; ++p) {
    if (*p != '\0' && !IsPathSeparator(*p)) continue;
    size_t length = static_cast<size_t>(p - component);
    // Windows drops the dots and spaces that end a component.
    while (length > 0 && (component[length - 1] == '.' || component[length - 1] == ' ')) --length;
    bool last = *p == '\0';
    if (length > 0) {
      hash = HashOn(hash, component, length);
      any = true;
    }
    if (last) break;
    // A folder on this item's path: an earlier file there meets it.
    if (length > 0 && (SeeKey(set, KeyHash(hash), SEEN_AS_FOLDER) & SEEN_AS_FILE) != 0) meets = true;
    component = p + 1;
  }
  // A name of nothing but separators and dots is the output folder itself.
  if (!any) return true;
  // The file: an earlier file or folder of the same path meets it.
  return SeeKey(set, KeyHash(hash), SEEN_AS_FILE) != 0 || meets;
}

// Whether a level on the item's path, below the levels it shares with the
// previous item's folder (checked then), is a link that is followed. Then
// folder becomes this item's folder.
bool PassesThroughLink(OutputFolder* outputFolder, const char* name, char (&folder)[PATH_TEXT_SIZE]) {
  char level[PATH_TEXT_SIZE];
  size_t length = std::strlen(name);
  if (length >= sizeof level) return true;
  std::memcpy(level, name, length + 1);
  size_t shared = SharedDirectoryPrefix(name, folder);
  size_t end = 0;
  for (size_t i = 0; i < length; ++i) {
    if (IsPathSeparator(name[i])) end = i;
  }
  std::memcpy(folder, name, end);
  folder[end] = '\0';
  for (size_t i = shared + 1; i < length; ++i) {
    if (!IsPathSeparator(level[i])) continue;
    level[i] = '\0';
    bool link = IsFollowedLinkBeneath(outputFolder, level);
    level[i] = name[i];
    if (link) return true;
  }
  return false;
}

void EveryItemWaits(PlannedItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) items[i].waits = true;
}

}  // namespace

void MarkWaitingItems(PlannedItem* items, uint32_t count, const char* names, bool utf8, OutputFolder* outputFolder) {
  size_t keys = 0;
  for (uint32_t i = 0; i < count; ++i) keys += ComponentCount(names + items[i].name);
  PathSet set{};
  if (!NewPathSet(set, keys)) {
    FreePathSet(set);
    return EveryItemWaits(items, count);
  }
  char folded[CONVERTED_NAME_SIZE * 2];
  char folder[PATH_TEXT_SIZE] = "";
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = names + items[i].name;
    if (outputFolder != nullptr && PassesThroughLink(outputFolder, name, folder)) {
      FreePathSet(set);
      return EveryItemWaits(items, count);
    }
    // A name that can't be folded waits, and so do all after it.
    if (!FoldNameCase(name, utf8, folded, sizeof folded)) {
      for (uint32_t j = i; j < count; ++j) items[j].waits = true;
      break;
    }
    items[i].waits = MeetsEarlierPath(set, folded);
  }
  FreePathSet(set);
}
