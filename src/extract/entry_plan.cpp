// The plan of a run: every entry's name resolved, converted and checked
// once, and the entries whose items are read, in index order.
#include <cstdlib>
#include <cstring>

#include "extract/entry_name.h"
#include "extract/extraction_run.h"
#include "extract/write_conflicts.h"
#include "platform/paths.h"
#include "util/make_directories.h"
#include "util/name_charset.h"

namespace {

// One entry's name: as stored, converted from the run's code page, and the
// one shown and used.
struct EntryName {
  char stored[NAME_BUFFER_SIZE];
  char converted[CONVERTED_NAME_SIZE];
  const char* shown;
  bool isConverted;
};

FailureCause CauseOf(NameRefusal refusal) {
  switch (refusal) {
    case NameRefusal::None: return FailureCause::None;
    case NameRefusal::Absolute: return FailureCause::AbsoluteName;
    case NameRefusal::Drive: return FailureCause::DriveName;
    case NameRefusal::Colon: return FailureCause::ColonInName;
    case NameRefusal::DotDot: return FailureCause::DotDotPart;
    case NameRefusal::DotsAndBlanks: return FailureCause::DotsAndBlanksPart;
    case NameRefusal::Device: return FailureCause::DeviceName;
    case NameRefusal::ReadLeniently: return FailureCause::MisreadName;
  }
  return FailureCause::AbsoluteName;
}

// Resolves the entry's name and decides whether its item is read at all:
// nothing is read for an entry that could not be written safely anyway.
// None when it is read; otherwise the first rule that refuses it.
FailureCause PrepareEntry(const ExtractionRun& run, uint32_t position, EntryName& name) {
  const ArchiveTables& tables = *run.tables;
  const FileEntry& entry = tables.entries.items[position];
  const NameResult resolved = ResolveName(entry.nameLink, tables.names, name.stored);
  FailureCause cause = resolved == NameResult::BadLink ? FailureCause::BrokenNameChain
                       : resolved == NameResult::TooLong ? FailureCause::LongNameChain
                                                         : FailureCause::None;
  name.shown = name.stored;
  name.isConverted = false;
  // In another code page the name is converted first, so that a trail byte
  // of 0x5C inside a character is no separator to the rules below. A name
  // that does not convert shows its stored bytes and is skipped.
  if (run.nameCharset != nullptr || run.namesInSystemCodePage) {
    if (run.nameCharset != nullptr ? ConvertName(run.nameCharset, name.stored, name.converted, sizeof name.converted)
                                   : ConvertSystemCodePageName(name.stored, name.converted, sizeof name.converted)) {
      name.shown = name.converted;
      name.isConverted = true;
    } else if (cause == FailureCause::None) {
      cause = FailureCause::NameNotConverted;
    }
  }
  if (cause != FailureCause::None) return cause;
  if (name.shown[0] == '\0') return FailureCause::NoName;
  cause = CauseOf(RefusalOf(name.shown, WINDOWS_FILE_NAMES, name.isConverted));
  if (cause != FailureCause::None) return cause;
  if (entry.locatorPos >= tables.locators.count) return FailureCause::NoLocator;
  // The output path, the output folder's text and the name, must pass
  // neither the path limit nor a path text's buffer.
  if (run.outputDirLength + PathTextLength(name.shown) >= PATH_LIMIT ||
      std::strlen(run.outputDir) + std::strlen(name.shown) >= PATH_TEXT_SIZE) {
    return FailureCause::PathTooLong;
  }
  return FailureCause::None;
}

// Whether the two paths name files of one folder, byte for byte.
bool SameFolder(const char* path, const char* other) {
  size_t end = FolderEnd(path);
  return end == FolderEnd(other) && std::memcmp(path, other, end) == 0;
}

// Appends the entry's name, after the cause that refused it (None when it
// is read) and its NameShown byte, to the run's names; *at is where the
// name begins. False when memory ran out.
bool AddName(ExtractionRun& run, size_t& capacity, const EntryName& name, FailureCause refused, uint32_t* at) {
  size_t length = std::strlen(name.shown) + 1;
  if (run.namesSize + 2 + length > capacity) {
    size_t grown = capacity == 0 ? 4096 : 2 * capacity;
    while (grown < run.namesSize + 2 + length) grown *= 2;
    char* names = grown <= UINT32_MAX ? static_cast<char*>(std::realloc(run.names, grown)) : nullptr;
    if (names == nullptr) return false;
    run.names = names;
    capacity = grown;
  }
  run.names[run.namesSize] = static_cast<char>(refused);
  run.names[run.namesSize + 1] = static_cast<char>(name.isConverted ? NameShown::Converted : NameShown::AsStored);
  *at = static_cast<uint32_t>(run.namesSize + 2);
  std::memcpy(run.names + *at, name.shown, length);
  run.namesSize += 2 + length;
  return true;
}

}  // namespace

bool PlanItems(ExtractionRun& run) {
  const ArchiveTables& tables = *run.tables;
  run.plan = static_cast<PlannedItem*>(std::malloc(sizeof(PlannedItem) * (tables.entries.count + size_t{1})));
  if (run.plan == nullptr) return false;
  size_t namesCapacity = 0;
  for (uint32_t position = 0; position < tables.entries.count; ++position) {
    EntryName name;
    const FailureCause refused = PrepareEntry(run, position, name);
    uint32_t at = 0;
    if (!AddName(run, namesCapacity, name, refused, &at)) return false;
    if (refused != FailureCause::None) continue;
    PlannedItem& item = run.plan[run.planned];
    item.locator = tables.locators.items[tables.entries.items[position].locatorPos];
    item.name = at;
    item.waits = false;
    item.sameFolder = run.planned > 0 && SameFolder(run.names + run.plan[run.planned - 1].name, name.shown);
    ++run.planned;
  }
  MarkWaitingItems(run.plan, run.planned, run.names, run.nameCharset != nullptr || run.namesInSystemCodePage,
                   run.outputFolder.load(std::memory_order_relaxed));
  return true;
}
