/*
 * Checks how socket errno values and name-lookup codes become subcodes from 1102 to 1111, and that
 * the last noted failure is what NetErrorSubcode and NetLastSystemError report. An errno outside
 * the table, such as ECONNREFUSED, is its own subcode, and 0 stays 0. Lookup codes and errno
 * values share the last-error slot, and the note call used decides which table reads it.
 */
#include "channels/net_error.h"

#include <netdb.h>

#include <cerrno>

#include "tests/channels/channel_fixture.h"

namespace velora {
namespace {

class NetErrorTest : public testing::ChannelTest {};

TEST_F(NetErrorTest, SystemErrorsMapOntoTheSubcodeTable) {
  struct Row {
    const char* name;
    int error;
    uint16_t subcode;
  } rows[] = {
      {"interrupted", EINTR, 1110},     {"bad address", EFAULT, 1109},
      {"invalid", EINVAL, 1108},        {"would block", EWOULDBLOCK, 1111},
      {"again", EAGAIN, 1111},          {"in progress", EINPROGRESS, 1107},
      {"already", EALREADY, 1107},      {"network down", ENETDOWN, 1102},
      {"refused is itself", ECONNREFUSED, ECONNREFUSED},
      {"peer closed", 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NetErrnoSubcode(row.error), row.subcode) << row.name;
    // Each note replaces the one before it, so every row reads back only its own values.
    NetNoteError(row.error);
    EXPECT_EQ(NetErrorSubcode(), row.subcode) << row.name;
    EXPECT_EQ(NetLastSystemError(), row.error) << row.name;
  }
}

TEST_F(NetErrorTest, LookupFailuresMapOntoTheSubcodeTable) {
  struct Row {
    const char* name;
    int code;
    uint16_t subcode;
  } rows[] = {
      {"host not found", EAI_NONAME, 1103},
      {"try again", EAI_AGAIN, 1104},
      {"non-recoverable", EAI_FAIL, 1105},
      {"no data record", EAI_NODATA, 1106},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NetLookupSubcode(row.code), row.subcode) << row.name;
    // The raw EAI code is kept as the last system error and is read through the lookup table.
    NetNoteLookupError(row.code);
    EXPECT_EQ(NetErrorSubcode(), row.subcode) << row.name;
    EXPECT_EQ(NetLastSystemError(), row.code) << row.name;
  }
  // A later socket failure is read as an errno again.
  NetNoteError(EAGAIN);
  EXPECT_EQ(NetErrorSubcode(), 1111);
}

}  // namespace
}  // namespace velora
