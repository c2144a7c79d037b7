// Local files as one side of a protocol transfer.
//
// A local file is known by a 16-bit handle so that it can take a transport's place
// in a channel copy (RpcPump): LocalFileRead and LocalFileWrite have the shape of a
// channel's read and write operations. Names are internal paths (runtime/paths.h);
// a name that does not exist as written is matched without regard to case.
#ifndef VELORA_CHANNELS_LOCAL_FILE_H_
#define VELORA_CHANNELS_LOCAL_FILE_H_

#include <cstdint>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kNoLocalFile = 0xFFFF;

// Opens an existing file for reading; kNoLocalFile when it cannot be opened.
uint16_t LocalFileOpenRead(StrDesc name);
// Opens a file for reading and writing, creating it (its folder must exist) and
// emptying it; kNoLocalFile when it cannot be opened.
uint16_t LocalFileCreate(StrDesc name);
void LocalFileClose(uint16_t handle);

// The next `size` bytes (fewer only where the file ends) as a copy on the scratch
// stack; kErrDiskIo at the end, kErrRead when the file cannot be read,
// kErrOutOfMemory when the scratch stack is full.
StrDesc LocalFileRead(uint16_t handle, uint16_t size);
// Writes every byte at the current position: 0, kErrWrite when they cannot be
// written, or the error of an error descriptor.
RuntimeError LocalFileWrite(uint16_t handle, StrDesc bytes);
// The size of the open file in bytes (0 when it cannot be had).
uint64_t LocalFileSize(uint16_t handle);
// The operating system's descriptor of a handle.
int LocalFileDescriptor(uint16_t handle);

// The whole content of a file as a copy on the scratch stack: kErrFileNotFound when
// it cannot be opened, kErrTooLong when it is longer than 65,535 bytes, kErrRead
// when it cannot be read.
StrDesc LocalFileReadAll(StrDesc name);

}  // namespace velora

#endif  // VELORA_CHANNELS_LOCAL_FILE_H_
