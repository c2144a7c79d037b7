// The configuration check before a night's run: reads the loaded configuration as a
// run would and lists what would make a run fail or do nothing, each finding with
// the process, step and terminal it concerns; on request it also asks each
// terminal's server whether it answers.
//
// Findings are plain strings (cp1252 bytes) so that nothing of the scratch stack
// outlives the check. Passwords never appear in them.
#ifndef VELORA_APP_CONFIG_CHECK_H_
#define VELORA_APP_CONFIG_CHECK_H_

#include <string>
#include <vector>

#include "runtime/str_desc.h"

namespace velora {

struct ConfigFinding {
  std::string process;   // the process's name; empty when the finding concerns none
  std::string step;      // the step's text; empty when it concerns none
  std::string terminal;  // the terminal's name; empty when it concerns none
  RuntimeError code = 0; // what a run would end with (163, 148, 164, 139, 172...)
  std::string what;      // what is wrong
};

// One terminal's server asked over one channel.
struct ConfigProbe {
  std::string terminal;
  std::string channel;  // "NET" (the file protocol, over TCP or a serial port) or "FTP"
  std::string server;
  RuntimeError code = 0;  // 0 when it answered
  std::string answer;     // what it answered, or why it did not
};

struct ConfigCheckOptions {
  // A dictionary or a database defines the data files: a FILE that names none is a
  // finding. Without one only a FILE that is missing is.
  bool data_files = false;
  // Connect to each terminal's server over the channels its processes' steps use.
  bool probe = false;
  // Seconds a probe waits for a server (its connect and each reply).
  long probe_timeout_s = 5;
};

struct ConfigCheckResult {
  std::vector<ConfigFinding> findings;
  std::vector<ConfigProbe> probes;  // every probe made, answered or not
};

// Checks the configuration on the parameter stack (REQUIRES: one is loaded):
//  - every step that does not classify (163), and DOWNLOAD, UPLOAD or DELETE over COM
//    (148);
//  - every record-transfer step (a transfer, DOWNLOAD or UPLOAD with mode flags other
//    than 0) whose definition has no FILE (message "1006" at run time) or, with
//    data_files, whose FILE names no data file (163);
//  - for every terminal a process is offered for: DOWNLOAD, UPLOAD, DELETE(FTP|NET),
//    FOLDERSYNC and CONNECT steps when the terminal has no server (163);
//  - every terminal without a folder (the run stops with "1004") or whose folder does
//    not exist (163), and a TERMINAL_FTPMODE$ item that does not read (163);
//  - with probe, each terminal's server over FTP (a login with its user, password and
//    FTP settings) and over the file protocol (CONNECT's host and port, or its
//    serial port), as its processes use them; a server that does not answer is also a
//    finding.
// 0, or the error that kept the configuration from being read.
RuntimeError ConfigCheck(const ConfigCheckOptions& options, ConfigCheckResult* result);

}  // namespace velora

#endif  // VELORA_APP_CONFIG_CHECK_H_
