// The steps of a run: file-list arguments, record transfers (with the renames of an
// expanded transfer name), DOWNLOAD and UPLOAD, DELETE, FOLDERSYNC, CONNECT and
// NETCLOSE.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/process_hook.h"
#include "app/run_driver.h"
#include "app/run_steps.h"
#include "channels/ftp.h"
#include "channels/rpc_commands.h"
#include "channels/serial_opener.h"
#include "channels/serial_settings.h"
#include "data/data_file.h"
#include "data/open_list.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/files.h"
#include "runtime/forms.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/progress.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "transfer/transfer_def.h"
#include "transfer/transfer_engine.h"

namespace velora {
namespace {

// Stands in for the bracketed expression in the pattern RunExpandList builds; each value item then
// replaces it.
constexpr char kMarker[] = "[$]";

// An error descriptor becomes an empty string, so a caller sees a failure the same as an absent
// value.
std::string Copy(StrDesc s) { return s.ok() ? std::string(s.view()) : std::string(); }
StrDesc View(const std::string& s) { return StrLit(s); }

// Raises `code` with no sub-code, then attaches `what` as the detail that the error report names.
RuntimeError Fail(RuntimeError code, StrDesc what) {
  ErrorRaise(code, kSubNone);
  return ErrorDetail(code, what);
}

// The items of a file list: split by ',' when it holds one, else by ';'; each trimmed
// and unquoted; empty items left out.
std::vector<std::string> ListItems(StrDesc list) {
  std::vector<std::string> items;
  if (!list.ok() || list.len == 0) return items;
  // The separator is ',' as soon as one comma appears anywhere: "A.TXT,B;C" splits into "A.TXT"
  // and "B;C".
  const char sep = StrFind(list, ',', 0, true) != kNotFound ? ',' : ';';
  const uint16_t count = ItemCount(list, sep);
  for (uint16_t i = 1; i <= count; ++i) {
    // Each item's scratch is freed at the end of its pass, so the item is copied into a
    // std::string first.
    ScratchScope scope;
    const std::string item = Copy(StrUnquote(StrTrim(ItemGet(list, sep, i))));
    // "A,,B" gives two items, not three.
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Where the first complete part in square brackets lies: its '[' at *from, the
// character after its ']' at *after. False when there is none.
bool BracketedPart(StrDesc text, uint16_t* from, uint16_t* after) {
  const StrDesc inside = StrBracketed(text, '[', true);
  // An inside part that starts at the very end of the text counts as no bracket found.
  if (!inside.ok() || inside.ptr == text.ptr + text.len) return false;
  *from = static_cast<uint16_t>(inside.ptr - 1 - text.ptr);
  *after = static_cast<uint16_t>(*from + inside.len + 2);
  return true;
}

// The mode flags of a transfer argument: item 2 by ';' as a number (0 when it is none).
uint16_t TransferFlags(StrDesc argument) {
  ScratchScope scope;
  const StrDesc text = StrTrim(ItemGet(argument, ';', 2));
  // At most five digits, so std::stoul cannot throw; "CUST;3" gives 3, while "CUST", "CUST;x" and
  // "CUST;99999" give 0.
  if (!text.ok() || text.len == 0 || text.len > 5 || !StrOnlyOf(text, StrLit("0123456789"))) return 0;
  const unsigned long value = std::stoul(std::string(text.view()));
  return value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

// --- Running one transfer -------------------------------------------------------------

RuntimeError StructurePrepare(StrDesc name, uint16_t* handle) {
  const RunSeams* seams = RunSeamsGet();
  // A seam fully replaces the load, including the handle it hands back.
  if (seams != nullptr && seams->structure_prepare != nullptr) return seams->structure_prepare(name, handle);
  *handle = 0;
  return FormStructureLoad(name);
}

void StructureRelease(uint16_t handle) {
  const RunSeams* seams = RunSeamsGet();
  if (seams != nullptr && seams->structure_release != nullptr) {
    (void)seams->structure_release(handle);
  } else {
    FormStructureRelease();
  }
}

// The configuration value "<transfer name>.<option>" (a copy; empty when absent).
std::string TransferConfig(const std::string& transfer, const char* option) {
  ScratchScope scope;
  // For transfer "CUST" and option "LOAD$" this reads the key "CUST.LOAD$".
  return Copy(ConfigValue(StrConcatList({View(transfer), StrLit("."), StrLit(option)})));
}

// The transfer of `file` of the terminal folder; the run journal records it under
// `journal_name` (the file's own name when it was renamed for the transfer).
RuntimeError RunOneTransfer(RunContext& ctx, const std::string& file, uint16_t flags, const std::string& journal_name) {
  std::string name;
  {
    ScratchScope scope;
    name = Copy(TransferNameOf(View(file)));
  }
  RuntimeError rc = kOk;
  uint16_t structure = 0;
  const std::string load = TransferConfig(name, "LOAD$");
  // With a LOAD$ structure, the system integer is set to 2 before the load; a failure here returns
  // before anything is opened, so there is nothing to undo.
  if (!load.empty()) {
    rc = VarIntWrite(kSysScrStat, 2);
    if (rc == kOk) rc = StructurePrepare(View(load), &structure);
    if (rc != kOk) return rc;
  }
  std::string data_file;
  {
    ScratchScope scope;
    data_file = Copy(StrTrim(TransferOption(View(file), StrLit("FILE"))));
  }
  // A transfer definition without a FILE option is reported as "<name>.FILE" through message 1006;
  // the nonzero rc then skips every later step except the cleanup.
  if (data_file.empty()) {
    ScratchScope scope;
    const StrDesc what = StrConcat(View(name), StrLit(".FILE"));
    rc = ErrorDetail(kNoticeUndefined, StrFormat(0xFFFF, MessageText(StrLit("1006")), {what}));
  }
  bool opened = false;
  bool relation_set = false;
  int16_t relation_mode = 0;
  // OPEN$ is only looked at when everything so far succeeded.
  const std::string open = rc == kOk ? TransferConfig(name, "OPEN$") : std::string();
  if (!open.empty()) {
    rc = OpenList(View(open));
    opened = true;  // a failing walk still pushed its level
    const std::string relopt = TransferConfig(name, "RELOPT%");
    // Codes below kFirstError are notices. RELOPT% is applied only when the open walk raised no
    // error.
    if (rc < kFirstError && !relopt.empty()) {
      // The previous value is kept so that it can be restored once the transfer is over.
      relation_mode = VarIntRead(kSysUpStat);
      ScratchScope scope;
      rc = VarIntWrite(kSysUpStat, StrToInt(StrTrim(View(relopt))));
      if (rc == kOk) rc = TransferSlotSet(kOptTrigger, StrLit("ENABLE"));
      relation_set = true;
    }
    // Notices from the walk are dropped so the transfer still runs.
    if (rc < kFirstError) rc = kOk;
  }
  if (rc == kOk) {
    uint8_t f = 0;
    {
      ScratchScope scope;
      // A FileByRef result of 0 selects no data file and leaves rc at kOk.
      f = FileByRef(View(data_file));
    }
    if (f != 0) rc = DataFileSelect(f);
  }
  if (rc == kOk) {
    // The apply hook is swapped in only for the transfer and put back afterwards, whatever the
    // transfer returned.
    ApplyHook* const previous = HookGet(kHookApply);
    HookInstall(kHookApply, &RunApplyHook);
    {
      ScratchScope scope;
      const StrDesc path = PathJoin(View(ctx.folder), View(file));
      TransferReport report;
      TransferRunOptions options;
      options.report = &report;
      rc = path.ok() ? RunTransfer(path, flags, nullptr, &options) : StrErrorOf(path);
      // The journal is written for every outcome, including a failed transfer or a bad path.
      RunNoteTransfer(View(journal_name), rc, report);
    }
    HookInstall(kHookApply, previous);
  }
  if (opened) {
    ScratchScope scope;
    const RuntimeError restored = OpenList(StrLit("RESTORE"));
    // A failing RESTORE replaces the result only when the transfer itself ended without an error.
    if (rc < kFirstError && restored >= kFirstError) rc = restored;
  }
  // The saved relation mode is written back only when clearing the trigger slot succeeded.
  if (relation_set && TransferSlotSet(kOptTrigger, StrLit("")) == kOk) (void)VarIntWrite(kSysUpStat, relation_mode);
  if (structure != 0) StructureRelease(structure);
  return rc;
}

// A record transfer given its argument "name;flags": the name may pick several files
// of the terminal folder through an expression in brackets; each is then renamed to
// the name without the brackets for its transfer and renamed back afterwards.
RuntimeError RunTransferStep(RunContext& ctx, StrDesc argument) {
  const uint16_t flags = TransferFlags(argument);
  // A missing or zero flags item makes the step do nothing and succeed.
  if (flags == 0) return kOk;
  ScratchScope scope;
  const StrDesc name = StrTrim(ItemGet(argument, ';', 1));
  if (!name.ok()) return StrErrorOf(name);
  const std::string unexpanded = Copy(name);
  const std::vector<std::string> names = ListItems(RunExpandList(name));
  // Without brackets the expansion returns the name unchanged, so one plain transfer runs. An
  // expression that yields nothing leaves `names` empty, and the loop below then returns kOk.
  if (names.size() == 1 && names[0] == unexpanded) return RunOneTransfer(ctx, unexpanded, flags, unexpanded);
  uint16_t from = 0, after = 0;
  std::string base = unexpanded;
  // "ORD[expr].TXT" gives the base "ORD.TXT"; with the expression giving "1,2", ORD1.TXT and
  // ORD2.TXT are each renamed to ORD.TXT, transferred and renamed back, in that order.
  if (BracketedPart(name, &from, &after)) base = unexpanded.substr(0, from) + unexpanded.substr(after);
  RuntimeError rc = kOk;
  for (size_t i = 0; i < names.size() && rc == kOk; ++i) {
    ScratchScope item_scope;
    const StrDesc path = PathJoin(View(ctx.folder), View(names[i]));
    const StrDesc base_path = PathJoin(View(ctx.folder), View(base));
    // A path that cannot be built ends the step at once, with no rename pending for this item.
    if (!path.ok() || !base_path.ok()) return !path.ok() ? StrErrorOf(path) : StrErrorOf(base_path);
    // An expanded name with no file behind it is skipped, and the error FileExists recorded is
    // cleared.
    if (FileExists(path) != kOk) {
      ErrorClear();
      continue;
    }
    // Renaming never replaces a file, so a file already under the base name stops the step with
    // that path as detail.
    rc = FileRenameNoReplace(path, base_path);
    if (rc != kOk) return rc == kErrFileExists ? Fail(rc, base_path) : rc;
    rc = RunOneTransfer(ctx, base, flags, names[i]);  // the journal names the file itself
    // Back under its own name whatever the transfer did.
    const RuntimeError back = FileRenameNoReplace(base_path, path);
    // A failed rename back is reported only when the transfer succeeded; otherwise the transfer's
    // own error is kept. The loop stops after the first failed item.
    if (back != kOk && rc == kOk) rc = back == kErrFileExists ? Fail(back, path) : back;
  }
  return rc;
}

// --- Moving and deleting files ----------------------------------------------------------

RuntimeError NetworkFailure(RunContext& ctx, RuntimeError rc) {
  // Only a network error gets the server as detail; rc itself is returned unchanged.
  if (rc == kErrNetwork) ErrorDetail(kErrNetwork, View(ctx.server));
  return rc;
}

RuntimeError MoveFiles(RunContext& ctx, StrDesc argument, StepClass c) {
  const bool download = c.kind == kStepDownload;
  ScratchScope scope;
  // A trailing ";digits" (the transfer flags) is removed before the expansion, so "A.TXT;3" moves
  // "A.TXT".
  const StrDesc list = RunExpandList(RunChannelList(argument));
  if (!list.ok()) return StrErrorOf(list);
  RuntimeError rc = kOk;
  switch (c.channel) {
    case StepChannel::kNet:
      rc = download ? RpcDownloadList(View(ctx.folder), View(ctx.datapath), list, ctx.channel)
                    : RpcUploadList(View(ctx.folder), View(ctx.datapath), list, ctx.channel);
      // The progress display is closed after every RPC move, whether it succeeded or not.
      ProgressClose();
      rc = NetworkFailure(ctx, rc);
      break;
    case StepChannel::kCom:
      return Fail(kErrRemoved, StrLit("COM"));
    case StepChannel::kFtp:
    // A step with no channel named moves its files by FTP.
    case StepChannel::kNone:
      rc = FtpTransferList(download ? FtpDirection::kDownload : FtpDirection::kUpload, View(ctx.server),
                           View(ctx.user), View(ctx.password), View(ctx.folder), View(ctx.datapath), list, ctx.ftp);
      break;
  }
  // Moved files are journalled only on success, from the expanded list.
  if (rc == kOk) RunNoteFiles(download ? "download" : "upload", View(ctx.folder), ListItems(list));
  return rc;
}

RuntimeError RunMoveStep(RunContext& ctx, StrDesc step, StepClass c) {
  // Downloads and uploads both need TERMINAL_SERVER$; without it the step fails before anything
  // runs.
  if (ctx.server.empty()) return Fail(kErrData, StrLit("TERMINAL_SERVER$"));
  const StrDesc argument = StepArgument(step);
  RuntimeError rc = kOk;
  // An upload first runs its record transfer to produce the files and then sends them; a download
  // receives first and then transfers. A failure in either part skips the other.
  if (c.kind == kStepUpload) rc = RunTransferStep(ctx, argument);
  if (rc == kOk) rc = MoveFiles(ctx, argument, c);
  if (rc == kOk && c.kind == kStepDownload) rc = RunTransferStep(ctx, argument);
  return rc;
}

RuntimeError RunDeleteStep(RunContext& ctx, StrDesc step, StepClass c) {
  ScratchScope scope;
  const StrDesc list = RunExpandList(StepArgument(step));
  if (!list.ok()) return StrErrorOf(list);
  RuntimeError rc = kOk;
  switch (c.channel) {
    case StepChannel::kFtp:
      rc = FtpDeleteList(View(ctx.server), View(ctx.user), View(ctx.password), View(ctx.datapath), list, ctx.ftp);
      break;
    case StepChannel::kNet:
      rc = NetworkFailure(ctx, RpcDeleteList(View(ctx.datapath), list, ctx.channel));
      // For the RPC channel, kErrStringType is turned into the notice kNoticeUndefined.
      if (rc == kErrStringType) rc = kNoticeUndefined;
      break;
    case StepChannel::kCom:
      rc = Fail(kErrRemoved, StrLit("COM"));
      break;
    case StepChannel::kNone:
      // Files of the terminal folder; one that is not there is no failure.
      for (const std::string& item : ListItems(list)) {
        ScratchScope item_scope;
        (void)RemoveFile(PathJoin(View(ctx.folder), View(item)));
      }
      break;
  }
  // Closed for every channel, including the COM and local cases.
  ProgressClose();
  return rc;
}

// --- FOLDERSYNC -------------------------------------------------------------------------

// Modification time of a native path in milliseconds; -1 when it cannot be had.
int64_t ModifiedMs(const std::string& native) {
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return -1;
  // An mtime of 5 s and 250,000,000 ns gives 5250 ms.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::string JoinNames(const std::vector<std::string>& names, char sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}

RuntimeError RunFolderSync(RunContext& ctx, StrDesc step) {
  ScratchScope scope;
  // The argument is "local;remote", taken from the step's second word when it has two words, else
  // from the whole step.
  const StrDesc argument = StepWordCount(step) == 2 ? StepWord(step, 2) : StrTrim(step);
  const StrDesc local = PathResolve(View(ctx.folder), StrTrim(ItemGet(argument, ';', 1)));
  const StrDesc remote = StrTrim(ItemGet(argument, ';', 2));
  if (!local.ok() || !remote.ok()) return StrErrorOf(!local.ok() ? local : remote);
  if (ctx.server.empty()) return Fail(kErrData, StrLit("TERMINAL_SERVER$"));
  // One snapshot file is kept for each server and local folder pair.
  const StrDesc snapshot = RunSnapshotName(View(ctx.server), local);
  if (!snapshot.ok()) return StrErrorOf(snapshot);
  const std::string snapshot_native = NativePath(snapshot);

  // The folder's names now.
  std::vector<std::string> current;
  {
    ScratchScope list_scope;
    const FileListing listing = FileList(PathJoin(local, StrLit("*")), static_cast<uint16_t>(kAttrFile));
    // An empty folder (kErrFileNotFound) counts as no names rather than as a failure.
    if (listing.error != kOk && listing.error != kErrFileNotFound) return listing.error;
    ErrorClear();
    for (uint16_t i = 1; i <= listing.count; ++i) current.push_back(Copy(ItemGet(listing.names, '\0', i)));
  }
  // The names at the last synchronisation.
  std::vector<std::string> previous;
  std::string bytes;
  // The snapshot holds NUL-terminated names and is read up to 16 MiB; when it cannot be read,
  // `previous` stays empty.
  if (FileReadAllNative(snapshot_native, 1 << 24, &bytes) == 0) {
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\0', start);
      if (end == std::string::npos) end = bytes.size();
      if (end > start) previous.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
  }
  // Without any snapshot content the time is -1, and every current file is then sent.
  const int64_t snapshot_ms = previous.empty() && bytes.empty() ? -1 : ModifiedMs(snapshot_native);
  const std::set<std::string> now(current.begin(), current.end());
  const std::set<std::string> before(previous.begin(), previous.end());

  RuntimeError rc = kOk;
  std::vector<std::string> deleted;
  for (const std::string& name : previous) {
    // Names that have left the folder since the last sync are deleted on the remote side; "." and
    // ".." are never sent for deletion.
    if (now.count(name) == 0 && name != "." && name != "..") deleted.push_back(name);
  }
  if (!deleted.empty()) {
    rc = FtpDeleteList(View(ctx.server), View(ctx.user), View(ctx.password), remote, StrLit(JoinNames(deleted, ',')),
                       ctx.ftp);
    // When the deletion fails, the upload is not attempted and the snapshot stays as it was.
    if (rc != kOk) return rc;
  }
  std::vector<std::string> send;
  const std::string local_native = NativePath(local);
  for (const std::string& name : current) {
    if (before.count(name) != 0 && snapshot_ms >= 0) {
      const int64_t ms = ModifiedMs(local_native + "/" + name);
      // A known file is skipped when its time is at most 2000 ms after the snapshot: a snapshot at
      // 10,000 ms skips a file at 11,500 ms and sends one at 12,500 ms.
      if (ms >= 0 && ms <= snapshot_ms + 2000) continue;  // not later than the last run
    }
    send.push_back(name);
  }
  // Nothing to send returns kNoticeNoData before the snapshot is rewritten.
  if (send.empty()) return kNoticeNoData;
  rc = FtpTransferList(FtpDirection::kUpload, View(ctx.server), View(ctx.user), View(ctx.password), local, remote,
                       StrLit(JoinNames(send, ',')), ctx.ftp);
  if (rc != kOk) return rc;
  RunNoteFiles("upload", local, send);
  std::string names;
  // Each name is followed by a NUL, which is the form the parse above reads back.
  for (const std::string& name : current) names += name + '\0';
  rc = FileReplace(snapshot, names);
  // A first failure is taken as a missing snapshot folder: the folder is created and the write is
  // tried once more.
  if (rc != kOk) {
    ErrorClear();
    ScratchScope folder_scope;
    (void)MakeFolderPath(PathPart(snapshot, kPartDrive | kPartFolder));
    rc = FileReplace(snapshot, names);
  }
  if (rc == kOk) ShowError(kOk);
  return rc;
}

// --- The connection ---------------------------------------------------------------------

RuntimeError RunConnect(RunContext& ctx) {
  ScratchScope scope;
  const StrDesc server = View(ctx.server);
  StrDesc host = StrTrim(ItemGet(server, ':', 1));
  uint16_t port = kRpcDefaultPort;
  const StrDesc port_text = StrTrim(ItemGet(server, ':', 2));
  // "host:8080" gives port 8080; an empty, non-numeric, zero or over-65535 port keeps
  // kRpcDefaultPort.
  if (port_text.ok() && port_text.len > 0 && port_text.len <= 5 && StrOnlyOf(port_text, StrLit("0123456789"))) {
    const unsigned long value = std::stoul(std::string(port_text.view()));
    if (value > 0 && value <= 0xFFFF) port = static_cast<uint16_t>(value);
  }
  // A serial port keeps its settings after the ':' for the opener.
  const StrDesc spec = SerialSpec(server, kSerialOpenerRateItem);
  // For a serial port the whole server text, settings included, goes to the opener as the host.
  if (spec.ok() && spec.len > 0) host = server;
  // Any open connection is closed before a new one is made, so a second CONNECT replaces the
  // first.
  if (ctx.channel.open()) (void)RpcClose(&ctx.channel, &kSerialRpcOpener);
  const RunSeams* seams = RunSeamsGet();
  // Attempts repeat until the channel opens or the retry seam or the yes/no question of message
  // 1008 declines; there is no attempt limit.
  for (uint16_t attempt = 1;; ++attempt) {
    ctx.channel = RpcConnect(host, port, true, &kSerialRpcOpener);
    if (ctx.channel.open()) break;
    bool retry = false;
    if (seams != nullptr && seams->connect_retry != nullptr) {
      retry = seams->connect_retry(server, attempt);
    } else {
      retry = AskYesNo(MessageText(StrLit("1008")));
    }
    if (!retry) {
      // A seam can make a declined retry a network error with the server as detail; otherwise the
      // step ends as cancelled, with no error recorded.
      if (seams != nullptr && seams->connect_failure_is_error) return Fail(kErrNetwork, server);
      ErrorClear();
      return kErrCancelled;
    }
  }
  if (LogEnabled(false, kTraceRun)) {
    const RpcChannel& c = ctx.channel;
    LogEvent(StrFormat(0xFFFF, StrLit("Timeout: %s,   Block Delay: %s,   Big Delay: %s,   Conn Delay: %s"),
                       {StrFormat(16, StrLit("%u"), {c.timeout}), StrFormat(16, StrLit("%u"), {c.block_delay}),
                        StrFormat(16, StrLit("%u"), {c.big_delay}), StrFormat(16, StrLit("%u"), {c.conn_delay})}));
  }
  ctx.channel.progress = &ProgressText;
  return kOk;
}

}  // namespace

RuntimeError RunNetClose(RunContext& ctx, bool forget) {
  (void)RpcClose(&ctx.channel, &kSerialRpcOpener);
  if (forget) ErrorClear();
  // The channel is reset to its default even when the close failed, so a later CONNECT starts
  // fresh.
  ctx.channel = RpcChannel{};
  return kOk;
}

RuntimeError RunStep(RunContext& ctx, StrDesc step, StepClass c) {
  // TRANSFER and FOLDERSYNC receive the trimmed step; DOWNLOAD, UPLOAD and DELETE take their
  // argument out of the raw step themselves.
  switch (c.kind) {
    case kStepTransfer:
      return RunTransferStep(ctx, StrTrim(step));
    case kStepDownload:
    case kStepUpload:
      return RunMoveStep(ctx, step, c);
    case kStepDelete:
      return RunDeleteStep(ctx, step, c);
    case kStepFolderSync:
      return RunFolderSync(ctx, StrTrim(step));
    case kStepConnect:
      return RunConnect(ctx);
    case kStepNetClose:
      return RunNetClose(ctx, true);
    default:
      // An unknown kind fails with the step text as detail.
      return Fail(kErrData, step);
  }
}

StrDesc RunExpandList(StrDesc argument) {
  if (!argument.ok()) return argument;
  ScratchScope scope;
  uint16_t from = 0, after = 0;
  // Text without a complete bracketed part is returned as a copy, unexpanded.
  if (!BracketedPart(argument, &from, &after)) return scope.Return(StrCopy(argument));
  const StrDesc expression = StrSub(argument, from + 1, after - from - 2);
  const StrDesc value = ExprString(expression);
  // An expression that fails or yields only blanks gives an empty list, with its error cleared.
  if (!value.ok() || StrTrim(value).len == 0) {
    ErrorClear();
    return scope.Return(StrCopy(StrLit("")));
  }
  // For "ORD[expr].TXT" with the expression giving "1, '2'", the pattern is "ORD[$].TXT" and the
  // result "ORD1.TXT,ORD2.TXT".
  const StrDesc pattern = StrConcatList({StrSub(argument, 0, from), StrLit(kMarker), StrSub(argument, after)});
  StrDesc list = StrLit("");
  const uint16_t count = ItemCount(value, ',');
  // The loop stops as soon as a join or replace returns an error, which is then returned as the
  // list.
  for (uint16_t i = 1; i <= count && list.ok(); ++i) {
    const StrDesc item = StrUnquote(StrTrim(ItemGet(value, ',', i)));
    list = i == 1 ? StrReplace(pattern, StrLit(kMarker), item, true)
                  : StrJoin(list, StrLit(","), StrReplace(pattern, StrLit(kMarker), item, true));
  }
  return scope.Return(list);
}

StrDesc RunChannelList(StrDesc argument) {
  if (!argument.ok()) return argument;
  const StrDesc text = StrTrim(argument);
  const uint16_t semicolon = StrFindLast(text, ';', true);
  if (semicolon == kNotFound) return text;
  const StrDesc tail = StrTrim(StrSub(text, semicolon + 1));
  // "A.TXT,B.TXT;2" gives "A.TXT,B.TXT"; "A;B" and "A;" come back whole because their tails are
  // not digits.
  if (tail.len == 0 || !StrOnlyOf(tail, StrLit("0123456789"))) return text;
  return StrTrim(StrSub(text, 0, semicolon));
}

StrDesc RunSnapshotName(StrDesc server, StrDesc local_folder) {
  ScratchScope scope;
  // Joined by hand: PathJoin takes a name holding ':' for an absolute path.
  const StrDesc path = StrConcatList({StrLit(kSnapshotFolder), StrLit("\\"), server, StrLit("."),
                                      StrReplace(local_folder, StrLit("\\"), StrLit("_"), true)});
  // Server "host:21" and folder "C:\DATA\IN" give "<snapshot folder>\host21.C_DATA_IN":
  // backslashes in the folder become '_' and every ':' is dropped.
  return scope.Return(StrReplace(path, StrLit(":"), StrLit(""), true));
}

}  // namespace velora
