/*
 * Tests the local indexed file: records stored back to back in a data file, and an index holding
 * the free-place count F, the record count N, the F free places and then one list of N places per
 * key, all as little-endian 32-bit numbers. Appends keep each key list sorted in memory; the index
 * reaches the disk when a list outgrows its capacity and when the file is closed, through a writer
 * the tests can replace. Cases cover the byte layout, equal keys, reuse of free places, search and
 * step, refusal of damaged indexes and saves that fail part way.
 */
#include "data/local_index.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;
using testing::TempFolder;

// Packs each value as four bytes, least significant first; Numbers({3}) gives the bytes 03 00 00
// 00.
std::string Numbers(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return out;
}

std::vector<uint32_t> Decode(const std::string& bytes) {
  std::vector<uint32_t> out;
  // The bound drops a trailing piece shorter than four bytes.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t{static_cast<unsigned char>(bytes[i + b])} << (8 * b);
    out.push_back(v);
  }
  return out;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives no fixed order, so the names are sorted before comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// File 1, "CLI" in a fresh folder: CODE (2 bytes) and NAME (3 bytes), key 1 on CODE
// and key 2 on NAME; `with_line` adds an "N_LINE" field behind them.
class LocalIndexTest : public DataTest {
 protected:
  void Define(bool with_line = false, const std::string& folder = "") {
    // An empty folder means the fixture's own temporary folder.
    const std::string internal = InternalPath(folder.empty() ? dir_.path() : folder);
    ASSERT_EQ(FileDefine(1, S("CLI"), StrLit(internal)), 0);
    ASSERT_EQ(FieldDefine(S("CODE"), 2, 'A'), 0);
    ASSERT_EQ(FieldDefine(S("NAME"), 3, 'A'), 0);
    if (with_line) {
      ASSERT_EQ(FieldDefine(S("N_LINE"), 4, 'N'), 0);
    }
    const KeySegment code{0, 2};
    const KeySegment name{2, 3};
    ASSERT_EQ(KeyDefine(1, 1, &code), 0);
    ASSERT_EQ(KeyDefine(1, 1, &name), 0);
    ASSERT_EQ(RecordAreaCreate(1), 0);
    // Live blocks once the file is set up; later checks compare against it to show that closes and
    // failed loads leave nothing allocated.
    blocks_ = MemLiveBlocks();
  }
  uint16_t RecordLength() {
    FileEntry e;
    // 0 when file 1 is not defined.
    return FileEntryOf(1, &e) ? e.record_length : 0;
  }
  // Makes `text` (blank-padded) the current record.
  void Current(const std::string& text) {
    std::string rec = text;
    rec.resize(RecordLength(), ' ');
    // Both halves of the record area get the text, so the record looks as if it had just been
    // read.
    ASSERT_EQ(RegWrite(kRegRecordAreas, 0, StrLit(rec + rec)), 0);
  }
  RuntimeError Append(const std::string& text) {
    Current(text);
    // The result is the append's status, which can be a duplicate notice rather than an error.
    return LocalAppend(1);
  }
  std::vector<uint32_t> List(uint16_t k) {
    std::vector<uint32_t> out;
    // Entry i of key k's list: the place of the record at position i in key order.
    for (uint32_t i = 0; i < LocalCount(1); ++i) out.push_back(LocalRecordAt(1, k, i));
    return out;
  }
  RuntimeError CloseAll() {
    // The index is closed first and its status returned; the data file is closed whatever that
    // status.
    const RuntimeError rc = LocalClose(1);
    LocalDataClose(1);
    return rc;
  }
  std::string IndexBytes() const { return dir_.Read("CLI.DIR"); }
  std::string Detail() { return Str(ErrorDetailText()); }

  TempFolder dir_;
  uint16_t blocks_ = 0;
};

TEST_F(LocalIndexTest, FilesLaidOutByteForByte) {
  Define();
  ASSERT_EQ(LocalOpen(1), 0);
  EXPECT_GE(FileControl(1).handle, 0);
  EXPECT_EQ(FileControl(1).open_mode, 2);
  EXPECT_EQ(LocalListCapacity(1), 64u);  // an absent index is an empty one
  for (const char* rec : {"20bob", "10cat", "30ann"}) ASSERT_EQ(Append(rec), 0) << rec;
  // Place 1 ("10cat") holds "cat" in the NAME bytes that key 2 covers.
  EXPECT_EQ(Str(LocalKeyOf(1, 2, 1)), "cat");
  ASSERT_EQ(CloseAll(), 0);
  EXPECT_EQ(FileControl(1).handle, -1);
  EXPECT_EQ(FileControl(1).open_mode, 0);
  // Records back to back; F, N, no free entries, then key 1 (by code) and key 2 (by name).
  EXPECT_EQ(dir_.Read("CLI.FD"), "20bob10cat30ann");
  // F = 0, N = 3; by code 10, 20, 30 are places 1, 0, 2, and by name ann, bob, cat are places 2,
  // 0, 1.
  EXPECT_EQ(IndexBytes(), Numbers({0, 3, 1, 0, 2, 2, 0, 1}));
  EXPECT_EQ(MemLiveBlocks(), blocks_) << "the arrays and buffers go with the file";

  // An unchanged index is not written again; a changed one is read back as it was left.
  ASSERT_EQ(LocalOpen(1), 0);
  EXPECT_EQ(List(1), (std::vector<uint32_t>{1, 0, 2}));
  ASSERT_EQ(CloseAll(), 0);
  ASSERT_EQ(LocalOpen(1), 0);
  ASSERT_EQ(Append("15dan"), 0);
  ASSERT_EQ(CloseAll(), 0);
  // N = 4: "15dan" at place 3 falls between codes 10 and 20 on key 1 and after "cat" on key 2.
  EXPECT_EQ(IndexBytes(), Numbers({0, 4, 1, 3, 0, 2, 2, 0, 1, 3}));
}

TEST_F(LocalIndexTest, EqualKeysKeepArrivalOrderAndReportDuplicates) {
  struct Case {
    const char* name;
    bool with_line;
    RuntimeError third;
  } cases[] = {
      {"no N_LINE field: duplicate notice", false, kNoticeDuplicateKey},
      {"numbered by N_LINE: equal keys expected", true, kOk},
  };
  // StructRestore and LocalReset drop the previous case's definition and index state, so each case
  // starts in a new folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructRestore();
    LocalReset();
    TempFolder dir;
    Define(c.with_line, dir.path());
    EXPECT_EQ(Append("B x"), kOk);
    EXPECT_EQ(Append("A y"), kOk);
    // A second "B " code on the current key 1 is reported only when the file has no N_LINE field;
    // with one, equal keys return kOk.
    EXPECT_EQ(Append("B z"), c.third);
    // Places 0 and 2 both hold "B " and stay in arrival order after place 1's "A ".
    EXPECT_EQ(List(1), (std::vector<uint32_t>{1, 0, 2}));
    EXPECT_EQ(List(2), (std::vector<uint32_t>{0, 1, 2}));
    // The duplicate was written and indexed all the same.
    EXPECT_EQ(LocalCount(1), 3u);
    // The notice follows the current key: on key 2 the names differ.
    ASSERT_EQ(CurrentKey(1, 2), 2);
    // "A q" repeats code "A " but key 2 is current and its name "q" is new, so no notice.
    EXPECT_EQ(Append("A q"), kOk);
    ASSERT_EQ(CurrentKey(1, 1), 1);
    ASSERT_EQ(CloseAll(), 0);
  }
}

TEST_F(LocalIndexTest, SixtyFifthRecordSavesAndReloadsIntoTheNextCapacity) {
  Define();
  char rec[16];
  for (int i = 0; i < 64; ++i) {
    // Codes run from 63 down while places run up from 0, so key 1 holds the places in reverse.
    std::snprintf(rec, sizeof rec, "%02d%03d", 63 - i, i);
    ASSERT_EQ(Append(rec), 0) << i;
  }
  EXPECT_EQ(LocalListCapacity(1), 64u);
  EXPECT_EQ(IndexBytes(), "") << "the index reaches the disk only when saved";
  // The 65th append finds the list full: the 64 records are saved first, then the capacity grows
  // to 128 and the new record goes in.
  ASSERT_EQ(Append("xx064"), 0);
  EXPECT_EQ(LocalListCapacity(1), 128u);
  EXPECT_EQ(LocalCount(1), 65u);
  const std::vector<uint32_t> saved = Decode(IndexBytes());
  // Two header numbers plus a list of 64 for each key; the record being appended is not among
  // them.
  ASSERT_EQ(saved.size(), 2u + 2 * 64);
  EXPECT_EQ(saved[1], 64u);
  EXPECT_EQ(saved[2], 63u) << "key 1 ascends by code, the reverse of arrival";
  EXPECT_EQ(List(1).front(), 63u);
  EXPECT_EQ(List(1).back(), 64u);
  ASSERT_EQ(CloseAll(), 0);
  // The close saves the 65th.
  EXPECT_EQ(Decode(IndexBytes()).size(), 2u + 2 * 65);
}

TEST_F(LocalIndexTest, FreeEntriesAreReusedFromTheEndBeforeNewRecords) {
  Define();
  // Ten record places, 7 and 9 free; the other eight indexed in place order.
  std::string data;
  // Ten five-byte records "00old" to "90old", so place i starts at byte 5 × i.
  for (int i = 0; i < 10; ++i) data += std::to_string(i) + "0old";
  dir_.Write("CLI.FD", data);
  // F = 2 with free places 7 and 9, N = 8, then the same eight places for both keys.
  dir_.Write("CLI.DIR", Numbers({2, 8, 7, 9, 0, 1, 2, 3, 4, 5, 6, 8, 0, 1, 2, 3, 4, 5, 6, 8}));
  ASSERT_EQ(LocalOpen(1), 0);
  EXPECT_EQ(LocalFreeCount(1), 2u);
  // "95new" takes free place 9 (byte 45), the last free entry, then "75new" takes 7 (byte 35);
  // with none left "99new" becomes place 10 at byte 50.
  ASSERT_EQ(Append("95new"), 0);
  ASSERT_EQ(Append("75new"), 0);
  ASSERT_EQ(Append("99new"), 0);
  EXPECT_EQ(LocalFreeCount(1), 0u);
  // Codes 00 to 60, 75, 80, 95 and 99 put the places in order 0 to 10.
  EXPECT_EQ(List(1), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_EQ(CloseAll(), 0);
  const std::string after = dir_.Read("CLI.FD");
  EXPECT_EQ(after.substr(45, 5), "95new");
  EXPECT_EQ(after.substr(35, 5), "75new");
  EXPECT_EQ(after.substr(50), "99new");
  EXPECT_EQ(Decode(IndexBytes())[1], 11u);
}

TEST_F(LocalIndexTest, SearchModesAndSteps) {
  Define();
  std::vector<RuntimeError> appended;
  for (const char* rec : {"ABp", "AAq", "ABr", "ACs", "ABt"}) appended.push_back(Append(rec));
  // "ABr" and "ABt" repeat the code "AB" of "ABp", so they get the notice.
  EXPECT_EQ(appended, (std::vector<RuntimeError>{0, 0, kNoticeDuplicateKey, 0, kNoticeDuplicateKey}));
  // Key 1 order: AA(1) AB(0) AB(2) AB(4) AC(3).
  struct Case {
    const char* name;
    const char* value;
    int mode;
    RuntimeError status;
    int64_t position;
  } cases[] = {
      {"equal, first of three", "AB", kLocalSearchFirst, 0, 1},
      {"equal, last of three", "AB", kLocalSearchLast, 0, 3},
      {"any other mode takes the last", "AB", 1, 0, 3},
      {"longer value cut to the key's length", "ABZZ", kLocalSearchFirst, 0, 1},
      {"shorter value as a prefix, first", "A", kLocalSearchFirst, 0, 0},
      {"shorter value as a prefix, last", "A", kLocalSearchLast, 0, 4},
      {"empty value matches all, first", "", kLocalSearchFirst, 0, 0},
      {"empty value matches all, last", "", kLocalSearchLast, 0, 4},
      {"below every key", "A0", kLocalSearchFirst, 1, 0},
      {"past the end", "AD", kLocalSearchFirst, 2, 5},
      {"bytes compare unsigned", "A\xe1", kLocalSearchFirst, 2, 5},
  };
  // Status 0 is a match at the position, 1 means the value sorts before the key there, 2 that it
  // sorts past the last key, at position 5, the count. The value is compared on at most the key's
  // length, so "ABZZ" acts as "AB", "A" matches all five and "" matches everything; a byte above
  // 0x7F sorts after 'C'.
  for (const Case& c : cases) {
    const LocalFound found = LocalSearch(1, 1, S(c.value), c.mode);
    EXPECT_EQ(found.status, c.status) << c.name;
    EXPECT_EQ(found.position, c.position) << c.name;
  }
  // Key 2 holds "p".."t" in arrival order: a value between two keys is status 1.
  const LocalFound between = LocalSearch(1, 2, S("q!"), kLocalSearchFirst);
  EXPECT_EQ(between.status, 1);
  EXPECT_EQ(between.record, 2u) << "r follows q! on key 2";

  // Stepping from the first AB walks the key list in order and stops at both ends.
  LocalFound at = LocalSearch(1, 1, S("AB"), kLocalSearchFirst);
  std::vector<uint32_t> walked{at.record};
  while ((at = LocalStep(1, 1, 1)).status == 0) walked.push_back(at.record);
  EXPECT_EQ(walked, (std::vector<uint32_t>{0, 2, 4, 3}));
  EXPECT_EQ(at.status, 2);
  // From past the end one step back lands on the last entry, AC at place 3.
  EXPECT_EQ(LocalStep(1, 1, -1).record, 3u) << "back from past the end";
  EXPECT_EQ(LocalStep(1, 1, -10).status, 2);
  // After running off the front with -10 the position is before the first entry, so one step
  // forward gives AA at place 1.
  EXPECT_EQ(LocalStep(1, 1, 1).record, 1u) << "forward from before the first";
  // Key 3 is not defined for this file.
  EXPECT_EQ(LocalSearch(1, 3, S("A"), 0).status, kErrDataBounds);
  ASSERT_EQ(CloseAll(), 0);
  // After the close no index is in memory.
  EXPECT_EQ(LocalSearch(1, 1, S("A"), 0).status, kErrFileNotInit);
}

TEST_F(LocalIndexTest, TenThousandRecordsRoundTripThroughSaveAndLoad) {
  Define();
  // Every write of the index is one piece of at most 8,192 numbers.
  static size_t largest = 0;
  // The replacement sees every index write; being a captureless lambda, it keeps the largest size
  // in a static.
  LocalSetIndexWriter([](int fd, const void* data, size_t size) -> ssize_t {
    largest = std::max(largest, size);
    return ::write(fd, data, size);
  });
  const int kRecords = 10000;
  uint32_t seed = 12345;
  for (int i = 0; i < kRecords; ++i) {
    // A fixed linear congruential sequence, so every run appends the same records.
    seed = seed * 1103515245u + 12345u;
    char rec[16];
    // Both keys have runs of equal values (100 codes, 4,096 names).
    std::snprintf(rec, sizeof rec, "%02u%03X", (seed >> 16) % 100, static_cast<unsigned>(i % 4096));
    const RuntimeError rc = Append(rec);
    ASSERT_TRUE(rc == kOk || rc == kNoticeDuplicateKey) << i << " " << rc;
  }
  const std::vector<uint32_t> by_code = List(1);
  const std::vector<uint32_t> by_name = List(2);
  ASSERT_EQ(CloseAll(), 0);
  // The largest write is one full piece of kLocalIndexPiece four-byte numbers.
  EXPECT_EQ(largest, size_t{kLocalIndexPiece} * 4);
  EXPECT_EQ(dir_.Read("CLI.FD").size(), 5u * kRecords);

  ASSERT_EQ(LocalOpen(1), 0);
  ASSERT_EQ(LocalCount(1), static_cast<uint32_t>(kRecords));
  // On load 10000 rounds up to 157 × 64 = 10048.
  EXPECT_EQ(LocalListCapacity(1), 10048u);
  EXPECT_EQ(List(1), by_code);
  EXPECT_EQ(List(2), by_name);
  // Each list is a permutation of the records in key order, equal keys in arrival order.
  for (uint16_t k = 1; k <= 2; ++k) {
    std::vector<uint32_t> seen = List(k);
    std::string previous;
    uint32_t previous_record = 0;
    for (uint32_t i = 0; i < seen.size(); ++i) {
      ScratchScope scope;
      const std::string key = Str(LocalKeyOf(1, k, seen[i]));
      // Keys must rise strictly, or stay equal with rising places, which is arrival order.
      ASSERT_TRUE(i == 0 || previous < key || (previous == key && previous_record < seen[i]))
          << "key " << k << " at " << i << ": " << previous << "/" << previous_record << " then " << key << "/"
          << seen[i];
      previous = key;
      previous_record = seen[i];
    }
    std::sort(seen.begin(), seen.end());
    // Sorted, the list must be exactly 0 to 9999, so each place appears once.
    for (uint32_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
  }
  // "FFF" is the name of i = 4095, so it exists.
  const LocalFound found = LocalSearch(1, 2, S("FFF"), kLocalSearchFirst);
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(Str(LocalKeyOf(1, 2, found.record)), "FFF");
  ASSERT_EQ(CloseAll(), 0);
}

TEST_F(LocalIndexTest, DamagedIndexRefusedWithoutAllocating) {
  Define();
  dir_.Write("CLI.FD", "10aaa20bbb");
  struct Case {
    const char* name;
    std::string index;
  } cases[] = {
      {"N beyond the file", Numbers({0, 0xFFFFFFFF, 0, 1})},
      {"F beyond the file", Numbers({0x40000000, 0, 1, 2})},
      {"N times K beyond the file", Numbers({0, 0x20000000}) + std::string(64, '\0')},
      {"longer than the counts say", Numbers({0, 1, 0, 0, 0})},
      {"header cut short", std::string("\x01\0\0", 3)},
      {"record number past N + F", Numbers({0, 2, 0, 2, 0, 1})},
      {"free entry past N + F", Numbers({1, 1, 5, 0, 0})},
  };
  // Each index disagrees with the two-record data file or with its own counts; {0, 2, 0, 2, 0, 1},
  // for one, lists place 2 though F + N is 2. LocalOpen must return kErrDiskIo, name the index in
  // the detail, leave the file closed and free what it allocated.
  for (const Case& c : cases) {
    dir_.Write("CLI.DIR", c.index);
    ErrorDetailClear();
    EXPECT_EQ(LocalOpen(1), kErrDiskIo) << c.name;
    EXPECT_EQ(Detail(), InternalPath(dir_.path() + "/CLI.DIR")) << c.name;
    EXPECT_EQ(FileControl(1).handle, -1) << c.name;
    EXPECT_EQ(MemLiveBlocks(), blocks_) << c.name;
  }
  // The last failure stays pending as a data file error.
  EXPECT_EQ(ErrorPending().subsystem, kSubDataFile);
  // Something other than a file in the index's or the data file's place cannot be
  // opened as one; a pipe is refused without waiting for a writer.
  ::unlink((dir_.path() + "/CLI.DIR").c_str());
  ASSERT_EQ(::mkdir((dir_.path() + "/CLI.DIR").c_str(), 0700), 0);
  // A directory at the index's name gives kErrAnonymous.
  EXPECT_EQ(LocalOpen(1), kErrAnonymous);
  ASSERT_EQ(::rmdir((dir_.path() + "/CLI.DIR").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_.path() + "/CLI.DIR").c_str(), 0600), 0);
  // A pipe there gives the same code, and the open returns instead of waiting.
  EXPECT_EQ(LocalOpen(1), kErrAnonymous);
  ::unlink((dir_.path() + "/CLI.DIR").c_str());
  ::unlink((dir_.path() + "/CLI.FD").c_str());
  ASSERT_EQ(::mkfifo((dir_.path() + "/CLI.FD").c_str(), 0600), 0);
  // A pipe at the data file's name gives kErrFileIo instead.
  EXPECT_EQ(LocalOpen(1), kErrFileIo);
  ::unlink((dir_.path() + "/CLI.FD").c_str());
  dir_.Write("CLI.FD", "10aaa20bbb");
  EXPECT_EQ(MemLiveBlocks(), blocks_);
  // A record number among the free places is sound: N + F places exist.
  dir_.Write("CLI.DIR", Numbers({1, 1, 0, 1, 1}));
  EXPECT_EQ(LocalOpen(1), kOk);
  EXPECT_EQ(LocalRecordAt(1, 1, 0), 1u);
  ASSERT_EQ(CloseAll(), 0);
}

TEST_F(LocalIndexTest, RecordsReadAndWrittenAtTheirPlace) {
  Define();
  ASSERT_EQ(LocalOpen(1), 0);
  Current("77zzz");
  ASSERT_EQ(LocalWrite(1, 2), 0);
  // Place 2 starts at byte 10, so writing it into an empty data file leaves ten zero bytes before
  // it.
  EXPECT_EQ(dir_.Read("CLI.FD"), std::string(10, '\0') + "77zzz");
  char buffer[5];
  ASSERT_EQ(LocalRead(1, 2, buffer), 0);
  EXPECT_EQ(std::string(buffer, 5), "77zzz");
  EXPECT_EQ(LocalRead(1, 3, buffer), kErrRead) << "past the end of the data";
  EXPECT_EQ(Str(LocalKeyOf(1, 1, 3)), "") << "no key for a record that cannot be read";
  ASSERT_EQ(CloseAll(), 0);
  // After the close nothing is open to read from.
  EXPECT_EQ(LocalRead(1, 0, buffer), kErrFileNotInit);
  EXPECT_EQ(IndexBytes(), "") << "nothing appended, nothing saved";
}

TEST_F(LocalIndexTest, IndexNamesFollowCompatAndTemporaryFlags) {
  Define();
  // Compat bit 0x2 names the index CLI.NDX instead of CLI.DIR.
  ASSERT_TRUE(VarIntFlag(kSysCompat, 0x2, true));
  ASSERT_EQ(Append("11abc"), 0);
  ASSERT_EQ(CloseAll(), 0);
  EXPECT_EQ(dir_.Read("CLI.NDX"), Numbers({0, 1, 0, 0}));
  EXPECT_EQ(IndexBytes(), "");

  TempFolder temp;
  const char* old = std::getenv("TEMP");
  // TEMP is restored after the close, or removed if it was unset.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TEMP", InternalPath(temp.path()).c_str(), 1);
  VarIntFlag(kSysCompat, 0x2, false);
  // UpStat bit 0x2 keeps the index in a new file under the TEMP folder, found by its .DIR ending;
  // the data folder's CLI.DIR stays unwritten.
  VarIntFlag(kSysUpStat, 0x2, true);
  ASSERT_EQ(Append("12abd"), 0);
  EXPECT_EQ(LocalCount(1), 1u) << "a fresh temporary index starts empty";
  ASSERT_EQ(CloseAll(), 0);
  old != nullptr ? ::setenv("TEMP", saved.c_str(), 1) : ::unsetenv("TEMP");
  std::vector<std::string> indexes;
  for (const std::string& n : FolderNames(temp.path())) {
    if (n.size() > 4 && n.substr(n.size() - 4) == ".DIR") indexes.push_back(n);
  }
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(temp.Read(indexes[0]), Numbers({0, 1, 0, 0}));
  EXPECT_EQ(IndexBytes(), "");
}

// A save that cannot be completed leaves the previous index whole and no stray file.
class LocalSaveFailureTest : public LocalIndexTest {
 protected:
  // Three records saved, then two more appended in memory.
  void Prepare(const std::string& folder = "") {
    Define(false, folder);
    for (const char* rec : {"30ccc", "10aaa", "20bbb"}) ASSERT_EQ(Append(rec), 0);
    ASSERT_EQ(CloseAll(), 0);
    before_ = IndexBytes(folder);
    // Two header numbers plus two lists of three places: 8 numbers, 32 bytes.
    ASSERT_EQ(before_.size(), 32u);
    // These two stay in memory, so the next save must write 2 + 2 × 5 numbers.
    for (const char* rec : {"05eee", "15fff"}) ASSERT_EQ(Append(rec), 0);
  }
  std::string IndexBytes(const std::string& folder = "") const {
    return folder.empty() ? dir_.Read("CLI.DIR") : ReadFile(folder + "/CLI.DIR");
  }
  static std::string ReadFile(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  void ExpectOldIndexKept(const std::string& folder = "") {
    const std::string where = folder.empty() ? dir_.path() : folder;
    ErrorDetailClear();
    // The close tries to save the five-record index and fails.
    EXPECT_EQ(CloseAll(), kErrDiskIo);
    EXPECT_EQ(ErrorPending().code, kErrDiskIo);
    EXPECT_EQ(ErrorPending().subsystem, kSubDataFile);
    EXPECT_EQ(Detail(), InternalPath(where + "/CLI.DIR"));
    EXPECT_EQ(IndexBytes(folder), before_);
    // No temporary file is left beside the two real ones.
    EXPECT_EQ(FolderNames(where), (std::vector<std::string>{"CLI.DIR", "CLI.FD"}));
    EXPECT_EQ(MemLiveBlocks(), blocks_);
    // The old index still opens; the records appended since are not in it.
    ASSERT_EQ(LocalOpen(1), 0);
    EXPECT_EQ(LocalCount(1), 3u);
    EXPECT_EQ(CloseAll(), 0);
  }

  std::string before_;
  // The writer is a captureless lambda, so what it counts and how it fails are static members.
  static inline int calls_ = 0;
  static inline int fail_at_ = 0;
  static inline bool refuse_ = false;
};

TEST_F(LocalSaveFailureTest, InjectedShortWriteOrRefusal) {
  struct Case {
    const char* name;
    int fail_at;   // 1-based write call that fails
    bool refuse;   // -1 with ENOSPC instead of a short count
  } cases[] = {
      {"header cut short", 1, false},
      {"second key list cut short", 3, false},
      {"disk full on the first list", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StructRestore();
    LocalReset();
    // Clearing the error record keeps the previous case's pending error out of this case's checks.
    ContextCurrent()->error = ErrorRecord{};
    ::unlink((dir_.path() + "/CLI.DIR").c_str());
    ::unlink((dir_.path() + "/CLI.FD").c_str());
    Prepare();
    calls_ = 0;
    fail_at_ = c.fail_at;
    refuse_ = c.refuse;
    LocalSetIndexWriter([](int fd, const void* data, size_t size) -> ssize_t {
      // Every write but the fail_at_-th goes through; that one writes half its bytes, or fails
      // with ENOSPC.
      if (++calls_ != fail_at_) return ::write(fd, data, size);
      if (refuse_) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, data, size / 2);
    });
    ExpectOldIndexKept();
    // nullptr restores the default writer for the next case and later tests.
    LocalSetIndexWriter(nullptr);
  }
}

TEST_F(LocalSaveFailureTest, FileSizeLimitRefusesTheWrites) {
  Prepare();
  // The kernel refuses writes past the limit (EFBIG) once the signal is ignored. Nothing
  // is checked until the limit is lifted, so that a failure can still be reported.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit small = old;
  small.rlim_cur = 28;  // inside record 5 (bytes 25 to 30) and the new index (48 bytes)
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const uint32_t before = LocalCount(1);
  Current("99zzz");
  const RuntimeError appended = LocalAppend(1);
  const uint32_t after = LocalCount(1);
  ErrorDetailClear();
  const RuntimeError closed = CloseAll();
  // Limit and signal are restored before any check, since a failed assertion returns from the test
  // early.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
  EXPECT_EQ(appended, kErrWrite);
  EXPECT_EQ(after, before) << "a record that cannot be written is not indexed";
  EXPECT_EQ(closed, kErrDiskIo);
  EXPECT_EQ(IndexBytes(), before_);
  EXPECT_EQ(FolderNames(dir_.path()), (std::vector<std::string>{"CLI.DIR", "CLI.FD"}));
}

TEST_F(LocalSaveFailureTest, FullFileSystem) {
  TempFolder mount_point;
  // A 16 KiB tmpfs fills quickly; without the privilege to mount, the test is skipped.
  if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs privileges: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    // A lazy unmount detaches the file system even while something in it is still open.
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point.path()};
  Prepare(mount_point.path());
  // Fill the file system to its last bytes.
  const std::string filler = mount_point.path() + "/filler";
  if (FILE* f = std::fopen(filler.c_str(), "wb")) {
    const std::string block(512, 'x');
    // Blocks are written until a write or flush fails, so the save finds no room.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  ErrorDetailClear();
  EXPECT_EQ(CloseAll(), kErrDiskIo);
  EXPECT_EQ(IndexBytes(mount_point.path()), before_);
  std::vector<std::string> names = FolderNames(mount_point.path());
  EXPECT_EQ(names, (std::vector<std::string>{"CLI.DIR", "CLI.FD", "filler"}));
}

TEST_F(LocalIndexTest, SaveDoesNotFollowALinkPlantedAtItsTemporaryName) {
  Define();
  const std::string victim = dir_.Write("victim", "keep me");
  // The temporary name this process would use for its first save; a symbolic link there points at
  // another file.
  const std::string planted = dir_.path() + "/.CLI.DIR." + std::to_string(::getpid()) + "-0.tmp";
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  ASSERT_EQ(Append("11abc"), 0);
  ASSERT_EQ(CloseAll(), 0);
  // The save did not write through the link.
  EXPECT_EQ(dir_.Read("victim"), "keep me");
  EXPECT_EQ(IndexBytes(), Numbers({0, 1, 0, 0}));
}

}  // namespace
}  // namespace velora
