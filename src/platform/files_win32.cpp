// Windows side of the files addressed by descriptor: the C runtime's
// descriptors, in binary mode so that bytes pass unchanged, over the
// system's handles where a call needs one.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/path_conversion.h"

namespace {

// _read and _write take an unsigned count but report it as an int.
constexpr size_t MAX_REQUEST = INT_MAX;

}  // namespace

// Other programs may go on reading and writing the archive meanwhile.
SystemOutcome OpenFileForReading(const char* path, int* fd) {
  WidePath wide;
  if (PathTextsAreUtf8() && !ToWidePath(path, wide)) {
    *fd = -1;
    return FailedWith(ENOENT);
  }
  *fd = PathTextsAreUtf8() ? _wsopen(wide, _O_RDONLY | _O_BINARY, _SH_DENYNO)
                           : _sopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO);
  return *fd >= 0 ? SYSTEM_OK : FailedWith(errno);
}

// The file ID names the file whatever spelling reached it: the name and
// times are not needed here.
SystemOutcome FileIdentityOf(int fd, const char*, FileIdentity* identity) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return FailedWith(EBADF);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FailedWith(EIO);
  *identity = {info.dwVolumeSerialNumber, {(uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 0}, 0, 0, 0, ""};
  return SYSTEM_OK;
}

SystemOutcome FileSizeOf(int fd, uint64_t* size) {
  const int64_t length = _filelengthi64(fd);
  if (length < 0) return FailedWith(errno);
  *size = static_cast<uint64_t>(length);
  return SYSTEM_OK;
}

// ReadFile at an offset given in OVERLAPPED neither needs nor moves a
// shared file position, so worker threads may read at once.
SystemOutcome ReadAllAt(int fd, uint64_t position, void* buffer, size_t length) {
  if (length == 0) return SYSTEM_OK;
  if (position > static_cast<uint64_t>(INT64_MAX)) return FailedWith(EIO);
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return FailedWith(EBADF);
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    DWORD want = static_cast<DWORD>(length - done < MAX_REQUEST ? length - done : MAX_REQUEST);
    uint64_t at = position + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD read = 0;
    // Either way the file ends first.
    if (!ReadFile(file, out + done, want, &read, &where) || read == 0) return FailedWith(EIO);
    done += read;
  }
  return SYSTEM_OK;
}

// The C runtime reports a full disk as ENOSPC; a quota has no errno of
// its own there.
bool IsNoRoomError(int error) { return error == ENOSPC; }

SystemOutcome WriteAll(int fd, const void* data, size_t length) {
  const char* in = static_cast<const char*>(data);
  while (length > 0) {
    size_t chunk = length < MAX_REQUEST ? length : MAX_REQUEST;
    int n = _write(fd, in, static_cast<unsigned int>(chunk));
    // A write that takes nothing says no error: it fails as EIO.
    if (n <= 0) return FailedWith(n < 0 ? errno : 0);
    in += n;
    length -= static_cast<size_t>(n);
  }
  return SYSTEM_OK;
}

SystemOutcome EmptyFile(int fd) {
  if (_lseeki64(fd, 0, SEEK_SET) != 0) return FailedWith(errno);
  const errno_t error = _chsize_s(fd, 0);  // returns its error, as errno
  return error == 0 ? SYSTEM_OK : FailedWith(error);
}

SystemOutcome CloseFile(int fd) { return _close(fd) == 0 ? SYSTEM_OK : FailedWith(errno); }

namespace {

// nullptr stays nullptr: that time is left alone.
const FILETIME* AsFileTime(const FileTimeStamp* stamp, FILETIME* time) {
  if (stamp == nullptr) return nullptr;
  time->dwLowDateTime = stamp->low;
  time->dwHighDateTime = stamp->high;
  return time;
}

}  // namespace

SystemOutcome SetOpenFileTimes(int fd, const FileTimeStamp* creationTime, const FileTimeStamp* lastAccessTime,
                               const FileTimeStamp* lastWriteTime) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return FailedWith(EBADF);
  FILETIME times[3];
  const bool set = SetFileTime(file, AsFileTime(creationTime, &times[0]), AsFileTime(lastAccessTime, &times[1]),
                               AsFileTime(lastWriteTime, &times[2]));
  return set ? SYSTEM_OK : FailedWith(EIO);
}
