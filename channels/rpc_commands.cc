#include "channels/rpc_commands.h"

#include "channels/rpc_listing.h"
#include "channels/rpc_transfer.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/wildcard.h"

namespace velora {
namespace {

constexpr uint16_t kLogLine = 2048;

bool IsDelete(uint16_t command) { return command == kRpcDel || command == kRpcDelete; }

// One name, taken as it is: the command line, then what follows it for the command.
RuntimeError RunPlain(uint16_t command, StrDesc local, StrDesc remote_folder, StrDesc item,
                      const RpcChannel& channel) {
  ScratchScope scope;
  if (channel.progress != nullptr) channel.progress(item);
  const StrDesc line = RpcCommandLine(RpcCommandWord(command), PathJoin(remote_folder, item));
  if (!line.ok()) return StrErrorOf(line);
  LogEvent(StrFormat(kLogLine, StrLit("_rpc_list: command: %s"), {line}));
  RuntimeError result = RpcWriteLine(channel, line);
  if (result != 0) return result;
  if (command == kRpcSend) {
    result = RpcDownload(local, channel);
    if (result == 0) result = RpcStatus(channel);
  } else if (command == kRpcRecv) {
    result = RpcUpload(local, channel);
    if (result == 0) result = RpcStatus(channel);
  } else if (IsDelete(command)) {
    result = RpcStatus(channel);
    // A terminal that answers with a message about a file it does not have has
    // nothing to delete: that is what was asked. Its text is no detail of a failure.
    if (result == kErrStringType || result == kErrAnonymous) {
      ErrorDetailClear();
      result = 0;
    }
  }
  return result;
}

// One item of a list: its local path, the command for it (expanded when it is a
// pattern and `expand` is set), and the local path appended to the detail when it
// fails.
RuntimeError RunItem(uint16_t command, StrDesc local_folder, StrDesc remote_folder, StrDesc item,
                     const RpcChannel& channel, bool expand);

// Every name of `names` (NUL-joined), each as a plain name.
RuntimeError RunNames(uint16_t command, StrDesc local_folder, StrDesc remote_folder, StrDesc names,
                      uint16_t count, const RpcChannel& channel) {
  RuntimeError result = 0;
  for (uint16_t i = 1; i <= count && result == 0; ++i) {
    result = RunItem(command, local_folder, remote_folder, ItemGet(names, '\0', i), channel, false);
  }
  return result;
}

// Refuses a set of names as a whole when one of them is not a plain name, so that a
// hostile peer gets nothing moved: `code` with "<what>: <name>" as the detail, the
// name's control characters shown as '?' (the detail reaches screens and logs).
RuntimeError CheckNames(StrDesc names, uint16_t count, RuntimeError code, const char* what) {
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc name = ItemGet(names, '\0', i);
    if (RpcPlainName(name)) continue;
    ScratchScope scope;
    const StrDesc shown = StrCopy(name);
    if (shown.ok()) {
      for (uint16_t k = 0; k < shown.len; ++k) {
        if (shown[k] < 0x20) (void)StrWriteAt(shown, k, StrLit("?"));  // k lies inside the copy
      }
    }
    ErrorRaise(code, kSubNone);
    return ErrorDetail(code, StrFormat(kLogLine, StrLit("%s: %s"), {StrFromC(what), shown}));
  }
  return 0;
}

// A wildcard item: the names it stands for, each handled as a plain name.
RuntimeError RunPattern(uint16_t command, StrDesc local, StrDesc local_folder, StrDesc remote_folder,
                        StrDesc item, const RpcChannel& channel) {
  ScratchScope scope;
  if (command == kRpcSend || IsDelete(command)) {
    const FileListing listing = RpcList(channel, PathJoin(remote_folder, item));
    if (listing.error != 0) return listing.error;
    if (RuntimeError e = CheckNames(listing.names, listing.count, kErrTransUp, "Unsafe name in listing")) {
      return e;
    }
    // Deletions go on as "del" with no local folder.
    const uint16_t each = IsDelete(command) ? kRpcDel : command;
    const StrDesc to = IsDelete(command) ? StrLit("") : local_folder;
    return RunNames(each, to, remote_folder, listing.names, listing.count, channel);
  }
  if (command == kRpcRecv) {
    if (RuntimeError e = FileExists(local)) return e;
    const FileListing found = FileList(local, kAttrFile);
    if (found.error != 0) return found.error == kErrFileNotFound ? 0 : found.error;  // folders only
    if (RuntimeError e = CheckNames(found.names, found.count, kErrData, "Unsafe name in folder")) return e;
    return RunNames(command, local_folder, remote_folder, found.names, found.count, channel);
  }
  return 0;
}

RuntimeError RunItem(uint16_t command, StrDesc local_folder, StrDesc remote_folder, StrDesc item,
                     const RpcChannel& channel, bool expand) {
  ScratchScope scope;
  const StrDesc local = PathJoin(local_folder, item);
  if (!local.ok()) return StrErrorOf(local);
  const RuntimeError result = expand && HasWildcards(item.view())
                                  ? RunPattern(command, local, local_folder, remote_folder, item, channel)
                                  : RunPlain(command, local, remote_folder, item, channel);
  if (result != 0) ErrorDetail(result, local, /*append=*/true);
  return result;
}

}  // namespace

StrDesc RpcCommandWord(uint16_t command) {
  if (command == 0 || command > kRpcCommandCount) return StrLit("");
  return ItemGet(StrLit(kRpcCommandWords), ',', command);
}

bool RpcPlainName(StrDesc name) {
  if (!name.ok() || name.len == 0) return false;
  const std::string_view text = name.view();
  if (text == "." || text == "..") return false;
  for (const char c : text) {
    if (c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

RuntimeError _rpc_list(uint16_t command, StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                       const RpcChannel& channel) {
  if (RuntimeError e = StrErrorOf(list)) return e;
  // The separator is found by a plain search; the items are then cut quote-aware.
  const char sep = StrFind(list, ',', 0, /*raw=*/true) != kNotFound ? ',' : ';';
  const uint16_t count = ItemCount(list, sep);
  RuntimeError result = 0;
  for (uint16_t i = 1; i <= count && result == 0; ++i) {
    const StrDesc item = StrUnquote(ItemGet(list, sep, i));
    result = RunItem(command, local_folder, remote_folder, item, channel, true);
  }
  return result;
}

RuntimeError RpcDownloadList(StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                             const RpcChannel& channel) {
  return _rpc_list(kRpcSend, local_folder, remote_folder, list, channel);
}

RuntimeError RpcUploadList(StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                           const RpcChannel& channel) {
  return _rpc_list(kRpcRecv, local_folder, remote_folder, list, channel);
}

RuntimeError RpcDeleteList(StrDesc remote_folder, StrDesc list, const RpcChannel& channel) {
  return _rpc_list(kRpcDel, StrLit(""), remote_folder, list, channel);
}

}  // namespace velora
