// velora config check [--probe] [--dict PREFIX | --sql DESCRIPTION]: the configuration
// read as a run would read it, before the night's run. Each finding is one line
// naming the process, step and terminal it concerns; with --probe each terminal's
// server is asked over the channels its processes use, and each answer is one line.
// Exit 0 only when nothing is wrong; otherwise error 163 counting the findings.
#include <string>

#include "app/config_check.h"
#include "app/config_store.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

void Emit(Output& out, const std::string& line) {
  // A finding quotes configuration texts, each under 65,535 bytes: cut what could not
  // be one runtime string rather than fail the report.
  out.Line(StrLit(std::string_view(line).substr(0, 60000)));
}

std::string Where(const ConfigFinding& f) {
  std::string where;
  auto add = [&where](const std::string& part) {
    if (!where.empty()) where += ", ";
    where += part;
  };
  if (!f.process.empty()) add("process " + f.process);
  if (!f.step.empty()) add("step \"" + f.step + "\"");
  if (!f.terminal.empty()) add("terminal " + f.terminal);
  return where;
}

}  // namespace

RuntimeError RunConfigCheck(const Args& args, Output& out) {
  if (args.positional.size() != 1) return UsageError("config check takes no arguments");
  ConfigCheckOptions options;
  options.probe = args.Option("probe") != nullptr;
  RuntimeError rc = DataSourceOpen(args, &options.data_files);
  if (rc == kOk) rc = ConfigFileCheck();
  if (rc == kOk) rc = LoadConfiguration();
  if (rc != kOk) return rc;
  ConfigCheckResult result;
  rc = ConfigCheck(options, &result);
  UnloadConfiguration();
  if (rc != kOk) return rc;
  for (const ConfigFinding& f : result.findings) {
    Emit(out, Where(f) + ": " + f.what + " (" + std::to_string(f.code) + ")");
  }
  for (const ConfigProbe& p : result.probes) {
    Emit(out, "probe: terminal " + p.terminal + ", " + p.channel + " " + p.server + ": " + p.answer +
                  (p.code != 0 ? " (" + std::to_string(p.code) + ")" : ""));
  }
  if (result.findings.empty()) {
    Emit(out, "configuration check: nothing wrong");
    return kOk;
  }
  ScratchScope scope;
  const std::string count = std::to_string(result.findings.size());
  return ErrorDetail(kErrData, StrLit("configuration check: " + count +
                                      (result.findings.size() == 1 ? " finding" : " findings")));
}

}  // namespace velora::cli
