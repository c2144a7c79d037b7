#include "runtime/native_path.h"

#include <stdlib.h>

#include <fstream>

#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

class NativePathTest : public RuntimeTest {
 protected:
  void TearDown() override {
    unsetenv("VELORA_DRIVE_D");
    RuntimeTest::TearDown();
  }
};

TEST_F(NativePathTest, InternalToNative) {
  setenv("VELORA_DRIVE_D", "/srv/d/", 1);
  struct Case {
    const char* internal;
    const char* native;
  } cases[] = {
      {"C:\\data\\x.dat", "/data/x.dat"},       // unmapped drive is dropped
      {"D:\\data\\x.dat", "/srv/d/data/x.dat"},  // mapped drive
      {"d:rel.txt", "/srv/d/rel.txt"},
      {"rel\\x", "rel/x"},
      {"\\\\server\\share", "//server/share"},
      {"a\xF1o.txt", "a\xC3\xB1o.txt"},  // cp1252 'ñ' becomes UTF-8
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NativePath(S(c.internal)), c.native) << c.internal;
  EXPECT_EQ(InternalPath("/tmp/a\xC3\xB1o"), "\\tmp\\a\xF1o");
}

TEST_F(NativePathTest, ExistingFileFoundWithoutRegardToCase) {
  TempFolder dir;
  dir.Write("LastNums.DAT", "x");
  const std::string asked = InternalPath(dir.path() + "/LASTNUMS.dat");
  EXPECT_EQ(NativePathExisting(S(asked)), dir.path() + "/LastNums.DAT");
  const std::string missing = InternalPath(dir.path() + "/other.dat");
  EXPECT_EQ(NativePathExisting(S(missing)), dir.path() + "/other.dat");
}

}  // namespace
}  // namespace velora
