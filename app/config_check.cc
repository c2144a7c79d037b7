/*
 * Collects the configuration's faults as findings in the caller's result, without stopping at the
 * first one. Checker first gathers every terminal, then walks each process's steps, then checks
 * each terminal's folder and FTP mode, then optionally probes servers. Terminals must be gathered
 * before any process is checked, because each step is matched against them. While matching, a step
 * marks which channels the terminal's server is reached over in uses_, which runs parallel to
 * terminals_ by index. The probes then ask each server only over the channels marked.
 */
#include "app/config_check.h"

#include <algorithm>
#include <cstdint>

#include "app/config_store.h"
#include "app/process_steps.h"
#include "app/terminal_ftp.h"
#include "app/terminal_login.h"
#include "channels/ftp.h"
#include "channels/rpc_channel.h"
#include "channels/serial_opener.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "transfer/transfer_def.h"
#include "transfer/transfer_prepare.h"

namespace velora {
namespace {

// A failed descriptor becomes an empty string, so a value that cannot be read is treated like one
// that is absent.
std::string Bytes(StrDesc s) { return s.ok() ? std::string(s.view()) : std::string(); }

// The channels a terminal's server is reached over, by its processes' steps.
struct Uses {
  // Set by CheckStep for any step of a process the terminal is offered; read only by Probe.
  bool ftp = false;
  bool net = false;
};

// number is the terminal's 1-based position in the TERMINAL_ lists; name falls back to that number
// as text.
struct Terminal {
  uint16_t number = 0;
  std::string name;
  std::string server;
};

class Checker {
 public:
  Checker(const ConfigCheckOptions& options, ConfigCheckResult* result) : options_(options), result_(result) {}

  RuntimeError Run() {
    ScratchScope scope;
    // The larger list sets the count, so a process with a name but no steps, or steps but no name,
    // is still checked: 3 names and 4 step lists give 4 processes.
    const uint16_t processes = std::max(ItemCount(ConfigValue(StrLit("PROCESS_TEXT$")), ','),
                                        ItemCount(ConfigValue(StrLit("PROCESS_VALUE$")), ','));
    const uint16_t terminals = ItemCount(ConfigValue(StrLit("TERMINAL_TEXT$")), ',');
    for (uint16_t t = 1; t <= terminals; ++t) {
      ScratchScope item;
      Terminal terminal;
      terminal.number = t;
      terminal.name = Bytes(ConfigItem(kCfgTerminalText, t));
      if (terminal.name.empty()) terminal.name = std::to_string(t);
      terminal.server = Bytes(StrTrim(ConfigItem(kCfgTerminalServer, t)));
      terminals_.push_back(terminal);
    }
    // Must be sized before CheckProcess, which indexes it by terminal position.
    uses_.assign(terminals_.size(), Uses());
    for (uint16_t p = 1; p <= processes; ++p) CheckProcess(p);
    for (const Terminal& terminal : terminals_) CheckTerminal(terminal);
    if (options_.probe) {
      for (size_t i = 0; i < terminals_.size(); ++i) Probe(terminals_[i], uses_[i]);
    }
    // Findings never change the result: kOk is returned even when the check found faults.
    return kOk;
  }

 private:
  void Add(const std::string& process, const std::string& step, const std::string& terminal, RuntimeError code,
           const std::string& what) {
    result_->findings.push_back({process, step, terminal, code, what});
  }

  void CheckProcess(uint16_t p) {
    ScratchScope scope;
    std::string process = Bytes(ConfigItem(kCfgProcessText, p));
    if (process.empty()) process = std::to_string(p);
    const StrDesc steps = ConfigItem(kCfgProcessValue, p);
    const uint16_t count = ItemCount(steps, ',');
    for (uint16_t k = 1; k <= count; ++k) {
      ScratchScope item;
      const StrDesc step = StrTrim(ItemGet(steps, ',', k));
      // An empty item, as between the commas of "A,,B", is skipped without a finding.
      if (!step.ok() || step.len == 0) continue;
      CheckStep(p, process, step);
    }
  }

  void CheckStep(uint16_t p, const std::string& process, StrDesc step) {
    const std::string text = Bytes(step);
    const StepClass cls = StepClassify(step);
    if (cls.kind == kStepUnknown) {
      Add(process, text, "", kErrData, "the step does not classify: neither a record transfer nor a step keyword");
      return;
    }
    // COM steps return early here, so the channel tests below never see a COM file step.
    const bool file_step = cls.kind == kStepDownload || cls.kind == kStepUpload || cls.kind == kStepDelete;
    if (file_step && cls.channel == StepChannel::kCom) {
      Add(process, text, "", kErrRemoved, "files cannot be moved or deleted over COM");
      return;
    }
    // The server check below still runs after CheckTransfer, so one step can give both a FILE
    // finding and a server finding.
    if (cls.kind == kStepTransfer || cls.kind == kStepDownload || cls.kind == kStepUpload) {
      CheckTransfer(process, text, step);
    }
    // A DOWNLOAD or UPLOAD over NET marks no channel but still needs a server through file_step,
    // so it is reported when the server is missing but never probed.
    const bool ftp = ((cls.kind == kStepDownload || cls.kind == kStepUpload) && cls.channel != StepChannel::kNet) ||
                     (cls.kind == kStepDelete && cls.channel == StepChannel::kFtp) || cls.kind == kStepFolderSync;
    const bool net = cls.kind == kStepConnect;
    const bool needs_server = ftp || net || (file_step && cls.channel == StepChannel::kNet);
    if (!needs_server) return;
    for (size_t i = 0; i < terminals_.size(); ++i) {
      // A terminal with no TERMINAL_OPTIONS$ item is offered every process, so every needing step
      // is checked against it.
      if (!TerminalOffered(terminals_[i].number, p)) continue;
      uses_[i].ftp = uses_[i].ftp || ftp;
      uses_[i].net = uses_[i].net || net;
      // One finding per step and terminal: three steps needing a missing server give three
      // findings for that terminal.
      if (terminals_[i].server.empty()) {
        Add(process, text, terminals_[i].name, kErrData, "the terminal has no server in TERMINAL_SERVER$");
      }
    }
  }

  // A record-transfer step, or the record-transfer half of DOWNLOAD and UPLOAD.
  void CheckTransfer(const std::string& process, const std::string& text, StrDesc step) {
    ScratchScope scope;
    const StrDesc argument = StepArgument(step);
    // Mode flags 0: the step runs no transfer.
    if (StrToInt(StrTrim(ItemGet(argument, ';', 2))) == 0) return;
    const StrDesc name = TransferNameOf(StepTransferName(step));
    const std::string transfer = Bytes(name);
    const StrDesc file = StrTrim(TransferOption(name, StrLit("FILE")));
    if (!file.ok() || file.len == 0) {
      Add(process, text, "", kErrData, "the definition of " + transfer + " has no FILE (" + transfer + ".FILE)");
      return;
    }
    // Without data_files only a missing FILE is a finding; TransferFileOf returning 0 means the
    // name matched no data file.
    if (options_.data_files && TransferFileOf(file) == 0) {
      Add(process, text, "", kErrData,
          "FILE " + Bytes(file) + " of " + transfer + " names no data file of the dictionary or database");
    }
  }

  void CheckTerminal(const Terminal& terminal) {
    ScratchScope scope;
    const StrDesc folder = TerminalFolder(terminal.number);
    if (!folder.ok() || StrTrim(folder).len == 0) {
      Add("", "", terminal.name, kErrData, "the terminal has no folder in TERMINAL_VALUE$");
    } else if (!IsFolder(folder)) {
      Add("", "", terminal.name, kErrData, "the terminal's folder " + Bytes(folder) + " does not exist");
    }
    FtpOptions ftp;
    // Cleared before and after the parse so the detail text read is this parse's alone and none
    // carries into the next terminal.
    ErrorDetailClear();
    // The finding names the terminal already: the setting alone is its text.
    if (const RuntimeError rc = FtpOptionsParse(TerminalFtpMode(terminal.number), &ftp)) {
      Add("", "", terminal.name, rc, Bytes(ErrorDetailText()));
      ErrorDetailClear();
    }
  }

  void Probe(const Terminal& terminal, const Uses& uses) {
    // A terminal without a server is not probed; CheckStep has already reported it.
    if (terminal.server.empty()) return;
    if (uses.net) ProbeNet(terminal);
    if (uses.ftp) ProbeFtp(terminal);
  }

  // Every probe is listed, answered or not; a nonzero code is also added as a finding naming the
  // channel and server.
  void Record(const Terminal& terminal, const char* channel, RuntimeError code, const std::string& answer) {
    result_->probes.push_back({terminal.name, channel, terminal.server, code, answer});
    if (code != 0) {
      Add("", "", terminal.name, code, std::string(channel) + " server " + terminal.server + ": " + answer);
    }
  }

  // As CONNECT opens it: the host (or serial port) before ':', the port after it.
  void ProbeNet(const Terminal& terminal) {
    ScratchScope scope;
    const StrDesc server = StrLit(terminal.server);
    const StrDesc host = StrTrim(ItemGet(server, ':', 1));
    // The port is the item after ':': "host:7000" gives 7000, while "host" alone gives 0 and so
    // the default port.
    uint16_t port = static_cast<uint16_t>(StrToInt(StrNormWord(ItemGet(server, ':', 2))));
    if (port == 0) port = kRpcDefaultPort;
    ErrorDetailClear();
    RpcChannel channel = RpcConnect(host, port, /*slow=*/false, &kSerialRpcOpener);
    if (!channel.open()) {
      const std::string why = Bytes(ErrorDetailText());
      ErrorDetailClear();
      Record(terminal, "NET", kErrNetwork, why.empty() ? "no answer" : "no answer (" + why + ")");
      return;
    }
    // The channel kind is read before RpcClose is called.
    const bool serial = channel.kind == RpcKind::kSerial;
    RpcClose(&channel, &kSerialRpcOpener);
    Record(terminal, "NET", kOk, serial ? "answered over its serial port" : "answered");
  }

  void ProbeFtp(const Terminal& terminal) {
    ScratchScope scope;
    FtpOptions ftp;
    if (TerminalFtpOptions(terminal.number, &ftp) != 0) {
      ErrorDetailClear();
      return;  // already a finding; its server would be asked with settings it cannot read
    }
    // The probe's own timeout replaces the terminal's FTP setting, so a slow server cannot hold
    // the check longer than the option allows.
    ftp.timeout_s = options_.probe_timeout_s;
    ErrorDetailClear();
    const FtpSession session = FtpConnect(StrLit(terminal.server), TerminalUser(terminal.number),
                                          TerminalPassword(terminal.number), ftp);
    if (session.error != 0) {
      std::string why = Bytes(ErrorDetailText());
      // The detail names the server first; the probe line names it already.
      if (why.compare(0, terminal.server.size() + 2, terminal.server + ": ") == 0) {
        why.erase(0, terminal.server.size() + 2);
      }
      ErrorDetailClear();
      Record(terminal, "FTP", session.error, why.empty() ? "no answer or the login refused" : why);
      return;
    }
    Record(terminal, "FTP", kOk, "answered and took the login");
  }

  const ConfigCheckOptions& options_;
  ConfigCheckResult* result_;
  std::vector<Terminal> terminals_;
  std::vector<Uses> uses_;
};

}  // namespace

// A fresh Checker per call, so no terminal list or channel marks carry from one check to the next.
RuntimeError ConfigCheck(const ConfigCheckOptions& options, ConfigCheckResult* result) {
  return Checker(options, result).Run();
}

}  // namespace velora
