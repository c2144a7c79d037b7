// velora rpc HOST[:PORT] ls PATTERN | get REMOTE [LOCAL] | put LOCAL [REMOTE] |
// del REMOTE: the file protocol's client by hand, for testing a terminal.
//
// One connection per run (no slow-mode pauses unless --slow), one command, then
// "quit". Local paths are the user's, in either separator; remote paths go to the
// terminal in the internal form (backslashes). A REMOTE or LOCAL whose name holds '*'
// or '?' is a pattern and moves every match, as the run driver's lists do.
#include <string>

#include "channels/rpc.h"
#include "channels/rpc_commands.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/wildcard.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

// Without --log the session log goes nowhere: a tool run leaves no file behind.
constexpr char kNoLog[] = "/dev/null";

// A path as the runtime keeps it: '/' becomes '\'.
std::string Internal(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// One item for a file list: quoted when it holds a separator, so that it stays whole.
StrDesc ListItem(StrDesc name) {
  if (StrFindAny(name, StrLit(",;"), 0, /*raw=*/true) == kNotFound) return name;
  return StrQuote(name, '"');
}

// A name from the terminal for the screen: control characters are shown as '?'.
StrDesc Printable(StrDesc name) {
  static const std::string controls = [] {
    std::string set;
    for (char c = 1; c < 0x20; ++c) set += c;
    return set + '\x7F';
  }();
  static const std::string marks(controls.size(), '?');
  return StrTranslate(name, StrLit(controls), StrLit(marks));
}

RuntimeError List(const RpcChannel& channel, StrDesc pattern, Output& out) {
  ScratchScope scope;
  const FileListing listing = RpcList(channel, pattern);
  if (listing.error != 0) return listing.error;
  for (uint16_t i = 1; i <= listing.count; ++i) {
    ScratchScope line_scope;
    const FileInfo info = FileListInfo(listing, static_cast<uint16_t>(i - 1));
    const uint32_t d = info.written_date, t = info.written_time / 1000;
    out.Line(StrFormat(512, StrLit("%04u-%02u-%02u %02u:%02u:%02u %12u  %s"),
                       {d / 10000, d / 100 % 100, d % 100, t / 3600, t / 60 % 60, t % 60, info.size,
                        Printable(ItemGet(listing.names, '\0', i))}));
  }
  return 0;
}

// "send REMOTE" into `local`, then the status line.
RuntimeError Get(const RpcChannel& channel, StrDesc remote, StrDesc local) {
  ScratchScope scope;
  RuntimeError rc = RpcWriteLine(channel, RpcCommandLine(StrLit("send"), remote));
  if (rc == 0) rc = RpcDownload(local, channel);
  if (rc == 0) rc = RpcStatus(channel);
  if (rc != 0) ErrorDetail(rc, local, /*append=*/true);  // as the lists name their file
  return rc;
}

// "recv REMOTE" from `local`, then the status line.
RuntimeError Put(const RpcChannel& channel, StrDesc local, StrDesc remote) {
  ScratchScope scope;
  RuntimeError rc = RpcWriteLine(channel, RpcCommandLine(StrLit("recv"), remote));
  if (rc == 0) rc = RpcUpload(local, channel);
  if (rc == 0) rc = RpcStatus(channel);
  if (rc != 0) ErrorDetail(rc, local, /*append=*/true);
  return rc;
}

RuntimeError Delete(const RpcChannel& channel, StrDesc remote, Output& out) {
  ScratchScope scope;
  RuntimeError rc = RpcWriteLine(channel, RpcCommandLine(StrLit("del"), remote));
  if (rc == 0) rc = RpcStatus(channel);
  if (rc == 150) {
    // A text in place of a number: the terminal has no such file, which is no failure.
    out.Line(StrFormat(1024, StrLit("%s: %s"), {remote, Printable(ErrorDetailText())}));
    ErrorDetailClear();
    rc = 0;
  }
  return rc;
}

RuntimeError Command(const RpcChannel& channel, const std::string& verb, const Args& args, Output& out) {
  const size_t given = args.positional.size();
  const std::string first = given > 2 ? Internal(args.positional[2]) : std::string();
  const std::string second = given > 3 ? Internal(args.positional[3]) : std::string();
  const StrDesc a = ArgText(first), b = ArgText(second);
  if (!a.ok()) return StrErrorOf(a);
  if (!b.ok()) return StrErrorOf(b);
  ScratchScope scope;
  const StrDesc name = PathPart(a, kPartName | kPartExt);
  const StrDesc folder = PathPart(a, kPartDrive | kPartFolder);
  const bool pattern = HasWildcards(name.view());

  if (verb == "ls") return List(channel, a, out);
  if (verb == "get") {
    if (pattern) return RpcDownloadList(b, folder, ListItem(name), channel);
    StrDesc local = given > 3 ? b : name;
    if (given > 3 && (IsFolder(b) || (b.len > 0 && b[b.len - 1] == '\\'))) local = PathJoin(b, name);
    return Get(channel, a, local);
  }
  if (verb == "put") {
    if (pattern) return RpcUploadList(folder, b, ListItem(name), channel);
    StrDesc remote = given > 3 ? b : name;
    if (given > 3 && b.len > 0 && b[b.len - 1] == '\\') remote = StrConcat(b, name);
    return Put(channel, a, remote);
  }
  // del
  if (pattern) return RpcDeleteList(folder, ListItem(name), channel);
  return Delete(channel, a, out);
}

RuntimeError RunRpc(const Args& args, Output& out) {
  const std::string& target = args.positional[0];
  const std::string& verb = args.positional[1];
  const size_t given = args.positional.size();
  if (verb != "ls" && verb != "get" && verb != "put" && verb != "del") {
    return UsageError("unknown rpc command " + verb + " (ls, get, put or del)");
  }
  if ((verb != "ls" && given < 3) || (verb == "del" && given > 3)) {
    return UsageError(
        "usage: velora rpc HOST[:PORT] ls PATTERN | get REMOTE [LOCAL] | put LOCAL [REMOTE] | del REMOTE");
  }

  std::string host = target;
  unsigned long port = kRpcDefaultPort;
  if (const size_t colon = target.rfind(':'); colon != std::string::npos) {
    host = target.substr(0, colon);
    if (!ParseNumber(target.substr(colon + 1), 65535, &port) || port == 0) {
      return UsageError("bad port in " + target);
    }
  }
  const std::string* log = args.Option("log");
  const std::string log_file = log != nullptr ? InternalPath(*log) : InternalPath(kNoLog);
  // Named straight in its register: naming it through the log's own call would empty it.
  if (RuntimeError e = RegWrite(kRegMessages, kSlotLogFile, StrLit(log_file))) return e;

  const StrDesc server = ArgText(host);
  if (!server.ok()) return StrErrorOf(server);
  RpcChannel channel =
      RpcConnect(server, static_cast<uint16_t>(port), args.Option("slow") != nullptr, nullptr);
  if (!channel.open()) {
    ErrorRaise(139, kSubNone);
    return ErrorDetail(139, StrLit(target));
  }
  RuntimeError rc = Command(channel, verb, args, out);
  const RuntimeError closed = RpcClose(&channel, nullptr);
  if (rc == 0) rc = closed;
  return rc;
}

}  // namespace

const Subcommand kRpcCommand = {
    "rpc",
    "HOST[:PORT] ls [PATTERN] | get REMOTE [LOCAL] | put LOCAL [REMOTE] | del REMOTE",
    "talk to a terminal server: list, fetch, send or delete files (port 5039 unless given)",
    {{"slow", nullptr, "use the run driver's slow-mode pauses"},
     {"log", "FILE", "append the session log to FILE (default: no log)"}},
    2,
    4,
    RunRpc,
};

}  // namespace velora::cli
