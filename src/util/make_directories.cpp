#include "util/make_directories.h"

#include <cstring>

#include "platform/errors.h"
#include "platform/output_folder.h"
#include "platform/paths.h"

bool MakeOutputDirectory(const char* text) {
  char path[PATH_TEXT_SIZE];
  if (PathTextLength(text) >= PATH_LIMIT || std::strlen(text) >= sizeof path) return false;
  std::memcpy(path, text, std::strlen(text) + 1);
  if (path[0] == '\0') return false;
  AddBackslash(path);

  // Separators become '/' cut points from the fourth byte on, so that the
  // root of C:\ is left alone. A name of one or two bytes, which no root
  // is, is made too: its workers would otherwise each make it, with
  // memory of their own (short names ending with the separator added).
  const size_t length = std::strlen(path);
  if (length >= 3) {
    for (char* p = FindCharMultibyte(path + 3, '\\'); p != nullptr; p = FindCharMultibyte(p + 1, '\\')) {
      *p = '/';
    }
  }
  if (length <= 3 && path[length - 1] == '\\' && !IsPathSeparator(path[0]) && path[1] != ':' &&
      FindCharMultibyte(path, '\\') == path + length - 1) {
    path[length - 1] = '/';
  }
  // \\server\share is one level: the first cut joins back.
  if (path[0] == '\\') {
    char* first = FindCharMultibyte(path, '/');
    if (first != nullptr) *first = '\\';
  }

  for (char* cut = FindCharMultibyte(path, '/'); cut != nullptr; cut = FindCharMultibyte(path, '/')) {
    *cut = '\0';
    if (path[0] != '\0') {
      if (!DirectoryExists(path) && !CreateOneDirectory(path)) return false;
    }
    *cut = '\\';
  }
  return true;
}

namespace {

// Makes the one level that path names.
using MakeLevel = SystemOutcome (*)(void* context, const char* path);

FolderWalk WalkLevels(char* path, size_t existing, MakeLevel make, void* context, LevelFailure* failure) {
  LevelFailure first{0, 0};
  // Separators still to cut at become '/'; those of the existing part,
  // which is not walked again, become '\\' at once.
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (IsPathSeparator(path[i])) path[i] = i <= existing && existing > 0 ? '\\' : '/';
  }
  for (char* cut = std::strchr(path, '/'); cut != nullptr; cut = std::strchr(path, '/')) {
    *cut = '\0';
    // Existing levels fail with EEXIST and the walk goes on; a missing
    // component makes deeper levels hopeless, and without a descriptor
    // none can be reached.
    const SystemOutcome made = path[0] != '\0' ? make(context, path) : SYSTEM_OK;
    if (!Succeeded(made)) {
      const int error = made.error;
      if (error != EEXIST && first.error == 0) first = {std::strlen(path), error};
      if (failure != nullptr) *failure = first;
      if (error == ENOENT || error == ENOTDIR || error == REFUSED_LEAVING_LINK) return FolderWalk::Missing;
      if (error == EMFILE || error == ENFILE) return FolderWalk::NoDescriptor;
      if (error == ENOMEM) return FolderWalk::NoMemory;
    }
    *cut = '\\';
  }
  if (failure != nullptr) *failure = first;
  return FolderWalk::Standing;
}

SystemOutcome MakeLevelAt(void*, const char* path) { return MakeDirectory(path); }

struct Beneath {
  OutputFolder* folder;
  Writer writer;
};

SystemOutcome MakeLevelBeneath(void* context, const char* path) {
  auto* beneath = static_cast<Beneath*>(context);
  return MakeDirectoryBeneath(beneath->folder, beneath->writer, path);
}

}  // namespace

FolderWalk MakeParentDirectories(char* path, LevelFailure* failure) {
  return MakeParentDirectoriesBelow(path, 0, failure);
}

FolderWalk MakeParentDirectoriesBelow(char* path, size_t existing, LevelFailure* failure) {
  return WalkLevels(path, existing, MakeLevelAt, nullptr, failure);
}

FolderWalk MakeParentDirectoriesBeneath(OutputFolder* folder, Writer writer, char* relativePath,
                                        LevelFailure* failure) {
  const size_t existing = SharedDirectoryPrefix(relativePath, LastFolderReached(folder, writer));
  Beneath beneath{folder, writer};
  return WalkLevels(relativePath, existing, MakeLevelBeneath, &beneath, failure);
}

size_t FolderEnd(const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (IsPathSeparator(path[i])) end = i;
  }
  return end;
}

size_t SharedDirectoryPrefix(const char* path, const char* directory) {
  size_t shared = 0;
  for (size_t i = 0;; ++i) {
    bool directoryEnds = directory[i] == '\0';
    bool separator = IsPathSeparator(path[i]);
    if (separator && (directoryEnds || IsPathSeparator(directory[i]))) shared = i;
    if (directoryEnds || path[i] == '\0') break;
    if (path[i] != directory[i] && !(separator && IsPathSeparator(directory[i]))) break;
  }
  return shared;
}
