/*
 * Decodes and encodes the terminal's file listing, and fetches one over a channel. A listing is a
 * 5-character decimal length of the names, then the NUL-joined names, then one fixed-width detail
 * record per name with attributes, size, date and time as blank-padded decimals. Parse and build
 * both work on the scratch stack. On failure each restores the mark it took, so only a successful
 * result leaves scratch memory to the caller.
 */
#include "channels/rpc_listing.h"

#include <cstring>

#include "channels/rpc_transfer.h"
#include "runtime/error_codes.h"
#include "runtime/item_list.h"
#include "runtime/memory.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr uint16_t kLengthField = 5;

struct Field {
  uint16_t offset;
  uint16_t width;
};
constexpr Field kAttributes{0, 2};
constexpr Field kSize{2, 12};
constexpr Field kDate{14, 10};
constexpr Field kTime{24, 10};

// A decimal field: blanks, then digits, then blanks. False for anything else.
bool ReadField(const char* p, uint16_t width, uint64_t* value) {
  uint16_t i = 0;
  while (i < width && p[i] == ' ') ++i;
  uint64_t v = 0;
  for (; i < width && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + static_cast<uint64_t>(p[i] - '0');
  while (i < width && p[i] == ' ') ++i;
  *value = v;
  return i == width;
}

bool PutField(char* p, uint16_t width, uint64_t value) {
  char* at = p + width;
  do {
    if (at == p) return false;
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (at != p) *--at = ' ';
  return true;
}

FileListing Failed(RuntimeError error) {
  FileListing list;
  list.error = error;
  return list;
}

}  // namespace

FileListing RpcListingParse(StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return Failed(e);
  uint64_t names_len = 0;
  // The names must fit in the bytes after the length field. For example, "   12" on a 10-byte
  // reply fails, since 10 - 5 = 5 < 12.
  if (bytes.len < kLengthField || !ReadField(bytes.ptr, kLengthField, &names_len) ||
      names_len > static_cast<uint64_t>(bytes.len - kLengthField)) {
    return Failed(kErrTransUp);
  }
  const StrDesc names = StrMake(bytes.ptr + kLengthField, names_len);
  const uint16_t count = names.len == 0 ? 0 : ItemCount(names, '\0');
  const uint32_t details_at = kLengthField + static_cast<uint32_t>(names_len);
  // The detail area must hold one record per name; bytes after the last record are not checked.
  if (bytes.len - details_at < static_cast<uint32_t>(count) * kRpcListingDetail) return Failed(kErrTransUp);
  const uint32_t infos_len = static_cast<uint32_t>(count) * sizeof(FileInfo);
  // The FileInfo array is returned as a StrDesc, so its length must stay within a runtime string.
  if (infos_len > kMaxStrLen) return Failed(kErrTooLong);

  const ScratchMark mark = ScratchGetMark();
  FileListing list;
  // The names are copied so the result does not point into the reply bytes, which RpcList frees
  // once parsing returns.
  list.names = count == 0 ? StrLit("") : StrCopy(names);
  RuntimeError err = StrErrorOf(list.names);
  char* infos = err == 0 ? ScratchReserve(infos_len, &err) : nullptr;
  if (infos == nullptr) {
    ScratchRestore(mark);
    return Failed(err);
  }
  for (uint16_t i = 0; i < count; ++i) {
    const char* d = bytes.ptr + details_at + static_cast<uint32_t>(i) * kRpcListingDetail;
    uint64_t attributes = 0, size = 0, date = 0, time = 0;
    if (!ReadField(d + kAttributes.offset, kAttributes.width, &attributes) ||
        !ReadField(d + kSize.offset, kSize.width, &size) ||
        !ReadField(d + kDate.offset, kDate.width, &date) ||
        !ReadField(d + kTime.offset, kTime.width, &time)) {
      ScratchRestore(mark);
      return Failed(kErrTransUp);
    }
    FileInfo info;
    info.attributes = static_cast<uint32_t>(attributes);
    info.size = static_cast<uint32_t>(size);
    info.written_date = static_cast<uint32_t>(date);
    info.written_time = static_cast<uint32_t>(time);
    std::memcpy(infos + static_cast<uint32_t>(i) * sizeof(FileInfo), &info, sizeof info);
  }
  list.count = count;
  list.infos = StrDesc{infos, static_cast<uint16_t>(infos_len)};
  return list;
}

StrDesc RpcListingBuild(StrDesc names, StrDesc infos) {
  if (RuntimeError e = StrErrorOf(names)) return StrError(e);
  if (RuntimeError e = StrErrorOf(infos)) return StrError(e);
  const uint16_t count = names.len == 0 ? 0 : ItemCount(names, '\0');
  if (infos.len != static_cast<uint32_t>(count) * sizeof(FileInfo)) return StrError(kErrData);
  const uint32_t total = kLengthField + names.len + static_cast<uint32_t>(count) * kRpcListingDetail;
  if (total > kMaxStrLen) return StrError(kErrTooLong);
  const ScratchMark mark = ScratchGetMark();
  RuntimeError err = 0;
  char* out = ScratchReserve(total, &err);
  if (out == nullptr) return StrError(err);
  // names.len is at most 65,535, which is five digits, so this field cannot overflow.
  PutField(out, kLengthField, names.len);
  if (names.len > 0) std::memcpy(out + kLengthField, names.ptr, names.len);
  char* d = out + kLengthField + names.len;
  for (uint16_t i = 0; i < count; ++i, d += kRpcListingDetail) {
    FileInfo info;
    std::memcpy(&info, infos.ptr + static_cast<uint32_t>(i) * sizeof(FileInfo), sizeof info);
    // A value too wide for its field, such as attributes of 100 in two characters, releases
    // everything reserved and gives kErrDataBounds.
    if (!PutField(d + kAttributes.offset, kAttributes.width, info.attributes) ||
        !PutField(d + kSize.offset, kSize.width, info.size) ||
        !PutField(d + kDate.offset, kDate.width, info.written_date) ||
        !PutField(d + kTime.offset, kTime.width, info.written_time)) {
      ScratchRestore(mark);
      return StrError(kErrDataBounds);
    }
  }
  return StrDesc{out, static_cast<uint16_t>(total)};
}

FileListing RpcList(const RpcChannel& channel, StrDesc pattern) {
  const ScratchMark mark = ScratchGetMark();
  RuntimeError err = RpcWriteLine(channel, RpcCommandLine(StrLit("ls"), pattern));
  // The command line's scratch copy is released at once; nothing built for it is needed after
  // writing.
  ScratchRestore(mark);
  if (err != 0) return Failed(err);
  // The listing is held in memory, never in a file: it is at most a runtime string
  // long, and no temporary file can be swapped under it.
  char* data = nullptr;
  uint32_t size = 0;
  err = RpcReceive(channel, kMaxStrLen, &data, &size);
  FileListing list = err == 0 ? RpcListingParse(StrDesc{data, static_cast<uint16_t>(size)}) : Failed(err);
  if (data != nullptr) MemFree(kTagRpcReply, data);
  // On failure, restores the mark taken before the command, dropping whatever parsing pushed. On
  // success, the listing's names and infos stay on scratch above that mark.
  if (list.error != 0) ScratchRestore(mark);
  return list;
}

}  // namespace velora
