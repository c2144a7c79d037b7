// Remote commands: moving and deleting lists of files on a terminal over an open
// channel, one command line per file.
//
// The run driver hands over a local folder, a remote folder and a file list; each
// item becomes one command line ("send", "recv", "del") with its transfer and status
// line, and the first failing item ends the list (files moved before it stay moved).
// Wildcard items are expanded against the terminal's listing (downloads, deletions)
// or against the local folder (uploads), and each name found is then handled as a
// plain name, never as a pattern again.
//
// Names in a terminal's listing come from the peer. Before any of them is joined to a
// folder, every one must be a plain file name (RpcPlainName); a listing that holds any
// other name is refused as a whole and nothing moves.
//
// Everything runs on the interactive thread, one command at a time over the channel.
#ifndef VELORA_CHANNELS_RPC_COMMANDS_H_
#define VELORA_CHANNELS_RPC_COMMANDS_H_

#include <cstdint>

#include "channels/rpc_channel.h"
#include "runtime/str_desc.h"

namespace velora {

// The terminal's command vocabulary; a command is selected by its item number.
inline constexpr char kRpcCommandWords[] =
    "send,recv,ls,tree,del,delete,cd,cdup,mkdir,rmdir,pwd,cat,move,finfo,mode";
// The session words ("quit" ends a session, see RpcClose).
inline constexpr char kRpcSessionWords[] = "quit,echo,logon";

inline constexpr uint16_t kRpcSend = 1;  // the terminal sends a file to the console
inline constexpr uint16_t kRpcRecv = 2;  // the terminal receives a file from the console
inline constexpr uint16_t kRpcLs = 3;
inline constexpr uint16_t kRpcDel = 5;
inline constexpr uint16_t kRpcDelete = 6;
inline constexpr uint16_t kRpcCommandCount = 15;

// The word of command number `command` (a view of static text); empty when the
// number is not one of the vocabulary's.
StrDesc RpcCommandWord(uint16_t command);

// Whether a name from a peer may be joined to a folder: not empty, no '\' or '/',
// no drive or other ':', not "." or "..", and no control character (a CR or LF would
// end the command line it is written into).
bool RpcPlainName(StrDesc name);

// Runs `command` for every item of `list` in order until one fails. The list is an
// ItemList separated by ',' when the text holds a comma anywhere, else by ';'; each
// item loses one pair of enclosing quotes. For an item without '*' or '?': the
// progress operation (when present) is told the item, the command line
// "<word> <remote folder\item>" is logged ("_rpc_list: command: ...") and written,
// then "send" downloads into local folder\item and reads the status line, "recv"
// uploads from there and reads the status line, "del" and "delete" read the status
// line and take 150 (a text in place of a number) and 0xFFFF as success; any other
// command has nothing further. A wildcard item: "send" and "del"/"delete" fetch the
// terminal's listing of remote folder\item and handle every listed name; "recv"
// needs a local match (else 164) and uploads every matching local file; any other
// command does nothing. A listing name that is not plain gives 134 with the detail
// "Unsafe name in listing: <name>". The failing item's local path is appended to the
// pending detail. Returns 0 or the first failing item's error.
RuntimeError _rpc_list(uint16_t command, StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                       const RpcChannel& channel);

// _rpc_list with "send": the files of `list` from the terminal into the local folder.
RuntimeError RpcDownloadList(StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                             const RpcChannel& channel);
// _rpc_list with "recv": the files of `list` from the local folder to the terminal.
RuntimeError RpcUploadList(StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                           const RpcChannel& channel);
// _rpc_list with "del" and no local folder: deletes the files of `list` on the
// terminal; a file the terminal does not have is no failure.
RuntimeError RpcDeleteList(StrDesc remote_folder, StrDesc list, const RpcChannel& channel);

}  // namespace velora

#endif  // VELORA_CHANNELS_RPC_COMMANDS_H_
