// Files addressed by descriptor: the index and data files read at 64-bit
// positions, and the output files written and given their times. The
// runtime facilities, under names of our own on both systems.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/errors.h"
#include "platform/system_types.h"

// A file time as the archive stores it and Windows takes it: 100 ns ticks
// since 1601-01-01, in two 32-bit halves.
struct FileTimeStamp {
  uint32_t low;
  uint32_t high;
};

// Unbuffered binary files addressed by descriptor. Each call that can
// fail says why as its outcome (platform/errors.h).
SystemOutcome OpenFileForReading(const char* path, int* fd);

// Which file an open descriptor is, whatever name reached it: device and
// inode on Linux, volume serial number and file ID on Windows. Some Linux
// file systems (exfat-fuse) give one file an inode of its own for each
// spelling of its name that reached it; there the file is told by its
// device, its size and its last change together with its name, folded as
// the file system may compare names (`foldedName`, from the path it was
// opened by).
struct FileIdentity {
  uint64_t volume;
  uint64_t file[2];
  uint64_t size;
  int64_t changedSeconds;
  int64_t changedNanoseconds;
  char foldedName[768];
};
SystemOutcome FileIdentityOf(int fd, const char* path, FileIdentity* identity);

SystemOutcome FileSizeOf(int fd, uint64_t* size);
// Reads length bytes at the absolute position. A file that ends before
// them fails (EIO), as a read error does: no caller takes part of them.
SystemOutcome ReadAllAt(int fd, uint64_t position, void* buffer, size_t length);
SystemOutcome WriteAll(int fd, const void* data, size_t length);
// Cuts the file open for writing to nothing, and writes go to its start.
SystemOutcome EmptyFile(int fd);
// Whether a failure's error says the disk, or the user's quota on it, is full.
bool IsNoRoomError(int error);
SystemOutcome CloseFile(int fd);

// Sets the file's times through its open descriptor, with the meaning of
// SetFileTime: done after the last write, so the stored times stay. On
// Linux a stamp of 0 or with its top bit set leaves that time alone, and
// there is no settable creation time.
SystemOutcome SetOpenFileTimes(int fd, const FileTimeStamp* creationTime, const FileTimeStamp* lastAccessTime,
                      const FileTimeStamp* lastWriteTime);
