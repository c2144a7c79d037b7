// velora-termd: a terminal server speaking the file protocol, serving one folder.
//
//   velora-termd [--listen ADDR:PORT | --serial DEVICE[:SETTINGS]] [--root DIR]
//                [--allow ADDRESS[/PREFIX]]... [--log FILE] [--max-clients N]
//                [--idle SECONDS] [--line-time SECONDS] [--patience SECONDS]
//
// Listens on 127.0.0.1:5039 unless told otherwise (port 0: one chosen by the
// system; an IPv6 address in brackets, [::1]:5039), or serves a serial line, one
// client at a time. With --allow, a TCP client from outside the networks given is
// logged and closed before the greeting. Once ready it prints
// "velora-termd: serving ROOT on WHERE" on stdout; the log (stderr, or FILE
// appended) has a line for every client and command. SIGTERM or SIGINT stops
// accepting; clients being served are served to their end (on a serial line, the
// service stops within a second).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "channels/net_listen.h"
#include "channels/rpc_channel.h"
#include "channels/serial_device.h"
#include "channels/serial_settings.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "tools/termd/termd_allow.h"
#include "tools/termd/termd_log.h"
#include "tools/termd/termd_root.h"
#include "tools/termd/termd_server.h"

namespace velora::termd {
namespace {

// Set only by OnStop; its address goes to TermdServe and TermdServeLine. volatile sig_atomic_t
// lets the handler write it while the main thread reads it.
volatile std::sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

constexpr char kUsage[] =
    "usage: velora-termd [--listen ADDR:PORT | --serial DEVICE[:SETTINGS]] [--root DIR]\n"
    "                    [--allow ADDRESS[/PREFIX]]... [--log FILE] [--max-clients N]\n"
    "                    [--idle SECONDS] [--line-time SECONDS] [--patience SECONDS]\n"
    "\n"
    "A terminal server: serves the folder DIR to consoles over the file protocol.\n"
    "\n"
    "  --listen ADDR:PORT  address and port to listen on; default 127.0.0.1:5039\n"
    "                      (IPv6 in brackets: [::1]:5039, [::]:5039 for every address;\n"
    "                      port 0: a free port, printed at start)\n"
    "  --allow ADDRESS[/PREFIX]\n"
    "                      serve only TCP clients from this network (IPv4 or IPv6,\n"
    "                      such as 192.168.1.0/24 or fd00::/8); may be given again;\n"
    "                      others are logged and closed before the greeting\n"
    "  --serial DEVICE[:SETTINGS]\n"
    "                      serve a serial line instead, one client at a time; DEVICE is\n"
    "                      a device path or COMn (the device in VELORA_COMn, else\n"
    "                      /dev/ttyS<n-1>); SETTINGS: rate,parity,data bits,stop bits,\n"
    "                      parity one of E M N O S; default 57600,N,8,1\n"
    "  --root DIR          the folder served; default: the current folder\n"
    "  --log FILE          append the log to FILE; default: stderr\n"
    "  --max-clients N     clients served at the same time; default 16\n"
    "  --idle SECONDS      let a client go after this long without a command; default 600\n"
    "  --line-time SECONDS let a client go whose command line takes longer than this\n"
    "                      to come whole; default 30\n"
    "  --patience SECONDS  let a client go that moves less than 1 KiB of a file in\n"
    "                      this time; default 30\n"
    "                      (times in seconds, with up to three decimals)\n"
    "  --help              show this help\n"
    "  --version           print the version\n";

// Command-line settings with their defaults; Run copies most of them into TermdOptions.
struct Config {
  std::string address = "127.0.0.1";
  // Kept as unsigned long so Number can fill it. Parse bounds it to 65535 before Run narrows it to
  // uint16_t.
  unsigned long port = kRpcDefaultPort;
  std::string root;
  std::string log;
  unsigned long max_clients = 16;
  uint32_t idle_ms = 600000;
  uint32_t line_ms = 30000;
  uint32_t patience_ms = 30000;
  // The default address cannot show whether --listen was given, and that must be known to refuse
  // --listen together with --serial.
  bool listen_given = false;
  std::string serial;  // DEVICE[:SETTINGS]; empty: TCP
  // Gains one entry for each --allow.
  std::vector<TermdNetwork> allow;
};

// Accepts only plain digits, at most nine of them, so strtoul cannot overflow. Signs, spaces and
// empty text are refused; leading zeros pass ("007" is 7).
bool Number(const std::string& text, unsigned long maximum, unsigned long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
    return false;
  *value = std::strtoul(text.c_str(), nullptr, 10);
  return *value <= maximum;
}

// A time of 0.001 to 86,400 seconds ("30", "0.25") in milliseconds.
bool Seconds(const std::string& text, uint32_t* ms) {
  // The text splits at the first dot. "0.25" gives whole "0" and part "25", which is padded to
  // "250", so 250 ms; "30" gives 30000.
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  std::string part = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  unsigned long seconds = 0;
  unsigned long fraction = 0;
  // More than three decimals and a trailing dot ("1.") are refused. An empty whole part (".5")
  // fails in Number.
  if (!Number(whole, 86400, &seconds) || part.size() > 3 || (dot != std::string::npos && part.empty())) {
    return false;
  }
  part.resize(3, '0');
  // A second dot stays in part and fails here, as in "1.2.3".
  if (!Number(part, 999, &fraction)) return false;
  const unsigned long total = seconds * 1000 + fraction;
  // Zero ("0" or "0.000") and anything past a day, such as "86400.5", are refused.
  if (total == 0 || total > 86400000ul) return false;
  *ms = static_cast<uint32_t>(total);
  return true;
}

// Fills `config` from the arguments; an error text for the user, or "" when they are
// well formed. "help" asks for the help, "version" for the version.
std::string Parse(int argc, char** argv, Config* config) {
  // --help and --version answer at once wherever they appear, before later arguments are checked.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return "help";
    if (arg == "--version") return "version";
    std::string value;
    // A value comes after '=' in the same argument ("--root=DIR") or as the next argument. Even an
    // unknown name takes the next argument before it is rejected; a last argument with no value
    // gets the combined message.
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return "option " + arg + " needs a value, or is unknown";
    }
    if (arg == "--listen") {
      // The last colon separates the port, so "[::1]:5039" gives "[::1]" and 5039, and the
      // brackets are stripped. An unbracketed address with a colon, such as "::1:5039", is
      // refused. Port 0 passes.
      const size_t colon = value.rfind(':');
      if (colon == std::string::npos || !Number(value.substr(colon + 1), 65535, &config->port)) {
        return "--listen needs ADDR:PORT, such as 127.0.0.1:5039 or [::1]:5039";
      }
      config->address = value.substr(0, colon);
      if (config->address.size() >= 2 && config->address.front() == '[' && config->address.back() == ']') {
        config->address = config->address.substr(1, config->address.size() - 2);
      } else if (config->address.find(':') != std::string::npos) {
        return "--listen needs an IPv6 address in brackets, such as [::1]:5039";
      }
      config->listen_given = true;
    } else if (arg == "--serial") {
      if (value.empty() || value[0] == ':') return "--serial needs DEVICE[:SETTINGS], such as COM1:57600,N,8,1";
      // Only the device part is checked here; the settings are parsed in OpenLine.
      config->serial = value;
    } else if (arg == "--allow") {
      TermdNetwork network;
      if (!TermdNetworkParse(value, &network)) {
        return "--allow needs ADDRESS[/PREFIX], such as 192.168.1.0/24, 10.0.0.7 or fd00::/8; not " + value;
      }
      config->allow.push_back(network);
    } else if (arg == "--root") {
      // Options other than --allow keep their last value when repeated.
      config->root = value;
    } else if (arg == "--log") {
      config->log = value;
    } else if (arg == "--max-clients") {
      if (!Number(value, 1024, &config->max_clients) || config->max_clients == 0)
        return "--max-clients needs 1 to 1024";
    } else if (arg == "--idle" || arg == "--line-time" || arg == "--patience") {
      // Picks which of the three fields the shared time parsing fills.
      uint32_t* ms = arg == "--idle"        ? &config->idle_ms
                     : arg == "--line-time" ? &config->line_ms
                                            : &config->patience_ms;
      if (!Seconds(value, ms)) return arg + " needs a time of 0.001 to 86400 seconds";
    } else {
      return "unknown option " + arg;
    }
  }
  // These checks run after the loop, so options may come in any order.
  if (config->listen_given && !config->serial.empty()) return "--listen and --serial exclude each other";
  if (!config->allow.empty() && !config->serial.empty()) return "--allow is for TCP clients, not with --serial";
  return "";
}

// Opens and sets up the line of "DEVICE[:SETTINGS]": the descriptor, or -1 after
// telling the user why not. `device` receives the native path.
int OpenLine(const std::string& text, std::string* device) {
  // Splits at the first colon: "COM1:57600,N,8,1" gives COM1 and "57600,N,8,1".
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string settings = colon == std::string::npos ? "" : text.substr(colon + 1);
  {
    ScratchScope scope;
    *device = SerialDevicePath(StrLit(name));
  }
  if (device->empty()) *device = name;  // a path, not a port name
  SerialSettings line;
  // 57600 is the default rate; other line fields keep SerialSettings' own defaults unless SETTINGS
  // gives them.
  line.rate = 57600;
  if (!settings.empty()) {
    ScratchScope scope;
    const StrDesc s = StrLit(settings);
    // Besides parsing, SETTINGS must name a parity, and it must be one of E, M, N, O or S.
    if (!SerialHasParity(s) || !SerialParseSettings(s, &line) ||
        std::string_view("EMNOS").find(line.parity) == std::string_view::npos) {
      std::fprintf(stderr, "velora-termd: bad serial settings %s (RATE,PARITY,DATA,STOP such as 57600,N,8,1)\n",
                   settings.c_str());
      return -1;
    }
  }
  const int fd = SerialDeviceOpen(*device);
  if (fd < 0) {
    // errno still holds the reason the open failed.
    std::fprintf(stderr, "velora-termd: cannot open %s: %s\n", device->c_str(), std::strerror(errno));
    return -1;
  }
  if (!SerialDeviceConfigure(fd, line)) {
    std::fprintf(stderr, "velora-termd: %s does not take the settings %u,%c,%u,%u\n", device->c_str(),
                 static_cast<unsigned>(line.rate), line.parity, static_cast<unsigned>(line.data_bits),
                 line.two_stop_bits ? 2u : 1u);
    // A device that refuses the settings is closed again, so -1 never leaves an open descriptor.
    SerialDeviceClose(fd);
    return -1;
  }
  return fd;
}

// Exit status is 0 for help, version or a finished run, and 2 for bad arguments. It is 1 when the
// log, runtime, root, line or listener cannot be set up.
int Run(int argc, char** argv) {
  Config config;
  const std::string problem = Parse(argc, argv, &config);
  if (problem == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (problem == "version") {
    std::printf("velora-termd %s\n", VELORA_VERSION);
    return 0;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "velora-termd: %s\nTry 'velora-termd --help'.\n", problem.c_str());
    return 2;
  }

  TermdOptions options;
  options.max_clients = static_cast<int>(config.max_clients);
  options.idle_ms = config.idle_ms;
  options.line_ms = config.line_ms;
  options.patience_ms = config.patience_ms;
  options.allow = config.allow;
  if (!config.log.empty()) {
    // O_APPEND keeps existing log lines; O_CLOEXEC keeps the descriptor out of programs this
    // process executes.
    options.log_fd = ::open(config.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (options.log_fd < 0) {
      std::fprintf(stderr, "velora-termd: cannot open the log %s: %s\n", config.log.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  if (RuntimeOpen() != 0) {
    std::fprintf(stderr, "velora-termd: the runtime session could not be opened\n");
    return 1;
  }
  int rc = 0;
  TermdRoot root;
  uint16_t port = 0;
  int listener = -1;
  int line = -1;
  std::string device;
  // kErrFileNotFound is reported as a missing or unopenable folder; any other error as a name not
  // representable in cp1252.
  if (const RuntimeError e = TermdRootOpen(config.root, &root); e != 0) {
    std::fprintf(stderr, "velora-termd: %s cannot be served: %s\n",
                 config.root.empty() ? "." : config.root.c_str(),
                 e == kErrFileNotFound ? "no such folder, or it cannot be opened"
                                       : "its name is not representable in cp1252");
    rc = 1;
  } else if (!config.serial.empty()) {
    if ((line = OpenLine(config.serial, &device)) < 0) rc = 1;
  } else {
    // port receives the port actually bound, which is the one printed when 0 was asked for.
    listener = NetListen(config.address.c_str(), static_cast<uint16_t>(config.port), 64, &port);
    if (listener < 0) {
      std::fprintf(stderr, "velora-termd: cannot listen on %s:%lu: %s\n", config.address.c_str(), config.port,
                   std::strerror(errno));
      rc = 1;
    }
  }
  if (rc == 0) {
    struct sigaction stop {};
    stop.sa_handler = OnStop;  // no SA_RESTART: the accept wait ends early
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // With SIGPIPE ignored, writing to a client that has gone away returns an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (line >= 0) {
      std::printf("velora-termd: serving %s on %s\n", root.native.c_str(), device.c_str());
      // The ready line is flushed at once, so a process reading stdout through a pipe sees it
      // right away.
      std::fflush(stdout);
      // Text for the log is converted from UTF-8 to cp1252.
      const std::string who = Utf8ToCp1252(device);
      TermdLog(options.log_fd, "-", "serving " + Utf8ToCp1252(root.native) + " on " + who);
      // Serves the line until g_stop is set. This branch cleans up and returns itself instead of
      // falling through to the TCP code.
      TermdServeLine(line, root, options, who, &g_stop);
      TermdLog(options.log_fd, "-", "stopped");
      SerialDeviceClose(line);
      TermdRootClose(&root);
      RuntimeClose();
      return rc;
    }
    // An address with a colon is IPv6 and is put back in brackets, so "::1" with port 5039 prints
    // as [::1]:5039.
    const bool v6 = config.address.find(':') != std::string::npos;
    const std::string where =
        (v6 ? "[" + config.address + "]" : config.address) + ":" + std::to_string(port);
    std::printf("velora-termd: serving %s on %s\n", root.native.c_str(), where.c_str());
    std::fflush(stdout);
    TermdLog(options.log_fd, "-", "serving " + Utf8ToCp1252(root.native) + " on " + where);
    for (const TermdNetwork& n : options.allow) TermdLog(options.log_fd, "-", "allowing " + TermdNetworkText(n));
    // Runs until g_stop is set.
    TermdServe(listener, root, options, &g_stop);
    TermdLog(options.log_fd, "-", "stopped");
    ::close(listener);
  }
  // Reached after a setup failure as well as after TCP serving.
  TermdRootClose(&root);
  RuntimeClose();
  return rc;
}

}  // namespace
}  // namespace velora::termd

int main(int argc, char** argv) { return velora::termd::Run(argc, argv); }
