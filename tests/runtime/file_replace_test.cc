/*
 * Tests replacing a file as a whole. The checks show that FileReplaceNative leaves only the old
 * file or the new one, with no temporary beside it and nothing written through a link. Failures
 * are injected through FileReplaceSetFaults: a byte budget and a write chunk size simulate a full
 * disk, and a step callback kills the writer between steps. A real 64 KiB tmpfs repeats the
 * full-disk case where mounting is allowed. FileCreateNative, FileRenameNoReplace and
 * FileOpenNoLink are checked for refusing taken names and links.
 */
#include "runtime/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

// The names in a folder, "." and ".." left out.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(d);
  }
  return names;
}

// Keeps only the permission bits and gives 0 when the path does not exist. lstat reads a link's
// own mode, not its target's.
mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the umask for one test and restores it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Removes the test faults whatever way the test ends.
class ScopedFaults {
 public:
  // The settings are copied into the member, so the pointer handed over stays valid while this
  // object lives. The destructor removes them even when an ASSERT leaves the test early.
  explicit ScopedFaults(const FileReplaceFaults& faults) : faults_(faults) { FileReplaceSetFaults(&faults_); }
  ~ScopedFaults() { FileReplaceSetFaults(nullptr); }

 private:
  FileReplaceFaults faults_;
};

class FileReplaceTest : public RuntimeTest {
 protected:
  std::string Path(const char* name) const { return dir_.path() + "/" + name; }
  TempFolder dir_;
};

TEST_F(FileReplaceTest, ReplacesWholeKeepingTheModeOrMakingASecretPrivate) {
  // With umask 022 a new file gets 0666 & ~022 = 0644. A secret gets 0600 whatever it had, and an
  // existing file otherwise keeps its mode, even 0200.
  ScopedUmask mask(022);
  struct Case {
    const char* row;
    const char* before;  // null: no file
    mode_t mode_before;
    uint32_t flags;
    mode_t mode_after;
  } cases[] = {
      {"new file: 0666 less the umask", nullptr, 0, 0, 0644},
      {"new secret", nullptr, 0, kReplaceSecret, 0600},
      {"existing file keeps 0640", "old contents that are longer", 0640, 0, 0640},
      {"existing file keeps 0200", "x", 0200, 0, 0200},
      {"secret made private", "old", 0644, kReplaceSecret, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Each row starts from no f.cfg, so the rows without a before text really create the file.
    const std::string path = Path("f.cfg");
    ::unlink(path.c_str());
    if (c.before != nullptr) {
      dir_.Write("f.cfg", c.before);
      ASSERT_EQ(::chmod(path.c_str(), c.mode_before), 0);
    }
    EXPECT_EQ(FileReplaceNative(path, "new", c.flags), 0);
    EXPECT_EQ(ModeOf(path), c.mode_after);
    ::chmod(path.c_str(), 0600);  // so that it can be read back
    EXPECT_EQ(dir_.Read("f.cfg"), "new");
    EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"f.cfg"}) << "no temporary file stays";
  }
}

TEST_F(FileReplaceTest, RefusesLinksAndFoldersLeavingThemAlone) {
  dir_.Write("real.cfg", "real");
  ASSERT_EQ(::symlink("real.cfg", Path("link.cfg").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere.cfg", Path("dangling.cfg").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("folder.cfg").c_str(), 0700), 0);
  // A link is refused with ELOOP whether or not its target exists, a folder with EISDIR, and a
  // missing parent folder with ENOENT.
  EXPECT_EQ(FileReplaceNative(Path("link.cfg"), "new", 0), ELOOP);
  EXPECT_EQ(FileReplaceNative(Path("dangling.cfg"), "new", 0), ELOOP);
  EXPECT_EQ(FileReplaceNative(Path("folder.cfg"), "new", 0), EISDIR);
  EXPECT_EQ(FileReplaceNative(Path("no/such/folder.cfg"), "new", 0), ENOENT);
  EXPECT_EQ(dir_.Read("real.cfg"), "real");
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"real.cfg", "link.cfg", "dangling.cfg", "folder.cfg"}));
  // readlink writes no terminating NUL, so the buffer starts zeroed and one byte is kept free.
  char target[64] = {};
  ASSERT_GT(::readlink(Path("link.cfg").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "real.cfg");

  // The internal-path form reports 131 with the path.
  EXPECT_EQ(FileReplace(S(InternalPath(Path("link.cfg"))), "new"), 131);
  EXPECT_NE(Str(ErrorDetailText()).find("link.cfg"), std::string::npos);
  ErrorDetailClear();
}

// A disk that fills after N bytes, at every place of the write: the old file stays
// byte for byte and no temporary file is left; with room enough the write succeeds.
TEST_F(FileReplaceTest, AFullDiskLeavesTheOldFileWhole) {
  const std::string old_text(7788, 'o');
  const std::string new_text(8300, 'n');
  // With 8300 new bytes written in 4096-byte chunks, these budgets make the write fail at the very
  // start, inside the first chunk, at its last byte, exactly at the chunk boundary, and one byte
  // before the end.
  for (const int64_t room : {int64_t{0}, int64_t{1}, int64_t{4095}, int64_t{4096}, int64_t{8299}}) {
    SCOPED_TRACE(room);
    dir_.Write("big.cfg", old_text);
    FileReplaceFaults faults;
    faults.fail_after = room;
    faults.chunk = 4096;
    {
      ScopedFaults scoped(faults);
      EXPECT_EQ(FileReplaceNative(Path("big.cfg"), new_text, 0), ENOSPC);
    }
    EXPECT_EQ(dir_.Read("big.cfg"), old_text);
    EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"big.cfg"});
  }
  FileReplaceFaults faults;
  // 8299 bytes fail while 8300 succeed, so a budget of exactly the new size is enough.
  faults.fail_after = static_cast<int64_t>(new_text.size());
  ScopedFaults scoped(faults);
  EXPECT_EQ(FileReplaceNative(Path("big.cfg"), new_text, 0), 0);
  EXPECT_EQ(dir_.Read("big.cfg"), new_text);
}

// The same on a real file system of 64 KiB (needs the right to mount).
TEST_F(FileReplaceTest, AFullTmpfsLeavesTheOldFileWhole) {
  const std::string mnt = Path("small");
  ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a 64 KiB tmpfs is not permitted here (" << std::strerror(errno)
                 << "); the full disk is covered by the injected writer";
  }
  // Unmounts on every way out of the test, failed ASSERTs included, so the mount does not outlive
  // it.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount(at.c_str()); }
  } unmount{mnt};
  const std::string target = mnt + "/KZDorazAzev.cfg";
  const std::string old_text(7788, 'o');
  // The old file is written through the same function while there is still room.
  ASSERT_EQ(FileReplaceNative(target, old_text, 0), 0);
  // Fill the rest of the disk.
  {
    const int fd = ::open((mnt + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1024, 'f');
    // Writes 1 KiB blocks until write returns 0 or -1, which means the file system is full.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const std::string new_text(16384, 'n');
  EXPECT_EQ(FileReplaceNative(target, new_text, 0), ENOSPC);
  std::string back;
  // Reads back at most 1 << 20 = 1,048,576 bytes.
  EXPECT_EQ(FileReadAllNative(target, 1 << 20, &back), 0);
  EXPECT_EQ(back, old_text);
  EXPECT_EQ(Names(mnt), (std::set<std::string>{"KZDorazAzev.cfg", "filler"}));
}

TEST_F(FileReplaceTest, CreateOnlyWhenTheNameIsFreeAndOnlyWhole) {
  ScopedUmask mask(0);
  EXPECT_EQ(FileCreateNative(Path("key"), "0123456789", 0600), 0);
  EXPECT_EQ(ModeOf(Path("key")), 0600u) << "exact whatever the umask";
  // A taken name gives EEXIST and leaves the old contents as they were.
  EXPECT_EQ(FileCreateNative(Path("key"), "other", 0600), EEXIST);
  EXPECT_EQ(dir_.Read("key"), "0123456789");
  ASSERT_EQ(::symlink("elsewhere", Path("planted").c_str()), 0);
  EXPECT_EQ(FileCreateNative(Path("planted"), "x", 0600), EEXIST) << "a link is a taken name";
  EXPECT_EQ(ModeOf(Path("elsewhere")), 0u) << "nothing is created through the link";

  FileReplaceFaults faults;
  // Only 3 of the 10 bytes can be written, so the create fails with ENOSPC.
  faults.fail_after = 3;
  {
    ScopedFaults scoped(faults);
    EXPECT_EQ(FileCreateNative(Path("short"), "0123456789", 0600), ENOSPC);
  }
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"key", "planted"})) << "no short file, no temporary";
}

TEST_F(FileReplaceTest, RenameNeverReplaces) {
  dir_.Write("a", "a");
  dir_.Write("b", "b");
  // A taken target name gives 165 and both files stay as they were; renaming to a free name gives
  // 0.
  EXPECT_EQ(FileRenameNoReplace(S(InternalPath(Path("a"))), S(InternalPath(Path("b")))), 165);
  EXPECT_EQ(dir_.Read("a"), "a");
  EXPECT_EQ(dir_.Read("b"), "b");
  EXPECT_EQ(FileRenameNoReplace(S(InternalPath(Path("a"))), S(InternalPath(Path("c")))), 0);
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"b", "c"}));
}

TEST_F(FileReplaceTest, OpenNoLinkRefusesALink) {
  dir_.Write("real", "12345678");
  ASSERT_EQ(::symlink("real", Path("LASTNUMS.DAT").c_str()), 0);
  // A link gives -1 with errno ELOOP, and its target keeps its contents.
  EXPECT_EQ(FileOpenNoLink(Path("LASTNUMS.DAT"), 0644), -1);
  EXPECT_EQ(errno, ELOOP);
  const int fd = FileOpenNoLink(Path("own"), 0644);
  ASSERT_GE(fd, 0);
  // The third argument acts as an offset: writing at 2 into the new empty file leaves a hole that
  // reads back as two zero bytes before "ab".
  EXPECT_EQ(FileWriteAll(fd, "abc", 2), 0);
  ::close(fd);
  EXPECT_EQ(dir_.Read("own"), std::string("\0\0abc", 5));
  EXPECT_EQ(dir_.Read("real"), "12345678");
}

// A temporary file left by a killed process is removed by the next replacement of
// the same target; a link, another target's or a live process's temporary stays.
TEST_F(FileReplaceTest, TheNextWriteRemovesWhatAKilledWriterLeft) {
  // A child that exits at once and has been waited for gives a process id with no live process
  // behind it. The parent's id, taken below, belongs to a running process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string dead = std::to_string(child);
  const std::string live = std::to_string(::getppid());
  // Temporary names are a dot, the target name, "~vnew", the writer's process id, "-" and a
  // number. Only the dead writer's regular file for t.cfg is expected to go.
  dir_.Write(".t.cfg~vnew" + dead + "-3", "half");
  dir_.Write(".t.cfg~vnew" + live + "-1", "someone's");
  dir_.Write(".u.cfg~vnew" + dead + "-1", "other target");
  // A link with a dead writer's temporary name is left in place.
  ASSERT_EQ(::symlink("t.cfg", Path((".t.cfg~vnew" + dead + "-4").c_str()).c_str()), 0);
  EXPECT_EQ(FileReplaceNative(Path("t.cfg"), "new", 0), 0);
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"t.cfg", ".t.cfg~vnew" + live + "-1",
                                                      ".u.cfg~vnew" + dead + "-1", ".t.cfg~vnew" + dead + "-4"}));
}

// A writer killed at every step of a replacement leaves the old file or the new one.
int g_kill_at = 0;
// Called by the replacement code at each numbered step. SIGKILL cannot be caught, so the writer
// dies with no cleanup at the chosen step.
void KillAt(int step) {
  if (step == g_kill_at) ::raise(SIGKILL);
}

TEST_F(FileReplaceTest, AWriterKilledAtAnyStepLeavesOldOrNew) {
  const std::string old_text = "OLD=1\r\n" + std::string(100, 'o');
  const std::string new_text = "NEW=2\r\n" + std::string(120, 'n');
  bool saw_old = false;
  bool saw_new = false;
  // Each round kills the child one step later. The first round that ends in a normal exit has
  // passed every step, so the loop stops there; 40 only bounds the search.
  for (int k = 1; k <= 40; ++k) {
    SCOPED_TRACE(k);
    dir_.Write("t.cfg", old_text);
    const pid_t child = ::fork();
    if (child == 0) {
      g_kill_at = k;
      FileReplaceFaults faults;
      // 7-byte chunks split the 127 new bytes into 19 writes, so kills also land between partial
      // writes.
      faults.chunk = 7;
      faults.step = KillAt;
      FileReplaceSetFaults(&faults);
      ::_exit(FileReplaceNative(Path("t.cfg"), new_text, 0) == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = dir_.Read("t.cfg");
    EXPECT_TRUE(now == old_text || now == new_text) << now;
    saw_old = saw_old || now == old_text;
    saw_new = saw_new || now == new_text;
    // A killed child shows as a signal, not an exit, so an exit means every step ran and the
    // replacement must have succeeded.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;  // past the last step
    }
  }
  // Both outcomes must have appeared, which proves kills fell both before and after the new file
  // took the name.
  EXPECT_TRUE(saw_old && saw_new);
  // What the killed writers left goes with the next write.
  EXPECT_EQ(FileReplaceNative(Path("t.cfg"), old_text, 0), 0);
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"t.cfg"});
}

}  // namespace
}  // namespace velora
