// Windows side of the output folder. Paths are joined to the output
// folder's text as Windows names them; a junction or symbolic link below
// it ends the walk, files are made with CREATE_NEW without following a
// link, and what stands at a file's path is opened itself and checked,
// then replaced by a move once the new file is written whole (removed
// first only where a temporary name would pass the path limit). Each
// writer keeps its row of the table of files being written
// (interrupt_state_win32.cpp) for the console control handler.
#include "platform/output_folder.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/errors.h"
#include "platform/interrupts.h"
#include "platform/path_conversion.h"

struct OutputFolder {
  char path[PATH_TEXT_SIZE];  // the output folder's text: empty, or ending with '\'
  FileIdentity protectedFiles[MAX_PROTECTED_FILES];
  size_t protectedCount;
  // Per writer, the folder of the last file it created, relative to the
  // output folder: it and the folders above it stood then.
  char lastFolder[MAX_OUTPUT_WRITERS][PATH_TEXT_SIZE];
};

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// OpenReplaceable's refusal of one of the archive's own files: an error
// code of the application's own (bit 29).
constexpr DWORD ARCHIVE_FILE_STANDS = 0x20000001;

// errno for a system error, so that the file steps tell every failure
// the same way on both systems.
int ErrnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIRECTORY_NOT_SUPPORTED: return EISDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ARCHIVE_FILE_STANDS: return REFUSED_ARCHIVE_FILE;
    default: return EIO;
  }
}

// The writer created a file at relativePath (which fits PATH_TEXT_SIZE):
// its folder is the writer's last folder reached.
void RememberFolderOf(OutputFolder* folder, Writer writer, const char* relativePath) {
  size_t end = 0;
  for (size_t i = 0; relativePath[i] != '\0'; ++i) {
    if (IsSeparator(relativePath[i])) end = i;
  }
  char* last = folder->lastFolder[writer.number];
  std::memcpy(last, relativePath, end);
  last[end] = '\0';
}

// The output folder's text followed by relative, each component of it as
// Windows names it: without the dots and spaces that end it. Windows drops
// them from the last component itself, but looks a folder up with its
// trailing space, which the folder made under the trimmed name then lacks;
// and the final path of what stands at a name, which IsEntryAt compares,
// is the trimmed one. Components made only of dots and spaces never
// arrive here but "." itself, which stays. (No byte that ends a character
// of a double-byte code page is a dot or space.) False when it does not fit.
bool PathBeneath(const OutputFolder* folder, const char* relative, char (&path)[PATH_TEXT_SIZE]) {
  size_t dirLength = std::strlen(folder->path);
  size_t length = std::strlen(relative);
  if (dirLength + length >= sizeof path) return false;
  std::memcpy(path, folder->path, dirLength);
  char* out = path + dirLength;
  const char* component = relative;
  for (const char* p = relative;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    const char* end = p;
    while (end > component && (end[-1] == '.' || end[-1] == ' ')) --end;
    if (end == component) end = p;  // only dots and spaces: kept as given
    std::memcpy(out, component, static_cast<size_t>(end - component));
    out += end - component;
    *out++ = *p;
    if (*p == '\0') break;
    component = p + 1;
  }
  return true;
}

DWORD AttributesOf(const char* path) {
  if (!PathTextsAreUtf8()) return GetFileAttributesA(path);
  WidePath wide;
  return ToWidePath(path, wide) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

// CreateFile on a path text, through the ANSI or the wide call. With
// FILE_FLAG_OPEN_REPARSE_POINT a junction or symbolic link at the path is
// the object opened, never what it points at.
HANDLE CreateFileAt(const char* path, DWORD access, DWORD disposition, DWORD flags, WidePath* wideOut = nullptr) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  if (!PathTextsAreUtf8()) return CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
  WidePath local;
  WidePath& wide = wideOut != nullptr ? *wideOut : local;
  if (!ToWidePath(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide, access, share, nullptr, disposition, flags, nullptr);
}

// Whether the open object is the entry at path itself: its final path is
// the final path of the folder above path followed by path's last name.
// With FILE_FLAG_OPEN_REPARSE_POINT Windows opens a link itself, but Wine
// opens a Unix symbolic link's target, which must not be removed in its
// place. The path is taken whole to UTF-16 first, as the file calls take
// it: an ANSI text leniently, character by character, so that a 0x5C
// trail byte of a double-byte character (CP932's 表, 0x95 0x5C) splits
// nothing and a byte the code page leaves undefined reads as the calls
// read it. The folder above a file in a drive's root is the root ("Y:\"),
// never "Y:", which is that drive's current folder.
bool IsEntryAt(HANDLE object, const char* path) {
  WidePath whole;
  const bool converted = PathTextsAreUtf8() ? ToWidePath(path, whole)
                                   : MultiByteToWideChar(CP_ACP, 0, path, -1, whole, PATH_TEXT_SIZE) > 0;
  if (!converted) return false;
  wchar_t* name = whole;
  for (wchar_t* p = whole; *p != L'\0'; ++p) {
    if (*p == L'\\' || *p == L'/') name = p + 1;
  }
  WidePath parent;
  const size_t parentLength = static_cast<size_t>(name - whole);
  if (parentLength == 0) {
    std::wcscpy(parent, L".");
  } else if (parentLength == 1) {
    std::wcscpy(parent, L"\\");
  } else {
    std::wmemcpy(parent, whole, parentLength);
    // "Y:\" keeps its separator: the root, not the drive's current folder.
    const bool driveRoot = parentLength == 3 && whole[1] == L':';
    parent[driveRoot ? parentLength : parentLength - 1] = L'\0';
  }
  // The folder above, through whatever links lead to it: the user's.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE folder = CreateFileW(parent, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  WidePath folderPath, objectPath;
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD folderLength = GetFinalPathNameByHandleW(folder, folderPath, PATH_TEXT_SIZE, flags);
  DWORD objectLength = GetFinalPathNameByHandleW(object, objectPath, PATH_TEXT_SIZE, flags);
  CloseHandle(folder);
  if (folderLength == 0 || folderLength >= PATH_TEXT_SIZE || objectLength == 0 || objectLength >= PATH_TEXT_SIZE) {
    return false;
  }
  if (folderPath[folderLength - 1] == L'\\') --folderLength;  // a drive's root
  size_t nameLength = std::wcslen(name);
  return objectLength == folderLength + 1 + nameLength &&
         CompareStringOrdinal(objectPath, static_cast<int>(folderLength), folderPath, static_cast<int>(folderLength),
                              TRUE) == CSTR_EQUAL &&
         objectPath[folderLength] == L'\\' &&
         CompareStringOrdinal(objectPath + folderLength + 1, static_cast<int>(nameLength), name,
                              static_cast<int>(nameLength), TRUE) == CSTR_EQUAL;
}

// Opens what stands at a file's path, for removal or replacement, when it
// may go: not a folder, not one of the archive's own files (by volume and
// file ID, whatever name reached it: letter case, a short name, a hard
// link). It is opened itself, never what it points at, so a junction or
// symbolic link goes and its target stays. INVALID_HANDLE_VALUE when it
// may not go or can't be opened; ERROR_FILE_NOT_FOUND when nothing is
// there. *attributes are its attributes.
// Whether the file whose information this is is one of the archive's own.
bool IsProtected(const OutputFolder* folder, const BY_HANDLE_FILE_INFORMATION& info) {
  const uint64_t index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  for (size_t i = 0; i < folder->protectedCount; ++i) {
    const FileIdentity& id = folder->protectedFiles[i];
    if (id.volume == info.dwVolumeSerialNumber && id.file[0] == index) return true;
  }
  return false;
}

HANDLE OpenReplaceable(const OutputFolder* folder, const char* path, DWORD* attributes) {
  // With leave to clear a read-only attribute, where the file's rights
  // give it; without, such a file stays and fails as before.
  HANDLE file = CreateFileAt(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    file = CreateFileAt(path, DELETE | FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  }
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    // Open elsewhere without leave to delete it, as the archive's own data
    // file is: told apart by its identity, which reading attributes gives.
    HANDLE held = CreateFileAt(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool isProtected =
        held != INVALID_HANDLE_VALUE && GetFileInformationByHandle(held, &info) != 0 && IsProtected(folder, info);
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetLastError(isProtected ? ARCHIVE_FILE_STANDS : ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  bool replaceable = GetFileInformationByHandle(file, &info) != 0 && IsEntryAt(file, path);
  *attributes = info.dwFileAttributes;
  bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) replaceable = false;
  DWORD refusal = ERROR_ACCESS_DENIED;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link) refusal = ERROR_DIRECTORY_NOT_SUPPORTED;
  if (replaceable && IsProtected(folder, info)) {
    replaceable = false;
    refusal = ARCHIVE_FILE_STANDS;
  }
  if (replaceable) return file;
  CloseHandle(file);
  SetLastError(refusal);
  return INVALID_HANDLE_VALUE;
}

// The object goes once its last handle closes.
bool DeleteThrough(HANDLE object) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(object, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Gives the object these attributes (FILE_ATTRIBUTE_NORMAL for none,
// since 0 would change nothing); its times stay.
bool SetAttributesThrough(HANDLE object, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(object, FileBasicInfo, &basic, sizeof basic) != 0;
}

// A read-only file refuses to be deleted or replaced, where Linux lets the
// folder's rights decide: the attribute goes first, so that it is replaced
// like any other file, as users of files copied from discs expect. False
// when it is read-only and stays so.
bool ClearReadOnly(HANDLE object, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  return SetAttributesThrough(object, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
}

// Removes what stands at a file's path when it may go, through the handle
// that was checked. A read-only file that still can't go gets its
// attribute back.
bool RemoveNonFolder(const OutputFolder* folder, const char* path) {
  DWORD attributes = 0;
  HANDLE file = OpenReplaceable(folder, path, &attributes);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool removed = ClearReadOnly(file, attributes) && DeleteThrough(file);
  if (!removed && (attributes & FILE_ATTRIBUTE_READONLY) != 0) SetAttributesThrough(file, attributes);
  CloseHandle(file);
  return removed;
}

// Puts a read-only attribute that was cleared for a replacement back,
// when the replacement did not happen.
void RestoreReadOnly(const char* path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  HANDLE file = CreateFileAt(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (file == INVALID_HANDLE_VALUE) return;
  SetAttributesThrough(file, attributes);
  CloseHandle(file);
}

}  // namespace

SystemOutcome OpenOutputFolder(const char* outputDir, const FileIdentity* protectedFiles, size_t count,
                               OutputFolder** opened) {
  *opened = nullptr;
  if (std::strlen(outputDir) >= PATH_TEXT_SIZE) return FailedWith(ENAMETOOLONG);
  if (outputDir[0] != '\0' && !DirectoryExists(outputDir)) {
    return FailedWith(AttributesOf(outputDir) == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR);
  }
  auto* folder = static_cast<OutputFolder*>(std::calloc(1, sizeof(OutputFolder)));
  if (folder == nullptr) return FailedWith(ENOMEM);
  std::memcpy(folder->path, outputDir, std::strlen(outputDir) + 1);
  folder->protectedCount = count < MAX_PROTECTED_FILES ? count : MAX_PROTECTED_FILES;
  for (size_t i = 0; i < folder->protectedCount; ++i) folder->protectedFiles[i] = protectedFiles[i];
  *opened = folder;
  return SYSTEM_OK;
}

void CloseOutputFolder(OutputFolder* folder) { std::free(folder); }

const char* LastFolderReached(OutputFolder* folder, Writer writer) {
  return writer.number < MAX_OUTPUT_WRITERS ? folder->lastFolder[writer.number] : "";
}

// Every level below the output folder is made or met here, from the top:
// one that is a junction or symbolic link is not gone through, whatever it
// points at, and ends the walk as a missing level does. Each call is its
// own system calls: the only cache is the folder of each writer's last
// file (LastFolderReached).
SystemOutcome MakeDirectoryBeneath(OutputFolder* folder, Writer, const char* relativePath) {
  char path[PATH_TEXT_SIZE];
  if (!PathBeneath(folder, relativePath, path)) return FailedWith(ENOENT);
  const SystemOutcome made = MakeDirectory(path);
  if (made.error != EEXIST) return made;
  DWORD attributes = AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return FailedWith(REFUSED_LEAVING_LINK);
  }
  return made;
}

namespace {

// One exclusive create of the file at path for the writer's row:
// CREATE_NEW fails on anything at the path, a dangling link included, and
// the handler learns of the file only once this run has made it. The
// descriptor, or -1 with *taken saying whether something stood there.
int CreateRowFile(OutputFileRow& row, const char* path, bool* taken) {
  *taken = false;
  AcquireOutputFileRows();
  if (InterruptTaken()) {
    ReleaseOutputFileRows();
    errno = EINTR;
    return -1;
  }
  HANDLE file = CreateFileAt(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &row.widePath);
  DWORD error = GetLastError();
  int fd = -1;
  if (file != INVALID_HANDLE_VALUE) {
    if (!PathTextsAreUtf8()) std::memcpy(row.path, path, std::strlen(path) + 1);
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(file);
      DeleteOutputFile(row);
    } else {
      row.open = true;
    }
  }
  ReleaseOutputFileRows();
  *taken = file == INVALID_HANDLE_VALUE && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
  if (file == INVALID_HANDLE_VALUE) errno = ErrnoFor(error);
  return fd;
}

}  // namespace

namespace {

// Whether the first temporary name for the entry, beside the file at
// path, keeps within the path limit.
bool TemporaryNameFits(const char* path, uint32_t entry) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  char temporaryName[64];
  int length = std::snprintf(temporaryName, sizeof temporaryName, "%s%u-0.tmp", TEMPORARY_NAME_PREFIX, entry);
  return length > 0 && PathTextLength(path) - PathTextLength(name) + static_cast<size_t>(length) < MAX_PATH;
}

// A create's descriptor as its outcome: its errno read right after it.
SystemOutcome Created(int fd, int* out) {
  *out = fd;
  return fd >= 0 ? SYSTEM_OK : FailedWith(errno);
}

int CreateTemporaryRowFile(OutputFolder* folder, Writer writer, uint32_t entry, const char* relativePath);

int CreateOutputRowFile(OutputFolder* folder, Writer writer, uint32_t entry, const char* relativePath,
                        bool* temporary) {
  *temporary = false;
  char path[PATH_TEXT_SIZE];
  if (writer.number >= MAX_OUTPUT_WRITERS || !PathBeneath(folder, relativePath, path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  OutputFileRow& row = RowOf(writer);
  for (int attempt = 0; attempt < 4; ++attempt) {
    bool taken = false;
    int fd = CreateRowFile(row, path, &taken);
    if (fd >= 0) RememberFolderOf(folder, writer, relativePath);
    if (fd >= 0 || !taken) return fd;
    // What stands there stays until the new file, written whole beside
    // it, is moved over it, when it may go at all. Only where the
    // temporary name would pass the path limit is it removed first.
    DWORD attributes = 0;
    HANDLE standing = OpenReplaceable(folder, path, &attributes);
    if (standing == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
      errno = ErrnoFor(GetLastError());
      return -1;
    }
    if (standing != INVALID_HANDLE_VALUE) CloseHandle(standing);
    if (TemporaryNameFits(path, entry)) {
      fd = CreateTemporaryRowFile(folder, writer, entry, relativePath);
      *temporary = fd >= 0;
      return fd;
    }
    // Under the lock too: once the handler runs nothing more is removed
    // but this run's own files, and a removal under way ends before it.
    AcquireOutputFileRows();
    bool removed = !InterruptTaken() && RemoveNonFolder(folder, path);
    DWORD error = GetLastError();
    ReleaseOutputFileRows();
    if (!removed) {
      errno = ErrnoFor(error);
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

int CreateTemporaryRowFile(OutputFolder* folder, Writer writer, uint32_t entry, const char* relativePath) {
  char path[PATH_TEXT_SIZE];
  if (writer.number >= MAX_OUTPUT_WRITERS || !PathBeneath(folder, relativePath, path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char* name = path;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  OutputFileRow& row = RowOf(writer);
  // Nothing is removed for a temporary file: a name that is taken (a file
  // of the user's, another run's) is passed over for the next. The entry's
  // number keeps this run's items apart, and names the same files for any
  // number of threads: a path the limit refuses is refused to every one.
  for (unsigned attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    int length = std::snprintf(name, sizeof path - static_cast<size_t>(name - path), "%s%u-%u.tmp",
                               TEMPORARY_NAME_PREFIX, entry, attempt);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path - static_cast<size_t>(name - path) ||
        PathTextLength(path) >= MAX_PATH) {
      errno = ENAMETOOLONG;
      return -1;
    }
    bool taken = false;
    int fd = CreateRowFile(row, path, &taken);
    if (fd >= 0) RememberFolderOf(folder, writer, relativePath);
    if (fd >= 0 || !taken) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

SystemOutcome CreateOutputFileBeneath(OutputFolder* folder, Writer writer, uint32_t entry, const char* relativePath,
                                      bool* temporary, int* fd) {
  return Created(CreateOutputRowFile(folder, writer, entry, relativePath, temporary), fd);
}

SystemOutcome CreateTemporaryFileBeneath(OutputFolder* folder, Writer writer, uint32_t entry,
                                         const char* relativePath, int* fd) {
  return Created(CreateTemporaryRowFile(folder, writer, entry, relativePath), fd);
}

SystemOutcome PlaceTemporaryFileBeneath(OutputFolder* folder, Writer writer, const char* relativePath) {
  char path[PATH_TEXT_SIZE];
  if (writer.number >= MAX_OUTPUT_WRITERS || !PathBeneath(folder, relativePath, path)) {
    return FailedWith(ENAMETOOLONG);
  }
  OutputFileRow& row = RowOf(writer);
  WidePath wide;
  if (PathTextsAreUtf8() && !ToWidePath(path, wide)) return FailedWith(ENAMETOOLONG);
  // What stands at the path is checked as CreateOutputFileBeneath checks
  // what it removes, then replaced by the move in one step: removed
  // first, it would be lost to an interrupt, or to a
  // move that then fails (another program holding it open leaves it
  // pending deletion, its name still taken), while the item is not
  // written either. A move replaces no folder, and a junction is one: a
  // junction goes first. With nothing there the move replaces nothing that
  // came meanwhile.
  for (int attempt = 0; attempt < 4; ++attempt) {
    AcquireOutputFileRows();
    bool moved = false;
    DWORD error = ERROR_ACCESS_DENIED;
    if (!InterruptTaken() && row.open) {
      DWORD attributes = 0;
      HANDLE standing = OpenReplaceable(folder, path, &attributes);
      error = standing != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
      bool replace = standing != INVALID_HANDLE_VALUE;
      bool cleared = false;
      if (replace && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        replace = false;
        if (!DeleteThrough(standing)) error = ERROR_ACCESS_DENIED;
      } else if (replace && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // A move does not replace a read-only file either.
        cleared = ClearReadOnly(standing, attributes);
        if (!cleared) error = ERROR_ACCESS_DENIED;
      }
      if (standing != INVALID_HANDLE_VALUE) CloseHandle(standing);
      if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) {
        DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        moved = PathTextsAreUtf8() ? MoveFileExW(row.widePath, wide, flags) != 0 : MoveFileExA(row.path, path, flags) != 0;
        if (!moved) error = GetLastError();
      }
      if (cleared && !moved) RestoreReadOnly(path, attributes);
    }
    ReleaseOutputFileRows();
    if (moved) return SYSTEM_OK;
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return FailedWith(ErrnoFor(error));
  }
  return FailedWith(EEXIST);
}

void OutputFileFinished(Writer writer, bool keep) {
  if (writer.number >= MAX_OUTPUT_WRITERS) return;
  OutputFileRow& row = RowOf(writer);
  AcquireOutputFileRows();
  if (!keep && row.open) DeleteOutputFile(row);
  row.open = false;
  ReleaseOutputFileRows();
}

// Reparse points end the walk below the output folder (MakeDirectoryBeneath,
// and CreateFile with FILE_FLAG_OPEN_REPARSE_POINT): none is followed, a
// volume mount point (a reparse point too) included.
bool IsAliasingLevelBeneath(OutputFolder*, const char*) { return false; }

