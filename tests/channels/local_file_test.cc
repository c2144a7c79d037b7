/*
 * Checks the local-file calls against files in a temporary folder, which are named by the
 * runtime's internal backslash paths. Handles come from LocalFileOpenRead or LocalFileCreate and
 * are used for size, reads and writes before LocalFileClose; kNoLocalFile marks a failed open.
 * Failures show either as numeric codes or as "<error N>" text given in place of data.
 */
#include "channels/local_file.h"

#include <string>

#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"

namespace velora {
namespace {

using testing::RandomBytes;
using testing::TempFolder;

class LocalFileTest : public testing::ChannelTest {
 protected:
  std::string In(const std::string& name) const { return InternalPath(dir_.path()) + "\\" + name; }
  TempFolder dir_;
};

TEST_F(LocalFileTest, ReadsGiveFewerBytesOnlyAtTheEndThenEndOfData) {
  dir_.Write("f.bin", "0123456789");
  // The file was written as "f.bin", so opening "F.BIN" shows that names match without regard to
  // case.
  const uint16_t h = LocalFileOpenRead(StrLit(In("F.BIN")));
  ASSERT_NE(h, kNoLocalFile);
  EXPECT_EQ(LocalFileSize(h), 10u);
  ScratchScope scope;
  EXPECT_EQ(Str(LocalFileRead(h, 4)), "0123");
  // Asking for 8 bytes with only 6 left returns those 6; only the next read, with nothing left,
  // yields the error 130 text.
  EXPECT_EQ(Str(LocalFileRead(h, 8)), "456789");
  EXPECT_EQ(Str(LocalFileRead(h, 8)), "<error 130>");
  LocalFileClose(h);
  EXPECT_EQ(LocalFileOpenRead(StrLit(In("missing.bin"))), kNoLocalFile);
  EXPECT_EQ(LocalFileOpenRead(StrLit(InternalPath(dir_.path()))), kNoLocalFile) << "a folder";
}

TEST_F(LocalFileTest, CreateEmptiesAndWrites) {
  dir_.Write("f.bin", "old content");
  const uint16_t h = LocalFileCreate(StrLit(In("f.bin")));
  ASSERT_NE(h, kNoLocalFile);
  EXPECT_EQ(LocalFileWrite(h, S("new")), 0);
  // Writing a string made by StrError(146) returns 146 and writes nothing, so the file ends up
  // holding only "new".
  EXPECT_EQ(LocalFileWrite(h, StrError(146)), 146);
  LocalFileClose(h);
  EXPECT_EQ(dir_.Read("f.bin"), "new");
  // Create does not make missing folders on the way to the file.
  EXPECT_EQ(LocalFileCreate(StrLit(In("no\\such\\folder.bin"))), kNoLocalFile);
}

TEST_F(LocalFileTest, ReadAllTakesFilesThatFitAString) {
  dir_.Write("small.bin", "abc");
  dir_.Write("empty.bin", "");
  dir_.Write("limit.bin", RandomBytes(65535, 1));
  dir_.Write("big.bin", RandomBytes(65536, 1));
  ScratchScope scope;
  EXPECT_EQ(Str(LocalFileReadAll(StrLit(In("small.bin")))), "abc");
  EXPECT_EQ(Str(LocalFileReadAll(StrLit(In("empty.bin")))), "");
  // 65535 bytes is the largest file ReadAll returns; one byte more gives the error 146 text, and a
  // missing file gives error 164.
  EXPECT_EQ(LocalFileReadAll(StrLit(In("limit.bin"))).len, 65535);
  EXPECT_EQ(Str(LocalFileReadAll(StrLit(In("big.bin")))), "<error 146>");
  EXPECT_EQ(Str(LocalFileReadAll(StrLit(In("missing.bin")))), "<error 164>");
}

}  // namespace
}  // namespace velora
