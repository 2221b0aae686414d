#include "report/listing.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/platform.h"
#include "report/run.h"
#include "report/test_folder.h"

namespace strings {
namespace {

using testing::RecordingProgress;
using testing::TempFolder;

// What an entry may cost beside its name's bytes.
constexpr size_t kRecordBudget = 8;

// A folder's listing holds its names' bytes and a small record for each
// entry, whatever the names: the shortest, long ones, bytes past ASCII and,
// on Windows, names the ANSI code page has no form for. Each name reads back
// as it was made.
TEST(ListingTest, HoldsItsNamesAndAFewBytesAnEntry) {
  constexpr int kFiles = 150;
  TempFolder probe;
  // Windows paths end at MAX_PATH: the longest name is what the folder leaves.
  const size_t longest = std::min<size_t>(255, Directory::Open(probe.path()).MaxRelativePathSize());
  const struct {
    const char* what;
    std::function<std::string(int)> name;  // as listed
    bool exact = true;
  } shapes[] = {
      {"one or two bytes",
       [](int i) {
         const std::string first(1, static_cast<char>('a' + i % 26));
         return i < 26 ? first : first + static_cast<char>('a' + i / 26);
       }},
      {"12 bytes", [](int i) { return std::to_string(10000000 + i) + ".mip"; }},
      {"the longest",
       [&](int i) {
         std::string name = std::to_string(i);
         name.resize(longest, 'n');
         return name;
       }},
      {"past ASCII", [](int i) { return "\xE9t\xE9" + std::to_string(i) + "\xFC.srb"; }},
#ifdef _WIN32
      // FULLWIDTH REVERSE SOLIDUS: listed as '?', no name of a file in code
      // page 1252.
      {"no ANSI form", [](int i) { return "x?" + std::to_string(i); }, false},
#endif
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
#ifdef _WIN32
    if (!shape.exact && ::GetACP() != 1252) continue;
#endif
    TempFolder folder;
    std::vector<std::string> made;
    size_t nameBytes = 0;
    for (int i = 0; i < kFiles; ++i) {
      made.push_back(shape.name(i));
      nameBytes += made.back().size();
#ifdef _WIN32
      if (!shape.exact) {
        folder.WriteWide(L"x\xFF3C" + std::to_wstring(i), "");
        continue;
      }
#endif
      folder.Write(made.back(), "");
    }
    const Listing listing = Directory::Open(folder.path()).List();
    ASSERT_EQ(listing.size(), made.size());
    std::vector<std::string> listed;
    for (const DirEntry& entry : listing) {
      listed.emplace_back(entry.name);
      EXPECT_EQ(entry.kind, EntryKind::kRegular) << entry.name;
      EXPECT_EQ(entry.exactName, shape.exact) << entry.name;
    }
    std::ranges::sort(listed);
    std::ranges::sort(made);
    EXPECT_EQ(listed, made);
    EXPECT_GE(listing.bytes(), nameBytes);
    EXPECT_LE(listing.bytes(), nameBytes + made.size() * kRecordBudget);
  }
}

// Entries past what the records index are refused, each before anything
// changes: what was listed stays as it was.
TEST(ListingTest, RefusesWhatItsRecordsCannotIndex) {
  const struct {
    const char* what;
    size_t maxEntries;
    size_t maxNameBytes;
    std::vector<std::string> taken;
    std::string refused;
  } cases[] = {
      {"entries", 3, 100, {"a", "bb", "ccc"}, "d"},
      {"one byte too many", 100, 10, {"abcd", "efgh", "ij"}, "k"},
      {"a name past the end", 100, 10, {"abcd"}, "efghijk"},
      {"an empty name at the end", 2, 4, {"abcd", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listing listing(c.maxEntries, c.maxNameBytes);
    for (const std::string& name : c.taken) listing.Add(name, EntryKind::kRegular, false);
    EXPECT_THROW(listing.Add(c.refused, EntryKind::kDirectory, true), std::length_error);
    ASSERT_EQ(listing.size(), c.taken.size());
    for (size_t i = 0; i < c.taken.size(); ++i) {
      EXPECT_EQ(listing[i].name, c.taken[i]);
      EXPECT_EQ(listing[i].kind, EntryKind::kRegular);
      EXPECT_FALSE(listing[i].hidden);
    }
  }
}

// Listings limited for the test as if their records were that small.
class ScopedListingLimits {
 public:
  ScopedListingLimits(size_t maxEntries, size_t maxNameBytes) {
    LimitListingsForTesting(maxEntries, maxNameBytes);
  }
  ~ScopedListingLimits() { LimitListingsForTesting(Listing::kMaxEntries, Listing::kMaxNameBytes); }
  ScopedListingLimits(const ScopedListingLimits&) = delete;
  ScopedListingLimits& operator=(const ScopedListingLimits&) = delete;
};

// A folder that holds more than a listing takes fails its listing as an
// unreadable folder does: the report holds the error line alone, and the run
// says why. One that fits is listed whole.
TEST(ListingTest, AFolderPastWhatAListingTakesIsNotListed) {
  TempFolder folder;
  for (const char* name : {"a.3do", "b.3do", "c.3do"}) folder.Write(name, "");
  // The report makes a fourth entry once it is written.
  const struct {
    size_t maxEntries;
    size_t maxNameBytes;
    bool listed;
  } cases[] = {
      {2, Listing::kMaxNameBytes, false},
      {Listing::kMaxEntries, 14, false},
      {4, 26, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxEntries) + " entries, " + std::to_string(c.maxNameBytes) +
                 " bytes");
    const ScopedListingLimits limits(c.maxEntries, c.maxNameBytes);
    RecordingProgress progress;
    RunReport(progress, folder.path());
    if (c.listed) {
      EXPECT_EQ(progress.listFailure, "");
      EXPECT_EQ(progress.listed, 3);
    } else {
      EXPECT_EQ(progress.listFailure, kListingTooLarge);
      EXPECT_EQ(folder.Read("strings.txt"), "there was an error!\r\n");
    }
  }
}

}  // namespace
}  // namespace strings
