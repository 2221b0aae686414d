// The Windows file system as a run meets it: attributes, files that other
// programs hold open, names Windows cannot hold, 8-bit names in the ANSI
// code page and junctions. Everything is set up through the Windows API.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "report/companions.h"
#include "report/errors.h"
#include "report/platform.h"
#include "report/run.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::Block;
using testing::Heading;
using testing::kNoMatch;
using testing::Names;
using testing::RecordingProgress;
using testing::SystemReason;
using testing::TempFolder;

void SetAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), attributes)) << path << ": " << ::GetLastError();
}

// A handle on a file, as another program would hold it.
class Held {
 public:
  Held(const std::string& path, DWORD share)
      : handle_(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path << ": " << ::GetLastError();
  }
  ~Held() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  HANDLE handle_;
};

// Makes the empty folder `link` a junction to `target`. Returns the system's
// error, 0 on success.
DWORD MakeJunction(const std::string& link, const std::string& target) {
  if (!::CreateDirectoryA(link.c_str(), nullptr)) return ::GetLastError();
  const HANDLE dir =
      ::CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return ::GetLastError();
  // A mount point's buffer: the NT path to substitute, then an empty print name.
  wchar_t wideTarget[MAX_PATH];
  const int chars = ::MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, wideTarget, MAX_PATH);
  const std::wstring substitute = L"\\??\\" + std::wstring(wideTarget, chars - 1);
  const size_t pathBytes = (substitute.size() + 1 + 1) * sizeof(wchar_t);
  struct MountPoint {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    wchar_t path[2 * MAX_PATH];
  } buffer = {};
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.dataLength = static_cast<WORD>(4 * sizeof(WORD) + pathBytes);
  buffer.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.printOffset = static_cast<WORD>(buffer.substituteLength + sizeof(wchar_t));
  std::copy(substitute.begin(), substitute.end(), buffer.path);
  DWORD returned = 0;
  const BOOL ok =
      ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, &buffer,
                        static_cast<DWORD>(8 + buffer.dataLength), nullptr, 0, &returned, nullptr);
  const DWORD err = ok ? 0 : ::GetLastError();
  ::CloseHandle(dir);
  if (err != 0) ::RemoveDirectoryA(link.c_str());
  return err;
}

TEST(Win32DirectoryTest, ListsKindsAndHiddenOrSystemByAttributes) {
  TempFolder folder;
  folder.Write("file", "x");
  folder.Write("hidden", "x");
  folder.Write("system", "x");
  folder.Write(".dot", "x");
  folder.Write("readonly", "x");
  folder.MakeFolder("folder");
  folder.MakeFolder("hiddenfolder");
  SetAttributes(folder / "hidden", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(folder / "system", FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(folder / "readonly", FILE_ATTRIBUTE_READONLY);
  SetAttributes(folder / "hiddenfolder", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
  const Directory dir = Directory::Open(folder.path());
  ASSERT_TRUE(dir.valid());
  const std::vector<std::tuple<std::string, EntryKind, bool>> want = {
      {".dot", EntryKind::kRegular, false},          {"file", EntryKind::kRegular, false},
      {"folder", EntryKind::kDirectory, false},      {"hidden", EntryKind::kRegular, true},
      {"hiddenfolder", EntryKind::kDirectory, true}, {"readonly", EntryKind::kRegular, false},
      {"system", EntryKind::kRegular, true},
  };
  EXPECT_EQ(testing::SortedEntries(dir), want);
  EXPECT_TRUE(dir.OpenChild("hiddenfolder").valid()) << "a path passes through a hidden folder";
  EXPECT_FALSE(dir.OpenChild("file").valid());
  EXPECT_FALSE(dir.OpenChild("missing").valid());
}

TEST(Win32DirectoryTest, ListingOrderIsTheFileSystemsOwn) {
  // The run never sorts: what the system yields is the order of the report.
  TempFolder folder;
  for (const char* name : {"b.3do", "C.3do", "a.3do", "_.3do"}) {
    folder.Write(name, Block(Names({name})));
  }
  std::string want;
  for (const std::string& name : folder.ListNames()) {
    want += Heading(name) + name + std::string(kNoMatch) + "\r\n 12 0000000" +
            std::to_string(name.size() + 2) + " " + std::to_string(name.size() + 2) + " \r\n";
  }
  RecordingProgress progress;
  RunReport(progress, folder.path());
  EXPECT_EQ(folder.Read("strings.txt"), want);
}

TEST(Win32RunTest, HiddenAndSystemFilesAreNeitherInputsNorCompanions) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"h", "s", "plain", ".dot", "hid/x", "hid/y"})));
  folder.Write("hidden.3do", Block(Names({"never"})));
  folder.Write("system.3do", Block(Names({"never"})));
  folder.Write("h.mip", "");
  folder.Write("s.srb", "");
  folder.Write("plain.3do", "");
  folder.Write(".dot.mip", "");  // a leading '.' hides nothing here
  SetAttributes(folder / "hidden.3do", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(folder / "system.3do", FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(folder / "h.mip", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(folder / "s.srb", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
  // A path passes through a hidden folder; only what it finds there must be visible.
  folder.MakeFolder("hid");
  folder.Write("hid/x.mip", "");
  folder.Write("hid/y.srb", "");
  SetAttributes(folder / "hid/y.srb", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(folder / "hid", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

  RecordingProgress progress;
  RunReport(progress, folder.path());
  EXPECT_EQ(progress.listed, 2);  // a.3do and plain.3do
  const std::string report = folder.Read("strings.txt");
  EXPECT_NE(report.find(Heading("a.3do") + "h" + std::string(kNoMatch) + "\r\ns" +
                        std::string(kNoMatch) + "\r\nplain:3do\r\n.dot:mip\r\nhid/x:mip\r\nhid/y" +
                        std::string(kNoMatch) + "\r\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("never"), std::string::npos) << report;
  EXPECT_EQ(report.find("***hidden"), std::string::npos) << report;
}

TEST(Win32RunTest, ReportThatAnotherProgramHoldsIsAReportError) {
  const struct {
    const char* what;
    DWORD share;   // of the other program's handle; -1: none, the file is read-only
    DWORD reason;  // expected system error
  } cases[] = {
      {"held without sharing deletion", FILE_SHARE_READ | FILE_SHARE_WRITE,
       ERROR_SHARING_VIOLATION},
      {"held without any sharing", 0, ERROR_SHARING_VIOLATION},
      {"read-only", static_cast<DWORD>(-1), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.Write("a.3do", Block(Names({"abc"})));
    folder.Write("strings.txt", "old report");
    std::optional<Held> held;
    if (c.share == static_cast<DWORD>(-1)) {
      SetAttributes(folder / "strings.txt", FILE_ATTRIBUTE_READONLY);
    } else {
      held.emplace(folder / "strings.txt", c.share);
    }
    RecordingProgress progress;
    try {
      RunReport(progress, folder.path());
      ADD_FAILURE() << "no ReportNotCreated";
    } catch (const ReportNotCreated& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot delete " + (folder / "strings.txt") + ": " + SystemReason("", c.reason));
    }
    EXPECT_EQ(progress.listed, -1) << "input was read before the report was created";
    held.reset();
    EXPECT_EQ(folder.Read("strings.txt"), "old report");
  }
}

TEST(Win32RunTest, ReportThatOthersMayDeleteIsReplacedAsANormalFile) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc"})));
  folder.Write("strings.txt", std::string(1000, 'o'));
  SetAttributes(folder / "strings.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  RecordingProgress progress;
  RunReport(progress, folder.path());
  EXPECT_EQ(folder.Read("strings.txt"),
            Heading("a.3do") + "abc" + std::string(kNoMatch) + "\r\n 12 00000005 5 \r\n");
  const DWORD attributes = ::GetFileAttributesA((folder / "strings.txt").c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
            0u);
}

TEST(Win32RunTest, InputThatAnotherProgramLocksFailsAloneAndTheRunGoesOn) {
  TempFolder folder;
  folder.Write("locked.3do", Block(Names({"never"})));
  folder.Write("open.3do", Block(Names({"abc"})));
  // Readers that let others read, write and delete do not stand in the way.
  const Held reader(folder / "open.3do", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  const Held locker(folder / "locked.3do", 0);
  RecordingProgress progress;
  RunReport(progress, folder.path());
  const std::string report = folder.Read("strings.txt");
  EXPECT_NE(report.find(Heading("locked.3do") + "there was an error!\r\n"), std::string::npos)
      << report;
  EXPECT_NE(
      report.find(Heading("open.3do") + "abc" + std::string(kNoMatch) + "\r\n 12 00000005 5 \r\n"),
      std::string::npos)
      << report;
  std::sort(progress.done.begin(), progress.done.end());
  EXPECT_EQ(progress.done,
            (std::vector<std::pair<std::string, bool>>{{"locked.3do", true}, {"open.3do", false}}));
}

TEST(Win32RunTest, NameThatWindowsCannotHoldFailsItsFile) {
  TempFolder folder;
  folder.Write("a.3do", Block(Names({"abc", "c:abc", "never"})));
  folder.Write("abc.mip", "");
  RecordingProgress progress;
  RunReport(progress, folder.path());
  EXPECT_EQ(folder.Read("strings.txt"), Heading("a.3do") + "abc:mip\r\nthere was an error!\r\n");
  EXPECT_EQ(progress.done, (std::vector<std::pair<std::string, bool>>{{"a.3do", true}}));
}

TEST(Win32RunTest, EightBitNamesStayByteExactInTheAnsiCodePage) {
  TempFolder folder;
  const std::string input = "mod\xE4l.3do";
  const std::string rad = std::string("r\xE4") + "d";
  folder.Write(input, Block(Names({"\xE4x", rad, "\xC4x"})));
  // Made through the ANSI function, as any program of the user's would.
  for (const std::string& companion : {std::string("\xE4x.mip"), std::string("R\xE4") + "D.SRB"}) {
    const HANDLE file = ::CreateFileA((folder / companion).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    ::CloseHandle(file);
  }
  if (::GetACP() == 1252) {
    // What Explorer shows: in this code page the byte 0xE4 is the letter U+00E4.
    wchar_t pattern[MAX_PATH];
    ASSERT_GT(::MultiByteToWideChar(CP_ACP, 0, (folder / "*").c_str(), -1, pattern, MAX_PATH), 0);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern, &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do names.emplace_back(found.cFileName);
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const wchar_t* name : {L"mod\u00E4l.3do", L"\u00E4x.mip", L"R\u00E4D.SRB"}) {
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    }
  }
  RecordingProgress progress;
  RunReport(progress, folder.path());
  // Only ASCII letters fold, as on every system, so one folder gives one
  // report: Windows itself would take \xE4x.mip for \xC4x.mip.
  EXPECT_EQ(folder.Read("strings.txt"), Heading(input) + "\xE4x:mip\r\n" + rad + ":srb\r\n\xC4x" +
                                            std::string(kNoMatch) + "\r\n 12 0000000B 11 \r\n");
  EXPECT_EQ(progress.shown, (std::vector<std::string>{"\xE4x", rad, "\xC4x"}));
}

// Names made through the wide functions, as an archive may hold them, with
// characters that code page 1252 has no form for. Each is listed with '?'
// in their place and leads to no file: the ANSI functions would have listed
// its look-alike ("best fit"), a name that leads to another file or out of
// the folder. Names that have a form keep it byte for byte.
TEST(Win32DirectoryTest, NamesWithoutAnAnsiFormAreListedAsNoFile) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the names are chosen for code page 1252";
  const struct {
    const wchar_t* made;
    bool folder;
    const char* listed;
    bool exact;
  } cases[] = {
      // FULLWIDTH REVERSE SOLIDUS: x\..\..\victim by best fit.
      {L"x\xFF3C..\xFF3C..\xFF3Cvictim", true, "x?..?..?victim", false},
      {L"\xFF46\xFF55\xFF4C\xFF4C.3do", false, "????.3do", false},  // fullwidth: full.3do
      {L"..\xFF3Coutside\xFF3Cs.3do", false, "..?outside?s.3do", false},
      {L"\x0100.mip", false, "?.mip", false},        // A WITH MACRON: A.mip
      {L"\xD83D\xDE00.srb", false, "?.srb", false},  // a surrogate pair is one character
      {L"\x65E5\x672C", true, "??", false},
      {L"m\x00E4l.3do", false, "m\xE4l.3do", true},
      {L"plain", true, "plain", true},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    if (c.folder) {
      folder.MakeFolderWide(c.made);
    } else {
      folder.WriteWide(c.made, "x");
    }
  }
  const Directory dir = Directory::Open(folder.path());
  ASSERT_TRUE(dir.valid());
  const Listing entries = dir.List();
  EXPECT_EQ(entries.size(), std::size(cases));
  for (const auto& c : cases) {
    const std::string listed = c.listed;
    SCOPED_TRACE(listed);
    const auto found = std::ranges::find(entries, listed, &DirEntry::name);
    ASSERT_NE(found, entries.end());
    const DirEntry entry = *found;
    EXPECT_EQ(entry.exactName, c.exact);
    EXPECT_EQ(entry.kind, c.folder ? EntryKind::kDirectory : EntryKind::kRegular);
    EXPECT_EQ(dir.EntryIdentity(listed).has_value(), c.exact);
    std::string failure;
    try {
      if (c.folder) {
        EXPECT_EQ(dir.OpenChild(listed).valid(), c.exact);
      } else {
        InputFile file(dir, listed);
        EXPECT_EQ(file.size(), 1);
      }
    } catch (const RunFailure& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.exact ? ""
                               : (c.folder ? "cannot open folder " : "cannot open ") + listed +
                                     ": " + std::string(kNoAnsiForm));
  }
}

// The same names beside the real ones they look like: the real input file is
// read once, and the real companion and folder found; the look-alikes fail as
// input files, and no lookup finds them, not even a wildcard that matches
// their listed names.
TEST(Win32RunTest, NamesWithoutAnAnsiFormAreNeverTakenForOthers) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the names are chosen for code page 1252";
  TempFolder root;
  root.MakeFolder("outside");
  root.Write("outside/s.3do", Block(Names({"secret"})));
  root.MakeFolder("in");
  root.Write("in/full.3do", Block(Names({"ab", "??", "sub/x", "tex"})));
  root.Write("in/tex.mip", "");
  root.WriteWide(L"in\\\xFF46\xFF55\xFF4C\xFF4C.3do", Block(Names({"wide"})));
  root.WriteWide(L"in\\..\xFF3Coutside\xFF3Cs.3do", Block(Names({"wide"})));
  root.WriteWide(L"in\\\xFF41\xFF42.mip", "");     // ab.mip by best fit, ??.mip as listed
  root.MakeFolderWide(L"in\\\xFF53\xFF55\xFF42");  // sub
  root.WriteWide(L"in\\\xFF53\xFF55\xFF42\\x.mip", "");
  RecordingProgress progress;
  RunReport(progress, root / "in");
  const std::string report = root.Read("in/strings.txt");
  const std::string none(kNoMatch);
  const std::string full =
      Heading("full.3do") + "ab" + none + "\r\n??" + none + "\r\nsub/x" + none + "\r\ntex:mip\r\n";
  EXPECT_NE(report.find(full), std::string::npos) << report;
  for (const char* failed : {"????.3do", "..?outside?s.3do"}) {
    EXPECT_NE(report.find(Heading(failed) + "there was an error!\r\n"), std::string::npos)
        << report;
  }
  EXPECT_EQ(report.find("wide"), std::string::npos) << report;
  EXPECT_EQ(report.find("secret"), std::string::npos) << report;
  std::ranges::sort(progress.done);
  EXPECT_EQ(progress.done,
            (std::vector<std::pair<std::string, bool>>{
                {"..?outside?s.3do", true}, {"????.3do", true}, {"full.3do", false}}));
  std::ranges::sort(progress.failures);
  EXPECT_EQ(progress.failures,
            (std::vector<std::pair<std::string, std::string>>{
                {"..?outside?s.3do", "cannot open ..?outside?s.3do: " + std::string(kNoAnsiForm)},
                {"????.3do", "cannot open ????.3do: " + std::string(kNoAnsiForm)}}));
}

TEST(Win32RunTest, JunctionsAreNotFollowed) {
  TempFolder folder;
  folder.MakeFolder("sub");
  folder.Write("sub/deep.mip", "");
  folder.Write("sub/in.3do", Block(Names({"never"})));
  if (const DWORD err = MakeJunction(folder / "jump", folder / "sub"); err != 0) {
    GTEST_SKIP() << "this system cannot make a junction: error " << err;
  }
  ASSERT_TRUE(folder.Exists("jump/deep.mip")) << "the junction leads nowhere";
  folder.Write("a.3do", Block(Names({"sub/deep", "jump/deep"})));
  const Directory dir = Directory::Open(folder.path());
  bool listed = false;
  for (const DirEntry& entry : dir.List()) {
    if (entry.name == "jump") {
      listed = true;
      EXPECT_EQ(entry.kind, EntryKind::kOther);
    }
  }
  EXPECT_TRUE(listed);
  EXPECT_FALSE(dir.OpenChild("jump").valid());
  RecordingProgress progress;
  RunReport(progress, folder.path());
  EXPECT_EQ(folder.Read("strings.txt"), Heading("a.3do") + "sub/deep:mip\r\njump/deep" +
                                            std::string(kNoMatch) + "\r\n 12 00000014 20 \r\n");
  // A junction given as the folder itself is where the user asked to look.
  RunReport(progress, folder / "jump");
  EXPECT_NE(folder.Read("jump/strings.txt").find(Heading("in.3do")), std::string::npos);
}

}  // namespace
}  // namespace strings

namespace strings {
namespace {

TEST(Win32IsTerminalTest, OnlyAConsoleIsATerminal) {
  TempFolder folder;
  std::FILE* file = std::fopen((folder / "out").c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(IsTerminal(file));
  std::fclose(file);
  // NUL is a character device, which the C runtime's isatty takes for a terminal.
  std::FILE* nul = std::fopen("NUL", "w");
  ASSERT_NE(nul, nullptr);
  EXPECT_FALSE(IsTerminal(nul));
  std::fclose(nul);

  // A console of the test's own, whatever it was started from.
  ::FreeConsole();
  if (!::AllocConsole()) GTEST_SKIP() << "no console to be had: error " << ::GetLastError();
  const HANDLE output = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "no console output to be had: error " << ::GetLastError();
  }
  DWORD mode = 0;
  if (!::GetConsoleMode(output, &mode)) {
    // So does wine's console without a display.
    ::CloseHandle(output);
    GTEST_SKIP() << "the console answers no mode: error " << ::GetLastError();
  }
  std::FILE* console = ::_fdopen(::_open_osfhandle(reinterpret_cast<intptr_t>(output), 0), "w");
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(IsTerminal(console));
  ASSERT_TRUE(::GetConsoleMode(output, &mode));
  EXPECT_NE(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u) << "control sequences are not on";
  std::fclose(console);
}

}  // namespace
}  // namespace strings
