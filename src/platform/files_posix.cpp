// Linux side of the files addressed by descriptor: POSIX descriptors,
// read with pread at any position, so that threads read at once.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/name_case.h"
#include "platform/path_conversion.h"

namespace {

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000;

// A stamp of 0 means "leave this time", as does one with the top bit set,
// which Windows refuses as a time.
timespec ToTimespec(const FileTimeStamp* stamp) {
  timespec ts{};
  ts.tv_nsec = UTIME_OMIT;
  if (stamp == nullptr) return ts;
  uint64_t ticks = (uint64_t{stamp->high} << 32) | stamp->low;
  if (ticks == 0 || (ticks >> 63) != 0) return ts;
  int64_t sinceEpoch = static_cast<int64_t>(ticks) - FILETIME_UNIX_EPOCH;
  int64_t seconds = sinceEpoch / 10000000;
  int64_t rest = sinceEpoch % 10000000;
  if (rest < 0) {  // before 1970: floor, so that tv_nsec stays in [0, 1e9)
    rest += 10000000;
    seconds -= 1;
  }
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

}  // namespace

int OpenFileForReading(const char* path) {
  char sys[PATH_MAX];
  if (!ToSystemPath(path, sys)) return -1;
  int fd = open(sys, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // Windows refuses to open a directory as a file; do the same.
  if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    close(fd);
    return -1;
  }
  return fd;
}

bool FileIdentityOf(int fd, const char* path, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *identity = {static_cast<uint64_t>(st.st_dev), {static_cast<uint64_t>(st.st_ino), 0},
               static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, ""};
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  if (!FoldNameCase(name, false, identity->foldedName, sizeof identity->foldedName)) identity->foldedName[0] = '\0';
  return true;
}

int64_t FileSizeOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t ReadAt(int fd, uint64_t position, void* buffer, size_t length) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return 0;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    size_t want = length - done;
    if (want > 0x40000000) want = 0x40000000;  // keep each request well under SSIZE_MAX
    ssize_t n = pread(fd, out + done, want, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool IsNoRoomError(int error) { return error == ENOSPC || error == EDQUOT; }

bool WriteAll(int fd, const void* data, size_t length) {
  const char* in = static_cast<const char*>(data);
  while (length > 0) {
    size_t chunk = length > 0x40000000 ? 0x40000000 : length;
    ssize_t n = write(fd, in, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool EmptyFile(int fd) { return lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0; }

bool CloseFile(int fd) { return close(fd) == 0; }

bool SetOpenFileTimes(int fd, const FileTimeStamp*, const FileTimeStamp* lastAccessTime,
                      const FileTimeStamp* lastWriteTime) {
  timespec times[2] = {ToTimespec(lastAccessTime), ToTimespec(lastWriteTime)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return true;
  return futimens(fd, times) == 0;
}
