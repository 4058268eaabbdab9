// Why an entry's file was not written: the step that failed and its
// cause, as the entry's reason on standard error tells it. Kept with the
// entry's outcome, so that the main thread prints it in index order.
#pragma once

#include <cstdint>

#include "decode/stream_decoder.h"

enum class FailureCause : uint8_t {
  None,
  // Refused before its item is read, when the run is planned.
  BrokenNameChain,  // a link of its name points past the names
  LongNameChain,    // its name goes on past four segments, or loops
  NoName,
  NameNotConverted,  // not text in the code page of --charset
  AbsoluteName,
  DriveName,
  ColonInName,
  DotDotPart,
  DotsAndBlanksPart,
  DeviceName,
  MisreadName,  // a lenient reader of UTF-8 takes a part for ".", "..", a separator or a lone surrogate
  PathTooLong,  // the output folder's text and the name pass the path limit
  NoLocator,    // its locator lies past the locators
  // Its item.
  ItemTooShort,      // shorter than an item's header
  ItemPastDataFile,  // runs past the data file's end
  DataNotZlib,
  DataCorrupt,
  DataCutShort,
  DataTooLong,  // detail: the unpacked size its header declares
  DataBadChecksum,
  DataUnreadable,
  NoMemory,  // its buffers could not be had even alone: the run stops
  // Its file steps; detail is the error of the step that failed (errors.h).
  OutputFolder,  // the output folder could not be made or opened
  Folder,        // a folder above the file: the name's first pathLength bytes
  FileCreate,
  FileWrite,
  FilePlace,  // the whole file could not take its name
};

struct EntryFailure {
  FailureCause cause;
  uint16_t pathLength;
  uint32_t detail;
};
static_assert(sizeof(EntryFailure) == 8);

// The cause for a stream that did not decode.
inline FailureCause CauseOf(DataFault fault) {
  switch (fault) {
    case DataFault::NotZlib: return FailureCause::DataNotZlib;
    case DataFault::CutShort: return FailureCause::DataCutShort;
    case DataFault::TooLong: return FailureCause::DataTooLong;
    case DataFault::BadChecksum: return FailureCause::DataBadChecksum;
    case DataFault::Unreadable: return FailureCause::DataUnreadable;
    case DataFault::None:
    case DataFault::Corrupt: break;
  }
  return FailureCause::DataCorrupt;
}

// The failure of a stream that did not decode, with the size its header
// declared where it gave more.
inline EntryFailure DataFailure(DataFault fault, uint32_t declaredSize) {
  return EntryFailure{CauseOf(fault), 0, fault == DataFault::TooLong ? declaredSize : 0};
}
