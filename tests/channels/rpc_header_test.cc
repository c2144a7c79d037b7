/*
 * Tests the fixed-width file header that comes before each transferred file. RpcHeaderText writes
 * four right-aligned numbers in fields of 12, 10, 10 and 10 characters, and gives an "<error 168>"
 * text when a number does not fit. RpcHeaderValid and RpcHeaderParse read such a text back.
 * RPC_FileInfo_Read reads exactly one header off a channel and reports messages, short reads and
 * read failures.
 */
#include "channels/rpc_header.h"

#include <string>

#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"

namespace velora {
namespace {

using testing::MemoryTransport;

class RpcHeaderTest : public testing::ChannelTest {
 protected:
  // A serial-kind channel that reads `input` from memory and writes into a buffer, with no
  // progress callback.
  static RpcChannel MemoryChannel(std::string input) {
    MemoryTransport::Reset(std::move(input));
    RpcChannel c = RpcChannelDefaults(RpcKind::kSerial, false);
    c.read = MemoryTransport::Read;
    c.write = MemoryTransport::Write;
    return c;
  }
};

// The size field holds 12 digits and the others 10 each, so 13 digits in the size, or 11
// elsewhere, gives the error text instead.
TEST_F(RpcHeaderTest, NumbersAreRightAlignedInTheirFields) {
  struct Row {
    const char* name;
    RpcHeader header;
    std::string text;
  } rows[] = {
      {"all zero", {0, 0, 0, 0}, "           0         0         0         0"},
      {"typical", {12345678, 20240131, 45296789, 590}, "    12345678  20240131  45296789       590"},
      {"every field full", {999999999999, 9999999999, 9999999999, 9999999999},
       "999999999999999999999999999999999999999999"},
      {"size too long", {1000000000000, 0, 0, 0}, "<error 168>"},
      {"date too long", {0, 10000000000, 0, 0}, "<error 168>"},
      {"time too long", {0, 0, 10000000000, 0}, "<error 168>"},
      {"checksum too long", {0, 0, 0, 10000000000}, "<error 168>"},
  };
  for (const Row& row : rows) {
    ScratchScope scope;
    EXPECT_EQ(Str(RpcHeaderText(row.header)), row.text) << row.name;
  }
}

// A field is leading blanks, then digits up to its end, and an all-blank field reads as 0. In
// "digits run into the next field", the fields split as 000000000012, 0000000003, 0000000004 and
// 0000000005, giving 12, 3, 4 and 5. A blank between or after the digits, a letter, or a text one
// character short is invalid.
TEST_F(RpcHeaderTest, DigitsAndBlanksMakeAValidHeader) {
  struct Row {
    const char* name;
    std::string text;
    bool valid;
    RpcHeader parsed;
  } rows[] = {
      {"blank-padded", "    12345678  20240131  45296789       590", true, {12345678, 20240131, 45296789, 590}},
      {"blank fields read as 0", "                                         7", true, {0, 0, 0, 7}},
      {"digits run into the next field", "000000000012000000000300000000040000000005", true, {12, 3, 4, 5}},
      {"a letter", "    12345678  20240131  45296789       59O", false, {}},
      {"a blank between digits of the size", "    1234 678  20240131  45296789       590", false, {}},
      {"a blank between digits of the checksum", "    12345678  20240131  45296789      5 90", false, {}},
      {"a blank after the digits", "   12345678   20240131  45296789       590", false, {}},
      {"a message", "ERROR: no such file on this terminal......", false, {}},
      {"one short", "    12345678  20240131  45296789       59", false, {}},
  };
  for (const Row& row : rows) {
    const StrDesc text = StrLit(row.text);
    EXPECT_EQ(RpcHeaderValid(text), row.valid) << row.name;
    // Parsing is only checked on texts that are valid.
    if (!row.valid) continue;
    const RpcHeader h = RpcHeaderParse(text);
    EXPECT_EQ(h.size, row.parsed.size) << row.name;
    EXPECT_EQ(h.date, row.parsed.date) << row.name;
    EXPECT_EQ(h.time, row.parsed.time) << row.name;
    EXPECT_EQ(h.checksum, row.parsed.checksum) << row.name;
  }
}

TEST_F(RpcHeaderTest, ReadHeaderTakesExactlyTheHeader) {
  // Only the header's length is read, and "rest" stays in the channel; a good header writes
  // nothing to the log.
  const RpcChannel c = MemoryChannel("    12345678  20240131  45296789       590rest");
  const RpcHeaderResult r = RPC_FileInfo_Read(c);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.header.size, 12345678u);
  EXPECT_EQ(r.header.checksum, 590u);
  EXPECT_EQ(MemoryTransport::Get().read_sizes, std::vector<uint16_t>{kRpcHeaderSize});
  EXPECT_EQ(LogText(), "");
}

// A text in place of a header gives 134 as the result and as the pending error, with the text in
// the detail.
TEST_F(RpcHeaderTest, MessageInsteadOfAHeaderIs134WithTheServerResponse) {
  const std::string message = "ERROR: no such file on this terminal......";
  const RpcHeaderResult r = RPC_FileInfo_Read(MemoryChannel(message));
  EXPECT_EQ(r.error, 134);
  EXPECT_EQ(ErrorPending().code, 134);
  EXPECT_EQ(Str(ErrorDetailText()), "Server response:" + message);
}

TEST_F(RpcHeaderTest, ShortHeaderIsLoggedAndGives134) {
  // Only 10 characters arrive, and the log shows their count and text.
  const RpcHeaderResult r = RPC_FileInfo_Read(MemoryChannel("      1234"));
  EXPECT_EQ(r.error, 134);
  EXPECT_NE(LogText().find("RPC_FileInfo_Read: Bad FileInfo Header: (size:10)->      1234\r\n"), std::string::npos)
      << LogText();
}

TEST_F(RpcHeaderTest, ReadFailureIsLoggedAndReturned) {
  // With no input, the read fails with 139, and that code is logged and returned.
  const RpcHeaderResult r = RPC_FileInfo_Read(MemoryChannel(""));
  EXPECT_EQ(r.error, 139);
  EXPECT_NE(LogText().find("RPC_FileInfo_Read: Error getting header: (error:139)->"), std::string::npos) << LogText();
}

}  // namespace
}  // namespace velora
