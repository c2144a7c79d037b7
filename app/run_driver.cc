// RunProcess: the run context, the checks before the first step, the process script,
// the process's limits, the step loop and the end actions. The steps themselves are in
// app/run_steps.cc.
#include "app/run_driver.h"

#include <chrono>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/process_steps.h"
#include "app/run_journal.h"
#include "app/run_steps.h"
#include "app/terminal_ftp.h"
#include "app/terminal_login.h"
#include "lang/expr.h"
#include "lang/script.h"
#include "runtime/catalog.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/forms.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "transfer/transfer_engine.h"

namespace velora {
namespace {

const RunSeams* g_seams = nullptr;

// The journal record of the run going on, the step it is at, and what must never
// reach it.
RunRecord* g_record = nullptr;
uint16_t g_step = 0;
std::vector<std::string> g_secrets;

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Masked(StrDesc text) {
  return RunJournalMask(Cp1252ToUtf8(text.ok() ? text.view() : std::string_view()), g_secrets);
}

std::string Copy(StrDesc s) { return s.ok() ? std::string(s.view()) : std::string(); }

// Item `entry` of configuration variable `var` as bytes.
std::string Item(uint16_t var, uint16_t entry) {
  ScratchScope scope;
  return Copy(ConfigItem(var, entry));
}

// A notice whose text is message `code`.
RuntimeError Notice(const char* code) {
  ScratchScope scope;
  return ErrorDetail(kNoticeUndefined, MessageText(StrLit(code)));
}

RuntimeError BuildContext(uint16_t source, uint16_t process, uint16_t terminal, RunContext* ctx) {
  ScratchScope scope;
  ctx->process = process;
  ctx->terminal = terminal;
  ctx->source_text = Item(kCfgTargetText, source);
  ctx->target = Copy(ShellPathExpand(ConfigItem(kCfgTargetValue, source)));
  // The step list comes without the quotes that kept it one item of PROCESS_VALUE$.
  const StrDesc steps = ConfigItem(kCfgProcessValue, process);
  if (!steps.ok()) return StrErrorOf(steps);
  const uint16_t count = ItemCount(steps, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc step = StrTrim(ItemGet(steps, ',', i));
    if (step.ok() && step.len > 0) ctx->steps.push_back(Copy(step));
  }
  if (terminal == 0) return kOk;
  ctx->folder = Copy(TerminalFolder(terminal));
  ctx->datapath = Item(kCfgTerminalDataPath, terminal);
  ctx->server = Copy(StrTrim(ConfigItem(kCfgTerminalServer, terminal)));
  ctx->user = Copy(TerminalUser(terminal));
  ctx->password = Copy(TerminalPassword(terminal));
  return TerminalFtpOptions(terminal, &ctx->ftp);
}

// The process script of process p, or 164 when there is none. Any other failure is
// reported with the script's name.
uint16_t LoadProcessScript(uint16_t process) {
  ScratchScope scope;
  const StrDesc number = StrFormat(8, StrLit("%u"), {unsigned{process}});
  const StrDesc name = PathExpand(StrReplace(StrLit(kProcessScript), StrLit("%s"), number));
  if (!name.ok()) return StrErrorOf(name);
  const uint16_t index = ScriptLoad(name);
  if (index == kErrFileNotFound) {
    ErrorClear();
  } else if (index >= kErrCancelled) {
    ErrorDetail(index, name, true);
  }
  return index;
}

// The limits of process p: 0 to go on, 122 when the operator cancelled the form, or
// the result of ON_CONFIRM$ or of the form.
RuntimeError ProcessLimits(uint16_t process) {
  ScratchScope scope;
  const StrDesc file = PathExpand(StrLit(kProcessLimits));
  if (!file.ok()) return StrErrorOf(file);
  RuntimeError rc = LoadParameters(file, kLineLevelSep, process);
  if (rc == kErrFileNotFound) {  // no limits for any process
    ErrorClear();
    return kOk;
  }
  if (rc != kOk) return rc;
  // Values come as written in the file; a quoted one loses its quotes.
  const StrDesc bound = StrUnquote(StrTrim(ParamValue(StrLit("ACBOUND$"))));
  if (bound.ok() && StrTrim(bound).len > 0) {
    FormAnswer answer;
    rc = FormAccept(bound, MessageText(StrLit("0057")), &answer);
    const StrDesc confirm = rc == kOk ? StrUnquote(StrTrim(ParamValue(StrLit("ON_CONFIRM$")))) : StrLit("");
    if (rc == kOk && confirm.ok() && StrTrim(confirm).len > 0) {
      rc = ExprRun(confirm);
      if (rc < kFirstError) rc = kOk;
    }
  } else if (!bound.ok()) {
    rc = StrErrorOf(bound);
  }
  UnloadParameters();
  return rc;
}

RuntimeError RunSteps(RunContext& ctx) {
  RuntimeError rc = kOk;
  const uint16_t count = static_cast<uint16_t>(ctx.steps.size());
  for (uint16_t n = 1; n <= count && rc == kOk; ++n) {
    ScratchScope scope;
    const StrDesc step = StrLit(ctx.steps[n - 1]);
    if (g_seams != nullptr && g_seams->step_begin != nullptr) g_seams->step_begin(n, count, step);
    g_step = n;
    const auto started = std::chrono::steady_clock::now();
    if (LogEnabled(false, kTraceRun)) LogEvent(StrConcat(StrLit("Step: "), step));
    const StepClass c = StepClassify(step);
    if (c.kind == kStepUnknown) {
      ErrorRaise(kErrData, kSubNone);
      rc = ErrorDetail(kErrData, step);
    } else {
      rc = RunStep(ctx, step, c);
    }
    if (g_record != nullptr) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      g_record->steps.push_back({Masked(step), rc, static_cast<int64_t>(ms.count())});
    }
    if (g_seams != nullptr && g_seams->step_end != nullptr) g_seams->step_end(n, step, rc);
  }
  return rc;
}

// Appends the run's line to the journal and hands it to the front end.
void JournalEnd(RunRecord& record, RuntimeError rc) {
  record.end_ms = WallMs();
  record.code = rc;
  if (rc != kOk) {
    ScratchScope scope;
    record.error = Masked(ErrorText(rc));
  }
  if (const int error = RunJournalAppend(record); error != 0) {
    ScratchScope scope;
    const std::string text = "Run journal not written: " + RunJournalPath() + ": " + std::to_string(error);
    LogEvent(StrLit(Utf8ToCp1252(text).substr(0, kMaxStrLen)));
  }
  if (g_seams != nullptr && g_seams->run_recorded != nullptr) g_seams->run_recorded(record);
}

}  // namespace

const RunSeams* RunSeamsGet() { return g_seams; }
void RunSeamsSet(const RunSeams* seams) { g_seams = seams; }

void RunNoteFiles(const char* direction, StrDesc folder, const std::vector<std::string>& names) {
  if (g_record == nullptr) return;
  const std::string native = NativePath(folder);
  for (const std::string& name : names) {
    // A name of a list may carry the remote folder; the file lands under its own name.
    const size_t cut = name.find_last_of("\\/");
    const std::string own = cut == std::string::npos ? name : name.substr(cut + 1);
    JournalFile file;
    file.step = g_step;
    file.direction = direction;
    file.name = Cp1252ToUtf8(own);
    {
      ScratchScope scope;
      const std::string path = NativePath(PathJoin(folder, StrLit(own)));
      if (!RunJournalFileSum(path.empty() ? native + "/" + own : path, &file.size, &file.sha256)) file.size = -1;
    }
    g_record->files.push_back(std::move(file));
  }
}

void RunNoteTransfer(StrDesc file, RuntimeError rc, const TransferReport& report) {
  if (g_record == nullptr) return;
  JournalTransfer t;
  t.step = g_step;
  t.file = Cp1252ToUtf8(file.ok() ? file.view() : std::string_view());
  t.code = rc;
  t.read = report.read;
  t.accepted = report.accepted;
  t.inserted = report.inserted;
  t.replaced = report.replaced;
  t.passed_over = report.passed_over;
  t.rejected = report.rejected;
  g_record->transfers.push_back(std::move(t));
}

RuntimeError RunProcess(uint16_t source, uint16_t process, uint16_t terminal) {
  RunRecord record;
  record.start_ms = WallMs();
  record.origin = g_seams != nullptr && g_seams->journal_origin != nullptr ? g_seams->journal_origin : "console";
  if (g_seams != nullptr && g_seams->journal_group != nullptr) record.group = g_seams->journal_group;
  record.source = source;
  record.process = process;
  record.terminal = terminal;
  {
    ScratchScope scope;
    record.source_name = Cp1252ToUtf8(Item(kCfgTargetText, source));
    record.process_name = Cp1252ToUtf8(Item(kCfgProcessText, process));
    record.terminal_name = Cp1252ToUtf8(Item(kCfgTerminalText, terminal));
  }
  RunContext ctx;
  RuntimeError rc = BuildContext(source, process, terminal, &ctx);
  g_secrets.clear();
  if (!ctx.password.empty()) g_secrets.push_back(Cp1252ToUtf8(ctx.password));
  g_record = &record;
  g_step = 0;
  uint16_t script = kErrFileNotFound;
  if (rc != kOk) {
    // A configuration that cannot be read ends the run before anything is checked.
  } else if (process == 0) {
    rc = Notice("1003");
  } else if (ctx.target.empty() && StrTrim(RegRead(kRegSession, kSlotDatabaseValues)).len == 0) {
    ErrorRaise(kErrData, kSubNone);
    rc = ErrorDetail(kErrData, StrLit(ctx.source_text.empty() ? std::string("TARGETPATH_VALUE$") : ctx.source_text));
  } else if (ctx.folder.empty()) {
    rc = Notice("1004");
  } else if (!IsFolder(StrLit(ctx.folder))) {
    ErrorRaise(kErrData, kSubNone);
    rc = ErrorDetail(kErrData, StrLit(ctx.folder));
  } else {
    script = LoadProcessScript(process);
    if (script >= kErrCancelled && script != kErrFileNotFound) {
      rc = script;
    } else {
      rc = ProcessLimits(process);
      // The operator cancelling the limits runs no step, and the run is a success.
      if (rc == kErrCancelled) {
        ErrorClear();
        rc = kOk;
      } else if (rc == kOk) {
        rc = RunSteps(ctx);
      }
    }
  }
  // The end, on every path: the connection closed, the script unloaded.
  if (ctx.channel.open()) (void)RunNetClose(ctx, rc == kOk);
  if (script < kErrCancelled) rc = ScriptUnloadAfter(script, rc);
  g_record = nullptr;
  JournalEnd(record, rc);
  g_secrets.clear();
  if (rc == kOk) ShowError(kOk);
  return rc;
}

}  // namespace velora
