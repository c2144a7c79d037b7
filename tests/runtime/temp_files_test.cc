#include "runtime/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/os_files.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::ScopedEnv;
using testing::TempFolder;

class TempFilesTest : public testing::RuntimeTest {
 protected:
  TempFilesTest() : temp_("TEMP", dir_.path().c_str()) {}

  // The native name of letter `letter` for this thread, with an optional extension.
  std::string Name(char letter, const std::string& ext = "") const {
    char tail[8];
    std::snprintf(tail, sizeof tail, "%c%05u", letter, static_cast<unsigned>(OsThreadNumber() % 100000));
    return tail + (ext.empty() ? "" : "." + ext);
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return lstat((dir_.path() + "/" + name).c_str(), &st) == 0;
  }
  // Creates the file with its last write at `seconds`.
  void Make(const std::string& name, time_t seconds) const {
    dir_.Write(name, "old");
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path() + "/" + name).c_str(), times, 0), 0);
  }
  // The letters whose bare file exists, from 'a' to 'k'.
  std::string Letters() const {
    std::string present;
    for (char c = 'a'; c <= 'k'; ++c) {
      if (Exists(Name(c))) present += c;
    }
    return present;
  }

  TempFolder dir_;
  ScopedEnv temp_;
};

TEST_F(TempFilesTest, NamesAdvanceThroughTheLetters) {
  const std::string folder = InternalPath(dir_.path());
  ScratchScope scope;
  EXPECT_EQ(Str(TempFileCreate(S(""))), folder + "\\" + Name('a'));
  EXPECT_EQ(dir_.Read(Name('a')), "");  // created empty: it reserves the name
  EXPECT_EQ(Str(TempFileCreate(S(""))), folder + "\\" + Name('b'));
  EXPECT_EQ(Str(TempFileCreate(S("tmp"))), folder + "\\" + Name('c', "tmp"));
  EXPECT_TRUE(Exists(Name('c')));
  EXPECT_EQ(Letters(), "abc");
}

TEST_F(TempFilesTest, StaleNamesAreCleanedUp) {
  const time_t t0 = 1700000000;
  for (char c = 'a'; c <= 'e'; ++c) Make(Name(c), t0);
  Make(Name('a', "tmp"), t0);
  ScratchScope scope;
  EXPECT_EQ(Str(TempFileCreate(S(""))), InternalPath(dir_.path()) + "\\" + Name('f'));
  // The reference is b, four below f: a goes with its ".tmp", b to e stay.
  EXPECT_EQ(Letters(), "bcdef");
  EXPECT_FALSE(Exists(Name('a', "tmp")));
}

// The clean-up goes by predictable names: only plain files of this user are removed;
// a link or another user's file under such a name stays, and so does a link's target.
TEST_F(TempFilesTest, CleanUpRemovesOnlyOurOwnFiles) {
  const time_t t0 = 1700000000;
  for (char c = 'a'; c <= 'e'; ++c) Make(Name(c), t0);
  dir_.Write("victim", "precious");
  ASSERT_EQ(::symlink((dir_.path() + "/victim").c_str(), (dir_.path() + "/" + Name('a', "tmp")).c_str()), 0);
  const bool root = ::geteuid() == 0;  // only root can give a file to another user
  if (root) {
    ASSERT_EQ(::chown((dir_.path() + "/" + Name('a')).c_str(), 65534, 65534), 0);
  }
  ScratchScope scope;
  EXPECT_EQ(Str(TempFileCreate(S(""))), InternalPath(dir_.path()) + "\\" + Name('f'));
  EXPECT_TRUE(Exists(Name('a', "tmp")));
  EXPECT_EQ(dir_.Read("victim"), "precious");
  EXPECT_EQ(Exists(Name('a')), root) << "another user's file stays; our own goes";
}

TEST_F(TempFilesTest, NamesOlderThanTheReferenceGo) {
  const time_t t0 = 1700000000;
  for (char c = 'a'; c <= 'e'; ++c) Make(Name(c), c == 'c' ? t0 - 60 : t0);
  Make(Name('g'), t0 - 60);  // above the new letter, older: left behind by an earlier run
  Make(Name('h'), t0 + 60);  // above the new letter, as new: kept
  Make(Name('j'), t0 - 60);  // beyond the letters examined
  ScratchScope scope;
  EXPECT_EQ(Str(TempFileCreate(S("dat"))), InternalPath(dir_.path()) + "\\" + Name('f', "dat"));
  EXPECT_EQ(Letters(), "bdefhj");
}

TEST_F(TempFilesTest, NothingRemovedUpToTheFifthLetter) {
  for (char c = 'a'; c <= 'd'; ++c) Make(Name(c), 1700000000 + (c - 'a') * 60);  // in the order made
  ScratchScope scope;
  EXPECT_EQ(Str(TempFileCreate(S(""))), InternalPath(dir_.path()) + "\\" + Name('e'));
  EXPECT_EQ(Letters(), "abcde");
}

TEST_F(TempFilesTest, NoNameLeft) {
  for (char c = 'a'; c <= 'z'; ++c) Make(Name(c), 1700000000);
  ScratchScope scope;
  ErrorDetailClear();
  EXPECT_EQ(Str(TempFileCreate(S(""))), "<error 131>");
  EXPECT_EQ(Str(ErrorDetailText()), InternalPath(dir_.path()) + "\\" + Name('z'));
}

TEST_F(TempFilesTest, MissingTemporaryFolder) {
  const std::string missing = dir_.path() + "/missing";
  temp_.Set(missing.c_str());
  ScratchScope scope;
  ErrorDetailClear();
  EXPECT_EQ(Str(TempFileCreate(S(""))), "<error 131>");
  EXPECT_EQ(Str(ErrorDetailText()), InternalPath(missing) + "\\" + Name('a'));
  EXPECT_EQ(Str(TempFileCreate(StrError(146))), "<error 146>");
}

}  // namespace
}  // namespace velora
