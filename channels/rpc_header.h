// RpcHeader: the file information that goes before a file's bytes, both ways.
//
// 42 ASCII characters, no terminator: size (12), last-write date yyyymmdd (10),
// last-write time in ms since midnight (10) and RpcChecksum (10), each decimal,
// right-aligned and padded on the left with blanks. A header is valid when each field
// is blanks followed by digits (an all-blank field reads as 0); anything else, a
// blank between two digits included, is a message from the peer.
#ifndef VELORA_CHANNELS_RPC_HEADER_H_
#define VELORA_CHANNELS_RPC_HEADER_H_

#include <cstdint>

#include "channels/rpc_channel.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kRpcHeaderSize = 42;

// What the console sends in place of a header when an upload cannot go ahead after
// its command line went out (the local file cannot be opened, or its size does not
// fit the header). It is not a valid header, so a peer that checks headers writes
// nothing and answers with a status line, which the console reads and drops.
inline constexpr char kRpcAbortHeader[] = "UPLOAD ABORTED: no file follows, keep old.";
static_assert(sizeof kRpcAbortHeader - 1 == kRpcHeaderSize, "the abort text is header-sized");

// Intentionally copyable.
struct RpcHeader {
  uint64_t size = 0;
  uint64_t date = 0;
  uint64_t time = 0;
  uint64_t checksum = 0;
};

// The 42 characters of `header` as a copy on the scratch stack; the error descriptor
// kErrDataBounds when a number needs more digits than its field.
StrDesc RpcHeaderText(const RpcHeader& header);
// Whether `text` is 42 characters whose every field is blanks, then digits.
bool RpcHeaderValid(StrDesc text);
// The fields of a valid header text; each field is read as its digits after the
// leading blanks. REQUIRES: RpcHeaderValid(text).
RpcHeader RpcHeaderParse(StrDesc text);

struct RpcHeaderResult {
  RuntimeError error = 0;
  RpcHeader header;
};

// Reads a header from the channel. A read failure is logged ("RPC_FileInfo_Read:
// Error getting header: ...") and returned; a read that ends early is logged ("...
// Bad FileInfo Header: ...") and gives kErrTransUp; a message in place of a header
// records kErrTransUp with the detail "Server response:" and the 42 characters.
RpcHeaderResult RPC_FileInfo_Read(const RpcChannel& channel);

}  // namespace velora

#endif  // VELORA_CHANNELS_RPC_HEADER_H_
