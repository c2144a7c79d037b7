/*
 * Tests folder and file queries on internal backslash paths. The tests cover listing by wildcard
 * and attribute mask, existence and lookup across a folder list, size, attributes and times in
 * local time, UTF-8 names on disk, and making, removing and resizing. Name matching ignores letter
 * case. Several calls return 164 when nothing matches and pass an error descriptor's code through
 * unchanged.
 */
#include "runtime/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::ScopedCurrentFolder;
using testing::ScopedEnv;
using testing::TempFolder;

class FilesTest : public testing::RuntimeTest {
 protected:
  // The internal path of `name` inside the temporary folder.
  std::string In(const std::string& name) const { return InternalPath(dir_.path()) + "\\" + name; }
  void MakeDir(const std::string& name) const {
    ASSERT_EQ(mkdir((dir_.path() + "/" + name).c_str(), 0700), 0) << name;
  }
  bool Exists(const std::string& name) const {
    // lstat makes a link count as existing in itself, whatever its target.
    struct stat st;
    return lstat((dir_.path() + "/" + name).c_str(), &st) == 0;
  }
  // Sets the last access and write time of a native name to `seconds`.
  void Touch(const std::string& name, time_t seconds) const {
    // utimensat takes the access time first, then the write time; both get the same value.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path() + "/" + name).c_str(), times, 0), 0) << name;
  }
  // The names of a listing, joined by '|'.
  static std::string Names(const FileListing& list) {
    std::string all;
    // Listing names form a NUL-separated item list numbered from 1 up to count.
    for (uint16_t i = 1; i <= list.count; ++i) {
      if (i > 1) all += '|';
      all += Str(ItemGet(list.names, '\0', i));
    }
    return all;
  }

  TempFolder dir_;
};

TEST_F(FilesTest, ListsMatchingEntriesByAttributes) {
  dir_.Write("b.TXT", "12345");
  dir_.Write("a.txt", "1");
  dir_.Write("c.dat", "");
  dir_.Write(".hidden.txt", "");
  MakeDir("sub.txt");
  // Case is ignored ('*.txt' takes b.TXT and 'C.DAT' finds c.dat). A leading dot gives the hidden
  // attribute, and kAttrFile leaves out the folder sub.txt.
  const struct {
    const char* name;
    const char* pattern;
    uint16_t mask;
    const char* names;
  } cases[] = {
      {"files only", "*.txt", kAttrFile, ".hidden.txt|a.txt|b.TXT"},
      {"folders only", "*.txt", kAttrFolder, "sub.txt"},
      {"hidden ones", "*", kAttrHidden, ".hidden.txt"},
      {"every entry", "*", kAttrAny, ".hidden.txt|a.txt|b.TXT|c.dat|sub.txt"},
      {"one name", "C.DAT", kAttrAny, "c.dat"},
      {"question mark", "?.*", kAttrFile, ".hidden.txt|a.txt|b.TXT|c.dat"},  // '?' may match nothing before '.'
      {"question mark before a letter", "?.t*", kAttrFile, "a.txt|b.TXT"},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    const FileListing list = FileList(S(In(c.pattern)), c.mask);
    EXPECT_EQ(list.error, 0) << c.name;
    EXPECT_EQ(Names(list), c.names) << c.name;
  }
  ScratchScope scope;
  // infos holds one FileInfo per listed entry, indexed from 0 in listing order: a.txt with 1 byte,
  // then b.TXT with 5. Index 2 is past the end and gives error 164.
  const FileListing files = FileList(S(In("?.txt")), kAttrFile);
  ASSERT_EQ(files.count, 2);
  ASSERT_EQ(files.infos.len, 2 * sizeof(FileInfo));
  EXPECT_EQ(FileListInfo(files, 0).size, 1u);
  EXPECT_EQ(FileListInfo(files, 1).size, 5u);
  EXPECT_EQ(FileListInfo(files, 1).attributes, kAttrFile);
  EXPECT_EQ(FileListInfo(files, 2).error, 164u);
  EXPECT_EQ(FileList(S(In("*")), kAttrAny).infos.len, 0);  // existence tests build no records
  EXPECT_EQ(FileList(S(In("*.none")), kAttrAny).error, 164);
  EXPECT_EQ(FileList(S(In("*.dat")), kAttrFolder).error, 164);
  // A missing folder in the pattern also gives 164, and an error descriptor passes its own code
  // 131 through.
  EXPECT_EQ(FileList(S(In("nofolder\\*")), kAttrAny).error, 164);
  EXPECT_EQ(FileList(StrError(131), kAttrAny).error, 131);
}

TEST_F(FilesTest, ExistenceAndLookupInFolders) {
  MakeDir("Def");
  dir_.Write("Def/Cfg.PPN", "x");
  dir_.Write("here.txt", "x");
  MakeDir("folder");
  // Relative names below resolve against the working folder, which is restored when keep goes.
  ScopedCurrentFolder keep;
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const struct {
    const char* name;
    RuntimeError exists;
  } cases[] = {
      {"here.txt", 0}, {"HERE.TXT", 0}, {"h*.t?t", 0}, {"def\\cfg.ppn", 0},
      {"folder", 0},   {"folder\\.", 0}, {"missing.txt", 164}, {"", 164}, {"*.none", 164},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(S(c.name)), c.exists) << c.name;

  const std::string def = In("Def");
  // A folder in the list that does not exist is skipped, and the search goes on to the next one.
  const std::string folders = "C:\\nowhere," + def;
  const struct {
    const char* name;
    std::string found;
  } lookups[] = {
      {"here.txt", "here.txt"},                // the current folder first
      {"cfg.ppn", def + "\\cfg.ppn"},
      {"old\\place\\CFG.PPN", def + "\\CFG.PPN"},  // only the name counts in the folders
      {"none.ppn", ""},
  };
  for (const auto& c : lookups) {
    ScratchScope scope;
    // A found name keeps the case it was asked with, after the folder, even though the file on
    // disk is Cfg.PPN.
    EXPECT_EQ(Str(FindInFolders(S(folders), S(c.name))), c.found) << c.name;
  }
}

TEST_F(FilesTest, QueriesInLocalTime) {
  dir_.Write("f.dat", "0123456789");
  MakeDir("d");
  dir_.Write("ro.dat", "");
  ASSERT_EQ(chmod((dir_.path() + "/ro.dat").c_str(), 0444), 0);
  Touch("f.dat", 1706742009);  // 2024-01-31 23:00:09 UTC
  // UTC0 makes local time equal UTC. CET-1 is one hour ahead, which moves the write time past
  // midnight into the next day.
  ScopedEnv tz("TZ", "UTC0");
  FileInfo info = FileInfoOf(S(In("F.DAT")));
  EXPECT_EQ(info.error, 0u);
  EXPECT_EQ(info.size, 10u);
  EXPECT_EQ(info.written_date, 20240131u);
  // Times are milliseconds since midnight: 23 × 3,600,000 + 9 × 1,000.
  EXPECT_EQ(info.written_time, 23u * 3600000 + 9000);
  EXPECT_EQ(info.accessed_date, 20240131u);
  EXPECT_EQ(info.accessed_time, 23u * 3600000 + 9000);
  EXPECT_NE(info.created_date, 0u);
  tz.Set("CET-1");
  info = FileInfoOf(S(In("f.dat")));
  EXPECT_EQ(info.written_date, 20240201u);
  EXPECT_EQ(info.written_time, 9000u);
  // The third argument picks the date with 1 or the time of day with 0.
  EXPECT_EQ(FileTime(S(In("f.dat")), kTimeWritten, 1), 20240201u);
  EXPECT_EQ(FileTime(S(In("f.dat")), kTimeWritten, 0), 9000u);
  EXPECT_EQ(FileTime(S(In("f.dat")), kTimeAccessed, 1), 20240201u);

  const struct {
    const char* name;
    uint32_t size;
    uint16_t attributes;
    bool folder;
    uint32_t date;
  } cases[] = {
      {"f.dat", 10, kAttrFile, false, 20240201},
      {"F*", 10, kAttrFile, false, 20240201},  // the first match
      {"ro.dat", 0, kAttrFile | kAttrReadOnly, false, 0},
      {"d", 0, kAttrFolder, true, 0},
      {"missing", 0, 164, false, 0},
  };
  for (const auto& c : cases) {
    const std::string path = In(c.name);
    const StrDesc name = S(path);
    // FileAttributes returns the attribute mask, or the error code 164 for a missing name, so both
    // fit one field of the table.
    EXPECT_EQ(FileAttributes(name), c.attributes) << c.name;
    EXPECT_EQ(IsFolder(name), c.folder) << c.name;
    if (c.size != 0 || c.attributes == 164) {  // a folder's size and a new file's date vary
      EXPECT_EQ(FileSize(name), c.size) << c.name;
      EXPECT_EQ(FileTime(name, kTimeWritten, 1), c.date) << c.name;
    }
  }
  EXPECT_EQ(FileInfoOf(S(In("missing"))).error, 164u);
  EXPECT_EQ(FileInfoOf(StrError(145)).error, 145u);
  EXPECT_EQ(FileAttributes(StrError(145)), 145);
}

TEST_F(FilesTest, Utf8NamesOnDisk) {
  dir_.Write("A\xC3\xB1o 2024.csv", "x");  // "Año 2024.csv"
  ScratchScope scope;
  // The name is converted from cp1252 before it is matched against the UTF-8 name on disk, and the
  // listing gives it back in cp1252.
  EXPECT_EQ(FileExists(S(In("a\xF1o 2024.csv"))), 0);
  EXPECT_EQ(FileExists(S(In("\xC1\xD1O*.CSV"))), 164);  // "ÁÑO": another letter
  const FileListing list = FileList(S(In("*\xF1o*")), kAttrFile);
  EXPECT_EQ(Names(list), "A\xF1o 2024.csv");
}

TEST_F(FilesTest, MakeFolderPath) {
  dir_.Write("file", "x");
  MakeDir("Have");
  // Every missing level is made, and an existing folder is reused in its case on disk. A trailing
  // separator is ignored, and a file in the way gives 0xFFFF with nothing created below it.
  const struct {
    const char* name;
    std::string folder;
    RuntimeError result;
    const char* native;  // made, "" when nothing should be
  } cases[] = {
      {"several levels", In("a\\b\\c"), 0, "a/b/c"},
      {"existing, other case", In("HAVE"), 0, "Have"},
      {"inside an existing one", In("have\\new"), 0, "Have/new"},
      {"trailing separator", In("t\\u\\"), 0, "t/u"},
      {"below a file", In("file\\x"), 0xFFFF, ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(MakeFolderPath(S(c.folder)), c.result) << c.name;
    if (*c.native != '\0') {
      EXPECT_TRUE(Exists(c.native)) << c.name;
    }
  }
  EXPECT_FALSE(Exists("file/x"));
  ErrorDetailClear();
  // A drive alone gives 163 with the path put in the detail, an empty path gives 163 too, and an
  // error descriptor passes its code 146 through.
  EXPECT_EQ(MakeFolderPath(S("C:")), 163);
  EXPECT_EQ(Str(ErrorDetailText()), "C:");
  EXPECT_EQ(MakeFolderPath(S("")), 163);
  EXPECT_EQ(MakeFolderPath(StrError(146)), 146);
}

TEST_F(FilesTest, FolderAndFileRemoval) {
  MakeDir("empty");
  MakeDir("full");
  dir_.Write("full/x", "x");
  dir_.Write("gone.txt", "x");
  EXPECT_EQ(MakeFolder(S(In("new"))), 0);
  EXPECT_TRUE(Exists("new"));
  // MakeFolder makes one level only: an existing name or a missing parent gives 0xFFFF, as does
  // removing a folder that is not empty.
  EXPECT_EQ(MakeFolder(S(In("new"))), 0xFFFF);
  EXPECT_EQ(MakeFolder(S(In("no\\parent"))), 0xFFFF);
  EXPECT_EQ(RemoveFolder(S(In("EMPTY"))), 0);
  EXPECT_FALSE(Exists("empty"));
  EXPECT_EQ(RemoveFolder(S(In("full"))), 0xFFFF);
  EXPECT_EQ(RemoveFile(S(In("Gone.TXT"))), 0);
  EXPECT_FALSE(Exists("gone.txt"));
  // RemoveFile gives -1 for a missing file, a folder or an error descriptor.
  EXPECT_EQ(RemoveFile(S(In("gone.txt"))), -1);
  EXPECT_EQ(RemoveFile(S(In("full"))), -1);  // a folder is no file
  EXPECT_EQ(RemoveFile(StrError(164)), -1);
}

TEST_F(FilesTest, RemoveMatching) {
  for (const char* name : {"x1.tmp", "X2.TMP", "x3.dat", "xbare", "keep.tmp"}) dir_.Write(name, "");
  MakeDir("xdir.tmp");
  // Matching files go in any case, while a folder whose name matches stays.
  EXPECT_EQ(RemoveMatching(S(In("x*.tmp")), false), 0);
  EXPECT_FALSE(Exists("x1.tmp"));
  EXPECT_FALSE(Exists("X2.TMP"));
  EXPECT_TRUE(Exists("xdir.tmp"));  // folders are left alone
  EXPECT_TRUE(Exists("keep.tmp"));
  EXPECT_EQ(RemoveMatching(S(In("x*")), true), 0);  // names with an extension only
  EXPECT_FALSE(Exists("x3.dat"));
  EXPECT_TRUE(Exists("xbare"));
  EXPECT_EQ(RemoveMatching(S(In("xbare.*")), false), 0);  // ".*" takes the bare name too
  EXPECT_FALSE(Exists("xbare"));
  // Nothing matching gives 164, but a missing name without a wildcard gives 0xFFFF.
  EXPECT_EQ(RemoveMatching(S(In("*.none")), false), 164);
  EXPECT_EQ(RemoveMatching(S(In("KEEP.TMP")), false), 0);  // no wildcard: deleted directly
  EXPECT_FALSE(Exists("keep.tmp"));
  EXPECT_EQ(RemoveMatching(S(In("keep.tmp")), false), 0xFFFF);
}

TEST_F(FilesTest, ResizeFile) {
  dir_.Write("r.dat", "0123456789");
  MakeDir("folder");
  // Shrinks to 4 bytes, then grows to 6 with zero bytes; the name matches in any case.
  EXPECT_EQ(ResizeFile(S(In("R.DAT")), 4), 0);
  EXPECT_EQ(dir_.Read("r.dat"), "0123");
  EXPECT_EQ(ResizeFile(S(In("r.dat")), 6), 0);
  EXPECT_EQ(dir_.Read("r.dat"), std::string("0123\0\0", 6));
  ErrorDetailClear();
  // A missing file gives 131 with the internal path as detail and is not created; a folder gives
  // 131 as well.
  EXPECT_EQ(ResizeFile(S(In("missing.dat")), 1), 131);
  EXPECT_EQ(Str(ErrorDetailText()), In("missing.dat"));
  EXPECT_FALSE(Exists("missing.dat"));
  EXPECT_EQ(ResizeFile(S(In("folder")), 1), 131);
}

}  // namespace
}  // namespace velora
