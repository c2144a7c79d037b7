// FtpLink: one FTP control connection to a server, through libcurl. This file and
// its source are the only place that makes libcurl calls.
//
// A link keeps one transfer handle for its whole life, so that every operation after
// the login runs over the same control connection (libcurl keeps it open between
// operations and opens a new one only when the server has dropped it). Data
// connections are active: the server connects back to the address the control
// connection uses. Transfers are binary. Remote paths are sent as they are given,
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
            const std::string& password);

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
  bool Perform(const std::string& path);

  void* curl_ = nullptr;  // the transfer handle
  std::string base_;      // "ftp://host:port/"
  std::string error_;
};

}  // namespace velora

#endif  // VELORA_CHANNELS_FTP_LINK_H_
