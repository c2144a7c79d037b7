// The file protocol's client side in one include: channels, headers, checksums,
// transfers, status lines and listings.
#ifndef VELORA_CHANNELS_RPC_H_
#define VELORA_CHANNELS_RPC_H_

#include "channels/rpc_channel.h"    // IWYU pragma: export
#include "channels/rpc_checksum.h"   // IWYU pragma: export
#include "channels/rpc_header.h"     // IWYU pragma: export
#include "channels/rpc_listing.h"    // IWYU pragma: export
#include "channels/rpc_transfer.h"   // IWYU pragma: export

#endif  // VELORA_CHANNELS_RPC_H_
