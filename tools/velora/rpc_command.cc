// velora rpc TARGET ls PATTERN | get REMOTE [LOCAL] | put LOCAL [REMOTE] | del REMOTE:
// the file protocol's client by hand, for testing a terminal.
//
// TARGET is HOST[:PORT], or a serial port ("COM3", "COM1:9600,E,7,1"; COMn is the
// device in VELORA_COMn). One connection per run (no slow-mode pauses unless --slow),
// one command, then "quit". Local paths are the user's, in either separator, and are
// shown as the system spells them; remote paths go to the terminal in the internal
// form (backslashes). A REMOTE or LOCAL whose name holds '*' or '?' is a pattern and
// moves every match, as the run driver's lists do. get and put show their progress
// on stderr when it is a terminal and end with one summary line.
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "channels/rpc.h"
#include "channels/rpc_commands.h"
#include "channels/serial_opener.h"
#include "channels/serial_settings.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/wildcard.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

// The words a terminal's message begins with when it has no such file.
constexpr char kServerResponse[] = "Server response:";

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

// Whether byte `b` would reach the terminal as a control character: C0, DEL, and the
// C1 range (0x80-0x9F), which the raw bytes are and which the code page's unused
// bytes become in UTF-8.
bool IsControl(unsigned char b, bool raw) {
  if (b < 0x20 || b == 0x7F) return true;
  if (b < 0x80 || b > 0x9F) return false;
  if (raw) return true;
  const char32_t c = Cp1252CodePoint(b);
  return c >= 0x80 && c <= 0x9F;
}

// Text from the terminal for the screen: control characters are written as \xHH, so
// that no byte of a peer's name or message becomes an escape sequence.
std::string Escaped(std::string_view text, bool raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (IsControl(b, raw)) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Escaped as a scratch copy (cut to a runtime string).
StrDesc Printable(StrDesc name, bool raw) {
  std::string text = Escaped(name.view(), raw);
  if (text.size() > kMaxStrLen) text.resize(kMaxStrLen);
  return ScratchReturn(ScratchGetMark(), StrLit(text));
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
                        Printable(ItemGet(listing.names, '\0', i), out.raw())}));
  }
  return kOk;
}

// Bytes and rate of the transfers of a command on stderr, redrawn at most every
// 200 ms while stderr is a terminal; the files and bytes moved for the summary line.
struct Meter {
  using Clock = std::chrono::steady_clock;
  bool show = false;
  Clock::time_point start = Clock::now();
  Clock::time_point drawn{};
  uint64_t done = 0;   // bytes of the transfers before the current one
  uint64_t moved = 0;  // bytes of the current one
  uint32_t files = 0;
  bool drew = false;

  uint64_t total() const { return done + moved; }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
  // RpcPump tells every transfer's start with 0 bytes moved.
  static void Moved(void* context, uint64_t moved, uint64_t count) {
    auto* m = static_cast<Meter*>(context);
    if (moved == 0) {
      m->done += m->moved;
      ++m->files;
    }
    m->moved = moved;
    if (!m->show) return;
    const Clock::time_point now = Clock::now();
    if (moved != count && now - m->drawn < std::chrono::milliseconds(200)) return;
    m->drawn = now;
    const double s = m->Seconds();
    const double mib = static_cast<double>(m->total()) / 1048576.0;
    if (count != kRpcCountUnknown && count > 0) {
      std::fprintf(stderr, "\r%.1f MiB, this file %3.0f%%, %.1f MiB/s ", mib,
                   100.0 * static_cast<double>(moved) / static_cast<double>(count), s > 0 ? mib / s : 0.0);
    } else {
      std::fprintf(stderr, "\r%.1f MiB, %.1f MiB/s ", mib, s > 0 ? mib / s : 0.0);
    }
    m->drew = true;
  }
  // Ends the progress line so that what follows starts on a line of its own.
  void Finish() {
    if (drew) std::fputc('\n', stderr);
    drew = false;
  }
};

// The one line that sums up a get or put that succeeded: "<verb> FROM -> TO: N bytes
// in S s (R MiB/s)", or for a pattern "<verb> N files: ...".
void Summary(Output& out, const char* verb, StrDesc from, StrDesc to, bool pattern, const Meter& m) {
  ScratchScope scope;
  const double s = m.Seconds();
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%llu bytes in %.2f s (%.1f MiB/s)",
                static_cast<unsigned long long>(m.total()), s,
                s > 0 ? static_cast<double>(m.total()) / 1048576.0 / s : 0.0);
  if (pattern) {
    out.Line(StrFormat(1024, StrLit("%s %u file%s: %s"),
                       {StrFromC(verb), m.files, StrFromC(m.files == 1 ? "" : "s"), StrFromC(numbers)}));
  } else {
    out.Line(StrFormat(1024, StrLit("%s %s -> %s: %s"),
                       {StrFromC(verb), Printable(from, out.raw()), Printable(to, out.raw()), StrFromC(numbers)}));
  }
}

// The pending detail of a failed transfer, for a person: `local` (internal) shown as
// the system spells it; a terminal's message in place of a header read as the
// terminal's own code (a file it does not have is 164); a connection the terminal
// closed said in words; a local name longer than the file system takes named so.
// Returns the code to report.
RuntimeError Explain(RuntimeError rc, StrDesc local) {
  ScratchScope scope;
  std::string detail(ErrorDetailText().view());
  const std::string native = local.ok() && local.len > 0 ? NativePath(local) : std::string();
  if (!native.empty()) {
    const std::string internal(local.view());
    for (size_t at = detail.find(internal); at != std::string::npos; at = detail.find(internal, at + native.size())) {
      detail.replace(at, internal.size(), native);
    }
  }
  if (rc == kErrTransUp && detail.compare(0, sizeof kServerResponse - 1, kServerResponse) == 0) {
    // "<code> <text>": the terminal's answer in place of the header.
    const std::string answer = detail.substr(sizeof kServerResponse - 1);
    size_t digits = 0;
    while (digits < answer.size() && digits < 5 && answer[digits] >= '0' && answer[digits] <= '9') ++digits;
    const unsigned long code = digits > 0 ? std::stoul(answer.substr(0, digits)) : 0;
    if (digits > 0 && digits < answer.size() && answer[digits] == ' ' && IsError(static_cast<RuntimeError>(code)) &&
        code < kErrAnonymous) {
      rc = static_cast<RuntimeError>(code);
      detail = "the terminal answered: " + answer.substr(0, answer.find_last_not_of(' ') + 1);
    }
  }
  if (rc == kErrNetwork && detail.compare(0, 12, "sysError: 0,") == 0) {
    detail = "the terminal closed the connection (" + detail + ")";
  }
  if ((rc == kErrFileNotFound || rc == kErrFileIo) && !native.empty()) {
    const size_t slash = native.find_last_of('/');
    const size_t name = slash == std::string::npos ? native.size() : native.size() - slash - 1;
    if (name > NAME_MAX || native.size() >= PATH_MAX) detail = "name too long: " + native;
  }
  if (!native.empty() && detail.find(native) == std::string::npos) {
    detail += detail.empty() ? native : " (" + native + ")";
  }
  ErrorRaise(rc, kSubNone);
  ErrorDetail(rc, StrLit(detail.size() > kMaxStrLen ? detail.substr(0, kMaxStrLen) : detail));
  return rc;
}

// "send REMOTE" into `local`, then the status line.
RuntimeError Get(const RpcChannel& channel, StrDesc remote, StrDesc local) {
  ScratchScope scope;
  RuntimeError rc = RpcWriteLine(channel, RpcCommandLine(StrLit("send"), remote));
  if (rc == kOk) rc = RpcDownload(local, channel);
  if (rc == kOk) rc = RpcStatus(channel);
  return rc != kOk ? Explain(rc, local) : kOk;
}

// "recv REMOTE" from `local`, then the status line.
RuntimeError Put(const RpcChannel& channel, StrDesc local, StrDesc remote) {
  ScratchScope scope;
  RuntimeError rc = RpcWriteLine(channel, RpcCommandLine(StrLit("recv"), remote));
  if (rc == kOk) rc = RpcUpload(local, channel);
  if (rc == kOk) rc = RpcStatus(channel);
  return rc != kOk ? Explain(rc, local) : kOk;
}

RuntimeError Delete(const RpcChannel& channel, StrDesc remote, Output& out) {
  ScratchScope scope;
  RuntimeError rc = RpcWriteLine(channel, RpcCommandLine(StrLit("del"), remote));
  if (rc == kOk) rc = RpcStatus(channel);
  if (rc == kErrStringType) {
    // A text in place of a number: the terminal has no such file, which is no failure.
    out.Line(StrFormat(1024, StrLit("%s: %s"), {remote, Printable(ErrorDetailText(), out.raw())}));
    ErrorDetailClear();
    rc = kOk;
  }
  return rc;
}

RuntimeError Command(const RpcChannel& plain, const std::string& verb, const Args& args, Output& out) {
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

  if (verb == "ls") return List(plain, a, out);
  if (verb == "get" || verb == "put") {
    Meter meter;
    meter.show = ::isatty(2) != 0;
    RpcChannel channel = plain;
    channel.moved = &Meter::Moved;
    channel.moved_context = &meter;
    RuntimeError rc = kOk;
    StrDesc from = a, to = b;
    std::string shown;  // a local path as the system spells it
    if (verb == "get" && pattern) {
      rc = RpcDownloadList(b, folder, ListItem(name), channel);
    } else if (verb == "get") {
      to = given > 3 ? b : name;
      if (given > 3 && (IsFolder(b) || (b.len > 0 && b[b.len - 1] == '\\'))) to = PathJoin(b, name);
      rc = Get(channel, a, to);
      shown = NativePath(to);
      to = StrLit(shown);
    } else if (pattern) {
      rc = RpcUploadList(folder, b, ListItem(name), channel);
    } else {
      to = given > 3 ? b : name;
      if (given > 3 && b.len > 0 && b[b.len - 1] == '\\') to = StrConcat(b, name);
      rc = Put(channel, a, to);
      shown = NativePath(a);
      from = StrLit(shown);
    }
    meter.Finish();
    if (rc == kOk) Summary(out, verb == "get" ? "got" : "put", from, to, pattern, meter);
    return rc;
  }
  const RpcChannel& channel = plain;
  // del
  if (pattern) return RpcDeleteList(folder, ListItem(name), channel);
  return Delete(channel, a, out);
}

// The pending detail as one line a terminal shows as it is: its line ends become
// "; " and its control characters are escaped (a terminal's text may be in it).
void DetailForScreen(bool raw) {
  ScratchScope scope;
  std::string detail(ErrorDetailText().view());
  for (size_t at = detail.find("\r\n"); at != std::string::npos; at = detail.find("\r\n", at)) {
    detail.replace(at, 2, "; ");
  }
  detail = Escaped(detail, raw);
  if (detail.size() > kMaxStrLen) detail.resize(kMaxStrLen);
  ErrorDetail(ErrorPending().code, StrLit(detail));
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
        "usage: velora rpc HOST[:PORT]|COMn ls PATTERN | get REMOTE [LOCAL] | put LOCAL [REMOTE] | del REMOTE");
  }
  const StrDesc whole = ArgText(target);
  if (!whole.ok()) return StrErrorOf(whole);
  bool serial = false;
  {
    ScratchScope scope;
    const StrDesc spec = SerialSpec(whole, kSerialOpenerRateItem);
    serial = spec.ok() && spec.len > 0;
  }

  std::string host = target;
  unsigned long port = kRpcDefaultPort;
  if (const size_t colon = target.rfind(':'); !serial && colon != std::string::npos) {
    host = target.substr(0, colon);
    if (!ParseNumber(target.substr(colon + 1), 65535, &port) || port == 0) {
      return UsageError("bad port in " + target);
    }
  }

  const StrDesc server = ArgText(host);
  if (!server.ok()) return StrErrorOf(server);
  const RpcOpener* opener = serial ? &kSerialRpcOpener : nullptr;
  RpcChannel channel =
      RpcConnect(server, static_cast<uint16_t>(port), args.Option("slow") != nullptr, opener);
  if (!channel.open()) {
    // A port that cannot be opened has told why; anything else is no answer.
    if (serial && IsError(ErrorPending().code)) {
      const RuntimeError e = ErrorPending().code;
      DetailForScreen(out.raw());
      return e;
    }
    ErrorRaise(kErrNetwork, kSubNone);
    ErrorDetail(kErrNetwork, StrLit(serial ? target + ": no terminal answered on the line"
                                           : target + ": no terminal answered"));
    return kErrNetwork;
  }
  RuntimeError rc = Command(channel, verb, args, out);
  const RuntimeError closed = RpcClose(&channel, opener);
  if (rc == kOk) rc = closed;
  if (rc != kOk) DetailForScreen(out.raw());
  return rc;
}

}  // namespace

const Subcommand kRpcCommand = {
    "rpc",
    "HOST[:PORT]|COMn ls [PATTERN] | get REMOTE [LOCAL] | put LOCAL [REMOTE] | del REMOTE",
    "talk to a terminal server over TCP (port 5039 unless given) or a serial port: list, fetch, send "
    "or delete files",
    {{"slow", nullptr, "use the run driver's slow-mode pauses"}},
    2,
    4,
    RunRpc,
};

}  // namespace velora::cli
