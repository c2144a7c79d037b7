/*
 * Converts RpcHeader values to and from their fixed 42-character text, and reads one header from a
 * channel. PutField writes a number right-aligned, from the field's end backwards, and GetField
 * reads the digits after the leading blanks. RpcHeaderText fills a stack buffer field by field,
 * then copies it onto the scratch stack. RPC_FileInfo_Read reads 42 bytes and checks them with
 * RpcHeaderValid before parsing, so RpcHeaderParse never sees a message.
 */
#include "channels/rpc_header.h"

#include <cstring>

#include "channels/dec_text.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

struct Field {
  uint16_t offset;
  uint16_t width;
};
// The four fields cover characters 0 to 41 with no gap (12 + 10 + 10 + 10 = 42), so RpcHeaderText
// writes every byte of its buffer.
constexpr Field kSize{0, 12};
constexpr Field kDate{12, 10};
constexpr Field kTime{22, 10};
constexpr Field kChecksum{32, 10};

// Writes `value` right-aligned into its field; false when it needs more digits.
bool PutField(char* header, Field f, uint64_t value) {
  char* p = header + f.offset + f.width;
  // A do-while, so 0 still writes one digit. For example, 590 in kChecksum puts '0', '9' and '5'
  // at 41, 40 and 39, and blanks at 32 to 38.
  do {
    if (p == header + f.offset) return false;
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (p != header + f.offset) *--p = ' ';
  return true;
}

// The digits that follow the field's leading blanks.
uint64_t GetField(StrDesc text, Field f) {
  uint16_t i = f.offset;
  const uint16_t end = f.offset + f.width;
  while (i < end && text[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

StrDesc RpcHeaderText(const RpcHeader& header) {
  char text[kRpcHeaderSize];
  if (!PutField(text, kSize, header.size) || !PutField(text, kDate, header.date) ||
      !PutField(text, kTime, header.time) || !PutField(text, kChecksum, header.checksum)) {
    return StrError(kErrDataBounds);
  }
  if (RuntimeError e = ScratchPush(StrMake(text, kRpcHeaderSize))) return StrError(e);
  return ScratchTop();
}

bool RpcHeaderValid(StrDesc text) {
  if (!text.ok() || text.len != kRpcHeaderSize) return false;
  for (const Field f : {kSize, kDate, kTime, kChecksum}) {
    uint16_t i = f.offset;
    const uint16_t end = f.offset + f.width;
    while (i < end && text[i] == ' ') ++i;
    while (i < end && text[i] >= '0' && text[i] <= '9') ++i;
    if (i != end) return false;  // a blank after a digit, or anything else
  }
  return true;
}

RpcHeader RpcHeaderParse(StrDesc text) {
  RpcHeader h;
  h.size = GetField(text, kSize);
  h.date = GetField(text, kDate);
  h.time = GetField(text, kTime);
  h.checksum = GetField(text, kChecksum);
  return h;
}

RpcHeaderResult RPC_FileInfo_Read(const RpcChannel& channel) {
  RpcHeaderResult result;
  // The text read lives on the scratch stack only until return; the parsed header is a plain value
  // and outlives it.
  ScratchScope scope;
  const StrDesc text = RpcRead(channel, kRpcHeaderSize);
  if (!text.ok()) {
    result.error = StrErrorOf(text);
    LogEvent(StrFormat(1024, StrLit("RPC_FileInfo_Read: Error getting header: (error:%s)->%s"),
                       {DecText(result.error), ErrorText(result.error)}));
    return result;
  }
  // A reply shorter than a header fails here, so only a full 42 characters reaches the validity
  // check.
  if (text.len < kRpcHeaderSize) {
    LogEvent(StrFormat(1024, StrLit("RPC_FileInfo_Read: Bad FileInfo Header: (size:%s)->%s"),
                       {DecText(text.len), text}));
    result.error = kErrTransUp;
    return result;
  }
  if (!RpcHeaderValid(text)) {
    // The peer answered with a message instead of a header.
    result.error = ErrorRaise(kErrTransUp, kSubNone);
    ErrorDetail(kErrTransUp, StrConcat(StrLit("Server response:"), text));
    return result;
  }
  result.header = RpcHeaderParse(text);
  return result;
}

}  // namespace velora
