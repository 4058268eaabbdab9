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

SystemOutcome OpenFileForReading(const char* path, int* fd) {
  *fd = -1;
  char sys[PATH_MAX];
  if (!ToSystemPath(path, sys)) return FailedWith(ENAMETOOLONG);
  int opened = open(sys, O_RDONLY | O_CLOEXEC);
  if (opened < 0) return FailedWith(errno);
  struct stat st;
  // Windows refuses to open a directory as a file; do the same.
  const int error = fstat(opened, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    close(opened);
    return FailedWith(error);
  }
  *fd = opened;
  return SYSTEM_OK;
}

SystemOutcome FileIdentityOf(int fd, const char* path, FileIdentity* identity) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FailedWith(errno);
  *identity = {static_cast<uint64_t>(st.st_dev), {static_cast<uint64_t>(st.st_ino), 0},
               static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, ""};
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  if (!FoldNameCase(name, false, identity->foldedName, sizeof identity->foldedName)) identity->foldedName[0] = '\0';
  return SYSTEM_OK;
}

SystemOutcome FileSizeOf(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FailedWith(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return SYSTEM_OK;
}

SystemOutcome ReadAllAt(int fd, uint64_t position, void* buffer, size_t length) {
  if (length == 0) return SYSTEM_OK;
  if (position > static_cast<uint64_t>(INT64_MAX)) return FailedWith(EIO);
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    size_t want = length - done;
    if (want > 0x40000000) want = 0x40000000;  // keep each request well under SSIZE_MAX
    ssize_t n = pread(fd, out + done, want, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailedWith(errno);
    }
    if (n == 0) return FailedWith(EIO);  // the file ends first
    done += static_cast<size_t>(n);
  }
  return SYSTEM_OK;
}

bool IsNoRoomError(int error) { return error == ENOSPC || error == EDQUOT; }

SystemOutcome WriteAll(int fd, const void* data, size_t length) {
  const char* in = static_cast<const char*>(data);
  while (length > 0) {
    size_t chunk = length > 0x40000000 ? 0x40000000 : length;
    ssize_t n = write(fd, in, chunk);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing says no error: it fails as EIO.
    if (n <= 0) return FailedWith(n < 0 ? errno : 0);
    in += n;
    length -= static_cast<size_t>(n);
  }
  return SYSTEM_OK;
}

SystemOutcome EmptyFile(int fd) {
  return lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0 ? SYSTEM_OK : FailedWith(errno);
}

SystemOutcome CloseFile(int fd) { return close(fd) == 0 ? SYSTEM_OK : FailedWith(errno); }

SystemOutcome SetOpenFileTimes(int fd, const FileTimeStamp*, const FileTimeStamp* lastAccessTime,
                      const FileTimeStamp* lastWriteTime) {
  timespec times[2] = {ToTimespec(lastAccessTime), ToTimespec(lastWriteTime)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return SYSTEM_OK;
  return futimens(fd, times) == 0 ? SYSTEM_OK : FailedWith(errno);
}
