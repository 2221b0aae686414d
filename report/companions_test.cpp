#include "report/companions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/directory.h"
#include "report/errors.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::ScopedWorkingDirectory;
using testing::TempFolder;

constexpr const char* kRefused = "<refused>";

std::string Repeat(std::string_view part, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += part;
  return repeated;
}

// The verdict as one string: "excluded" or "reported", then the marker text;
// kRefused when the lookup is refused.
std::string Verdict(CompanionChecker& checker, std::string_view name) {
  try {
    const NameVerdict& verdict = checker.CheckCompanions(name);
    return (verdict.excluded ? "excluded" : "reported") + verdict.markerText;
  } catch (const RunFailure&) {
    return kRefused;
  }
}

class CompanionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"abc.3do",
                             "abc.mip",
                             "abc.srb",
                             "only.srb",
                             "upper.3DO",
                             "upper.MIP",
                             "mixed.3Do",
                             "mixed.Srb",
                             "head.3do",
                             "car.mip",
                             "Head.srb",
                             "\x7F"
                             "del.3do",
                             "name\xE4.mip",
                             ".hidden.3do",
                             "target",
                             "wild1.mip",
                             "zebra.mip",
                             "ZOO.SRB",
                             "abcdefghijklmnopqrstuvwxyz.3do",
                             "`{.mip",
                             "axb.srb"}) {
      folder_.Write(file, "");
    }
    folder_.MakeFolder("dir.3do");
    folder_.MakeFolder("sub");
    folder_.Write("sub/deep.3do", "");
    folder_.Write("sub/deep.MIP", "");
    folder_.MakeFolder("sub/inner");
    folder_.Write("sub/inner/x.srb", "");
#ifndef _WIN32
    // Windows has no FIFOs and hides by attributes (platform_win32_test.cpp),
    // and the long names below would pass its path limit.
    folder_.MakeLink("linked.srb", "target");
    folder_.MakeLink("dangling.srb", "nowhere");
    folder_.MakeFifo("fifo.mip");
    folder_.MakeLink("jump", "sub");
    // Hidden folders: a path passes through them, but a hidden file is no
    // companion wherever it lies.
    folder_.MakeFolder(".h");
    folder_.Write(".h/abc.mip", "");
    folder_.Write(".h/.x.srb", "");
    folder_.MakeFolder("sub/.deep");
    folder_.Write("sub/.deep/y.3do", "");
    folder_.MakeLink(".jump", "sub");
    // "..", "." and "sub/.." are looked up as these: hidden names.
    folder_.Write("...3do", "");
    folder_.Write("..mip", "");
    folder_.Write("sub/...srb", "");
    // The longest file part whose lookup still fits in a file name, and the
    // longest folder name.
    folder_.Write(std::string(251, 'f') + ".mip", "");
    folder_.MakeFolder(std::string(255, 'd'));
    folder_.Write(std::string(255, 'd') + "/x.srb", "");
#endif
  }

  TempFolder folder_;
};

TEST_F(CompanionCheckTest, Verdicts) {
  const Directory dir = Directory::Open(folder_.path());
  ASSERT_TRUE(dir.valid());
  CompanionChecker checker(dir);
  struct Case {
    std::string name;
    std::string verdict;
  };
  std::vector<Case> cases = {
      {"abc", "reported:3do:mip:srb"},
      {"ABC", "reported:3do:mip:srb"},  // looked up with case ignored
      {"only", "reported:srb"},
      {"upper", "reported:3do:mip"},                       // the all-upper ending counts
      {"mixed", "reported===> No matching files found!"},  // a mixed-case ending does not
      {"nothing", "reported===> No matching files found!"},
      {"head", "excluded:3do:srb"},
      {"Head", "reported:3do:srb"},
      {"car", "excluded:mip"},
      {"collision", "excluded"},
      {"", "excluded"},
      {"\x7F"
       "del",
       "excluded:3do"},
      {"name\xE4", "reported:mip"},
      {"NAME\xE4", "reported:mip"},
      {"name\xC4", "reported===> No matching files found!"},  // only ASCII letters fold
      {"Zebra", "reported:mip"},
      {"ZEBRA", "reported:mip"},
      {"ZOO", "reported:srb"},
      {"zoo", "reported:srb"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "reported:3do"},
      {"abcdefghijklmNOPQRSTUVWXYZ", "reported:3do"},
      {"`{", "reported:mip"},
      {"@[", "reported===> No matching files found!"},  // the bytes either side of A-Z
      {"`[", "reported===> No matching files found!"},
      {"@{", "reported===> No matching files found!"},
      {"dir", "reported===> No matching files found!"},
      {"a?c", "reported:3do:mip:srb"},
      {"wild*", "reported:mip"},
      // Patterns without a fixed first or last byte, as long as the stems
      // they match: abc, car and zoo for "???", axb for "?x?".
      {"???", "reported:3do:mip:srb"},
      {"?x?", "reported:srb"},
      {"WILD*", "reported:mip"},  // a remembered pattern, in another letter case
      {"sub/deep", "reported:3do:mip"},
      {"sub\\deep", "reported:3do:mip"},
      {"SUB//./deep", "reported:3do:mip"},
      {"./abc", "reported:3do:mip:srb"},
      {"sub/inner/x", "reported:srb"},
      {"nosuch/abc", "reported===> No matching files found!"},
      {"abc.3do/abc", "reported===> No matching files found!"},
      // Only a folder component ".." leaves the folder; as the file part it
      // is looked up as the hidden file "...3do" inside it.
      {"../abc", kRefused},
      {"sub/../abc", kRefused},
      {"..", "reported===> No matching files found!"},
      {".", "reported===> No matching files found!"},
      {"sub/..", "reported===> No matching files found!"},
      {"sub/.", "reported===> No matching files found!"},
      {"sub\\..", "reported===> No matching files found!"},
      {"../..", kRefused},
      // The file part plus extension must fit in 255 bytes; a folder
      // component may take all 255.
      {std::string(252, 'f'), kRefused},
      {std::string(255, 'f'), kRefused},
      {std::string(256, 'f'), kRefused},
      {"sub/" + std::string(252, 'f'), kRefused},

      {std::string(248, 'f') + "????", kRefused},
      {std::string(256, 'd') + "/x", kRefused},
      {"/etc/passwd", kRefused},
      {"\\abc", kRefused},
      {"a\x01"
       "b",
       kRefused},
      {"tab\there", kRefused},
      {"unit\x1Fsep", kRefused},
      {"\x7F\x02", kRefused},  // the lookups come before the exclusion test
      {"s*b/deep", kRefused},
      {"s?b/deep", kRefused},
      {"mirror", "excluded"},
      {"pvoltage", "excluded"},
      {"headSRB3", "excluded"},
      {"headsrb3", "reported===> No matching files found!"},
  };
#ifdef _WIN32
  // A leading '.' hides nothing on Windows; names Windows cannot hold are refused.
  cases.insert(cases.end(), {
                                {".hidden", "reported:3do"},
                                {"a:b", kRefused},
                                {"sub/a<b", kRefused},
                                {"a>b", kRefused},
                                {"a\"b", kRefused},
                                {"a|b", kRefused},
                            });
#else
  cases.insert(
      cases.end(),
      {
          {".hidden", "reported===> No matching files found!"},
          {"?hidden", "reported===> No matching files found!"},  // a pattern skips hidden files too
          {".h/abc", "reported:mip"},
          {".H\\ABC", "reported:mip"},
          {"./.h/./abc", "reported:mip"},
          {".h/a*", "reported:mip"},
          {".h/.x", "reported===> No matching files found!"},
          {".h/?x", "reported===> No matching files found!"},
          {"sub/.deep/y", "reported:3do"},
          {".jump/deep", "reported===> No matching files found!"},  // a hidden link is not followed
          {".h/abc/x", "reported===> No matching files found!"},
          {"linked", "reported:srb"},
          {"dangling", "reported===> No matching files found!"},
          {"fifo", "reported===> No matching files found!"},
          // a linked folder is not followed
          {"jump/deep", "reported===> No matching files found!"},
          {std::string(251, 'F'), "reported:mip"},
          {std::string(248, 'f') + "???", "reported:mip"},
          {std::string(255, 'D') + "/x", "reported:srb"},
          {"a:b", "reported===> No matching files found!"},
          {"a<b>c|d\"e", "reported===> No matching files found!"},
          {"sub/" + std::string(251, 'f'), "reported===> No matching files found!"},
          // A path looked up must fit in PATH_MAX (4096 with its NUL) once
          // ".3do" is added, whatever its components.
          {Repeat("a/", 2045) + "a", "reported===> No matching files found!"},
          {Repeat("a/", 2045) + "ab", kRefused},
          {Repeat("a/", 50000), kRefused},
      });
#endif
  // A name of the longest size a lookup accepts here, and one byte longer,
  // made of short components.
  const auto pathOfSize = [](size_t size) {
    return size % 2 == 1 ? Repeat("a/", static_cast<int>(size / 2)) + "a"
                         : Repeat("a/", static_cast<int>(size / 2) - 1) + "ab";
  };
  cases.push_back({pathOfSize(checker.MaxNameSize()), "reported===> No matching files found!"});
  cases.push_back({pathOfSize(checker.MaxNameSize() + 1), kRefused});
  // Twice: a remembered verdict must equal a fresh one, refusals included.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      EXPECT_EQ(Verdict(checker, c.name), c.verdict) << "name: " << c.name << ", pass " << pass;
    }
  }
}

TEST_F(CompanionCheckTest, EveryExcludedNameIsExcluded) {
  const Directory dir = Directory::Open(folder_.path());
  CompanionChecker checker(dir);
  // Written out here, so that a misspelt entry in the code shows.
  constexpr std::string_view kExcluded[] = {
      "mirror",     "pvoltage", "shadow",     "cockpit", "car",        "lrhubframe", "lrwheel",
      "rrhubframe", "rrwheel",  "steer",      "elbowr",  "elbowl",     "armr",       "arml",
      "shifter",    "head",     "lfhubframe", "lfwheel", "rfhubframe", "rfwheel",    "poilp",
      "poilt",      "pwater",   "ptell",      "ptach",   "pfuel",      "headSRB0",   "headSRB1",
      "headSRB2",   "headSRB3", "collision"};
  EXPECT_EQ(std::vector<std::string_view>(std::begin(kExcluded), std::end(kExcluded)),
            std::vector<std::string_view>(ExcludedNames.begin(), ExcludedNames.end()));
  for (std::string_view name : kExcluded) {
    EXPECT_TRUE(checker.CheckCompanions(name).excluded) << name;
    std::string upper(name);
    upper[0] = AsciiUpperForTesting(upper[0]);
    EXPECT_FALSE(checker.CheckCompanions(upper).excluded) << upper;
  }
}

TEST(CompanionCheckFirstMatchTest, FirstEntryInListingOrderDecides) {
  // Two entries answer the same lookup; only the first the listing yields
  // counts, so the verdict depends on which one that is.
  TempFolder folder;
  folder.Write("pa1.srb", "");
  folder.Write("pa2.SrB", "");
#ifndef _WIN32
  // Windows holds no two names that differ in case only.
  folder.Write("pair.3do", "");
  folder.Write("PAIR.3Do", "");
  // Two hidden folders that differ in case only: the path enters the first.
  folder.MakeFolder(".f");
  folder.MakeFolder(".F");
  folder.Write(".f/x.mip", "");
  folder.Write(".F/x.srb", "");
#endif
  const Directory dir = Directory::Open(folder.path());
  // In the file system's order and in its reverse: whatever that order, in
  // one of the two the first entry is not the first by name.
  struct Reversed {
    ~Reversed() { ListInReverseForTesting(false); }
  } reset;
  std::vector<std::string> firsts[2];
  for (const bool reversed : {false, true}) {
    ListInReverseForTesting(reversed);
    std::string firstPair, firstPa, firstF;
    for (const DirEntry& entry : dir.List()) {
      if (firstPair.empty() && EndsWithIgnoringAsciiCase(entry.name, ".3do"))
        firstPair = entry.name;
      if (firstPa.empty() && EndsWithIgnoringAsciiCase(entry.name, ".srb")) firstPa = entry.name;
      if (firstF.empty() && (entry.name == ".f" || entry.name == ".F")) firstF = entry.name;
    }
    firsts[reversed] = {firstPair, firstPa, firstF};
    CompanionChecker checker(dir);
    EXPECT_EQ(Verdict(checker, "pa?"),
              firstPa == "pa1.srb" ? "reported:srb" : "reported===> No matching files found!");
    EXPECT_EQ(Verdict(checker, "*A?"),
              firstPa == "pa1.srb" ? "reported:srb" : "reported===> No matching files found!");
#ifndef _WIN32
    EXPECT_EQ(Verdict(checker, "pair"),
              firstPair == "pair.3do" ? "reported:3do" : "reported===> No matching files found!");
    EXPECT_EQ(Verdict(checker, "p*r"),
              firstPair == "pair.3do" ? "reported:3do" : "reported===> No matching files found!");
    EXPECT_EQ(Verdict(checker, ".F/x"), firstF == ".f" ? "reported:mip" : "reported:srb");
#endif
  }
  for (size_t i = 0; i < firsts[0].size(); ++i) {
    if (!firsts[0][i].empty()) {
      EXPECT_NE(firsts[0][i], firsts[1][i]) << "the listing was not reversed";
    }
  }
}

TEST(CompanionCheckManyFilesTest, EveryNameFindsItsOwnCompanions) {
  // Thousands of companions in one folder, names that are prefixes of each
  // other and stems that hold an extension: each name must find exactly its
  // own files, whatever else shares its hash slot.
  TempFolder folder;
  constexpr int kNames = 3000;
  constexpr std::string_view kEndings[][3] = {
      {".3do", ".mip", ".srb"}, {".3DO", ".MIP", ".SRB"}, {".3Do", ".mIp", ".srB"}};
  std::vector<std::string> expected(kNames);
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "n" + std::to_string(i);
    const int kinds = i % 8;  // which companions exist, one bit per row
    const int endings = (i / 8) % 3;
    for (int row = 0; row < 3; ++row) {
      if ((kinds & (1 << row)) == 0) continue;
      folder.Write(name + std::string(kEndings[endings][row]), "");
      if (endings != 2) expected[i] += kCompanionKinds[row].marker;
    }
    if (expected[i].empty()) expected[i] = kNoMatchText;
  }
  folder.Write("n5.mip.srb", "");
  const Directory dir = Directory::Open(folder.path());
  CompanionChecker checker(dir);
  for (int i = 0; i < kNames; ++i) {
    const std::string name = "n" + std::to_string(i);
    ASSERT_EQ(Verdict(checker, name), "reported" + expected[i]) << name;
    ASSERT_EQ(Verdict(checker, "m" + std::to_string(i)), "reported===> No matching files found!");
  }
  EXPECT_EQ(Verdict(checker, "n5.mip"), "reported:srb");
  EXPECT_EQ(Verdict(checker, "N5"), "reported" + expected[5]);
}

TEST(CompanionCheckFoundFilesTest, EachLookupHandsOutTheFilesItFound) {
  // The first match of each row counts as found, whether or not its ending
  // counts; a pattern hands out its first match; a path hands out the file in
  // its folder, named with the entries' own names. Each file once.
  TempFolder folder;
  for (const char* file : {"abc.3do", "abc.mip", "odd.Mip", "wild1.srb", "skip.txt", ".hid.mip"}) {
    folder.Write(file, "");
  }
  folder.MakeFolder("Sub");
  folder.Write("Sub/deep.srb", "");
  folder.Write("Sub/other.srb", "");
  const Directory dir = Directory::Open(folder.path());
  CompanionChecker checker(dir);
  std::vector<std::string> found;
  checker.OnFileFound([&](const FoundFile& file) { found.emplace_back(file.relativePath); });
  for (const char* name : {"abc", "ABC", "odd", "wild?", "WILD*", "sub/deep", "skip", ".hid",
                           "nothing", "sub/nothing", "head"}) {
    checker.CheckCompanions(name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> want = {"Sub/deep.srb", "abc.3do", "abc.mip", "odd.Mip", "wild1.srb"};
#ifdef _WIN32
  want.insert(want.begin(), ".hid.mip");  // a leading '.' hides nothing on Windows
#endif
  EXPECT_EQ(found, want);
}

TEST(CompanionCheckFoundFilesTest, AFoundFileTellsItsFolderByIdentityAndWhetherItIsALink) {
  TempFolder folder;
  folder.Write("own.mip", "");
  folder.MakeFolder("Sub");
  folder.Write("Sub/deep.srb", "");
#ifndef _WIN32
  folder.MakeLink("Sub/lnk.mip", "deep.srb");
#endif
  const Directory dir = Directory::Open(folder.path());
  const Directory sub = Directory::Open(folder / "Sub");
  CompanionChecker checker(dir);
  std::vector<FoundFile> found;
  std::vector<std::string> names;
  checker.OnFileFound([&](const FoundFile& file) {
    found.push_back(file);
    names.emplace_back(file.name);
  });
  for (const char* name : {"own", "sub/deep", "SUB/lnk"}) checker.CheckCompanions(name);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(names[0], "own.mip");
  EXPECT_FALSE(found[0].inSubfolder);
  EXPECT_FALSE(found[0].folder);
  EXPECT_FALSE(found[0].link);
  EXPECT_EQ(names[1], "deep.srb");
  EXPECT_TRUE(found[1].inSubfolder);
  ASSERT_TRUE(found[1].folder);
  EXPECT_EQ(*found[1].folder, sub.Identity());
  EXPECT_FALSE(found[1].link);
#ifndef _WIN32
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(names[2], "lnk.mip");
  EXPECT_TRUE(found[2].link);
  EXPECT_EQ(*found[2].folder, sub.Identity());
#endif
}

TEST(CompanionIndexTest, VerdictsDoNotDependOnTheSeed) {
  // Two processes key their indexes differently: every stem must still find
  // exactly its own files, each row's first in listing order. The tables
  // take sizes around each power of two: a table with no free slot left
  // would search it for ever.
  for (const size_t count : {2000, 1, 8, 15, 16, 17, 32, 64, 128, 256, 512, 1024, 2048, 4096}) {
    std::vector<std::string> stems;
    for (size_t i = 0; i < count; ++i) stems.push_back("Stem" + std::to_string(i * 7919));
    // Each stem's file in row i % 3, its ending counting for even i; every
    // fourth stem has a file in the next row too, in other letter case, and
    // every fourth but one another file in its own row, which is not the first.
    Listing listing;
    std::vector<std::array<uint32_t, kCompanionRows>> want(count, {kNoEntry, kNoEntry, kNoEntry});
    std::vector<uint8_t> wantCounted(count, 0);
    const auto add = [&](size_t stem, size_t row, std::string_view name, bool counts) {
      const auto entry = static_cast<uint32_t>(listing.size());
      listing.Add(name, EntryKind::kRegular, false);
      if (want[stem][row] != kNoEntry) return;
      want[stem][row] = entry;
      if (counts) wantCounted[stem] |= static_cast<uint8_t>(1u << row);
    };
    for (size_t i = 0; i < count; ++i) {
      std::string extension(kCompanionKinds[i % 3].extension);
      if (i % 2 != 0) extension[2] = AsciiUpperForTesting(extension[2]);  // ".mIp" does not count
      add(i, i % 3, stems[i] + extension, i % 2 == 0);
    }
    for (size_t i = 0; i < count; ++i) {
      std::string upper = stems[i];
      for (char& c : upper) c = AsciiUpperForTesting(c);
      if (i % 4 == 0)
        add(i, (i + 1) % 3, upper + std::string(kCompanionKinds[(i + 1) % 3].extension), true);
      if (i % 4 == 1) add(i, i % 3, upper + std::string(kCompanionKinds[i % 3].extension), true);
    }
    std::vector<CompanionIndex> indexes;
    for (const uint64_t seed : {uint64_t{1}, uint64_t{0xDEADBEEFCAFEF00D}, RandomSeed()}) {
      CompanionIndex& index = indexes.emplace_back(seed);
      index.Reset(listing, listing.size(), kCompanionExtensionSize);
      for (uint32_t entry = 0; entry < listing.size(); ++entry) {
        const size_t row = CompanionRowOf(listing[entry]);
        index.Add(row, kCompanionKinds[row].Counts(listing[entry].name), entry);
      }
    }
    for (uint32_t i = 0; i < count + 500; ++i) {
      std::string stem = i < count ? stems[i] : "absent" + std::to_string(i);
      if (i % 5 == 0)
        stem[0] = AsciiUpperForTesting(stem[0]) == stem[0] ? AsciiLower(stem[0])
                                                           : AsciiUpperForTesting(stem[0]);
      for (const CompanionIndex& index : indexes) {
        const CompanionIndex::Found found = index.Find(stem, index.Hash(stem));
        if (i >= count) {
          EXPECT_EQ(found.looked, 0) << stem;
          continue;
        }
        EXPECT_EQ(found.entries, want[i]) << stem << " of " << count;
        EXPECT_EQ(found.counted, wantCounted[i]) << stem << " of " << count;
      }
    }
  }
}

TEST(CompanionIndexTest, EveryLetterFoldsAtEveryPlace) {
  // Each byte from '@' to '[' and from '`' to '{' at each place of stems of
  // every size the hash reads in its own way: an upper-case letter finds the
  // lower-case stem; '@', '[', '`' and '{' only themselves.
  std::vector<std::string> stems;
  for (size_t size = 1; size <= 20; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (const int base : {'@', '`'}) {
        for (int c = base; c <= base + 27; ++c) {
          std::string stem(size, 'q');
          stem[at] = static_cast<char>(c);
          // Each lower-case stem once; the upper-case ones are looked up.
          if ((c == base || c == base + 27 || base == '`') && (c != 'q' || at == 0)) {
            stems.push_back(stem);
          }
        }
      }
    }
  }
  // As a folder's index of subfolders has them: whole names, no extension.
  Listing listing;
  for (const std::string& stem : stems) listing.Add(stem, EntryKind::kDirectory, false);
  CompanionIndex index(RandomSeed());
  index.Reset(listing, stems.size(), 0);
  for (uint32_t i = 0; i < stems.size(); ++i) index.Add(0, true, i);
  for (uint32_t i = 0; i < stems.size(); ++i) {
    const auto find = [&](const std::string& stem) {
      const CompanionIndex::Found found = index.Find(stem, index.Hash(stem));
      return found.looked == 0 ? kNoEntry : found.entries[0];
    };
    EXPECT_EQ(find(stems[i]), i) << stems[i];
    std::string upper = stems[i];
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    EXPECT_EQ(find(upper), i) << upper;
  }
}

TEST(CompanionCheckFreeFunctionTest, LooksInTheWorkingDirectory) {
  TempFolder folder;
  folder.Write("abc.mip", "");
  ScopedWorkingDirectory cwd(folder.path());
  const NameVerdict verdict = CheckCompanions("abc");
  EXPECT_FALSE(verdict.excluded);
  EXPECT_EQ(verdict.markerText, ":mip");
  EXPECT_THROW(CheckCompanions("../abc"), RunFailure);
}

}  // namespace
}  // namespace strings
