// Which entries of a run must wait for all those before them: two entries
// whose files the file system may take for one, or whose file is a folder
// on the other's path, give a result that depends on which comes first.
// Found once, before any file is written, from the names alone.
#pragma once

#include <cstdint>

#include "extract/entry_workers.h"

struct OutputFolder;

// Sets `waits` of every item that meets an earlier one:
//   - both name the same file, as the file system may compare names:
//     letter case aside, `.` components and empty ones (doubled or
//     trailing separators) dropped, either separator, the dots and spaces
//     that end a component dropped (Windows does);
//   - one names a file where the other needs a folder (`a`, `a\b.txt`).
// utf8 says the names are UTF-8 (converted from a code page). Where the
// output folder already holds a followed link on some item's path, two
// texts may name one file: then every item waits. So does every item from
// the first whose path has a component beginning with the temporary files'
// prefix, which a temporary file of another item could take. So does every item when
// memory for the plan can't be had: waiting only costs time, never a
// result. outputFolder may be nullptr (it does not exist yet: no links).
void MarkWaitingItems(PlannedItem* items, uint32_t count, const char* names, bool utf8, OutputFolder* outputFolder);
