// RpcListing: what the peer returns for "ls", moved as a file.
//
// 5 characters giving the length L of the names block (decimal, blank-padded); L
// bytes of entry names separated by NUL bytes; then for each name, in the same order,
// 34 characters: attributes (2), size (12), last-write date (10), last-write time
// (10), each decimal and blank-padded.
//
// Names in a listing come from the peer: they are shown and matched, but a caller
// must check that a name is a plain file name before it becomes a local path.
#ifndef VELORA_CHANNELS_RPC_LISTING_H_
#define VELORA_CHANNELS_RPC_LISTING_H_

#include <cstdint>

#include "channels/rpc_channel.h"
#include "runtime/files.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kRpcListingDetail = 34;

// The listing's names (NUL-joined, as FileList gives them) and a FileInfo per name
// with attributes, size, last-write date and time (the other fields 0), both pushed
// on the scratch stack. kErrTransUp for bytes that are not a listing; kErrTooLong
// when the records would pass 65,535 bytes. An empty listing has count 0.
FileListing RpcListingParse(StrDesc bytes);
// The bytes of a listing of `names` (NUL-joined) and their `infos` (FileInfo records
// back to back), as a copy on the scratch stack; kErrDataBounds when a number does
// not fit its field, kErrTooLong past 65,535 bytes, kErrData when the counts of
// names and records differ.
StrDesc RpcListingBuild(StrDesc names, StrDesc infos);

// Asks the peer for the listing of `pattern` ("ls <pattern>"), receives it into
// memory (RpcReceive; a listing longer than 65,535 bytes is refused with kErrTooLong
// and drained), reads the status line, and parses it. The command's error, the
// transfer's, the status's, or the parse's.
FileListing RpcList(const RpcChannel& channel, StrDesc pattern);

}  // namespace velora

#endif  // VELORA_CHANNELS_RPC_LISTING_H_
