#include "channels/rpc_transfer.h"

#include "channels/dec_text.h"
#include "channels/local_file.h"
#include "channels/net_wait.h"
#include "channels/rpc_checksum.h"
#include "channels/rpc_header.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr uint16_t kDrainChunk = 1024;
constexpr uint16_t kStatusDetail = 64;
// The progress name is the end of the local file's name.
constexpr int32_t kProgressName = 20;
constexpr uint16_t kLogLine = 2048;

uint16_t BlockOf(const RpcChannel& channel) {
  return channel.block_size != 0 ? channel.block_size : kRpcDefaultBlock;
}

void Log(const char* format, std::initializer_list<FmtArg> args) {
  LogEvent(StrFormat(kLogLine, StrFromC(format), args));
}

// Reads and drops `size` bytes so that the channel stays in step.
void Drain(const RpcChannel& channel, uint64_t size) {
  while (size > 0) {
    ScratchScope scope;
    const uint16_t n = size < kDrainChunk ? static_cast<uint16_t>(size) : kDrainChunk;
    const StrDesc dropped = RpcRead(channel, n);
    if (!dropped.ok() || dropped.len == 0) return;
    size -= dropped.len;
  }
}

// An upload that cannot go ahead after its command line: the peer gets the abort
// text in place of a header, and its status line is read and dropped.
void AbortUpload(const RpcChannel& channel) {
  ScratchScope scope;
  if (RpcWrite(channel, StrLit(kRpcAbortHeader)) == 0) {
    RpcRead(channel, kRpcLine);
  }
}

}  // namespace

RpcPumpResult RpcPump(const RpcChannel& channel, uint64_t count, StrDesc name, RpcChecksumState* sum) {
  RpcPumpResult r;
  const uint16_t block = BlockOf(channel);
  const bool known = count != kRpcCountUnknown;
  const uint64_t percent = known ? count / 100 : 0;
  while (r.error == 0 && r.moved < count) {
    ScratchScope scope;
    if (channel.progress != nullptr && (percent > 0 || name.len > 0)) {
      const StrDesc text =
          percent > 0 ? StrFormat(256, StrLit("%s (%s%%)"), {name, DecText(r.moved / percent)})
                      : StrFormat(256, StrLit("%s In progress"), {name});
      if (text.ok()) channel.progress(text);
    }
    if (r.moved > 0 && channel.block_delay != 0) NetPause(channel.block_delay);
    uint16_t n = block;
    if (known && count - r.moved < n) n = static_cast<uint16_t>(count - r.moved);
    const StrDesc data = RpcRead(channel, n);
    if (!data.ok()) {
      r.error = StrErrorOf(data);
      break;
    }
    r.error = RpcWrite(channel, data);
    if (r.error == 0) {
      r.moved += data.len;
      if (sum != nullptr) sum->Update(data.ptr, data.len);
    }
    // A source that gives fewer bytes than asked has no more to give.
    if (data.len < n && (known || data.len == 0)) break;
  }
  if (known) {
    if (r.error == 0 && r.moved != count) r.error = kErrShortTransfer;
  } else if (r.error == kErrEndOfData) {
    r.error = 0;
  }
  return r;
}

RuntimeError RpcDownload(StrDesc local, const RpcChannel& channel) {
  const RpcHeaderResult h = RPC_FileInfo_Read(channel);
  if (h.error != 0) return h.error;
  ScratchScope scope;
  RemoveFile(local);
  Log("Begin download %s (size:%s, crc:%s)",
      {local, DecText(static_cast<int64_t>(h.header.size)), DecText(static_cast<int64_t>(h.header.checksum))});

  uint16_t file = LocalFileCreate(local);
  if (file == kNoLocalFile) {
    MakeFolderPath(PathPart(local, kPartDrive | kPartFolder));
    file = LocalFileCreate(local);
  }
  RuntimeError result = 0;
  uint64_t moved = 0;
  if (file == kNoLocalFile) {
    result = 131;
    Drain(channel, h.header.size);
  } else {
    RpcChannel to_file = channel;
    to_file.block_delay = 0;  // a download runs at the peer's pace
    to_file.write = LocalFileWrite;
    to_file.write_handle = file;
    // The sum is taken over the bytes as they are written, which spares reading the
    // whole file back.
    RpcChecksumState sum;
    const RpcPumpResult r = RpcPump(to_file, h.header.size, StrSub(local, -kProgressName), &sum);
    result = r.error;
    moved = r.moved;
    if (result == 0) {
      const uint32_t actual = sum.Value();
      if (actual != h.header.checksum) {
        result = ErrorRaise(134, kSubNone);
        ErrorDetail(134, StrFormat(kLogLine, StrLit("Bad CRC, File:%s, Demanded CRC:%s, actual CRC:%s"),
                                   {local, DecText(static_cast<int64_t>(h.header.checksum)), DecText(actual)}));
      }
    }
    LocalFileClose(file);
  }
  Log("End download %s (size:%s, crc:%s, curoff:%s, errcode: %s)",
      {local, DecText(static_cast<int64_t>(h.header.size)), DecText(static_cast<int64_t>(h.header.checksum)),
       DecText(static_cast<int64_t>(moved)), DecText(result)});
  return result;
}

RuntimeError RpcUpload(StrDesc local, const RpcChannel& channel) {
  ScratchScope scope;
  const uint16_t file = LocalFileOpenRead(local);
  if (file == kNoLocalFile) {
    Log("Fail opening %s for upload with error: %s", {local, DecText(164)});
    AbortUpload(channel);
    return 164;
  }
  // The checksum is taken from the open file, so it describes the bytes that follow.
  RpcHeader header;
  header.checksum = RpcDescriptorChecksum(LocalFileDescriptor(file));
  header.size = LocalFileSize(file);
  const FileInfo info = FileInfoOf(local);
  if (info.error != 0) {
    Log("Fail FileSysInfo %s for upload with error: %s", {local, DecText(164)});
  } else {
    header.date = info.written_date;
    header.time = info.written_time;
  }
  if (LogEnabled(false, kTraceTransfer)) {
    Log("Begin upload for %s (size:%s, date:%s, time:%s, crc:%s",
        {local, DecText(static_cast<int64_t>(header.size)), DecText(static_cast<int64_t>(header.date)),
         DecText(static_cast<int64_t>(header.time)), DecText(static_cast<int64_t>(header.checksum))});
  }

  RuntimeError result = 0;
  uint64_t moved = 0;
  const StrDesc text = RpcHeaderText(header);
  if (!text.ok()) {
    result = StrErrorOf(text);
    AbortUpload(channel);
  } else {
    result = RpcWrite(channel, text);
  }
  if (result == 0) {
    RpcChannel from_file = channel;
    from_file.read = LocalFileRead;
    from_file.read_handle = file;
    const RpcPumpResult r = RpcPump(from_file, header.size, StrSub(local, -kProgressName));
    result = r.error;
    moved = r.moved;
  }
  LocalFileClose(file);
  if (result == 0 && header.size > BlockOf(channel) && channel.big_delay != 0) NetPause(channel.big_delay);
  Log("End upload for %s (size:%s, curoff:%s)",
      {local, DecText(static_cast<int64_t>(header.size)), DecText(static_cast<int64_t>(moved))});
  return result;
}

RuntimeError RpcStatus(const RpcChannel& channel) {
  ScratchScope scope;
  const StrDesc line = RpcRead(channel, kRpcLine);
  if (!line.ok()) return StrErrorOf(line);
  if (line.len == 0) return 171;
  const int16_t n = StrToInt(line);
  RuntimeError result;
  if (n == -1) {
    result = 172;
  } else if (n == 0) {
    result = StrEqual(line, StrLit("0")) ? 0 : 150;
  } else {
    result = static_cast<RuntimeError>(n);
  }
  if (result != 0) ErrorDetail(result, StrSub(line, 0, kStatusDetail));
  return result;
}

}  // namespace velora
