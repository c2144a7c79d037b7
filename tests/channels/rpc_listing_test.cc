/*
 * Tests the listing a terminal sends in answer to "ls": a byte count of the names, right-aligned
 * in 5 characters, then the names separated by '\0', then one 34-character detail per name.
 * RpcListingParse splits this into names and records, FileListInfo reads one record, and
 * RpcListingBuild makes the text back from them. RpcList sends the "ls" over a connection,
 * receives the listing as a file and parses it. The tests also cover refusals, results that stay
 * valid under later scratch pushes, and the largest listing that fits.
 */
#include "channels/rpc_listing.h"

#include <filesystem>
#include <string>
#include <vector>

#include "channels/rpc_checksum.h"
#include "channels/rpc_header.h"
#include "channels/rpc_transfer.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "tests/channels/channel_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::FakePeer;
using testing::PeerConn;
using testing::ScopedEnv;
using testing::TempFolder;

class RpcListingTest : public testing::ChannelTest {
 protected:
  // "name size date time attributes" for every entry of a listing.
  static std::vector<std::string> Entries(const FileListing& list) {
    // ItemGet counts items from 1, hence i + 1.
    std::vector<std::string> out;
    for (uint16_t i = 0; i < list.count; ++i) {
      const FileInfo info = FileListInfo(list, i);
      out.push_back(Str(ItemGet(list.names, '\0', i + 1)) + " " + std::to_string(info.size) + " " +
                    std::to_string(info.written_date) + " " + std::to_string(info.written_time) + " " +
                    std::to_string(info.attributes));
    }
    return out;
  }
  static std::string Listing(const std::string& names, const std::vector<std::string>& details) {
    // The count is padded to 5 characters, so the 11 bytes of "A.DAT\0B.DAT" give "
    // 11A.DAT\0B.DAT" followed by the details.
    std::string l = std::to_string(names.size());
    l = std::string(5 - l.size(), ' ') + l + names;
    for (const std::string& d : details) l += d;
    return l;
  }
};

// Detail fields: attributes in 2 characters, size in 12, written date in 10 and written time in
// 10; kDetailA is attributes 32, size 1200.
const std::string kDetailA = "32        1200  20240131  45296789";
const std::string kDetailB = " 1           0  20231231         0";

TEST_F(RpcListingTest, ParseReadsNamesAndDetails) {
  ScratchScope scope;
  // The length 11 is given so that the '\0' between the names is kept.
  const FileListing list = RpcListingParse(StrLit(Listing(std::string("A.DAT\0B.DAT", 11), {kDetailA, kDetailB})));
  ASSERT_EQ(list.error, 0);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"A.DAT 1200 20240131 45296789 32", "B.DAT 0 20231231 0 1"}));
  const FileInfo a = FileListInfo(list, 0);
  // A detail carries only the written date and time, so the created and accessed fields and the
  // error stay 0.
  EXPECT_EQ(a.created_date + a.accessed_date + a.created_time + a.accessed_time + a.error, 0u);
}

// A missing or non-numeric count, names that overrun the bytes, a detail too few, or a letter in a
// detail gives 134 and no entries. A count of 0 is a valid empty listing.
TEST_F(RpcListingTest, ParseRefusesWhatIsNotAListing) {
  struct Row {
    const char* name;
    std::string bytes;
    RuntimeError error;
    uint16_t count;
  } rows[] = {
      {"an empty listing", "    0", 0, 0},
      {"no length", "", 134, 0},
      {"a length with a letter", "   1x" + std::string("A") + kDetailA, 134, 0},
      {"names longer than the bytes", "   99A.DAT", 134, 0},
      {"a detail missing", Listing(std::string("A\0B", 3), {kDetailA}), 134, 0},
      {"a letter in a size", Listing("A", {"32        12O0  20240131  45296789"}), 134, 0},
      {"one name", Listing("A", {kDetailA}), 0, 1},
  };
  for (const Row& row : rows) {
    ScratchScope scope;
    const FileListing list = RpcListingParse(StrLit(row.bytes));
    EXPECT_EQ(list.error, row.error) << row.name;
    EXPECT_EQ(list.count, row.count) << row.name;
  }
}

TEST_F(RpcListingTest, BuildIsTheReverseOfParse) {
  ScratchScope scope;
  const std::string bytes = Listing(std::string("A.DAT\0B.DAT", 11), {kDetailA, kDetailB});
  const FileListing list = RpcListingParse(StrLit(bytes));
  ASSERT_EQ(list.error, 0);
  // Parsing and then building gives back the same bytes; empty names give "    0", and names
  // without records give the error text.
  EXPECT_EQ(Str(RpcListingBuild(list.names, list.infos)), bytes);
  EXPECT_EQ(Str(RpcListingBuild(S(""), S(""))), "    0");
  EXPECT_EQ(Str(RpcListingBuild(list.names, S(""))), "<error 163>");
}

TEST_F(RpcListingTest, ListAsksThePeerAndLeavesNoTemporaryFile) {
  TempFolder temp;
  // TEMP points at an empty folder, so any temporary file RpcList left behind would show there.
  ScopedEnv env("TEMP", temp.path().c_str());
  const std::string listing = Listing(std::string("A.DAT\0B.DAT", 11), {kDetailA, kDetailB});
  std::string header, empty_header;
  {
    ScratchScope scope;
    // The listing's header has date and time 0 and a checksum over the listing.
    header = Str(RpcHeaderText(RpcHeader{listing.size(), 0, 0, RpcChecksum(listing.data(), listing.size())}));
    empty_header = Str(RpcHeaderText(RpcHeader{}));
  }
  std::string command;
  FakePeer peer([&](PeerConn& p) {
    p.ReadLine();
    p.Send("hello\r\n");
    command = p.ReadLine();
    p.Send(header + listing + "0\r\n");
    command += p.ReadLine();
    // The second "ls" is answered with an empty file and a refusal status, which RpcList returns
    // as 164 with the status line as detail.
    p.Send(empty_header + "164 no match\r\n");  // an empty file, then a refusal
    p.ReadToEnd();
  });
  RpcChannel c = RpcConnect(S("127.0.0.1"), peer.port(), false, nullptr);
  ASSERT_TRUE(c.open());
  {
    ScratchScope scope;
    const FileListing list = RpcList(c, S("C:\\TERM\\*.DAT"));
    ASSERT_EQ(list.error, 0);
    ASSERT_EQ(ScratchPush(S("something on top")), 0);  // the results stay valid under later pushes
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"A.DAT 1200 20240131 45296789 32", "B.DAT 0 20231231 0 1"}));
  }
  {
    ScratchScope scope;
    EXPECT_EQ(RpcList(c, S("*.XYZ")).error, 164);
    EXPECT_EQ(Str(ErrorDetailText()), "164 no match");
  }
  RpcClose(&c, nullptr);
  peer.Join();
  EXPECT_EQ(command, "ls C:\\TERM\\*.DAT\r\nls *.XYZ\r\n");
  // Both calls, the failing one included, left the temporary folder empty.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(RpcListingTest, ListingsUpToTheLimitArriveAndLongerOnesAreRefusedInStep) {
  // The most names a listing can carry: 1,820 of one letter, 65,524 bytes of listing
  // and 65,520 bytes of records, together more than the scratch stack holds.
  std::string names;
  std::vector<std::string> details;
  for (int i = 0; i < 1820; ++i) {
    if (i > 0) names += '\0';
    // Names cycle A to Z, so the 1,820th (index 1819, and 1819 % 26 = 25) is "Z".
    names += static_cast<char>('A' + i % 26);
    details.push_back(kDetailA);
  }
  const std::string big = Listing(names, details);
  // The largest listing still fits in a string, while too_long is one byte over.
  ASSERT_LE(big.size(), kMaxStrLen);
  const std::string too_long(kMaxStrLen + 1, 'x');
  std::string big_header, long_header;
  {
    ScratchScope scope;
    big_header = Str(RpcHeaderText(RpcHeader{big.size(), 0, 0, RpcChecksum(big.data(), big.size())}));
    long_header = Str(RpcHeaderText(RpcHeader{too_long.size(), 0, 0, RpcChecksum(too_long.data(), too_long.size())}));
  }
  FakePeer peer([&](PeerConn& p) {
    p.ReadLine();
    p.Send("hello\r\n");
    p.ReadLine();
    p.Send(big_header + big + "0\r\n");
    p.ReadLine();
    p.Send(long_header + too_long + "0\r\n");
    p.ReadLine();
    p.Send("0\r\n");
    p.ReadToEnd();
  });
  RpcChannel c = RpcConnect(S("127.0.0.1"), peer.port(), false, nullptr);
  ASSERT_TRUE(c.open());
  {
    ScratchScope scope;
    const FileListing list = RpcList(c, S("*"));
    ASSERT_EQ(list.error, 0);
    EXPECT_EQ(list.count, 1820);
    EXPECT_EQ(Str(ItemGet(list.names, '\0', 1820)), "Z");
  }
  {
    ScratchScope scope;
    // The listing over the limit is refused with kErrTooLong.
    EXPECT_EQ(RpcList(c, S("*")).error, kErrTooLong);
  }
  // The next command's status "0" is read in step only if RpcList consumed the refused listing and
  // its status.
  ASSERT_EQ(RpcWriteLine(c, S("del A.DAT")), 0);
  EXPECT_EQ(RpcStatus(c), 0) << "the refused listing was read to its end";
  RpcClose(&c, nullptr);
}

}  // namespace
}  // namespace velora
