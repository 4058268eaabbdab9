// Which entries of a run must wait for all those before them: two entries
// whose files the file system may take for one, or whose file is a folder
// on the other's path, give a result that depends on which comes first.
// Found once, before any file is written, from the names alone.
#pragma once

#include <cstdint>

#include "extract/run_plan.h"

struct OutputFolder;

// Sets `waits` of every item that meets an earlier one:
//   - both name the same file, as the file system may compare names:
//     letter case aside (FoldNameCase), `.` components and empty ones
//     (doubled or trailing separators) dropped, either separator, the dots
//     and spaces that end a component dropped (Windows does);
//   - one names a file where the other needs a folder (`a`, `a\b.txt`).
// utf8 says the names are UTF-8 (converted from a code page). Where the
// output folder already holds a followed link or a mount point on some
// item's path, two texts may name one file: then every item from that one
// on waits. So does every item from the first with a component in 8.3
// short form (`LONGNA~1.TXT`), which NTFS and vfat may give an earlier or
// a later long name, from the first with a component beginning with the
// temporary files' prefix (`.varnox-`), which a temporary file of another
// item could take, and every item when memory for the plan can't be had:
// waiting only costs time, never a result. outputFolder may be nullptr (it
// does not exist yet: no links, no mounts).
void MarkWaitingItems(PlannedItem* items, uint32_t count, const char* names, bool utf8, OutputFolder* outputFolder);
