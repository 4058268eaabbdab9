// Decoding ahead: worker threads read and unpack the stored items of an
// extraction run in index order, while the main thread writes the files
// of the items before them. Only the main thread touches the output side
// and standard output, so every effect keeps the one-thread order; the
// workers only decide how early an item is ready.
#pragma once

#include <cstdint>

#include "extract/stored_item.h"
#include "index/index_format.h"

// Memory that items decoded ahead may hold, beyond the item the main thread
// waits for, which is always admitted, alone if need be.
inline constexpr uint64_t DECODE_AHEAD_BUDGET = uint64_t{64} << 20;

struct DecodeAhead;

struct DecodedItem {
  ItemOutcome outcome;
  const unsigned char* data;  // produced bytes, valid until given back
  uint32_t produced;
  StoredItemHeader header;
};

// Starts up to `threads` workers (1 to MAX_WORKER_THREADS; as many as can
// be started, maybe none) over the items of plan, the locators of the
// entries to be read, in index order; the plan must outlive the run.
// dataSize is the data file's size (UINT64_MAX when unknown): an item that
// runs past it fails before memory is taken for it. nullptr only when
// memory for the run itself can't be had.
DecodeAhead* StartDecodeAhead(int dataFile, uint64_t dataSize, const DataLocator* plan, uint32_t count,
                              unsigned threads);

// Waits for the next item of the plan, or decodes it on this thread when
// no worker runs. An item whose buffers could not be had while others were
// in flight is tried again alone, with every worker stopped, so NoMemory
// means it can't be decoded even then.
DecodedItem TakeNextItem(DecodeAhead* run);
// Returns the item's buffers for reuse.
void GiveBackItem(DecodeAhead* run);

// Stops the workers and releases everything.
void StopDecodeAhead(DecodeAhead* run);
