/*
 * Checks NetCopy, which copies one file to another by internal paths, replacing the target, making
 * missing destination folders and reducing system errors to 164, 175 or kErrAnonymous.
 * ErrorDetailText stays empty on success and holds the source path when the source is missing.
 * WithoutPrivilege lets the read-only case run as an ordinary user even when the tests run as
 * root, and carries the result back through the child's exit status.
 */
#include "channels/net_copy.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::TempFolder;

// Runs `fn` without the power to override file permissions: as it is for an ordinary
// user, in a child process that gives up root's identity otherwise. Returns its result.
RuntimeError WithoutPrivilege(const std::function<RuntimeError()>& fn) {
  // A non-root user already meets the permission checks, so fn runs in this process.
  if (::geteuid() != 0) return fn();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped first because setgid is no longer allowed once setuid has given up
    // root; if either call fails the child exits 254, which the parent returns as that code.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(254);
    // An exit status holds one byte, so kErrAnonymous travels as 253 and is restored by the
    // parent; other codes such as 175 pass through unchanged.
    const RuntimeError r = fn();
    ::_exit(r == kErrAnonymous ? 253 : r);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports code 1.
  if (!WIFEXITED(status)) return 1;
  const int code = WEXITSTATUS(status);
  return code == 253 ? kErrAnonymous : static_cast<RuntimeError>(code);
}

class NetCopyTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // share exists before each test starts, so any folders below it must be made by NetCopy
    // itself.
    std::filesystem::create_directory(dir_.path() + "/share");
  }
  std::string Path(const std::string& name) const { return InternalPath(dir_.path() + "/" + name); }
  RuntimeError Copy(const std::string& from, const std::string& to) {
    return NetCopy(StrLit(Path(from)), StrLit(Path(to)));
  }

  TempFolder dir_;
};

TEST_F(NetCopyTest, CopiesAndReplaces) {
  dir_.Write("source.dat", "new content");
  dir_.Write("share/target.dat", "an older and longer content");
  EXPECT_EQ(Copy("source.dat", "share/target.dat"), 0);
  EXPECT_EQ(dir_.Read("share/target.dat"), "new content");
  EXPECT_EQ(Str(ErrorDetailText()), "");
}

TEST_F(NetCopyTest, MakesAMissingDestinationFolder) {
  dir_.Write("source.dat", "content");
  EXPECT_EQ(Copy("source.dat", "share/deeper/target.dat"), 0);
  EXPECT_EQ(dir_.Read("share/deeper/target.dat"), "content");
}

TEST_F(NetCopyTest, AMissingSourceIsNotFound) {
  EXPECT_EQ(Copy("none.dat", "share/target.dat"), 164);
  EXPECT_EQ(Str(ErrorDetailText()), Path("none.dat"));
}

TEST_F(NetCopyTest, AReadOnlyDestinationIsRefused) {
  dir_.Write("source.dat", "content");
  dir_.Write("share/target.dat", "kept");
  ::chmod((dir_.path() + "/share/target.dat").c_str(), 0444);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod((dir_.path() + "/source.dat").c_str(), 0644);
  // The target is read-only while the source and the temp folder stay readable by others, so the
  // unprivileged copy can reach the source and fails only at the target.
  EXPECT_EQ(WithoutPrivilege([this] { return Copy("source.dat", "share/target.dat"); }), 175);
  EXPECT_EQ(dir_.Read("share/target.dat"), "kept");
}

TEST_F(NetCopyTest, SystemErrorsMapToThreeCodes) {
  struct Row {
    const char* name;
    int error;
    RuntimeError code;
  } rows[] = {
      {"no such file", ENOENT, 164},
      {"not a folder on the way", ENOTDIR, 164},
      {"access denied", EACCES, 175},
      {"operation not permitted", EPERM, 175},
      {"read-only medium", EROFS, 175},
      {"disk full", ENOSPC, kErrAnonymous},
      {"a folder as target", EISDIR, kErrAnonymous},
  };
  // ENOTDIR counts as not found, EPERM and EROFS as refused, and ENOSPC and EISDIR fall to
  // kErrAnonymous.
  for (const Row& row : rows) EXPECT_EQ(NetCopyError(row.error), row.code) << row.name;
}

}  // namespace
}  // namespace velora
