#include "channels/rpc_transfer.h"

#include <sys/stat.h>

#include <cstring>

#include "channels/dec_text.h"
#include "channels/local_file.h"
#include "channels/net_wait.h"
#include "channels/part_file.h"
#include "channels/rpc_checksum.h"
#include "channels/rpc_header.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/memory.h"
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

// The block of a transfer that pauses between none of its blocks: as large as one
// read can be, and a whole number of pages and of checksum blocks. Where a block
// delay paces a transfer the channel's own block size holds, since it sets how much
// goes out between the pauses.
constexpr uint16_t kFastBlock = 0xF000;  // 61,440

// The block of a file sent straight from its pages (RpcPumpFile) where no block
// delay paces it: each block is a few calls into the system whatever its size, so it
// is large, but small enough for progress reports to stay frequent.
constexpr uint32_t kFileBlock = 1u << 20;
// The block of a download received through the channel's read_into. Larger than a
// read can give, but not much larger than the socket holds: while a block goes to
// the disk the sender can only fill the socket, so a receiving block far larger than
// that takes turns with the sender instead of overlapping it.
constexpr uint32_t kReceiveBlock = 128u << 10;

uint16_t BlockOf(const RpcChannel& channel) {
  return channel.block_size != 0 ? channel.block_size : kRpcDefaultBlock;
}

// Only a regular file is sent straight from its pages; anything else is read.
bool IsRegularFile(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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

// kErrTransUp with the "Bad CRC" detail when the sum of the bytes received differs
// from the one announced; 0 otherwise.
RuntimeError CheckSum(StrDesc name, uint64_t demanded, uint32_t actual) {
  if (actual == demanded) return 0;
  const RuntimeError result = ErrorRaise(kErrTransUp, kSubNone);
  ErrorDetail(kErrTransUp, StrFormat(kLogLine, StrLit("Bad CRC, File:%s, Demanded CRC:%s, actual CRC:%s"),
                                     {name, DecText(static_cast<int64_t>(demanded)), DecText(actual)}));
  return result;
}

// A block of memory as the write side of a channel copy (the context).
struct MemorySink {
  char* base;
  uint32_t size;
  uint32_t used;
};
RuntimeError MemorySinkWrite(void* context, uint16_t, StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return e;
  auto* sink = static_cast<MemorySink*>(context);
  if (bytes.len > sink->size - sink->used) return kErrTooLong;
  std::memcpy(sink->base + sink->used, bytes.ptr, bytes.len);
  sink->used += bytes.len;
  return 0;
}

// A part file as the write side of a channel copy (the context).
RuntimeError PartFileWrite(void* context, uint16_t, StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return e;
  return static_cast<PartFile*>(context)->Write(bytes.ptr, bytes.len);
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

namespace {

// The block loop that RpcPump and RpcPumpFile share: progress, the moved count and
// the block delay before each block, then `move(n, &r)`, which moves the next block
// of at most `n` bytes, adds what it moved to r.moved, sets r.error, and answers
// whether the source may have more. `count` is known unless kRpcCountUnknown.
template <typename Move>
RpcPumpResult PumpBlocks(const RpcChannel& channel, uint64_t count, StrDesc name, uint32_t block, Move move) {
  RpcPumpResult r;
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
    if (channel.moved != nullptr) channel.moved(channel.moved_context, r.moved, count);
    if (r.moved > 0 && channel.block_delay != 0) NetPause(channel.block_delay);
    uint32_t n = block;
    if (known && count - r.moved < n) n = static_cast<uint32_t>(count - r.moved);
    if (!move(n, &r)) break;
  }
  if (known) {
    if (r.error == 0 && r.moved != count) r.error = kErrDeviceIo;
  } else if (r.error == kErrDiskIo) {
    r.error = 0;
  }
  if (channel.moved != nullptr) channel.moved(channel.moved_context, r.moved, count);
  return r;
}

}  // namespace

RpcPumpResult RpcPump(const RpcChannel& channel, uint64_t count, StrDesc name, RpcChecksumState* sum) {
  const bool known = count != kRpcCountUnknown;
  return PumpBlocks(channel, count, name, BlockOf(channel), [&](uint32_t n, RpcPumpResult* r) {
    const StrDesc data = RpcRead(channel, static_cast<uint16_t>(n));
    if (!data.ok()) {
      r->error = StrErrorOf(data);
      return false;
    }
    r->error = RpcWrite(channel, data);
    if (r->error == 0) {
      r->moved += data.len;
      if (sum != nullptr) sum->Update(data.ptr, data.len);
    }
    // A source that gives fewer bytes than asked has no more to give.
    return !(data.len < n && (known || data.len == 0));
  });
}

RpcPumpResult RpcPumpFile(const RpcChannel& channel, int fd, uint64_t count, StrDesc name) {
  const uint32_t block = channel.block_delay != 0 ? BlockOf(channel) : kFileBlock;
  return PumpBlocks(channel, count, name, block, [&](uint32_t n, RpcPumpResult* r) {
    uint32_t sent = 0;
    r->error = channel.send_file(channel.write_context, channel.write_handle, fd, r->moved, n, &sent);
    r->moved += sent;
    return r->error == 0 && sent == n;  // fewer bytes than asked: the file has no more
  });
}

StrDesc RpcFileRead(void*, uint16_t handle, uint16_t size) { return LocalFileRead(handle, size); }
RuntimeError RpcFileWrite(void*, uint16_t handle, StrDesc bytes) { return LocalFileWrite(handle, bytes); }

RuntimeError RpcDownload(StrDesc local, const RpcChannel& channel) {
  const RpcHeaderResult h = RPC_FileInfo_Read(channel);
  if (h.error != 0) return h.error;
  ScratchScope scope;
  Log("Begin download %s (size:%s, crc:%s)",
      {local, DecText(static_cast<int64_t>(h.header.size)), DecText(static_cast<int64_t>(h.header.checksum))});

  PartFile part;
  RuntimeError result = part.Create(local);
  if (result != 0) {
    MakeFolderPath(PathPart(local, kPartDrive | kPartFolder));
    result = part.Create(local);
  }
  uint64_t moved = 0;
  if (result != 0) {
    ErrorRaise(result, kSubNone);
    Drain(channel, h.header.size);
  } else {
    RpcChannel to_file = channel;
    to_file.block_delay = 0;  // a download runs at the peer's pace
    // The sum is taken over the bytes as they are written, which spares reading the
    // whole file back.
    RpcChecksumState sum;
    const StrDesc progress_name = StrSub(local, -kProgressName);
    const uint16_t entry =
        channel.read_into != nullptr ? MemAllocEntry(kTagRpcReply, kReceiveBlock, kNoFill) : kNoEntry;
    RpcPumpResult r;
    if (entry != kNoEntry) {
      char* buffer = MemEntryData(entry);
      r = PumpBlocks(to_file, h.header.size, progress_name, kReceiveBlock, [&](uint32_t n, RpcPumpResult* p) {
        p->error = channel.read_into(channel.read_context, channel.read_handle, buffer, n);
        if (p->error == 0) p->error = part.Write(buffer, n);
        if (p->error != 0) return false;
        sum.Update(buffer, n);
        p->moved += n;
        return true;
      });
      MemFree(kTagRpcReply, buffer);
    } else {
      to_file.block_size = kFastBlock;
      to_file.write = PartFileWrite;
      to_file.write_context = &part;
      to_file.send_file = nullptr;
      r = RpcPump(to_file, h.header.size, progress_name, &sum);
    }
    result = r.error;
    moved = r.moved;
    if (result == 0) result = CheckSum(local, h.header.checksum, sum.Value());
    if (result == 0) result = part.Commit();
    if (result != 0) part.Discard();
  }
  Log("End download %s (size:%s, crc:%s, curoff:%s, errcode: %s)",
      {local, DecText(static_cast<int64_t>(h.header.size)), DecText(static_cast<int64_t>(h.header.checksum)),
       DecText(static_cast<int64_t>(moved)), DecText(result)});
  return result;
}

RuntimeError RpcReceive(const RpcChannel& channel, uint32_t limit, char** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  const RpcHeaderResult h = RPC_FileInfo_Read(channel);
  if (h.error != 0) return h.error;  // nothing follows a header that failed
  RuntimeError result = 0;
  char* base = nullptr;
  if (h.header.size > limit) {
    Drain(channel, h.header.size);
    result = ErrorRaise(kErrTooLong, kSubNone);
    ScratchScope scope;
    ErrorDetail(kErrTooLong, StrFormat(kLogLine, StrLit("reply of %s bytes, at most %s taken"),
                                       {DecText(static_cast<int64_t>(h.header.size)), DecText(limit)}));
  } else {
    const uint32_t n = static_cast<uint32_t>(h.header.size);
    const uint16_t entry = MemAllocEntry(kTagRpcReply, n > 0 ? n : 1, kNoFill);
    if (entry == kNoEntry) {
      Drain(channel, n);
      result = kErrOutOfMemory;
    } else {
      MemorySink sink{MemEntryData(entry), n, 0};
      base = sink.base;
      RpcChannel to_memory = channel;
      to_memory.block_delay = 0;
      to_memory.block_size = kFastBlock;
      to_memory.write = MemorySinkWrite;
      to_memory.write_context = &sink;
      to_memory.moved = nullptr;  // a reply is no file of the user's
      RpcChecksumState sum;
      const RpcPumpResult r = RpcPump(to_memory, n, StrLit(""), &sum);
      result = r.error;
      if (result != 0) {
        MemFree(kTagRpcReply, base);
        return result;  // the connection is out of step: no status to wait for
      }
      ScratchScope scope;
      result = CheckSum(StrLit("(reply)"), h.header.checksum, sum.Value());
    }
  }
  // The status line ends the reply; after a failure it is read to stay in step and
  // the failure stands.
  const RuntimeError status = RpcStatus(channel);
  if (result == 0) result = status;
  if (result != 0) {
    if (base != nullptr) MemFree(kTagRpcReply, base);
    return result;
  }
  *data = base;
  *size = static_cast<uint32_t>(h.header.size);
  return 0;
}

RuntimeError RpcUpload(StrDesc local, const RpcChannel& channel) {
  ScratchScope scope;
  const uint16_t file = LocalFileOpenRead(local);
  if (file == kNoLocalFile) {
    Log("Fail opening %s for upload with error: %s", {local, DecText(kErrFileNotFound)});
    AbortUpload(channel);
    return kErrFileNotFound;
  }
  // The checksum is taken from the open file, so it describes the bytes that follow.
  RpcHeader header;
  header.checksum = RpcDescriptorChecksum(LocalFileDescriptor(file));
  header.size = LocalFileSize(file);
  const FileInfo info = FileInfoOf(local);
  if (info.error != 0) {
    Log("Fail FileSysInfo %s for upload with error: %s", {local, DecText(kErrFileNotFound)});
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
    RpcPumpResult r;
    if (channel.send_file != nullptr && IsRegularFile(LocalFileDescriptor(file))) {
      r = RpcPumpFile(channel, LocalFileDescriptor(file), header.size, StrSub(local, -kProgressName));
    } else {
      RpcChannel from_file = channel;
      from_file.read = RpcFileRead;
      from_file.read_handle = file;
      from_file.read_context = nullptr;
      if (channel.block_delay == 0) from_file.block_size = kFastBlock;
      r = RpcPump(from_file, header.size, StrSub(local, -kProgressName));
    }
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
  if (line.len == 0) return kErrDeviceTimeout;
  const int16_t n = StrToInt(line);
  RuntimeError result;
  if (n == -1) {
    result = kErrDeviceIo;
  } else if (n == 0) {
    result = StrEqual(line, StrLit("0")) ? 0 : kErrStringType;
  } else {
    result = static_cast<RuntimeError>(n);
  }
  if (result != 0) ErrorDetail(result, StrSub(line, 0, kStatusDetail));
  return result;
}

}  // namespace velora
