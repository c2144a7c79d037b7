// RpcChecksum: the position-weighted sum that guards every file the protocol moves.
//
// The bytes are taken in blocks of 1,024 (the last may be shorter); within a block
// the byte at position i (from 0) weighs i + 1. The sum is kept in 32 bits: after
// each addition a value above 0x7FFFFFFF has 0x7FFFFFFF taken off. Because every
// addition is small, the result depends only on the exact total T of all weighted
// bytes: 0 when T is 0, otherwise T modulo 0x7FFFFFFF with 0 read as 0x7FFFFFFF. That
// is what lets a block's weighted sum be taken as one vectorisable dot product.
// The checksum of "abc" is 590.
#ifndef VELORA_CHANNELS_RPC_CHECKSUM_H_
#define VELORA_CHANNELS_RPC_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint32_t kChecksumBlock = 1024;
inline constexpr uint32_t kChecksumModulus = 0x7FFFFFFF;

// The checksum of bytes that arrive in pieces of any size.
class RpcChecksumState {
 public:
  void Update(const void* data, size_t size);
  // Adds what `later` summed, as if its bytes followed the ones summed here. REQUIRES:
  // the bytes summed here are a whole number of blocks.
  void Append(const RpcChecksumState& later);
  uint32_t Value() const;

 private:
  uint64_t total_ = 0;      // the weighted total so far, modulo kChecksumModulus
  bool any_ = false;        // whether the weighted total is above 0
  uint32_t position_ = 0;   // the next byte's position within its block
};

uint32_t RpcChecksum(const void* data, size_t size);
inline uint32_t RpcChecksum(StrDesc bytes) { return bytes.ok() ? RpcChecksum(bytes.ptr, bytes.len) : 0; }
// The checksum of a file: 0 for an empty or unreadable file.
uint32_t RpcFileChecksum(StrDesc name);
// The checksum of an open file from its start, read without moving its position: 0
// when it cannot be read. A large file is read in two halves at once when the process
// may run on more than one CPU: the sum is wanted before the first byte goes out.
uint32_t RpcDescriptorChecksum(int fd);

}  // namespace velora

#endif  // VELORA_CHANNELS_RPC_CHECKSUM_H_
