// Windows side of the errors' words: the system's message table, in the
// user's language, for the system error that the C runtime's errno stands
// for.
#include "platform/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system_types.h"

namespace {

// The system error an errno value comes from, for the errno values the
// file steps meet; 0 where there is none to ask for.
DWORD SystemErrorFor(int error) {
  switch (error) {
    case EACCES: return ERROR_ACCESS_DENIED;
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EISDIR: return ERROR_DIRECTORY_NOT_SUPPORTED;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_NAME;
    case EIO: return ERROR_IO_DEVICE;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return 0;
  }
}

}  // namespace

void DescribeError(int error, char* text, size_t size) {
  if (size == 0) return;
  text[0] = '\0';
  if (error == REFUSED_LEAVING_LINK) {
    std::snprintf(text, size, "a junction or link on the way is not gone through");
    return;
  }
  if (error == REFUSED_ARCHIVE_FILE) {
    std::snprintf(text, size, "it is one of the archive's own files");
    return;
  }
  DWORD system = SystemErrorFor(error);
  wchar_t wide[512];
  DWORD length = system == 0 ? 0
                             : FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                              system, 0, wide, sizeof wide / sizeof wide[0], nullptr);
  // The message ends with a full stop and a line end; the reason's line
  // has its own.
  while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r' || wide[length - 1] == L' ' ||
                        wide[length - 1] == L'.')) {
    --length;
  }
  // In the code page of the program's other narrow output.
  int written = length == 0 ? 0
                            : WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), text,
                                                  static_cast<int>(size) - 1, nullptr, nullptr);
  if (written > 0) {
    text[written] = '\0';
    return;
  }
  const char* words = std::strerror(error);
  std::snprintf(text, size, "%s", words != nullptr ? words : "unknown error");
}
