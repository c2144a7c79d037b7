// libFuzzer target for what the file protocol reads from a terminal: the file
// information header, the status line and the listing, each through a channel whose
// read side is the fuzz input, in a fresh runtime session.
//
// The first byte chooses the reader: 0 the header, 1 the status line, 2 the listing's
// parser alone, 3 a whole "ls" (header, listing bytes, checksum, status line). What is
// read must hold up: a header that reads as valid writes back as the same numbers, a
// listing that parses builds back into bytes that parse to the same names and
// records, the scratch stack comes back to its mark, and closing the session leaves
// no live memory block. Built and run by scripts/fuzz.sh rpc_parse; the tests replay
// tests/fixtures/rpc_fuzz_seeds through the same function.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channels/rpc.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"

namespace {

using namespace velora;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "rpc parse fuzz: %s\n", what);
    std::abort();
  }
}

// The peer's bytes: a line read up to CR LF (or the end), a fixed read of what is left
// up to the size asked; the end of the input is a broken connection.
struct Input {
  const char* data;
  size_t size;
  size_t at;
};

StrDesc InputRead(void* context, uint16_t, uint16_t size) {
  auto* in = static_cast<Input*>(context);
  if (in->at >= in->size) return StrError(kErrNetwork);
  const char* from = in->data + in->at;
  const size_t left = in->size - in->at;
  size_t n = 0;
  size_t skip = 0;
  if (size == kRpcLine) {
    const void* cr = nullptr;
    for (size_t i = 0; i + 1 < left; ++i) {
      if (from[i] == '\r' && from[i + 1] == '\n') {
        cr = from + i;
        break;
      }
    }
    n = cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - from) : left;
    skip = cr != nullptr ? 2 : 0;
    if (n > kMaxStrLen) return StrError(kErrTooLong);
  } else {
    n = left < size ? left : size;
  }
  in->at += n + skip;
  if (RuntimeError e = ScratchPush(StrMake(from, n))) return StrError(e);
  return ScratchTop();
}

RuntimeError DropWrite(void*, uint16_t, StrDesc bytes) { return StrErrorOf(bytes); }

RpcChannel ChannelOver(Input* in) {
  RpcChannel c = RpcChannelDefaults(RpcKind::kTcp, false);
  c.read = InputRead;
  c.write = DropWrite;
  c.read_context = in;
  return c;
}

void CheckHeader(Input* in) {
  const RpcChannel c = ChannelOver(in);
  const RpcHeaderResult h = RPC_FileInfo_Read(c);
  if (h.error != 0) return;
  Check(in->at == kRpcHeaderSize, "a header took other than 42 bytes");
  const StrDesc read = StrMake(in->data, kRpcHeaderSize);
  Check(RpcHeaderValid(read), "a header read without being valid");
  const StrDesc text = RpcHeaderText(h.header);
  Check(text.ok() && RpcHeaderValid(text), "a valid header does not write back");
  const RpcHeader again = RpcHeaderParse(text);
  Check(again.size == h.header.size && again.date == h.header.date && again.time == h.header.time &&
            again.checksum == h.header.checksum,
        "a header does not read back as written");
}

void CheckStatus(Input* in) {
  const RpcChannel c = ChannelOver(in);
  const RuntimeError e = RpcStatus(c);
  if (e == 0) Check(in->at >= 1 && in->data[0] == '0', "success from a line that is not \"0\"");
}

bool SameListing(const FileListing& a, const FileListing& b) {
  return a.count == b.count && a.names.len == b.names.len && a.infos.len == b.infos.len &&
         std::memcmp(a.names.ptr, b.names.ptr, a.names.len) == 0 &&
         std::memcmp(a.infos.ptr, b.infos.ptr, a.infos.len) == 0;
}

void CheckListing(const FileListing& list) {
  if (list.error != 0) return;
  Check(list.infos.len == list.count * sizeof(FileInfo), "records and names disagree");
  const StrDesc built = RpcListingBuild(list.names, list.infos);
  Check(built.ok(), "a parsed listing does not build");
  const FileListing again = RpcListingParse(built);
  Check(again.error == 0 && SameListing(list, again), "a listing does not survive a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  Input in{reinterpret_cast<const char*>(data) + 1, size - 1, 0};
  Check(RuntimeOpen() == 0, "session did not open");
  // The readers log what they refuse; the log goes nowhere.
  Check(RegWrite(kRegMessages, kSlotLogFile, StrLit("\\dev\\null")) == 0, "log file not set");
  const ScratchMark mark = ScratchGetMark();
  switch (data[0] % 4) {
    case 0:
      CheckHeader(&in);
      break;
    case 1:
      CheckStatus(&in);
      break;
    case 2:
      if (in.size <= kMaxStrLen) CheckListing(RpcListingParse(StrMake(in.data, in.size)));
      break;
    default:
      CheckListing(RpcList(ChannelOver(&in), StrLit("*")));
      break;
  }
  ScratchRestore(mark);
  Check(ScratchGetMark() == mark, "scratch stack not restored");
  Check(RuntimeClose() == 0, "memory left live at session close");
  return 0;
}
