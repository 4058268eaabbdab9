// Linux side of the output folder. Every level is reached from the output
// folder's descriptor without leaving it (openat2 with RESOLVE_BENEATH, or
// level by level without following links), files are made exclusively,
// and what stands at a file's path is replaced only once the new file is
// written whole. The table of files being written, which the interrupt
// handler reads, is defined here.
#include "platform/output_folder.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/interrupts.h"
#include "platform/name_case.h"
#include "platform/path_conversion.h"

struct OutputFolder {
  int root;
  FileIdentity protectedFiles[MAX_PROTECTED_FILES];
  size_t protectedCount;
  // openat2 with RESOLVE_BENEATH (Linux 5.6 on), until the system says it
  // has none; then levels are walked one by one without following links.
  // Any writer may find that out; the others then follow.
  std::atomic<bool> resolveBeneath;
  // Per writer, the last folder it reached below the root, kept open:
  // files mostly come one folder after another, and then each costs no
  // lookup of its folder.
  struct {
    int fd;
    char path[PATH_MAX];
  } lastFolder[MAX_OUTPUT_WRITERS];
  // The mount the output folder is on (its id where the kernel tells it),
  // so that a level below it on another mount shows.
  struct {
    bool known;
    uint64_t id;
    uint32_t deviceMajor, deviceMinor;
  } mount;
};

namespace {

// The folder at relative (system form, "" for the root) below the root
// without any link that leads out of it: RESOLVE_BENEATH refuses those
// (and every absolute link) with EXDEV.
int OpenBeneath(const char* relative, int root) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 8; ++attempt) {
    long fd = syscall(SYS_openat2, root, relative, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
  return -1;
}

// Without openat2: level by level, refusing every link below the root.
// O_NOFOLLOW with O_DIRECTORY fails on a link (ENOTDIR) as on a file.
int OpenLevelByLevel(const char* relative, int root) {
  int folder = dup(root);
  char level[PATH_MAX];
  for (const char* p = relative; folder >= 0 && *p != '\0';) {
    size_t length = std::strcspn(p, "/");
    const char* next = p + length + (p[length] == '/' ? 1 : 0);
    if (length == 0 || (length == 1 && p[0] == '.')) {
      p = next;
      continue;
    }
    std::memcpy(level, p, length);
    level[length] = '\0';
    int below = -1;
    if (length == 2 && p[0] == '.' && p[1] == '.') {
      errno = EXDEV;  // never up, out of the root
    } else {
      below = openat(folder, level, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    int error = errno;
    close(folder);
    errno = error;
    folder = below;
    p = next;
  }
  return folder;
}

// The folder at relative (system form) below the output folder, owned by
// the output folder: valid until the next call. -1 with errno set when it
// can't be reached, ENOENT for a missing level, ENOTDIR for a file, EXDEV
// for a link that would leave.
int FolderBeneath(OutputFolder* folder, Writer writer, const char* relative) {
  if (relative[0] == '\0') return folder->root;
  auto& last = folder->lastFolder[writer.number];
  if (last.fd >= 0 && std::strcmp(last.path, relative) == 0) return last.fd;
  int fd = -1;
  bool beneath = folder->resolveBeneath.load(std::memory_order_relaxed);
  if (beneath) {
    fd = OpenBeneath(relative, folder->root);
    // No openat2 here (ENOSYS), or a sandbox that filters it (EPERM).
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
      beneath = false;
      folder->resolveBeneath.store(false, std::memory_order_relaxed);
    }
  }
  if (!beneath) fd = OpenLevelByLevel(relative, folder->root);
  if (fd < 0) return -1;
  if (last.fd >= 0) close(last.fd);
  last.fd = fd;
  std::memcpy(last.path, relative, std::strlen(relative) + 1);
  return fd;
}

// Splits the system form of relative at its last '/': the folder's path
// stays in path, the returned name is what follows.
const char* SplitLastLevel(char* path) {
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    // The whole text is the name, in the root: the caller left room.
    std::memmove(path + 1, path, std::strlen(path) + 1);
    path[0] = '\0';
    return path + 1;
  }
  *slash = '\0';
  return slash + 1;
}

// Whether what stands at name (st) is one of the archive's own files: by
// device and inode, or, where a file system gives each spelling of a name
// an inode of its own (exfat-fuse), by device, size and last change with
// the name folded as that file system may compare it. A file of the
// user's that shares all of those with the archive's is left alone too.
bool IsProtected(const OutputFolder* folder, const struct stat& st, const char* name) {
  char folded[sizeof FileIdentity::foldedName];
  bool foldedKnown = false;
  for (size_t i = 0; i < folder->protectedCount; ++i) {
    const FileIdentity& id = folder->protectedFiles[i];
    if (id.volume != static_cast<uint64_t>(st.st_dev)) continue;
    if (id.file[0] == static_cast<uint64_t>(st.st_ino)) return true;
    if (id.size != static_cast<uint64_t>(st.st_size) || id.changedSeconds != st.st_mtim.tv_sec ||
        id.changedNanoseconds != st.st_mtim.tv_nsec || id.foldedName[0] == '\0') {
      continue;
    }
    if (!foldedKnown && !FoldNameCase(name, false, folded, sizeof folded)) return false;
    foldedKnown = true;
    if (std::strcmp(folded, id.foldedName) == 0) return true;
  }
  return false;
}

}  // namespace

SystemOutcome OpenOutputFolder(const char* outputDir, const FileIdentity* protectedFiles, size_t count,
                               OutputFolder** opened) {
  *opened = nullptr;
  char sys[PATH_MAX];
  if (!ToSystemPath(outputDir[0] == '\0' ? "." : outputDir, sys)) return FailedWith(ENAMETOOLONG);
  auto* folder = static_cast<OutputFolder*>(std::calloc(1, sizeof(OutputFolder)));
  if (folder == nullptr) return FailedWith(ENOMEM);
  folder->root = open(sys, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder->root < 0) {
    const int error = errno;
    std::free(folder);
    return FailedWith(error);
  }
  folder->protectedCount = count < MAX_PROTECTED_FILES ? count : MAX_PROTECTED_FILES;
  for (size_t i = 0; i < folder->protectedCount; ++i) folder->protectedFiles[i] = protectedFiles[i];
  folder->resolveBeneath.store(true);
  for (auto& last : folder->lastFolder) last.fd = -1;
  struct statx root;
  if (statx(folder->root, "", AT_EMPTY_PATH, STATX_MNT_ID, &root) == 0) {
    folder->mount = {(root.stx_mask & STATX_MNT_ID) != 0, root.stx_mnt_id, root.stx_dev_major, root.stx_dev_minor};
  }
  *opened = folder;
  return SYSTEM_OK;
}

const char* LastFolderReached(OutputFolder* folder, Writer writer) {
  const auto& last = folder->lastFolder[writer.number];
  return last.fd >= 0 ? last.path : "";
}

void CloseOutputFolder(OutputFolder* folder) {
  if (folder == nullptr) return;
  for (auto& last : folder->lastFolder) {
    if (last.fd >= 0) close(last.fd);
  }
  close(folder->root);
  std::free(folder);
}

SystemOutcome MakeDirectoryBeneath(OutputFolder* folder, Writer writer, const char* relativePath) {
  char sys[PATH_MAX];
  if (!ToSystemPath(relativePath, sys) || std::strlen(sys) + 2 > sizeof sys) return FailedWith(ENOENT);
  const char* name = SplitLastLevel(sys);
  int parent = FolderBeneath(folder, writer, sys);
  if (parent < 0) {
    // Missing, a file, or a way out: nothing deeper can be made. A lack of
    // descriptors is told as it is: the entry may be tried again.
    const int error = errno;
    if (error == EXDEV || error == ELOOP) return FailedWith(REFUSED_LEAVING_LINK);
    const bool told = error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOTDIR;
    return FailedWith(told ? error : ENOENT);
  }
  // An empty level (a doubled separator) is the folder above, which exists.
  if (name[0] == '\0') return FailedWith(EEXIST);
  if (mkdirat(parent, name, 0777) == 0) return SYSTEM_OK;
  return FailedWith(errno == ENAMETOOLONG ? ENOENT : errno);
}

namespace {

// Reaches the folder that relativePath's file goes in and makes it the
// folder of the writer's row; the file's name there goes in name's
// buffer. The folder's descriptor, or -1 when the path can't be used or
// reached.
int SetRowFolderOf(OutputFolder* folder, Writer writer, const char* relativePath, char (&sys)[PATH_MAX],
                 const char** name) {
  if (!ToSystemPath(relativePath, sys) || std::strlen(sys) + 2 > sizeof sys) {
    errno = ENAMETOOLONG;
    return -1;
  }
  *name = SplitLastLevel(sys);
  int parent = FolderBeneath(folder, writer, sys);
  if (parent < 0) {
    if (errno == EXDEV || errno == ELOOP) errno = REFUSED_LEAVING_LINK;
    return -1;
  }
  size_t nameLength = std::strlen(*name);
  if (nameLength == 0 || nameLength > NAME_MAX) {
    errno = nameLength == 0 ? EISDIR : ENAMETOOLONG;
    return -1;
  }
  RowOf(writer).folder = parent;
  return parent;
}

// One exclusive create of the writer's row's file. O_EXCL with O_CREAT
// follows no link, not even at the last level: what stands at the path is
// never opened. -1 with *error set when the create failed, or (0) when an
// interrupt was taken first.
int CreateRowFile(OutputFileRow& row, Writer writer, int* error) {
  // The row says Creating before the handler's flag is read, and the
  // handler sets its flag before it reads the rows: either the handler
  // waits for this create, or no create starts.
  row.state.store(CREATING_OUTPUT_FILE);
  if (InterruptTaken()) {
    LeaveCreate(row, writer, NO_OUTPUT_FILE);
    *error = 0;
    errno = EINTR;
    return -1;
  }
  int fd = openat(row.folder, row.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  *error = errno;
  LeaveCreate(row, writer, fd >= 0 ? OUTPUT_FILE_OPEN : NO_OUTPUT_FILE);
  errno = *error;
  return fd;
}

}  // namespace

namespace {

// Creates the row's file under the entry's temporary names, in the row's
// folder. Nothing is removed for a temporary file: a name that is taken (a
// file of the user's, another run's) is passed over for the next. The
// entry's number keeps this run's items apart, and names the same files
// for any number of threads.
int CreateTemporaryRowFile(OutputFileRow& row, Writer writer, uint32_t entry) {
  for (unsigned attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    std::snprintf(row.name, sizeof row.name, "%s%u-%u.tmp", TEMPORARY_NAME_PREFIX, entry, attempt);
    int error = 0;
    int fd = CreateRowFile(row, writer, &error);
    if (fd >= 0 || error != EEXIST) return fd;
  }
  return -1;
}

// Whether name in the row's folder may be replaced: a file, link, FIFO or
// device may, a folder (EISDIR) or one of the archive's own files
// (REFUSED_ARCHIVE_FILE) may not. *standing says whether anything is there.
bool MayReplace(const OutputFolder* folder, const OutputFileRow& row, const char* name, bool* standing) {
  struct stat st;
  *standing = fstatat(row.folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (*standing && (S_ISDIR(st.st_mode) || IsProtected(folder, st, name))) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : REFUSED_ARCHIVE_FILE;
    return false;
  }
  return true;
}

// Puts the row's file, written whole under its temporary name, at name
// where something stands that may go, in one step that leaves name
// holding the old file or the new one at every instant, a kill or a crash
// included: the two are exchanged (renameat2 RENAME_EXCHANGE), then the
// old one, now under the temporary name, is removed. Not renamed over it
// where the exchange is had: ext4 writes a file renamed over another out
// to disk at once (auto_da_alloc), which made extracting over earlier
// output several times slower; it does not for an exchange. Where the
// file system can't exchange, the rename over it, which is as safe. A
// folder that came to name meanwhile is put back.
bool SwapIntoPlace(OutputFileRow& row, const char* name, int* error) {
  if (renameat2(row.folder, row.name, row.folder, name, RENAME_EXCHANGE) == 0) {
    if (unlinkat(row.folder, row.name, 0) == 0 || errno != EISDIR) return true;
    renameat2(row.folder, row.name, row.folder, name, RENAME_EXCHANGE);
    *error = EISDIR;
    return false;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    if (renameat(row.folder, row.name, row.folder, name) == 0) return true;
    *error = errno;
    return false;
  }
  // Gone meanwhile: looked at again, as something that came would be.
  *error = errno == ENOENT ? EEXIST : errno;
  return false;
}

}  // namespace

namespace {

// A create's descriptor as its outcome: its errno read right after it.
SystemOutcome Created(int fd, int* out) {
  *out = fd;
  return fd >= 0 ? SYSTEM_OK : FailedWith(errno);
}

int CreateOutputRowFile(OutputFolder* folder, Writer writer, uint32_t entry, const char* relativePath,
                        bool* temporary) {
  *temporary = false;
  char sys[PATH_MAX];
  const char* name = nullptr;
  int parent = SetRowFolderOf(folder, writer, relativePath, sys, &name);
  if (parent < 0) return -1;
  OutputFileRow& row = RowOf(writer);
  // A file, link, FIFO or device at the path stays until the new file,
  // written whole beside it, takes its name; a folder or one of the
  // archive's own files stays, and the entry fails, when
  // PlaceTemporaryFileBeneath looks (the file written for nothing goes).
  // Extracting over earlier output, every file replaces one: a writer
  // whose last file did goes straight to that, which spares the create
  // that would fail. The file comes out the same either way, and where no
  // replacing file is had, it is made as below.
  if (row.replacedLast) {
    int fd = CreateTemporaryRowFile(row, writer, entry);
    if (fd >= 0) {
      *temporary = true;
      return fd;
    }
  }
  std::memcpy(row.name, name, std::strlen(name) + 1);
  int error = 0;
  int fd = CreateRowFile(row, writer, &error);
  if (fd >= 0 || error != EEXIST) {
    row.replacedLast = false;
    return fd;
  }
  fd = CreateTemporaryRowFile(row, writer, entry);
  *temporary = fd >= 0;
  row.replacedLast = fd >= 0;
  return fd;
}

}  // namespace

SystemOutcome CreateOutputFileBeneath(OutputFolder* folder, Writer writer, uint32_t entry, const char* relativePath,
                                      bool* temporary, int* fd) {
  return Created(CreateOutputRowFile(folder, writer, entry, relativePath, temporary), fd);
}

SystemOutcome CreateTemporaryFileBeneath(OutputFolder* folder, Writer writer, uint32_t entry,
                                         const char* relativePath, int* fd) {
  char sys[PATH_MAX];
  const char* name = nullptr;
  if (SetRowFolderOf(folder, writer, relativePath, sys, &name) < 0) return Created(-1, fd);
  return Created(CreateTemporaryRowFile(RowOf(writer), writer, entry), fd);
}

SystemOutcome PlaceTemporaryFileBeneath(OutputFolder* folder, Writer writer, const char* relativePath) {
  char sys[PATH_MAX];
  if (!ToSystemPath(relativePath, sys) || std::strlen(sys) + 2 > sizeof sys) return FailedWith(ENAMETOOLONG);
  const char* name = SplitLastLevel(sys);
  OutputFileRow& row = RowOf(writer);
  if (row.state.load() != OUTPUT_FILE_OPEN) return FailedWith(EINTR);  // an interrupt took the file
  // What stands there is exchanged for the new file, never followed
  // (SwapIntoPlace); where nothing stands, the new file takes the free
  // name. The exchange and the removal are one create for an interrupt:
  // it waits for them. Something that came to the name meanwhile, or went,
  // is looked at again.
  bool placed = false;
  int error = EEXIST;
  for (int attempt = 0; attempt < 4 && !placed && error == EEXIST; ++attempt) {
    bool standing = false;
    if (!MayReplace(folder, row, name, &standing)) return FailedWith(errno);
    row.replacedLast = standing;
    row.state.store(CREATING_OUTPUT_FILE);
    error = 0;
    if (!InterruptTaken()) {
      if (standing) {
        placed = SwapIntoPlace(row, name, &error);
      } else {
        // Only while the name is still free: what came meanwhile is
        // looked at first. Without that flag, as before it.
        placed = renameat2(row.folder, row.name, row.folder, name, RENAME_NOREPLACE) == 0 ||
                 (errno == EINVAL && renameat(row.folder, row.name, row.folder, name) == 0);
        if (!placed) error = errno;
      }
    }
    LeaveCreate(row, writer, OUTPUT_FILE_OPEN);
  }
  return placed ? SYSTEM_OK : FailedWith(error);
}

void OutputFileFinished(Writer writer, bool keep) {
  OutputFileRow& row = RowOf(writer);
  // Removed before the row is let go, so that an interrupt in between
  // still finds it.
  if (!keep && row.state.load() == OUTPUT_FILE_OPEN) unlinkat(row.folder, row.name, 0);
  int open = OUTPUT_FILE_OPEN;
  if (row.state.compare_exchange_strong(open, NO_OUTPUT_FILE)) return;
  // The handler took the row and ends the process: this writer must not
  // go on to close the folder the row names.
  while (open == REMOVING_OUTPUT_FILE) pause();
}

bool IsAliasingLevelBeneath(OutputFolder* folder, const char* relativePath) {
  char sys[PATH_MAX];
  struct statx level;
  if (!ToSystemPath(relativePath, sys) ||
      statx(folder->root, sys, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &level) != 0) {
    return false;
  }
  if (S_ISLNK(level.stx_mode)) return true;
  // A mount point: from Linux 5.8 its own mount, or the root of one; on
  // older kernels only a mount of another file system shows, by its device.
  if ((level.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (level.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return true;
  }
  if ((level.stx_mask & STATX_MNT_ID) != 0 && folder->mount.known) return level.stx_mnt_id != folder->mount.id;
  return level.stx_dev_major != folder->mount.deviceMajor || level.stx_dev_minor != folder->mount.deviceMinor;
}

