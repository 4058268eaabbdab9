// --charset: names stored in another code page come out under their own
// characters on both systems, as UTF-8 file names on Linux and through the
// wide calls on Windows, converted before any separator, safety or length
// rule looks at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::ReadFileBytes;
using test_support::Snapshot;
using test_support::ToBytes;
using namespace std::string_literals;

namespace {

class Charset : public e2e::ArchiveTest {};

std::string Repeat(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// In CP932 the trail byte of 表 (0x95 0x5C) and ソ (0x83 0x5C) is the
// backslash's byte, yet no separator.
const std::string HYOU_CP932 = "\x95\x5C";
const std::string HYOU = "\u8868";

}  // namespace

// Each name alone in an archive, so that its line, exit status and files
// show what became of it. Where the systems differ, it is because their
// rules do: Windows refuses ':' and device names, and counts the path
// limit in UTF-16 units where Linux counts bytes.
TEST_F(Charset, ConvertsNamesBeforeEveryRule) {
  const bool windows = e2e::TargetIsWindows();
  struct Case {
    const char* what;
    const char* charset;
    std::string stored;
    std::string line;  // as printed, UTF-8 where converted
    std::string path;  // the file written, "" when skipped
    bool onLinux = true;    // written on Linux (when path is set)
    bool onWindows = true;  // written on Windows (when path is set)
  };
  const Case cases[] = {
      {"CP932 with 0x5C trail bytes", "CP932", HYOU_CP932 + "\\\x83\x5C\x83\x74\x83\x67.txt",
       HYOU + "\\\u30bd\u30d5\u30c8.txt", HYOU + "/\u30bd\u30d5\u30c8.txt"},
      {"CP949", "cp949", "\xC7\xD1\xB1\xDB\\\xC6\xC4\xC0\xCF.txt", "\ud55c\uae00\\\ud30c\uc77c.txt",
       "\ud55c\uae00/\ud30c\uc77c.txt"},
      {"CP1252", "CP1252", "caf\xE9\\na\xEFve.txt", "caf\u00e9\\na\u00efve.txt", "caf\u00e9/na\u00efve.txt"},
      {"no CP932 character: shown as stored", "CP932", "bad\x81.txt", "bad\x81.txt", ""},
      {"cut inside a character", "CP932", "cut\x95", "cut\x95", ""},
      {"'..' once converted", "CP932", "..\\" + HYOU_CP932 + ".txt", "..\\" + HYOU + ".txt", ""},
      {"'..' inside once converted", "CP932", HYOU_CP932 + "\\..\\x.txt", HYOU + "\\..\\x.txt", ""},
      {"leading backslash once converted", "CP932", "\\" + HYOU_CP932 + ".txt", "\\" + HYOU + ".txt", ""},
      {"leading slash once converted", "CP932", "/" + HYOU_CP932 + ".txt", "/" + HYOU + ".txt", ""},
      {"drive once converted", "CP932", "C:" + HYOU_CP932 + ".txt", "C:" + HYOU + ".txt", ""},
      {"':' once converted", "CP932", HYOU_CP932 + ":x.txt", HYOU + ":x.txt", HYOU + ":x.txt", true, false},
      {"device name once converted", "CP1252", "COM\xB9.txt", "COM\u00b9.txt", "COM\u00b9.txt", true, false},
      {"too long for both once converted", "CP1252", std::string(240, '\x80'), Repeat("\u20ac", 240), ""},
      // 101 UTF-16 units, 301 bytes of UTF-8.
      {"too long only in bytes", "CP1252", std::string(50, '\x80') + "\\" + std::string(50, '\x80'),
       Repeat("\u20ac", 50) + "\\" + Repeat("\u20ac", 50), Repeat("\u20ac", 50) + "/" + Repeat("\u20ac", 50), false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder archive = NewArchiveBuilder();
    AddFile(archive, c.stored, ToBytes("data"));
    ASSERT_TRUE(WriteArchive(archive, index_));
    std::string out = dir_ / ("out-" + std::to_string(&c - cases));
    e2e::ProgramRun run = RunVarnox({index_, "--charset=" + std::string(c.charset), out});
    bool written = !c.path.empty() && (windows ? c.onWindows : c.onLinux);
    EXPECT_EQ(run.out, Report({c.line + (written ? " 4 bytes" : "")}, written ? "1 files 4 bytes" : "1 files 0 bytes"));
    EXPECT_EQ(run.status, written ? 0 : 1);
    if (written) {
      EXPECT_EQ(ReadFileBytes(out + "/" + c.path), ToBytes("data"));
    }
    size_t levels = written ? 1 + static_cast<size_t>(std::count(c.path.begin(), c.path.end(), '/')) : 0;
    EXPECT_EQ(Snapshot(out).size(), levels) << "the file and its folders, or nothing";
  }
}

// The code pages by their names and a few of iconv's other names for them:
// the same names give the same names on both systems. A name of a page
// close to one of them is refused with the one to use, any other name
// with where the list is.
TEST_F(Charset, CodePageNames) {
  struct Case {
    const char* charset;
    std::string stored;
    std::string converted;
  };
  const Case cases[] = {
      {"CP932", HYOU_CP932, HYOU},       {"cp932", HYOU_CP932, HYOU},       {"WINDOWS-31J", HYOU_CP932, HYOU},
      {"CP936", "\xB1\xED", HYOU},       {"GBK", "\xB1\xED", HYOU},         {"CP949", "\xC7\xD1", "\ud55c"},
      {"UHC", "\xC7\xD1", "\ud55c"},     {"MSCP949", "\xC7\xD1", "\ud55c"}, {"CP950", "\xAA\xED", HYOU},
      {"UTF-8", "\xE8\xA1\xA8", HYOU},    {"windows-1252", "\xE9", "\u00e9"}, {"ISO-8859-15", "\xA4", "\u20ac"},
      {"KOI8-R", "\xC1", "\u0430"},      {"IBM437", "\x82", "\u00e9"},
  };
  for (const Case& c : cases) {
    ArchiveBuilder archive = NewArchiveBuilder();
    AddFile(archive, c.stored + ".txt", ToBytes("data"));
    ASSERT_TRUE(WriteArchive(archive, index_));
    e2e::ProgramRun run = RunVarnox({"--charset=" + std::string(c.charset), index_, out_});
    EXPECT_EQ(run.out, Report({c.converted + ".txt 4 bytes"}, "1 files 4 bytes")) << c.charset;
    EXPECT_EQ(ReadFileBytes(out_ + "/" + c.converted + ".txt"), ToBytes("data")) << c.charset;
  }
  const struct {
    const char* name;
    const char* reason;
  } refused[] = {
      {"EUC-KR", "not a code page varnox converts names from; use CP949, its Windows code page"},
      {"BIG5", "not a code page varnox converts names from; use CP950, its Windows code page"},
      {"GB2312", "not a code page varnox converts names from; use CP936, its Windows code page"},
      {"SHIFT_JIS", "not a code page varnox converts names from; use CP932, its Windows code page"},
      {"ASCII", "not a code page varnox converts names from (README lists them)"},
      {"", "not a code page varnox converts names from (README lists them)"},
      {"CP0", "not a code page varnox converts names from (README lists them)"},
      {"ISO-8859-99", "not a code page varnox converts names from (README lists them)"},
  };
  for (const auto& r : refused) {
    const std::string option = "--charset=" + std::string(r.name);
    e2e::ProgramRun run = RunVarnox({option, index_, out_});
    EXPECT_EQ(run.out, "error : bad value in " + option + ".\n");
    EXPECT_EQ(e2e::ReasonsOf(run.err), std::vector<std::string>{"varnox: " + option + ": " + r.reason});
    EXPECT_EQ(run.status, 7);
  }
}

// With --charset the paths of the command line keep every character too:
// the archive and the output folder may be named in any script.
TEST_F(Charset, FoldersWithAnyCharacters) {
  const std::string archiveDir = dir_ / ("archiv-\u00fc-" + HYOU);
  ASSERT_EQ(mkdir(archiveDir.c_str(), 0777), 0);
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, HYOU_CP932 + "\\a.txt", ToBytes("data"));
  ASSERT_TRUE(WriteArchive(archive, archiveDir + "/pack.idx"));
  const std::string out = dir_ / ("ausgabe-\u00fc-\ud55c\uae00-" + HYOU);

  e2e::ProgramRun run = RunVarnox({"--charset=CP932", archiveDir + "/pack.idx", out});
  EXPECT_EQ(run.out, Report({HYOU + "\\a.txt 4 bytes"}, "1 files 4 bytes"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(out + "/" + HYOU + "/a.txt"), ToBytes("data"));

  // Messages name such paths whole.
  const std::string missing = archiveDir + "/fehlt-" + HYOU + ".idx";
  run = RunVarnox({"--charset=CP932", missing, out});
  EXPECT_EQ(run.out, "error : cann't open " + missing + ".\n");
  EXPECT_EQ(run.status, 2);
}

// On a terminal (on Windows, a console) the converted names show as their
// characters: Windows writes them with WriteConsoleW, whatever the
// console's code page, and the console shows them here as UTF-8.
TEST_F(Charset, TerminalShowsConvertedNames) {
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, HYOU_CP932 + "\\\xC7\xD1.txt", ToBytes("data"));
  ASSERT_TRUE(WriteArchive(archive, index_));
  e2e::ProgramRun run = RunVarnox({"--charset=CP932", index_, out_}, {.terminal = true});
  // Halfwidth katakana: CP932 reads the Korean bytes as two characters.
  const std::string name = HYOU + "\\\uff87\uff91.txt";
  if (e2e::TargetIsWindows()) {
    // Wine's console draws each character between cursor controls; the
    // name comes in one piece, as it was written.
    EXPECT_NE(run.raw.find(name), std::string::npos) << run.raw;
  } else {
    EXPECT_EQ(run.raw, Report({name + " 4 bytes"}, "1 files 4 bytes"));
  }
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(out_ + "/" + HYOU + "/\uff87\uff91.txt"), ToBytes("data"));
}

// The Linux and Windows programs write the same files and print the same
// lines for the same archive and options, when the names keep to what both
// systems take. Runs where the program under test is varnox.exe, beside
// the Linux program built with the tests.
TEST_F(Charset, LinuxAndWindowsWriteTheSameFiles) {
  if (!e2e::TargetIsWindows()) GTEST_SKIP() << "compares the Linux program with varnox.exe";
  ArchiveBuilder archive = NewArchiveBuilder();
  const std::vector<std::string> names = {
      HYOU_CP932 + "\\\x83\x5C\x83\x74\x83\x67.txt",
      HYOU_CP932 + "/\x82\xA0.txt",
      "\x83\x5C\\" + HYOU_CP932 + "\\deep\\\x88\x9F.bin",
      "bad\x81.txt",
      "..\\" + HYOU_CP932 + ".txt",
      "C:" + HYOU_CP932,
      "plain.txt",
  };
  for (size_t i = 0; i < names.size(); ++i) {
    const int64_t seconds = 1600000000 + static_cast<int64_t>(i);
    AddFile(archive, names[i], ToBytes("content " + std::to_string(i)), {.lastWrite = e2e::FileTime(seconds)});
  }
  ASSERT_TRUE(WriteArchive(archive, index_));

  e2e::ProgramRun windows = RunVarnox({"--charset=CP932", index_, dir_ / "windows"});
  e2e::ProgramRun linux = e2e::Run({VARNOX_BINARY_PATH, "--charset=CP932", index_, dir_ / "linux"});
  EXPECT_EQ(windows.out, linux.out);
  EXPECT_EQ(windows.status, linux.status);
  EXPECT_EQ(windows.status, 1);
  EXPECT_EQ(Snapshot(dir_ / "windows"), Snapshot(dir_ / "linux"));
  EXPECT_EQ(Snapshot(dir_ / "windows").size(), 8u) << "4 files in 4 folders";
}

// Bytes a code page leaves undefined, which Windows' tables still map (to
// C1 controls, or to private use characters) and iconv refuses: varnox.exe
// refuses them too, so both programs skip the same names and write the
// same files. Defined bytes beside them are written on both.
TEST_F(Charset, BytesACodePageLeavesUndefinedAreRefusedOnBothSystems) {
  if (!e2e::TargetIsWindows()) GTEST_SKIP() << "compares the Linux program with varnox.exe";
  struct Case {
    const char* charset;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"CP932", {"\x80.txt", "\xA0.txt", "\xFD.txt", "\xF0\x40 user.txt", "\x82\xA0.txt"}},
      {"CP1252", {"\x81.txt", "\x8D.txt", "\x9D.txt", "\x80 euro.txt", "\xE9.txt"}},
      {"CP936", {"\xAA\xA1.txt", "\x80 euro.txt", "\xB0\xA1.txt"}},
      {"CP949", {"\xC9\xA1.txt", "\xB0\xA1.txt"}},
      {"CP950", {"\x81\x40.txt", "\xA4\x40.txt"}},
      {"CP1253", {"\xAA.txt", "\xE1.txt"}},
      {"CP874", {"\xDB.txt", "\xA1.txt"}},
      {"ISO-8859-1", {"\x85 control.txt", "\xE9.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    ArchiveBuilder archive = NewArchiveBuilder();
    for (size_t i = 0; i < c.names.size(); ++i) {
      const int64_t seconds = 1600000000 + static_cast<int64_t>(i);
      AddFile(archive, c.names[i], ToBytes("content " + std::to_string(i)), {.lastWrite = e2e::FileTime(seconds)});
    }
    ASSERT_TRUE(WriteArchive(archive, index_));
    const std::string option = std::string("--charset=") + c.charset;
    const std::string windowsOut = dir_ / (std::string("windows-") + c.charset);
    const std::string linuxOut = dir_ / (std::string("linux-") + c.charset);
    e2e::ProgramRun windows = RunVarnox({option, index_, windowsOut});
    e2e::ProgramRun linux = e2e::Run({VARNOX_BINARY_PATH, option, index_, linuxOut});
    EXPECT_EQ(windows.out, linux.out);
    EXPECT_EQ(windows.status, linux.status);
    EXPECT_EQ(Snapshot(windowsOut), Snapshot(linuxOut));
    EXPECT_FALSE(Snapshot(linuxOut).empty()) << "the defined bytes are written";
  }
}

namespace {

// The code pages README lists.
const char* const CODE_PAGES[] = {
    "CP437",       "CP737",       "CP775",      "CP850",      "CP852",      "CP855",       "CP857",
    "CP858",       "CP860",       "CP861",      "CP862",      "CP863",      "CP864",       "CP865",
    "CP866",       "CP869",       "CP874",      "CP932",      "CP936",      "CP949",       "CP950",
    "CP1250",      "CP1251",      "CP1252",     "CP1253",     "CP1254",     "CP1255",      "CP1256",
    "CP1257",      "CP1258",      "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4",  "ISO-8859-5",
    "ISO-8859-6",  "ISO-8859-7",  "ISO-8859-8", "ISO-8859-9", "ISO-8859-10", "ISO-8859-11", "ISO-8859-13",
    "ISO-8859-14", "ISO-8859-15", "ISO-8859-16", "KOI8-R",    "KOI8-U",     "UTF-8",
};

// Bytes that Windows takes in no file name whatever the code page, where
// Linux takes any: left out, so that what differs is the conversion.
bool WindowsRefusesByte(int byte) { return byte < 0x20 || std::strchr("\"*:<>?|", byte) != nullptr; }

std::string Hex(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

}  // namespace

// Each code page on both systems, over every byte and, where characters
// take two bytes, every pair after a byte above 0x7F (the single bytes'
// pairs are two single bytes): the same lines, reasons, files and exit
// status. Each name starts with its bytes in hex, so that no two differ
// in letter case alone.
TEST_F(Charset, SameOnLinuxAndWindows) {
  if (!e2e::TargetIsWindows()) GTEST_SKIP() << "compares varnox.exe with the Linux program";
  for (const char* page : CODE_PAGES) {
    SCOPED_TRACE(page);
    const bool pairs = std::string(page) == "UTF-8" || std::string(page) == "CP932" ||
                       std::string(page) == "CP936" || std::string(page) == "CP949" || std::string(page) == "CP950";
    ArchiveBuilder archive = NewArchiveBuilder();
    const archive_writer::FileTimes times{.lastWrite = e2e::FileTime(1500000000)};
    for (int first = 0x20; first < 256; ++first) {
      if (WindowsRefusesByte(first)) continue;
      AddFile(archive, "s" + Hex(first) + "-" + std::string(1, static_cast<char>(first)) + ".t", ToBytes("x"), times);
      if (!pairs || first < 0x80) continue;
      for (int second = 0x20; second < 256; ++second) {
        if (WindowsRefusesByte(second)) continue;
        const std::string bytes{static_cast<char>(first), static_cast<char>(second)};
        AddFile(archive, "p" + Hex(first) + Hex(second) + "-" + bytes + ".t", ToBytes("x"), times);
      }
    }
    ASSERT_TRUE(WriteArchive(archive, index_));
    const std::string option = "--charset=" + std::string(page);
    const std::string linuxOut = dir_ / "linux", windowsOut = dir_ / "windows";
    e2e::ProgramRun onLinux = e2e::Run({VARNOX_BINARY_PATH, option, index_, linuxOut});
    e2e::ProgramRun onWindows = RunVarnox({option, index_, windowsOut});
    EXPECT_EQ(onWindows.out, onLinux.out);
    EXPECT_EQ(e2e::ReasonsOf(onWindows.err), e2e::ReasonsOf(onLinux.err));
    EXPECT_EQ(onWindows.status, onLinux.status);
    EXPECT_EQ(Snapshot(windowsOut), Snapshot(linuxOut));
    std::filesystem::remove_all(linuxOut);
    std::filesystem::remove_all(windowsOut);
  }
}
