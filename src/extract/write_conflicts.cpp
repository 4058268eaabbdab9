#include "extract/write_conflicts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "extract/entry_name.h"
#include "platform/name_case.h"
#include "platform/output_folder.h"
#include "platform/paths.h"
#include "util/ascii_case.h"
#include "util/make_directories.h"

namespace {

// Open addressing over slots that hold a key, 0 in an empty one; keys are
// hashes of paths, mixed again for the slot. Grown to twice the slots
// when three quarters are used.
template <typename Slot>
struct HashSlots {
  Slot* slots;
  size_t mask;
  size_t used;
};

// Slots for `keys` keys, three quarters full at most: a million entries
// take 2 Mi slots, 16 MiB of path slots, while the plan is made. Mixed
// hashes keep the runs of used slots short even so.
size_t CapacityFor(size_t keys) {
  size_t capacity = 64;
  while (capacity / 4 * 3 < keys) capacity *= 2;
  return capacity;
}

template <typename Slot>
bool NewSlots(HashSlots<Slot>& set, size_t capacity) {
  set.slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
  set.mask = capacity - 1;
  set.used = 0;
  return set.slots != nullptr;
}

// FNV's low bits depend on the low bits of the bytes only: mixed first, or
// names that differ in a digit crowd into a few runs of slots.
size_t SlotOf(size_t mask, uint64_t key) {
  uint64_t mixed = (key ^ (key >> 33)) * 0xff51afd7ed558ccdu;
  return static_cast<size_t>(mixed ^ (mixed >> 33)) & mask;
}

// The paths seen so far: a slot holds a path's hash with its two low bits
// replaced by the kinds it was seen as. Two paths that share a hash only
// make an item wait that need not, so no path is kept.
enum : uint64_t { SEEN_AS_FILE = 1, SEEN_AS_FOLDER = 2, KINDS = 3 };
uint64_t KeyOf(uint64_t slot) { return slot & ~KINDS; }

// A folder named by the items so far: its path's hash (key), a hash of its
// first spelling (the low bit clear) and whether a later item spelled it
// otherwise (the low bit). Two folders that share a hash only make an
// item wait that need not.
struct FolderSlot {
  uint64_t key;
  uint32_t spelling;
  uint32_t last;  // the latest item that named the folder
};
constexpr uint32_t SPELLED_OTHERWISE = 1;
uint64_t KeyOf(const FolderSlot& slot) { return slot.key; }

// The key's slot, a fresh one (key 0 until the caller fills it) when it
// was not seen; nullptr when the set can't grow.
template <typename Slot>
Slot* SlotFor(HashSlots<Slot>& set, uint64_t key) {
  size_t slot = SlotOf(set.mask, key);
  while (KeyOf(set.slots[slot]) != 0 && KeyOf(set.slots[slot]) != key) slot = (slot + 1) & set.mask;
  if (KeyOf(set.slots[slot]) == key) return &set.slots[slot];
  if (set.used + 1 <= (set.mask + 1) / 4 * 3) {
    ++set.used;
    return &set.slots[slot];
  }
  HashSlots<Slot> grown{};
  if (set.mask > SIZE_MAX / (4 * sizeof(Slot)) || !NewSlots(grown, 2 * (set.mask + 1))) return nullptr;
  for (size_t i = 0; i <= set.mask; ++i) {
    if (KeyOf(set.slots[i]) == 0) continue;
    size_t to = SlotOf(grown.mask, KeyOf(set.slots[i]));
    while (KeyOf(grown.slots[to]) != 0) to = (to + 1) & grown.mask;
    grown.slots[to] = set.slots[i];
  }
  grown.used = set.used;
  std::free(set.slots);
  set = grown;
  return SlotFor(set, key);
}

struct PathSet {
  HashSlots<uint64_t> paths;
  bool full;  // it could not grow: a path went unrecorded
};

// The kinds hash was seen as before, now seen as `kind` too; both kinds,
// and the set full, when it can't grow.
uint64_t SeeKey(PathSet& set, uint64_t hash, uint64_t kind) {
  const uint64_t key = KeyOf(hash) == 0 ? KINDS + 1 : KeyOf(hash);
  uint64_t* slot = SlotFor(set.paths, key);
  if (slot == nullptr) {
    set.full = true;
    return KINDS;
  }
  const uint64_t seen = *slot & KINDS;
  *slot = key | seen | kind;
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

// Hashes the components of text[0, end) onto hash, each but the last
// recorded as a folder when asFolders (the last one too when end is the
// whole folder part). Returns whether one of those folders was seen as an
// earlier file.
struct PathWalk {
  uint64_t hash;
  bool any;  // some component counted: not the output folder itself
  bool meets;
};

void WalkComponents(PathSet& set, const char* text, size_t end, bool folders, PathWalk& walk) {
  const char* component = text;
  for (const char* p = text;; ++p) {
    bool last = p == text + end;
    if (!last && !IsPathSeparator(*p)) continue;
    size_t length = static_cast<size_t>(p - component);
    // Windows drops the dots and spaces that end a component.
    while (length > 0 && (component[length - 1] == '.' || component[length - 1] == ' ')) --length;
    if (length > 0) {
      walk.hash = HashOn(walk.hash, component, length);
      walk.any = true;
      // A folder on this item's path: an earlier file there meets it.
      if (folders && (SeeKey(set, walk.hash, SEEN_AS_FOLDER) & SEEN_AS_FILE) != 0) walk.meets = true;
    }
    if (last) return;
    component = p + 1;
  }
}

// The folder part of the previous item, folded: most items share it, and
// then only their file is looked up. Between two items sharing a folder
// nothing can be recorded as a file at one of its levels (the previous
// item's file lies inside it), so its walk stands.
struct FolderCache {
  char text[CONVERTED_NAME_SIZE * 2];
  size_t end;
  PathWalk walk;
};

// Whether the item's path meets an earlier one; records its folders and
// its file. The name is folded to one letter case first.
bool MeetsEarlierPath(PathSet& set, const char* folded, FolderCache& cache) {
  size_t end = FolderEnd(folded);
  if (end == 0 || end != cache.end || std::memcmp(folded, cache.text, end) != 0) {
    cache.walk = PathWalk{FNV_OFFSET, false, false};
    WalkComponents(set, folded, end, true, cache.walk);
    std::memcpy(cache.text, folded, end);
    cache.end = end;
  }
  PathWalk walk = cache.walk;
  const char* file = end == 0 && !IsPathSeparator(folded[0]) ? folded : folded + end + 1;
  WalkComponents(set, file, std::strlen(file), false, walk);
  // A name of nothing but separators and dots is the output folder itself.
  if (!walk.any) return true;
  // The file: an earlier file or folder of the same path meets it.
  return SeeKey(set, walk.hash, SEEN_AS_FILE) != 0 || walk.meets;
}

// The end of the component that begins at text, at a separator or at end.
size_t ComponentLength(const char* text, const char* end) {
  const char* p = text;
  while (p != end && !IsPathSeparator(*p)) ++p;
  return static_cast<size_t>(p - text);
}

// A file system that takes letters of either case for one keeps a folder
// as the first create spelled it: of `d3\a` and `D3\b`, the one made first
// decides. So an item whose folder path, folded, holds a folder that
// earlier items spell in more than one way, or otherwise than this one,
// waits until the latest earlier item that named such a folder made its
// folders (or wrote its file). That item waited so for the one before it:
// the folders are made in index order, whichever spellings a given file
// system takes for one (the fold here may join more than it does: the
// Kelvin sign and `k` are one name on casefolding ext4, two on exFAT).
// *maker is that item, or NO_FOLDER_MAKER. The folders this item names
// are recorded with the item and, where first, their spelling. The folded and the stored
// folder paths, folded[0, foldedEnd) and name[0, nameEnd), are walked
// component by component side by side; false when they don't split
// alike (then nothing tells which stored folder is which) or the set
// can't grow.
bool FindFolderMaker(HashSlots<FolderSlot>& set, const char* folded, size_t foldedEnd, const char* name, size_t nameEnd,
                     uint32_t item, uint32_t* maker) {
  *maker = NO_FOLDER_MAKER;
  uint64_t path = FNV_OFFSET, spelling = FNV_OFFSET;
  const char* f = folded;
  const char* n = name;
  for (;;) {
    size_t foldedLength = ComponentLength(f, folded + foldedEnd);
    size_t nameLength = ComponentLength(n, name + nameEnd);
    const char* foldedNext = f + foldedLength;
    const char* nameNext = n + nameLength;
    // As MeetsEarlierPath counts components: the dots and spaces that end
    // one dropped, empty ones skipped.
    while (foldedLength > 0 && (f[foldedLength - 1] == '.' || f[foldedLength - 1] == ' ')) --foldedLength;
    if (foldedLength > 0) {
      path = HashOn(path, f, foldedLength);
      spelling = HashOn(spelling, n, nameLength);
      uint64_t key = path == 0 ? 1 : path;
      FolderSlot* slot = SlotFor(set, key);
      if (slot == nullptr) return false;
      auto spelled = static_cast<uint32_t>(spelling ^ (spelling >> 32)) & ~SPELLED_OTHERWISE;
      if (slot->key == 0) {
        *slot = FolderSlot{key, spelled, item};
      } else {
        if ((slot->spelling & ~SPELLED_OTHERWISE) != spelled) slot->spelling |= SPELLED_OTHERWISE;
        if ((slot->spelling & SPELLED_OTHERWISE) != 0 && (*maker == NO_FOLDER_MAKER || slot->last > *maker)) {
          *maker = slot->last;
        }
        slot->last = item;
      }
    }
    bool foldedEnds = foldedNext == folded + foldedEnd, nameEnds = nameNext == name + nameEnd;
    if (foldedEnds != nameEnds) return false;
    if (foldedEnds) return true;
    f = foldedNext + 1;
    n = nameNext + 1;
  }
}

// Whether a level on the item's path, below the levels it shares with the
// previous item's folder (checked then), is a link that is followed or a
// mount point. Then folder becomes this item's folder.
bool PassesAliasingLevel(OutputFolder* outputFolder, const char* name, char (&folder)[PATH_TEXT_SIZE]) {
  size_t end = FolderEnd(name);
  if (std::strncmp(name, folder, end) == 0 && folder[end] == '\0') return false;
  char level[PATH_TEXT_SIZE];
  if (end >= sizeof level) return true;
  size_t shared = SharedDirectoryPrefix(name, folder);
  std::memcpy(folder, name, end);
  folder[end] = '\0';
  std::memcpy(level, name, end + 1);
  for (size_t i = shared + 1; i <= end; ++i) {
    if (!IsPathSeparator(level[i])) continue;
    level[i] = '\0';
    bool aliasing = IsAliasingLevelBeneath(outputFolder, level);
    level[i] = name[i];
    if (aliasing) return true;
  }
  return false;
}

// Whether a component of the name may be a short name that NTFS, vfat,
// Wine or Samba gives a long name beside it: Windows' `LONGNA~1.TXT` and
// `PROGRA~12`, Wine's `LONG~CHM.TXT`, Samba's `ABCDE~XY`: a `~` and
// digits, or a name of at most eight characters with a `~` after the
// first and letters or digits after it, then at most a three-character
// extension. Such a name opens the file
// of whatever long name holds that short one, and which long name gets
// which short one depends on what the folder held when each was created:
// the names do not show which entries meet. A name without `~` costs one
// search.
bool HasShortFormComponent(const char* name) {
  for (const char* p = std::strchr(name, '~'); p != nullptr; p = std::strchr(p + 1, '~')) {
    const char* start = p;
    while (start > name && !IsPathSeparator(start[-1])) --start;
    const char* after = p + 1;
    bool onlyDigits = true;
    while (std::isalnum(static_cast<unsigned char>(*after))) {
      if (*after < '0' || *after > '9') onlyDigits = false;
      ++after;
    }
    if (after == p + 1) continue;
    const bool ends = *after == '\0' || *after == '.' || *after == ' ' || IsPathSeparator(*after);
    // Windows' numbered form, at any length.
    if (onlyDigits && ends) return true;
    if (start == p || after - start > 8) continue;
    const char* end = after;
    if (*end == '.') {
      const char* extension = ++end;
      while (*end != '\0' && *end != '.' && *end != ' ' && !IsPathSeparator(*end)) ++end;
      if (end - extension > 3) continue;
    }
    while (*end == ' ') ++end;
    if (*end == '\0' || IsPathSeparator(*end)) return true;
  }
  return false;
}

// Whether a component of the name begins like the temporary files that
// large items are written into, in any letter case: such an entry could
// meet a temporary file of an entry before or after it.
bool HasTemporaryName(const char* name) {
  const size_t prefixLength = sizeof TEMPORARY_NAME_PREFIX - 1;
  for (const char* component = name;;) {
    size_t i = 0;
    while (i < prefixLength && component[i] != '\0' &&
           AsciiUpper(component[i]) == AsciiUpper(TEMPORARY_NAME_PREFIX[i])) {
      ++i;
    }
    if (i == prefixLength) return true;
    const char* separator = std::strpbrk(component, "\\/");
    if (separator == nullptr) return false;
    component = separator + 1;
  }
}

void EveryItemWaitsFrom(uint32_t first, PlannedItem* items, uint32_t count) {
  for (uint32_t i = first; i < count; ++i) items[i].waits = true;
}

}  // namespace

void MarkWaitingItems(PlannedItem* items, uint32_t count, const char* names, bool utf8, OutputFolder* outputFolder) {
  for (uint32_t i = 0; i < count; ++i) {
    items[i].folderMaker = NO_FOLDER_MAKER;
    items[i].makesFolder = false;
  }
  // Sized for a file an item and a few folders; it grows if need be.
  PathSet set{};
  HashSlots<FolderSlot> folders{};
  if (!NewSlots(set.paths, CapacityFor(count + size_t{count} / 4)) || !NewSlots(folders, 64)) {
    std::free(set.paths.slots);
    std::free(folders.slots);
    return EveryItemWaitsFrom(0, items, count);
  }
  char folded[CONVERTED_NAME_SIZE * 2];
  char folder[PATH_TEXT_SIZE] = "";
  FolderCache cache{};
  uint32_t maker = NO_FOLDER_MAKER;  // the previous item's folderMaker
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = names + items[i].name;
    // From the first item whose path passes a link or a mount point on,
    // from the first with a short-form component (a long name created
    // later, by another thread, may take that short name first), from one
    // that may meet a temporary file of another item, from a name that
    // can't be folded on and from the first one the set can't hold on,
    // every item waits: any of them may meet any earlier one unseen. The
    // items before met none that way.
    if ((outputFolder != nullptr && PassesAliasingLevel(outputFolder, name, folder)) || HasShortFormComponent(name) ||
        HasTemporaryName(name) || !FoldNameCase(name, utf8, folded, sizeof folded)) {
      EveryItemWaitsFrom(i, items, count);
      break;
    }
    items[i].waits = MeetsEarlierPath(set, folded, cache);
    // An item in the previous one's folder, byte for byte, waits for the
    // same item: nothing came between them.
    if ((i == 0 || !items[i].sameFolder) &&
        !FindFolderMaker(folders, folded, FolderEnd(folded), name, FolderEnd(name), i, &maker)) {
      EveryItemWaitsFrom(i, items, count);
      break;
    }
    items[i].folderMaker = maker;
    if (maker != NO_FOLDER_MAKER) items[maker].makesFolder = true;
    if (set.full) {
      EveryItemWaitsFrom(i, items, count);
      break;
    }
  }
  std::free(set.paths.slots);
  std::free(folders.slots);
}
