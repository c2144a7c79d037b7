// The run driver's own state of one run and its steps (inside the driver only; the
// interface is app/run_driver.h).
#ifndef VELORA_APP_RUN_STEPS_H_
#define VELORA_APP_RUN_STEPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "app/process_steps.h"
#include "app/run_driver.h"
#include "channels/ftp.h"
#include "channels/rpc_channel.h"
#include "runtime/str_desc.h"

namespace velora {

struct TransferReport;

// What a run works with, read from the configuration before the first step. Texts are
// cp1252 bytes held here, so that no scratch entry outlives a step.
struct RunContext {
  uint16_t process = 0;
  uint16_t terminal = 0;
  std::string source_text;  // the data source's name
  std::string target;       // the data source's folder, expanded
  std::vector<std::string> steps;
  std::string folder;    // the terminal's local folder, expanded
  std::string datapath;  // the terminal's folder on the remote side
  std::string server;    // host, ':' and port; or a serial port
  std::string user;
  std::string password;  // never logged
  FtpOptions ftp;         // the terminal's FTP settings (TERMINAL_FTPMODE$)
  RpcChannel channel;    // the file protocol's connection; closed between CONNECT and NETCLOSE
};

// The seams installed for the runs (null: none).
const RunSeams* RunSeamsGet();

// The run journal: files moved by the step going on (names of `folder`, internal
// path), and what a record transfer did. Nothing outside a run.
void RunNoteFiles(const char* direction, StrDesc folder, const std::vector<std::string>& names);
void RunNoteTransfer(StrDesc file, RuntimeError rc, const TransferReport& report);

// Runs one classified step. 0 or the code that ends the run.
RuntimeError RunStep(RunContext& ctx, StrDesc step, StepClass c);
// NETCLOSE: the connection closed, the result ignored (and, with `forget`, whatever
// the close recorded; the end of a failed run keeps the run's own error).
RuntimeError RunNetClose(RunContext& ctx, bool forget);

}  // namespace velora

#endif  // VELORA_APP_RUN_STEPS_H_
