// Moving one file over a channel, and the status line that ends every command.
//
// RpcDownload and RpcUpload run after the command line ("send ...", "recv ...") has
// gone out; when they answer 0 the caller reads the status line with RpcStatus.
// Files move block by block and are never read whole into memory.
#ifndef VELORA_CHANNELS_RPC_TRANSFER_H_
#define VELORA_CHANNELS_RPC_TRANSFER_H_

#include <cstdint>

#include "channels/rpc_channel.h"
#include "channels/rpc_checksum.h"
#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

// RpcPump's count when the transfer runs until the source fails; the source's
// end-of-data error (kErrDiskIo) then ends it with success.
inline constexpr uint64_t kRpcCountUnknown = UINT64_MAX;

struct RpcPumpResult {
  RuntimeError error = 0;
  uint64_t moved = 0;
};

// Moves `count` bytes from channel.read(read_handle) to channel.write(write_handle) in
// blocks of the channel's block size, pausing the block delay before every block but
// the first. Before each block the progress operation (when present) is told
// "<name> (<percent>%)" when the count is 100 or more, else "<name> In progress"
// when the name is not empty; the moved operation (when present) is told the bytes
// moved before each block and once at the end. A read or write error ends the transfer with that
// error; a source that gives fewer bytes than asked ends it with kErrDeviceIo. `moved` counts
// the bytes written; with `sum`, every byte written is also added to it.
RpcPumpResult RpcPump(const RpcChannel& channel, uint64_t count, StrDesc name,
                      RpcChecksumState* sum = nullptr);

// RpcPump from the open file `fd` (from its start) to the channel through its
// send_file operation, which must be present: the same progress, moved count, block
// delay and results, in blocks of the channel's size where a block delay paces them
// and of 1 MiB otherwise. A file that ends early gives kErrDeviceIo.
RpcPumpResult RpcPumpFile(const RpcChannel& channel, int fd, uint64_t count, StrDesc name);

// A local file as one side of a channel copy: LocalFileRead and LocalFileWrite
// (channels/local_file.h). The context is not used.
StrDesc RpcFileRead(void* context, uint16_t handle, uint16_t size);
RuntimeError RpcFileWrite(void* context, uint16_t handle, StrDesc bytes);

// Receives a file into `local`: the header, then the announced bytes (in the largest
// blocks: a download does not pause between them) into a part file beside it (its folder is made when missing), then the checksum check over the
// bytes written; only then does the partial file replace `local`. On every failure
// `local` stays as it was, byte for byte. Returns 0, the header's error, kErrFileIo
// when the partial file cannot be made or put in place (the announced bytes are then
// read and dropped, so the channel stays in step), a transfer error, or
// kErrTransUp with the detail "Bad CRC, ...". Logs "Begin download ..." and
// "End download ...".
RuntimeError RpcDownload(StrDesc local, const RpcChannel& channel);

// Receives a reply of at most `limit` bytes into memory: the header, the bytes, the
// checksum check and the status line that ends the reply. The bytes are a block of
// the runtime's memory (MemAllocEntry, tag kTagRpcReply) that the caller frees with
// MemFree. 0 with `*data` and `*size`; otherwise nothing is handed back: the
// header's error, a transfer error, kErrTransUp for a bad checksum, kErrTooLong when
// the header announces more than `limit` (the bytes are read and dropped), or the
// status line's error. After a bad checksum or a reply too long the status line is
// still read, so the channel stays in step.
inline constexpr uint16_t kTagRpcReply = 0;
RuntimeError RpcReceive(const RpcChannel& channel, uint32_t limit, char** data, uint32_t* size);

// Sends the file `local`: the header (size, last-write date and time, checksum),
// then its bytes (in blocks of the channel's size where a block delay paces them,
// else in the largest blocks); a file larger than one of the channel's blocks is
// followed by the big delay. When the
// file cannot be opened, kErrFileNotFound is logged and returned; when its size does
// not fit the header, kErrDataBounds. In both cases the peer receives kRpcAbortHeader in place of a header
// and its answering status line is read and dropped, so no remote file is touched
// and the channel stays in step. Logs "End upload ..." (and "Begin upload ..." at
// trace level 0x0010).
RuntimeError RpcUpload(StrDesc local, const RpcChannel& channel);

// Reads the status line. The read's error; kErrDeviceTimeout for an empty line; for
// a line reading -1, kErrDeviceIo; for one reading 0, 0 when it is exactly "0" and
// kErrStringType otherwise; any other value as it reads. When the result is not 0 the line's first 64 characters become
// the pending error detail.
RuntimeError RpcStatus(const RpcChannel& channel);

}  // namespace velora

#endif  // VELORA_CHANNELS_RPC_TRANSFER_H_
