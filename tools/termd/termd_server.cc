#include "tools/termd/termd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "channels/local_file.h"
#include "channels/net_listen.h"
#include "channels/rpc.h"
#include "channels/sockets.h"
#include "runtime/cp1252.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/os_files.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/wildcard.h"
#include "tools/termd/termd_log.h"

namespace velora::termd {
namespace {

constexpr int kAcceptPollMs = 100;
constexpr RuntimeError kErrNotFound = 164;
constexpr RuntimeError kErrBadHeader = 134;
constexpr RuntimeError kErrCannotCreate = 131;
constexpr RuntimeError kErrWrite = 137;
constexpr RuntimeError kErrDevice = 172;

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
struct Link {
  int line_fd = -1;
  const volatile std::sig_atomic_t* stop = nullptr;  // seen while a line waits for a client
  // The patience of a server is longer than a client's retry schedule: a console in
  // slow mode pauses between blocks, and a slow disk on its side may hold up a download.
  uint32_t patience_ms = 30000;

  bool line() const { return line_fd >= 0; }
  int Descriptor(uint16_t handle) const { return line() ? line_fd : NetSocketDescriptor(handle); }
  ssize_t Recv(int fd, char* p, size_t n) const { return line() ? ::read(fd, p, n) : ::recv(fd, p, n, 0); }
  ssize_t Send(int fd, const char* p, size_t n) const {
    return line() ? ::write(fd, p, n) : ::send(fd, p, n, MSG_NOSIGNAL);
  }
};
constexpr uint32_t kLineSliceMs = 100;
// Files move in blocks this large both ways: neither side pauses between blocks.
constexpr uint16_t kTransferBlock = 0xF000;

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

// Waits up to the patience for more of the client's bytes: true when they are there.
// A line set up raw reads nothing (0) while none wait, so there a hang-up without
// input is the end of the client, not a reason to read again.
bool AwaitInput(const Link& link, int fd) {
  if (!link.line()) return Await(fd, POLLIN, link.patience_ms);
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(link.patience_ms));
    if (n >= 0) return n > 0 && (p.revents & POLLIN) != 0;
    if (errno != EINTR) return false;
  }
}
// True when a read's result `n` means that nothing is waiting yet.
bool NothingYet(const Link& link, ssize_t n) {
  return (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || (n == 0 && link.line());
}

StrDesc LineReadLine(const Link& link);

// Exactly `size` bytes from the client (as a copy on the scratch stack), waiting up
// to the patience for each part; 139 when the client goes away or stays silent.
// `context` is the client's Link.
StrDesc ClientRead(void* context, uint16_t handle, uint16_t size) {
  const Link& link = *static_cast<const Link*>(context);
  const int fd = link.Descriptor(handle);
  if (size == kRpcLine) {
    if (link.line()) return LineReadLine(link);
    if (!Await(fd, POLLIN, link.patience_ms)) return StrError(kErrNetwork);
    return NetSocketStreamRead(handle, kRpcLine);
  }
  const ScratchMark mark = ScratchGetMark();
  RuntimeError err = 0;
  char* p = ScratchReserve(size, &err);
  if (p == nullptr) return StrError(err);
  uint32_t got = 0;
  while (got < size) {
    const ssize_t n = link.Recv(fd, p + got, size - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (NothingYet(link, n) && AwaitInput(link, fd)) continue;
    ScratchRestore(mark);
    return StrError(kErrNetwork);
  }
  return StrDesc{p, size};
}

// Every byte to the client, waiting up to the patience for room; 139 when it cannot.
// `context` is the client's Link.
RuntimeError ClientWrite(void* context, uint16_t handle, StrDesc bytes) {
  if (RuntimeError e = StrErrorOf(bytes)) return e;
  const Link& link = *static_cast<const Link*>(context);
  const int fd = link.Descriptor(handle);
  uint32_t sent = 0;
  while (sent < bytes.len) {
    const ssize_t n = link.Send(fd, bytes.ptr + sent, bytes.len - sent);
    if (n > 0) {
      sent += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Await(fd, POLLOUT, link.patience_ms)) continue;
    return kErrNetwork;
  }
  return 0;
}

// One line from the serial line, taken a byte at a time so that nothing after its
// "\n" leaves the driver: the text before it, without a "\r" just before it. 139
// when the client goes away or stays silent for the patience; 146 past 65,535 bytes.
StrDesc LineReadLine(const Link& link) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(link.line_fd, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      if (line.size() > kMaxStrLen) return StrError(kErrTooLong);
      line += c;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (NothingYet(link, n) && AwaitInput(link, link.line_fd)) continue;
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

RuntimeError OsErrorCode(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrRefused;
    case ENOENT:
    case ENOTDIR:
      return kErrNotFound;
    default:
      return kErrDevice;
  }
}

bool IsTempName(std::string_view name) {
  return name.size() > 5 && name.substr(0, sizeof kTermdTempPrefix - 1) == kTermdTempPrefix &&
         name.substr(name.size() - 5) == ".part";
}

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
  }

  void Run() {
    Log("connected");
    for (;;) {
      ScratchScope scope;
      if (!LinkWaitCommand(link_, socket_, options_.idle_ms)) {
        if (link_.stop == nullptr || *link_.stop == 0) Log("silent too long, let go");
        return;
      }
      const StrDesc line = link_.line() ? LineReadLine(link_) : NetSocketStreamRead(socket_, kReadLine);
      if (!line.ok()) {
        Log("gone");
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

  Outcome Send(std::string_view path) {
    const TermdPath p = TermdResolve(root_, path);
    if (p.error != 0) return Message(p.error, "Refused: outside the served folder");
    const int fd = ::open(p.native.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fd >= kNoLocalFile) {
      if (fd >= 0) ::close(fd);
      return Message(kErrNotFound, "File not found");
    }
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
    RpcChannel from_file = channel_;
    from_file.read = RpcFileRead;
    from_file.read_handle = static_cast<uint16_t>(fd);
    const RpcPumpResult r = RpcPump(from_file, header.size, StrLit(""));
    ::close(fd);
    if (r.error == 0) return Status(0, std::to_string(r.moved) + " bytes");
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

  Outcome Receive(std::string_view path) {
    const TermdPath p = TermdResolve(root_, path);
    const StrDesc text = ClientRead(&link_, socket_, kRpcHeaderSize);
    if (!text.ok()) return Lost("no header came");
    if (!RpcHeaderValid(text)) return Status(kErrBadHeader, "no file followed: " + std::string(text.view()));
    const RpcHeader header = RpcHeaderParse(text);
    if (p.error != 0 || p.relative.empty()) {
      if (!Drain(header.size)) return Lost("the data did not come");
      return Status(kErrRefused, "refused: outside the served folder");
    }

    // The file is written beside its target and renamed into place only once it is
    // complete and its checksum holds, so a failed upload leaves the old file as it was.
    const size_t cut = p.internal.find_last_of('\\');
    const std::string folder = p.internal.substr(0, cut);
    {
      ScratchScope scope;
      const StrDesc f = StrLit(folder);
      if (!IsFolder(f)) MakeFolderPath(f);
    }
    const size_t slash = p.native.find_last_of('/');
    const std::string temp = p.native.substr(0, slash + 1) + kTermdTempPrefix + std::to_string(::getpid()) +
                             "-" + std::to_string(++uploads_) + ".part";
    const int fd =
        TermdInsideRoot(root_, temp) ? ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666) : -1;
    if (fd < 0 || fd >= kNoLocalFile) {
      if (fd >= 0) {
        ::close(fd);
        ::unlink(temp.c_str());
      }
      if (!Drain(header.size)) return Lost("the data did not come");
      return Status(kErrCannotCreate, "the file could not be made");
    }

    RpcChecksumState sum;
    RuntimeError write_error = 0;
    uint64_t left = header.size;
    while (left > 0) {
      ScratchScope scope;
      const uint16_t n = left < kTransferBlock ? static_cast<uint16_t>(left) : kTransferBlock;
      const StrDesc data = ClientRead(&link_, socket_, n);
      if (!data.ok()) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Lost("the data did not come whole");
      }
      // After a failed write the rest is still read, so that the client stays in step.
      if (write_error == 0) write_error = LocalFileWrite(static_cast<uint16_t>(fd), data);
      sum.Update(data.ptr, data.len);
      left -= n;
    }
    if (write_error == 0) SetWritten(fd, header);
    if (::close(fd) != 0 && write_error == 0) write_error = kErrWrite;
    if (write_error != 0) {
      ::unlink(temp.c_str());
      return Status(write_error, "the file could not be written");
    }
    if (sum.Value() != header.checksum) {
      ::unlink(temp.c_str());
      return Status(kErrBadHeader, "bad checksum, the old file is kept");
    }
    if (::rename(temp.c_str(), p.native.c_str()) != 0) {
      const int e = errno;
      ::unlink(temp.c_str());
      return Status(OsErrorCode(e), std::string("could not be put in place: ") + std::strerror(e));
    }
    return Status(0, std::to_string(header.size) + " bytes");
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

  Outcome List(std::string_view path) {
    const TermdPath p = TermdResolve(root_, path);
    if (p.error != 0) return Message(p.error, "Refused: outside the served folder");
    std::string pattern = p.internal;
    const size_t cut = p.relative.find_last_of('\\');
    const std::string_view last = std::string_view(p.relative).substr(cut == std::string::npos ? 0 : cut + 1);
    // The native folder the names are found in.
    std::string folder = p.native.substr(0, p.native.find_last_of('/'));
    struct stat st {};
    if (!HasWildcards(last) && ::stat(p.native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (pattern.back() != '\\') pattern += '\\';
      pattern += '*';
      folder = p.native;
    }
    ScratchScope scope;
    const FileListing found = FileList(StrLit(pattern), kAttrFile);
    if (found.error != 0 && found.error != kErrNotFound) return Message(found.error, "Listing failed");
    // Uploads in progress are not the terminal's files.
    std::string names;
    std::string infos;
    for (uint16_t i = 1; i <= found.count; ++i) {
      const std::string_view name = ItemGet(found.names, '\0', i).view();
      if (IsTempName(name)) continue;
      // A link to something outside the root is not the terminal's file; its size and
      // time are not told either.
      if (!TermdInsideRoot(root_, folder + "/" + Cp1252ToUtf8(name))) continue;
      if (!infos.empty()) names += '\0';  // a record per name kept so far
      names += name;
      const FileInfo info = FileListInfo(found, static_cast<uint16_t>(i - 1));
      infos.append(reinterpret_cast<const char*>(&info), sizeof info);
    }
    if (names.size() > kMaxStrLen || infos.size() > kMaxStrLen) return Message(146, "Listing too long");
    const StrDesc bytes = RpcListingBuild(StrLit(names), StrLit(infos));
    if (!bytes.ok()) return Message(StrErrorOf(bytes), "Listing too long");
    RpcHeader header;
    header.size = bytes.len;
    header.checksum = RpcChecksum(bytes);
    if (ClientWrite(&link_, socket_, RpcHeaderText(header)) != 0 || ClientWrite(&link_, socket_, bytes) != 0) {
      return Lost("the listing could not be sent");
    }
    return Status(0, std::to_string(infos.size() / sizeof(FileInfo)) + " names");
  }

  Outcome Delete(std::string_view path) {
    const TermdPath p = TermdResolve(root_, path);
    if (p.error != 0) return Status(p.error, "refused: outside the served folder");
    struct stat st {};
    if (::lstat(p.native.c_str(), &st) != 0) {
      // A text, not a number: the console takes a missing file as nothing to delete.
      if (WriteLine("File not found: " + std::string(path)) != 0) return Lost("the answer could not be sent");
      return Outcome{kErrNotFound, true, "not there, answered with a text"};
    }
    if (S_ISDIR(st.st_mode)) return Status(kErrRefused, "a folder");
    if (::unlink(p.native.c_str()) != 0) return Status(OsErrorCode(errno), std::strerror(errno));
    return Status(0);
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
std::string PeerName(int fd) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "?";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

void TermdServeClient(int fd, const TermdRoot& root, const TermdOptions& options, const std::string& who) {
  Link link;
  link.patience_ms = options.patience_ms;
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
    const std::string who = PeerName(fd);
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
