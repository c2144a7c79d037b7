#include "tools/termd/termd_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "channels/local_file.h"
#include "channels/net_listen.h"
#include "channels/rpc.h"
#include "channels/sockets.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/files.h"
#include "runtime/os_files.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/wildcard.h"
#include "tools/termd/termd_allow.h"
#include "tools/termd/termd_log.h"

namespace velora::termd {
namespace {

constexpr int kAcceptPollMs = 100;

// What a command came to: the code logged (and, where the command has one, sent as
// the status), whether the connection can go on, and a note for the log.
struct Outcome {
  RuntimeError code = 0;
  bool alive = true;
  std::string note;
};

Outcome Lost(const char* note) { return Outcome{kErrAnonymous, false, note}; }

// Waits up to `ms` for the link to be readable (or writable): true when it is.
bool Await(int fd, short events, uint32_t ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(ms));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

// The transport of one client: a socket of the socket layer (the handle the session
// holds), or, when line_fd is set, a descriptor read and written as it is (a serial
// line). It is the context of the session channel's read and write.
//
// The patience of a server is longer than a client's retry schedule: a console in
// slow mode pauses between blocks, and a slow disk on its side may hold up a download.
// It is a bound on progress, not on each wait: every period of the patience must move
// kProgressBytes (or the rest), so that a client trickling a byte now and then cannot
// hold its place for ever. A command line must come whole within line_ms.
struct Link {
  int line_fd = -1;
  const volatile std::sig_atomic_t* stop = nullptr;  // seen while a line waits for a client
  uint32_t patience_ms = 30000;
  uint32_t line_ms = 30000;

  bool line() const { return line_fd >= 0; }
  int Descriptor(uint16_t handle) const { return line() ? line_fd : NetSocketDescriptor(handle); }
  ssize_t Recv(int fd, char* p, size_t n) const { return line() ? ::read(fd, p, n) : ::recv(fd, p, n, 0); }
  ssize_t Send(int fd, const char* p, size_t n) const {
    return line() ? ::write(fd, p, n) : ::send(fd, p, n, MSG_NOSIGNAL);
  }
};
constexpr uint32_t kLineSliceMs = 100;
constexpr uint32_t kProgressBytes = 1024;
// Files move in blocks this large both ways: neither side pauses between blocks.
constexpr uint16_t kTransferBlock = 0xF000;
// An upload is received in blocks this large: larger than a read can give, but not
// much larger than the socket holds, so that the client goes on sending while a
// block goes to the disk.
constexpr uint32_t kReceiveBlock = 128u << 10;

// Up to `ms` for input on the line, in slices so that a stop is seen. A line whose
// other end is closed (a pseudo-terminal nobody holds) is no input: it is waited on
// like a silent one, for the next client to open it.
bool LineWait(const Link& link, uint32_t ms) {
  for (uint32_t waited = 0; waited < ms; waited += kLineSliceMs) {
    if (link.stop != nullptr && *link.stop != 0) return false;
    pollfd p{link.line_fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(kLineSliceMs));
    if (n > 0 && (p.revents & POLLIN) != 0) return true;
    if (n > 0) ::poll(nullptr, 0, static_cast<int>(kLineSliceMs));
  }
  return false;
}

// Waits up to `ms` for a command to begin: true when input is there.
bool LinkWaitCommand(const Link& link, uint16_t handle, uint32_t ms) {
  return link.line() ? LineWait(link, ms) : NetSocketWait(handle, false, ms) == 0;
}

uint64_t NowMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}
// What is left until `end` (NowMs), 0 once it has passed.
uint32_t Left(uint64_t end) {
  const uint64_t now = NowMs();
  return now >= end ? 0 : static_cast<uint32_t>(end - now);
}

// Waits up to `ms` for more of the client's bytes: true when they are there. A line
// set up raw reads nothing (0) while none wait, so there a hang-up without input is
// the end of the client, not a reason to read again.
bool AwaitInput(const Link& link, int fd, uint32_t ms) {
  if (!link.line()) return Await(fd, POLLIN, ms);
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(ms));
    if (n >= 0) return n > 0 && (p.revents & POLLIN) != 0;
    if (errno != EINTR) return false;
  }
}
// True when a read's result `n` means that nothing is waiting yet.
bool NothingYet(const Link& link, ssize_t n) {
  return (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || (n == 0 && link.line());
}

StrDesc LineReadLine(const Link& link, int fd);

// Exactly `size` bytes from the client (as a copy on the scratch stack), or with
// kRpcLine one line; kErrNetwork when the client goes away or is too slow (see
// the Link's patience_ms). `context` is the client's Link.
// Exactly `size` bytes from the client into `buffer`: false when the client goes
// away or is too slow (see the Link's patience_ms).
bool ClientReadInto(const Link& link, int fd, char* buffer, uint32_t size) {
  uint32_t got = 0;
  uint32_t mark_got = 0;
  uint64_t end = NowMs() + link.patience_ms;
  while (got < size) {
    const ssize_t n = link.Recv(fd, buffer + got, size - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      if (got - mark_got >= kProgressBytes) {
        mark_got = got;
        end = NowMs() + link.patience_ms;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (NothingYet(link, n) && AwaitInput(link, fd, Left(end))) continue;
    return false;
  }
  return true;
}

StrDesc ClientRead(void* context, uint16_t handle, uint16_t size) {
  const Link& link = *static_cast<const Link*>(context);
  const int fd = link.Descriptor(handle);
  if (size == kRpcLine) return LineReadLine(link, fd);
  const ScratchMark mark = ScratchGetMark();
  RuntimeError err = 0;
  char* p = ScratchReserve(size, &err);
  if (p == nullptr) return StrError(err);
  if (!ClientReadInto(link, fd, p, size)) {
    ScratchRestore(mark);
    return StrError(kErrNetwork);
  }
  return StrDesc{p, size};
}

// Every byte to the client, which must take them at the pace the Link's patience_ms
// asks; kErrNetwork when it does not. `context` is the client's Link.
RuntimeError ClientWrite(void* context, uint16_t handle, StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return e;
  const Link& link = *static_cast<const Link*>(context);
  const int fd = link.Descriptor(handle);
  uint32_t sent = 0;
  uint32_t mark_sent = 0;
  uint64_t end = NowMs() + link.patience_ms;
  while (sent < bytes.len) {
    const ssize_t n = link.Send(fd, bytes.ptr + sent, bytes.len - sent);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      if (sent - mark_sent >= kProgressBytes) {
        mark_sent = sent;
        end = NowMs() + link.patience_ms;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Await(fd, POLLOUT, Left(end))) continue;
    return kErrNetwork;
  }
  return kOk;
}

// `size` bytes of the open file `fd` from `offset` on to the client (in steps of
// NetSendFromFile), at the pace ClientWrite asks; `*sent` counts what went out.
// kErrDeviceIo when the file ends early, kErrRead when it cannot be read, kErrNetwork
// when the client does not take the bytes. Not for a line: a terminal device takes no
// bytes this way. `context` is the client's Link.
RuntimeError ClientSendFile(void* context, uint16_t handle, int fd, uint64_t offset, uint32_t size,
                            uint32_t* sent) {
  *sent = 0;
  const Link& link = *static_cast<const Link*>(context);
  const int socket = link.Descriptor(handle);
  off_t at = static_cast<off_t>(offset);
  uint32_t mark_sent = 0;
  uint64_t end = NowMs() + link.patience_ms;
  while (*sent < size) {
    const ssize_t n = NetSendFromFile(socket, fd, &at, size - *sent);
    if (n > 0) {
      *sent += static_cast<uint32_t>(n);
      if (*sent - mark_sent >= kProgressBytes) {
        mark_sent = *sent;
        end = NowMs() + link.patience_ms;
      }
      continue;
    }
    if (n == 0) return kErrDeviceIo;
    if (errno == EINTR) continue;
    if (errno == EIO) return kErrRead;  // the file's side
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Await(socket, POLLOUT, Left(end))) continue;
    return kErrNetwork;
  }
  return kOk;
}

// One line from the client, taken a byte at a time so that nothing after its "\n"
// leaves the driver: the text before it, without a "\r" just before it. kErrNetwork
// when the client goes away or the line does not come whole within the Link's
// line_ms; kErrTooLong past 65,535 bytes.
StrDesc LineReadLine(const Link& link, int fd) {
  const uint64_t end = NowMs() + link.line_ms;
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = link.Recv(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      if (line.size() > kMaxStrLen) return StrError(kErrTooLong);
      line += c;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (NothingYet(link, n) && AwaitInput(link, fd, Left(end))) continue;
    return StrError(kErrNetwork);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxStrLen) return StrError(kErrTooLong);
  RuntimeError err = 0;
  char* p = ScratchReserve(static_cast<uint32_t>(line.size()), &err);
  if (p == nullptr) return StrError(err);
  std::memcpy(p, line.data(), line.size());
  return StrDesc{p, static_cast<uint16_t>(line.size())};
}

// Every byte to the file `fd`: kOk or kErrWrite.
RuntimeError WriteAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n >= 0 || errno != EINTR) {
      return kErrWrite;
    }
  }
  return kOk;
}

RuntimeError OsErrorCode(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
      return kErrDenied;
    case ENOENT:
    case ENOTDIR:
      return kErrFileNotFound;
    default:
      return kErrDeviceIo;
  }
}

bool IsTempName(std::string_view name) {
  return name.size() > 5 && name.substr(0, sizeof kTermdTempPrefix - 1) == kTermdTempPrefix &&
         name.substr(name.size() - 5) == ".part";
}

// Listing order: by name without regard to case, then by bytes.
bool NameOrder(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Cp1252Upper(static_cast<unsigned char>(a[i]));
    const unsigned char y = Cp1252Upper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

constexpr char kRefusedText[] = "Refused: outside the served folder";

class Session {
 public:
  Session(uint16_t socket, const Link& link, const TermdRoot& root, const TermdOptions& options,
          const std::string& who)
      : socket_(socket), link_(link), root_(root), options_(options), who_(who) {
    channel_.kind = RpcKind::kTcp;
    channel_.read_handle = socket;
    channel_.write_handle = socket;
    channel_.read = ClientRead;
    channel_.write = ClientWrite;
    channel_.read_context = &link_;
    channel_.write_context = &link_;
    channel_.block_size = kTransferBlock;
    if (!link_.line()) channel_.send_file = ClientSendFile;
  }

  void Run() {
    Log("connected");
    for (;;) {
      ScratchScope scope;
      if (!LinkWaitCommand(link_, socket_, options_.idle_ms)) {
        if (link_.stop == nullptr || *link_.stop == 0) Log("silent too long, let go");
        return;
      }
      const StrDesc line = ClientRead(&link_, socket_, kRpcLine);
      if (!line.ok()) {
        Log(StrErrorOf(line) == kErrTooLong ? "command line too long, let go"
                                            : "gone, or too slow with its command");
        return;
      }
      if (line.len == 0) {  // the handshake
        if (WriteLine(kTermdGreeting) != 0) return;
        continue;
      }
      const std::string_view text = line.view();
      const size_t blank = text.find(' ');
      const std::string_view word = text.substr(0, blank);
      const std::string_view path =
          blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
      if (NameEqualNoCase(word, "quit")) {
        Log(text);
        return;
      }
      Outcome out;
      if (NameEqualNoCase(word, "send")) {
        out = Send(path);
      } else if (NameEqualNoCase(word, "recv")) {
        out = Receive(path);
      } else if (NameEqualNoCase(word, "ls")) {
        out = List(path);
      } else if (NameEqualNoCase(word, "del") || NameEqualNoCase(word, "delete")) {
        out = Delete(path);
      } else {
        Log(std::string(text) + " -> not served, no answer");
        continue;
      }
      std::string entry(text);
      entry += out.alive ? " -> " + std::to_string(out.code) : std::string(" -> connection lost");
      if (!out.note.empty()) entry += " (" + out.note + ")";
      Log(entry);
      if (!out.alive) return;
    }
  }

 private:
  void Log(std::string_view text) const { TermdLog(options_.log_fd, who_, text); }

  RuntimeError WriteLine(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    return ClientWrite(&link_, socket_, StrLit(line));
  }
  // The status line that ends a command.
  Outcome Status(RuntimeError code, std::string note = std::string()) {
    if (WriteLine(std::to_string(code)) != 0) return Lost("the status line could not be sent");
    return Outcome{code, true, std::move(note)};
  }
  // In place of a header: a 42-character message that starts with the code. It holds
  // letters, so no client takes it for a header; nothing follows it.
  Outcome Message(RuntimeError code, std::string_view text) {
    std::string message = std::to_string(code) + " " + std::string(text);
    message.resize(kRpcHeaderSize, ' ');
    if (ClientWrite(&link_, socket_, StrLit(message)) != 0) return Lost("the message could not be sent");
    return Outcome{code, true, std::string(text)};
  }
  // Reads and drops `size` bytes so that the client stays in step.
  bool Drain(uint64_t size) {
    while (size > 0) {
      ScratchScope scope;
      const uint16_t n = size < kRpcDefaultBlock ? static_cast<uint16_t>(size) : kRpcDefaultBlock;
      if (!ClientRead(&link_, socket_, n).ok()) return false;
      size -= n;
    }
    return true;
  }

  // The regular file at `path`, open for reading (-1 when there is none), and why not.
  int OpenToSend(std::string_view path, RuntimeError* why) {
    const TermdPath p = TermdParse(root_, path);
    *why = p.error;
    if (p.error != kOk) return -1;
    const TermdPlace place = TermdLocate(root_, p, false);
    *why = place.error == kErrDenied ? kErrDenied : kErrFileNotFound;
    if (place.error != kOk || place.name.empty()) return -1;
    // Looked at before it is opened: opening a device or a pipe can have effects.
    struct stat st {};
    if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) *why = kErrDenied;
    if (!S_ISREG(st.st_mode)) return -1;
    const int fd = ::openat(place.folder.get(), place.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      *why = OsErrorCode(errno);
      return -1;
    }
    // What was opened is what is sent, whatever the name holds by now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fd >= kNoLocalFile) {
      ::close(fd);
      *why = kErrFileNotFound;
      return -1;
    }
    *why = kOk;
    return fd;
  }

  Outcome Send(std::string_view path) {
    RuntimeError why = kOk;
    const int fd = OpenToSend(path, &why);
    if (fd < 0) return why == kErrDenied ? Message(kErrDenied, kRefusedText) : Message(why, "File not found");
    struct stat st {};
    ::fstat(fd, &st);
    RpcHeader header;
    header.size = static_cast<uint64_t>(st.st_size);
    uint32_t date = 0, time = 0;
    OsLocalDateTime(st.st_mtim.tv_sec, &date, &time);
    header.date = date;
    header.time = time;
    header.checksum = RpcDescriptorChecksum(fd);
    const StrDesc text = RpcHeaderText(header);
    if (!text.ok()) {
      ::close(fd);
      return Message(StrErrorOf(text), "File too large");
    }
    if (ClientWrite(&link_, socket_, text) != 0) {
      ::close(fd);
      return Lost("the header could not be sent");
    }
    RpcPumpResult r;
    if (channel_.send_file != nullptr) {
      r = RpcPumpFile(channel_, fd, header.size, StrLit(""));
    } else {
      RpcChannel from_file = channel_;
      from_file.read = RpcFileRead;
      from_file.read_handle = static_cast<uint16_t>(fd);
      r = RpcPump(from_file, header.size, StrLit(""));
    }
    ::close(fd);
    if (r.error == 0) return Status(kOk, std::to_string(r.moved) + " bytes");
    // The file changed under the transfer, or the client went away. The client still
    // waits for the announced bytes: fill them up so that it stays in step (its
    // checksum then fails).
    std::string zeros(kRpcDefaultBlock, '\0');
    for (uint64_t left = header.size - r.moved; left > 0;) {
      const size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
      if (ClientWrite(&link_, socket_, StrMake(zeros.data(), n)) != 0) return Lost("the data could not be sent");
      left -= n;
    }
    return Status(r.error, "the file could not be read whole");
  }

  // Why an upload to `place` cannot replace what is there: a folder or a link is not
  // the terminal's file. kOk when nothing is there or a file is.
  static RuntimeError TargetError(const TermdPlace& place, struct stat* st) {
    if (!place.missing.empty()) return kOk;
    if (::fstatat(place.folder.get(), place.name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return kOk;
    return S_ISDIR(st->st_mode) || S_ISLNK(st->st_mode) ? kErrDenied : kOk;
  }

  Outcome Receive(std::string_view path) {
    const TermdPath p = TermdParse(root_, path);
    const StrDesc text = ClientRead(&link_, socket_, kRpcHeaderSize);
    if (!text.ok()) return Lost("no header came");
    if (!RpcHeaderValid(text)) return Status(kErrTransUp, "no file followed: " + std::string(text.view()));
    const RpcHeader header = RpcHeaderParse(text);
    TermdPlace place;
    RuntimeError refused = p.error;
    if (refused == kOk && p.items.empty()) refused = kErrDenied;  // the root itself
    if (refused == kOk) {
      place = TermdLocate(root_, p, true);
      refused = place.error;
    }
    struct stat old {};
    if (refused == kOk) refused = TargetError(place, &old);
    if (refused != kOk) {
      if (!Drain(header.size)) return Lost("the data did not come");
      if (refused == kErrDenied) {
        return Status(kErrDenied, "refused: a link, a folder or outside the served folder");
      }
      return Status(kErrFileIo, "the file could not be made: something on its way is no folder");
    }

    // The file is written in its folder (or the nearest folder of its path that
    // exists) under a temporary name, and renamed into place only once it is
    // complete and its checksum holds: a failed upload leaves the old file as it was
    // and makes no folder. It is readable by the server alone until then.
    const std::string temp = std::string(kTermdTempPrefix) + std::to_string(::getpid()) + "-" +
                             std::to_string(++uploads_) + ".part";
    const TermdFd temp_folder(::fcntl(place.folder.get(), F_DUPFD_CLOEXEC, 0));
    const int fd = temp_folder.get() < 0 ? -1
                                         : ::openat(temp_folder.get(), temp.c_str(),
                                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || fd >= kNoLocalFile) {
      if (fd >= 0) {
        ::close(fd);
        ::unlinkat(temp_folder.get(), temp.c_str(), 0);
      }
      if (!Drain(header.size)) return Lost("the data did not come");
      return Status(kErrFileIo, "the file could not be made");
    }
    const auto discard = [&](int open_fd) {
      if (open_fd >= 0) ::close(open_fd);
      ::unlinkat(temp_folder.get(), temp.c_str(), 0);
    };

    RpcChecksumState sum;
    RuntimeError write_error = kOk;
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(header.size, kReceiveBlock)));
    for (uint64_t left = header.size; left > 0;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, buffer.size()));
      if (!ClientReadInto(link_, link_.Descriptor(socket_), buffer.data(), n)) {
        discard(fd);
        return Lost("the data did not come whole, or too slowly");
      }
      // After a failed write the rest is still read, so that the client stays in step.
      if (write_error == kOk) write_error = WriteAll(fd, buffer.data(), n);
      sum.Update(buffer.data(), n);
      left -= n;
    }
    if (write_error != kOk) {
      discard(fd);
      return Status(write_error, "the file could not be written");
    }
    if (sum.Value() != header.checksum) {
      discard(fd);
      return Status(kErrTransUp, "bad checksum, the old file is kept");
    }
    TermdNewFolders made;
    if (const RuntimeError e = made.Make(&place); e != kOk) {
      discard(fd);
      return Status(e, "its folder could not be made");
    }
    // Something may have taken the name meanwhile; a link or a folder is not replaced.
    if (TargetError(place, &old) != kOk) {
      discard(fd);
      made.Undo();
      return Status(kErrDenied, "refused: a link or a folder took its name");
    }
    SetWritten(fd, header);
    KeepMode(fd, place, &old);
    if (::close(fd) != 0) {
      discard(-1);
      made.Undo();
      return Status(kErrWrite, "the file could not be written");
    }
    if (::renameat(temp_folder.get(), temp.c_str(), place.folder.get(), place.name.c_str()) != 0) {
      const int e = errno;
      discard(-1);
      made.Undo();
      return Status(OsErrorCode(e), std::string("could not be put in place: ") + std::strerror(e));
    }
    return Status(kOk, std::to_string(header.size) + " bytes");
  }

  // A file that replaces another keeps the other's permissions (and, when the server
  // may give it, its owner); a new one gets the usual ones for a new file.
  static void KeepMode(int fd, const TermdPlace& place, struct stat* old) {
    if (::fstatat(place.folder.get(), place.name.c_str(), old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old->st_mode)) {
      // Before the mode: a change of owner clears the set-id bits.
      if (::geteuid() == 0) ::fchown(fd, old->st_uid, old->st_gid);
      ::fchmod(fd, old->st_mode & 07777);
      return;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }

  // The upload keeps the last-write time its header announces (local time).
  static void SetWritten(int fd, const RpcHeader& header) {
    if (header.date < 19700101 || header.date > 99991231 || header.time >= 86400000) return;
    std::tm t{};
    t.tm_year = static_cast<int>(header.date / 10000) - 1900;
    t.tm_mon = static_cast<int>(header.date / 100 % 100) - 1;
    t.tm_mday = static_cast<int>(header.date % 100);
    t.tm_hour = static_cast<int>(header.time / 3600000);
    t.tm_min = static_cast<int>(header.time / 60000 % 60);
    t.tm_sec = static_cast<int>(header.time / 1000 % 60);
    t.tm_isdst = -1;
    const time_t seconds = std::mktime(&t);
    if (seconds == static_cast<time_t>(-1)) return;
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, static_cast<long>(header.time % 1000) * 1000000L}};
    ::futimens(fd, times);
  }

  // The files of `dir` that `pattern` matches (cp1252), or the one entry `only`
  // (native) when it is not empty. Only regular files are the terminal's: folders,
  // links (wherever they lead), devices and uploads in progress are left out, and
  // nothing is followed to find a size or a time.
  static void Collect(int dir, std::string_view pattern, const std::string& only,
                      std::vector<std::pair<std::string, FileInfo>>* found) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* list = ::fdopendir(fd);
    if (list == nullptr) {
      ::close(fd);
      return;
    }
    while (const dirent* e = ::readdir(list)) {
      const std::string_view entry = e->d_name;
      if (entry == "." || entry == ".." || (!only.empty() && entry != only)) continue;
      std::string name = Utf8ToCp1252(entry);
      if (IsTempName(name) || (only.empty() && !WildcardMatch(pattern, name))) continue;
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      FileInfo info;
      info.size = static_cast<uint32_t>(st.st_size);
      info.attributes = kAttrFile;
      if ((st.st_mode & 0222) == 0) info.attributes |= kAttrReadOnly;
      if (name[0] == '.') info.attributes |= kAttrHidden;
      OsLocalDateTime(st.st_mtim.tv_sec, &info.written_date, &info.written_time);
      found->emplace_back(std::move(name), info);
    }
    ::closedir(list);
  }

  Outcome List(std::string_view path) {
    const TermdPath p = TermdParse(root_, path);
    if (p.error != kOk) return Message(p.error, kRefusedText);
    std::vector<std::pair<std::string, FileInfo>> found;
    // The folder listed, and the pattern or the one name listed in it.
    TermdFd dir;
    std::string_view pattern = "*";
    std::string only;
    if (p.items.empty()) {
      dir.Reset(::openat(root_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
      TermdPlace place = TermdLocate(root_, p, false);
      if (place.error == kErrDenied) return Message(kErrDenied, kRefusedText);
      struct stat st {};
      if (place.error != kOk) {
        // A folder that is not there has no files: an empty listing.
      } else if (HasWildcards(p.items.back())) {
        pattern = p.items.back();
        dir = std::move(place.folder);
      } else if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing of that name: an empty listing.
      } else if (S_ISLNK(st.st_mode)) {
        return Message(kErrDenied, kRefusedText);
      } else if (S_ISDIR(st.st_mode)) {
        dir.Reset(::openat(place.folder.get(), place.name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      } else {
        only = place.name;
        dir = std::move(place.folder);
      }
    }
    if (dir.get() >= 0) Collect(dir.get(), pattern, only, &found);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return NameOrder(a.first, b.first); });
    std::string names;
    std::string infos;
    for (const auto& [name, info] : found) {
      if (!names.empty() || !infos.empty()) names += '\0';
      names += name;
      infos.append(reinterpret_cast<const char*>(&info), sizeof info);
      if (names.size() > kMaxStrLen || infos.size() > kMaxStrLen) {
        return Message(kErrTooLong, "Listing too long");
      }
    }
    ScratchScope scope;
    const StrDesc bytes = RpcListingBuild(StrLit(names), StrLit(infos));
    if (!bytes.ok()) return Message(StrErrorOf(bytes), "Listing too long");
    RpcHeader header;
    header.size = bytes.len;
    header.checksum = RpcChecksum(bytes);
    if (ClientWrite(&link_, socket_, RpcHeaderText(header)) != 0 || ClientWrite(&link_, socket_, bytes) != 0) {
      return Lost("the listing could not be sent");
    }
    return Status(kOk, std::to_string(found.size()) + " names");
  }

  Outcome Delete(std::string_view path) {
    const TermdPath p = TermdParse(root_, path);
    if (p.error != kOk) return Status(p.error, "refused: outside the served folder");
    if (p.items.empty()) return Status(kErrDenied, "a folder");
    const TermdPlace place = TermdLocate(root_, p, false);
    if (place.error == kErrDenied) return Status(kErrDenied, "refused: a link on the way");
    struct stat st {};
    if (place.error != kOk ||
        ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A text, not a number: the console takes a missing file as nothing to delete.
      if (WriteLine("File not found: " + std::string(path)) != 0) return Lost("the answer could not be sent");
      return Outcome{kErrFileNotFound, true, "not there, answered with a text"};
    }
    if (S_ISDIR(st.st_mode)) return Status(kErrDenied, "a folder");
    if (S_ISLNK(st.st_mode)) return Status(kErrDenied, "a link");
    if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0) {
      return Status(OsErrorCode(errno), std::strerror(errno));
    }
    return Status(kOk);
  }

  uint16_t socket_;
  Link link_;
  const TermdRoot& root_;
  const TermdOptions& options_;
  const std::string& who_;
  RpcChannel channel_;
  unsigned uploads_ = 0;
};

// "address:port" of a connected socket's peer.
// "a.b.c.d:port" or "[v6]:port"; an IPv4 client of a dual-stack socket is named by its
// IPv4 address.
std::string PeerName(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (peer.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      ::inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text);
      return std::string(text) + ":" + std::to_string(ntohs(v6->sin6_port));
    }
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return "?";
}

}  // namespace

void TermdServeClient(int fd, const TermdRoot& root, const TermdOptions& options, const std::string& who) {
  Link link;
  link.patience_ms = options.patience_ms;
  link.line_ms = options.line_ms;
  const uint16_t socket = NetSocketAdopt(fd);
  if (socket >= kSocketSlots) {
    TermdLog(options.log_fd, who, "cannot be served: no socket entry");
    ::close(fd);
    return;
  }
  Session(socket, link, root, options, who).Run();
  NetSocketClose(socket);
}

void TermdServeLine(int fd, const TermdRoot& root, const TermdOptions& options, const std::string& who,
                    const volatile std::sig_atomic_t* stop) {
  Link link;
  link.patience_ms = options.patience_ms;
  link.line_ms = options.line_ms;
  link.line_fd = fd;
  link.stop = stop;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (*stop == 0) {
    if (!LineWait(link, 1000)) continue;
    Session(0, link, root, options, who).Run();
  }
}

void TermdServe(int listener, const TermdRoot& root, const TermdOptions& options,
                const volatile std::sig_atomic_t* stop) {
  int children = 0;
  while (*stop == 0) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) --children;
    if (children >= options.max_clients) {
      ::poll(nullptr, 0, kAcceptPollMs);
      continue;
    }
    const int fd = NetAccept(listener, kAcceptPollMs);
    if (fd < 0) {
      if (errno != ETIMEDOUT && errno != EINTR) {
        TermdLog(options.log_fd, "-", std::string("accept failed: ") + std::strerror(errno));
        ::poll(nullptr, 0, kAcceptPollMs);  // such as too many open files: give them time
      }
      continue;
    }
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) peer.ss_family = AF_UNSPEC;
    const std::string who = PeerName(peer);
    // Refused before the greeting: a client outside --allow learns nothing of the server.
    if (!TermdAllowed(options.allow, reinterpret_cast<const sockaddr*>(&peer))) {
      TermdLog(options.log_fd, who, "refused: not in the allowed networks");
      ::close(fd);
      continue;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(listener);
      std::signal(SIGTERM, SIG_DFL);
      std::signal(SIGINT, SIG_DFL);
      TermdServeClient(fd, root, options, who);
      ::_exit(0);
    }
    if (pid < 0) TermdLog(options.log_fd, who, std::string("cannot be served: ") + std::strerror(errno));
    if (pid > 0) ++children;
    ::close(fd);
  }
}

}  // namespace velora::termd
