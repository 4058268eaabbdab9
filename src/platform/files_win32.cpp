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
int OpenFileForReading(const char* path) {
  if (!PathTextsAreUtf8()) return _sopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO);
  WidePath wide;
  return ToWidePath(path, wide) ? _wsopen(wide, _O_RDONLY | _O_BINARY, _SH_DENYNO) : -1;
}

// The file ID names the file whatever spelling reached it: the name and
// times are not needed here.
bool FileIdentityOf(int fd, const char*, FileIdentity* identity) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info;
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
  *identity = {info.dwVolumeSerialNumber, {(uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 0}, 0, 0, 0, ""};
  return true;
}

int64_t FileSizeOf(int fd) { return _filelengthi64(fd); }

// ReadFile at an offset given in OVERLAPPED neither needs nor moves a
// shared file position, so worker threads may read at once.
int64_t ReadAt(int fd, uint64_t position, void* buffer, size_t length) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return 0;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    DWORD want = static_cast<DWORD>(length - done < MAX_REQUEST ? length - done : MAX_REQUEST);
    uint64_t at = position + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(file, out + done, want, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

// The C runtime reports a full disk as ENOSPC; a quota has no errno of
// its own there.
bool IsNoRoomError(int error) { return error == ENOSPC; }

bool WriteAll(int fd, const void* data, size_t length) {
  const char* in = static_cast<const char*>(data);
  while (length > 0) {
    size_t chunk = length < MAX_REQUEST ? length : MAX_REQUEST;
    int n = _write(fd, in, static_cast<unsigned int>(chunk));
    if (n <= 0) return false;
    in += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool EmptyFile(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0 && _chsize_s(fd, 0) == 0; }

bool CloseFile(int fd) { return _close(fd) == 0; }

namespace {

// nullptr stays nullptr: that time is left alone.
const FILETIME* AsFileTime(const FileTimeStamp* stamp, FILETIME* time) {
  if (stamp == nullptr) return nullptr;
  time->dwLowDateTime = stamp->low;
  time->dwHighDateTime = stamp->high;
  return time;
}

}  // namespace

bool SetOpenFileTimes(int fd, const FileTimeStamp* creationTime, const FileTimeStamp* lastAccessTime,
                      const FileTimeStamp* lastWriteTime) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  FILETIME times[3];
  return file != INVALID_HANDLE_VALUE && SetFileTime(file, AsFileTime(creationTime, &times[0]),
                                                     AsFileTime(lastAccessTime, &times[1]),
                                                     AsFileTime(lastWriteTime, &times[2]));
}
