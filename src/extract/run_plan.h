// The plan of a run: the entries whose items are read and whose files are
// written, in index order, and the limits every part of the run keeps to.
// Made once by the main thread before any item is read; read by every
// thread after.
#pragma once

#include <cstdint>

#include "index/index_format.h"

// Worker threads beyond this gain nothing but waiting on the system; each
// has its own row in the output folder's table of files being written.
inline constexpr unsigned MAX_WORKER_THREADS = 64;

// Memory that items in flight may hold, beyond the lowest item still
// without its buffers, which is always admitted, alone if need be.
inline constexpr uint64_t WORKERS_MEMORY_BUDGET = uint64_t{64} << 20;

// An entry whose item is read and whose file is written, in index order.
struct PlannedItem {
  DataLocator locator;
  uint32_t name;  // where its name begins in the run's names
  // The latest earlier item whose folder path holds one of this item's
  // folders, once folded, where items spell that folder in more than one
  // way (write_conflicts.h); NO_FOLDER_MAKER when none. Its file steps
  // wait until that item's folders stand, or, when that item finished
  // without them, until every item before it is finished.
  uint32_t folderMaker;
  // It meets an earlier item (write_conflicts.h): its file steps wait until
  // every item before it is finished.
  bool waits;
  // Its folder is the previous item's, byte for byte.
  bool sameFolder;
  // Some later item's folderMaker: its finish may let that item go.
  bool makesFolder;
};
inline constexpr uint32_t NO_FOLDER_MAKER = UINT32_MAX;
