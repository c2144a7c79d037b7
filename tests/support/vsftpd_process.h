// VsftpdProcess: vsftpd, a stricter FTP server than the test server of
// ftp_server_process.h, run as a child process on a free loopback port.
//
// It runs as the user who starts it (run_as_launching_user), so no root is needed;
// that mode allows only anonymous logins, with every write right here, and no chroot:
// a path of the client's that starts with '/' is a path of this machine, a relative
// one lands under `root` (the anonymous user's folder). The protocol is logged to a
// file of its own, so that a test can see the commands as they came.
//
// Start-up waits at most kStartMs for the server to greet; the destructor stops it
// with SIGTERM and, should it not end within kStopMs, SIGKILL.
#ifndef VELORA_TESTS_SUPPORT_VSFTPD_PROCESS_H_
#define VELORA_TESTS_SUPPORT_VSFTPD_PROCESS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"

extern char** environ;

namespace velora::testing {

class VsftpdProcess {
 public:
  static constexpr const char* kBinary = "/usr/sbin/vsftpd";
  static constexpr int kStartMs = 10000;
  static constexpr int kStopMs = 5000;

  static bool Available() { return ::access(kBinary, X_OK) == 0; }

  // Serves `root` (native, absolute) to anonymous; `work` holds the configuration,
  // the logs and the empty folder the server asks for.
  VsftpdProcess(const std::string& root, const std::string& work) : work_(work) {
    ::mkdir((work_ + "/empty").c_str(), 0755);
    // The port is taken free a moment before the server binds it: another program may
    // win it in between, so a failed start tries another one.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      Stop();
      const uint16_t port = FreePort();
      if (port == 0) continue;
      std::ofstream(Config(), std::ios::trunc)
          << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
          << "\nbackground=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
             "anonymous_enable=YES\nlocal_enable=NO\nanon_root="
          << root
          << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
             "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
             "pasv_address=127.0.0.1\nsecure_chroot_dir="
          << work_ << "/empty\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nvsftpd_log_file="
          << LogName() << "\n";
      if (Spawn() && Greets(port)) port_ = port;
    }
  }
  ~VsftpdProcess() { Stop(); }
  VsftpdProcess(const VsftpdProcess&) = delete;
  VsftpdProcess& operator=(const VsftpdProcess&) = delete;

  // 0 when the server did not start; Errors() then says why.
  uint16_t port() const { return port_; }
  // The protocol log: a line per command and per reply.
  std::string Log() const { return ReadAll(LogName()); }
  // What the server wrote on its own output (a refused configuration: "500 OOPS: ...").
  std::string Errors() const { return ReadAll(work_ + "/vsftpd.out"); }

 private:
  std::string Config() const { return work_ + "/vsftpd.conf"; }
  std::string LogName() const { return work_ + "/vsftpd.log"; }

  static std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
  }

  bool Spawn() {
    const std::string config = Config();
    const std::string out = work_ + "/vsftpd.out";
    const char* argv[] = {kBinary, config.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, kBinary, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
    return spawned == 0;
  }

  // Whether the server greets on `port` within kStartMs (it may still be binding);
  // false at once when it has ended.
  bool Greets(uint16_t port) {
    for (int waited = 0; waited < kStartMs; waited += 20) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (FtpGreets(port, kStartMs - waited)) return true;
      ::usleep(20000);
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    StopChild(pid_, kStopMs);
    pid_ = -1;
  }

  std::string work_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_SUPPORT_VSFTPD_PROCESS_H_
