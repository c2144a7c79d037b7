// FtpLink: one FTP control connection to a server, through libcurl. This file and
// its source are the only place that makes libcurl calls.
//
// A link keeps one transfer handle for its whole life, so that every operation after
// the login runs over the same control connection (libcurl keeps it open between
// operations and opens a new one only when the server has dropped it). Data
// connections are active: the server connects back to the address the control
// connection uses, unless the link is passive. Transfers are binary. With TLS the
// control connection asks for AUTH TLS before the login and data connections are
// protected too; the server's certificate is verified (system authorities, a named
// file of them, or a pinned public key), never silently accepted. Remote paths are sent as they are given,
// '/'-separated, without changing folder first: "/in/A.DAT" is asked for as
// "/in/A.DAT", "in/A.DAT" relative to the login folder.
//
// Every wait has a bound: the connect, each server reply and the server's data
// connection, and a transfer that moves nothing for a minute is given up.
// Texts are bytes as the server gets them; a path holding a control character is
// refused before anything is sent.
#ifndef VELORA_CHANNELS_FTP_LINK_H_
#define VELORA_CHANNELS_FTP_LINK_H_

#include <cstdint>
#include <string>

namespace velora {

// TLS on the control and data connections: off; used when the server takes AUTH TLS
// (else the session goes on in clear); or required (no login without it).
enum class FtpTls : uint8_t { kOff, kTry, kRequire };

// How a terminal's FTP server is reached (its TERMINAL_FTPMODE$ item, channels/ftp.h).
// The defaults are the plain behaviour: active data connections, no TLS.
struct FtpOptions {
  // Passive data connections (the client connects to the server), which firewalls
  // and address translation let through where active ones are refused. TLS (try or
  // require) always uses passive data connections.
  bool passive = false;
  FtpTls tls = FtpTls::kOff;
  // A file of trusted certificates (PEM, native path) in place of the system's; a
  // terminal's self-signed certificate named here is trusted as its own authority.
  std::string ca_file;
  // "sha256//<base64>": the server's public key must be this one, and then the
  // certificate chain is not checked (a terminal's self-signed certificate).
  std::string pinned_key;
  // Seconds allowed for the connect and for each server reply; 0: kFtpConnectTimeoutS
  // and kFtpReplyTimeoutS. A probe that only asks whether a server answers is shorter.
  long timeout_s = 0;
};

inline constexpr long kFtpConnectTimeoutS = 30;
inline constexpr long kFtpReplyTimeoutS = 60;
inline constexpr long kFtpDataTimeoutS = 30;
inline constexpr long kFtpStallTimeoutS = 60;

class FtpLink {
 public:
  FtpLink();
  ~FtpLink();
  FtpLink(const FtpLink&) = delete;
  FtpLink& operator=(const FtpLink&) = delete;

  // Connects to host:port and logs in: `user` and `password`, or the anonymous login
  // when both are empty. True when the server answered and took the login.
  bool Open(const std::string& host, uint16_t port, const std::string& user,
            const std::string& password, const FtpOptions& options = FtpOptions());

  // Fetches the remote file into `fd` (written from its current position). True
  // when every byte the server announced arrived.
  bool Download(const std::string& remote, int fd);
  // Stores `size` bytes read from `fd` as the remote file (replacing it).
  bool Upload(const std::string& remote, int fd, uint64_t size);
  // Asks the server to delete the remote file. True when it said it did.
  bool Delete(const std::string& remote);

  // What went wrong with the last operation that failed, as libcurl tells it.
  const std::string& error() const { return error_; }

 private:
  // Sets the TLS options of the handle; false (with error_) when they cannot be used.
  bool Secure(void* handle, const FtpOptions& options);
  bool Perform(const std::string& path);

  void* curl_ = nullptr;  // the transfer handle
  std::string base_;      // "ftp://host:port/"
  std::string error_;
};

}  // namespace velora

#endif  // VELORA_CHANNELS_FTP_LINK_H_
