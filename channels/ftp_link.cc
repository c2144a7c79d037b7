#include "channels/ftp_link.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>

namespace velora {
namespace {

CURL* Handle(void* p) { return static_cast<CURL*>(p); }

void GlobalInit() {
  static const CURLcode done = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)done;
}

// A host name or address goes into the URL as it is: refuse anything that would
// change the URL's meaning (user info, a path, a second port).
bool PlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool HasControl(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Every byte but the unreserved ones as %XX, the '/' included: with no folder
// changes libcurl hands the decoded path to the server whole.
std::string Escape(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

size_t WriteToFd(char* bytes, size_t size, size_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  const size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    const ssize_t n = ::write(fd, bytes + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // libcurl ends the transfer with a write error
    done += static_cast<size_t>(n);
  }
  return total;
}

size_t ReadFromFd(char* bytes, size_t size, size_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  for (;;) {
    const ssize_t n = ::read(fd, bytes, size * count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return CURL_READFUNC_ABORT;
  }
}

}  // namespace

bool FtpLink::Secure(void* handle, const FtpOptions& options) {
  CURL* c = Handle(handle);
  if (options.tls == FtpTls::kOff) {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    return true;
  }
  if (HasControl(options.ca_file) || HasControl(options.pinned_key)) {
    error_ = "unusable TLS setting";
    return false;
  }
  // Required: libcurl ends the session when AUTH TLS is refused or the handshake
  // fails, before USER and PASS; tried: a refused AUTH TLS goes on in clear, but a
  // certificate that does not verify still ends it.
  curl_easy_setopt(c, CURLOPT_USE_SSL,
                   static_cast<long>(options.tls == FtpTls::kRequire ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (options.pinned_key.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  } else {
    // The pinned key is the check: a self-signed certificate has no chain to verify,
    // and its key is compared before anything is sent or received.
    if (curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, options.pinned_key.c_str()) != CURLE_OK) {
      error_ = "this libcurl cannot pin a public key";
      return false;
    }
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  return true;
}

FtpLink::FtpLink() {
  GlobalInit();
  curl_ = curl_easy_init();
}

FtpLink::~FtpLink() {
  if (curl_ != nullptr) curl_easy_cleanup(Handle(curl_));
}

bool FtpLink::Open(const std::string& host, uint16_t port, const std::string& user,
                   const std::string& password, const FtpOptions& options) {
  CURL* c = Handle(curl_);
  if (c == nullptr) {
    error_ = "no transfer handle";
    return false;
  }
  if (!PlainHost(host) || port == 0 || HasControl(user) || HasControl(password)) {
    error_ = "unusable server";
    return false;
  }
  base_ = "ftp://" + host + ":" + std::to_string(port) + "/";
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  // Active: the server connects back to the address of the control connection.
  // With TLS the data connections are passive: an encrypted PORT cannot be opened up
  // by a firewall's FTP helper, and libcurl 7.87 to 7.88 hang on active TLS data.
  const bool passive = options.passive || options.tls != FtpTls::kOff;
  curl_easy_setopt(c, CURLOPT_FTPPORT, passive ? nullptr : "-");
  curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.timeout_s > 0 ? options.timeout_s : kFtpConnectTimeoutS);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, options.timeout_s > 0 ? options.timeout_s : kFtpReplyTimeoutS);
  curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, kFtpDataTimeoutS * 1000);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kFtpStallTimeoutS);
  curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);
  if (!Secure(c, options)) return false;
  // Without a user libcurl logs in as anonymous.
  if (!user.empty() || !password.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  }
  // The login alone: no transfer and no command after it.
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  return Perform("");
}

bool FtpLink::Download(const std::string& remote, int fd) {
  CURL* c = Handle(curl_);
  int target = fd;
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteToFd);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
  const bool ok = Perform(remote);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, nullptr);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  return ok;
}

bool FtpLink::Upload(const std::string& remote, int fd, uint64_t size) {
  CURL* c = Handle(curl_);
  int source = fd;
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadFromFd);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  const bool ok = Perform(remote);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(c, CURLOPT_READDATA, nullptr);
  return ok;
}

bool FtpLink::Delete(const std::string& remote) {
  CURL* c = Handle(curl_);
  if (remote.empty() || HasControl(remote)) {
    error_ = "unusable remote path";
    return false;
  }
  // '*': a refused command does not end the operation, and libcurl keeps the control
  // connection (a failed command would otherwise close it); the reply tells.
  const std::string command = "*DELE " + remote;
  curl_slist* quote = curl_slist_append(nullptr, command.c_str());
  if (quote == nullptr) {
    error_ = "out of memory";
    return false;
  }
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_QUOTE, quote);
  bool ok = Perform("");
  curl_easy_setopt(c, CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(quote);
  long reply = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  if (ok && reply / 100 != 2) {
    ok = false;
    error_ = "server refused: " + std::to_string(reply);
  }
  return ok;
}

bool FtpLink::Perform(const std::string& path) {
  CURL* c = Handle(curl_);
  if (c == nullptr || base_.empty()) {
    error_ = "not connected";
    return false;
  }
  if (HasControl(path)) {
    error_ = "unusable remote path";
    return false;
  }
  const std::string url = base_ + Escape(path);
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OK) return true;
  error_ = message[0] != '\0' ? message : curl_easy_strerror(rc);
  return false;
}

}  // namespace velora
