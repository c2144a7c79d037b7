#include "app/process_hook.h"

#include <string>

#include "data/data_file.h"
#include "data/relations.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/forms.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// The loaded form structure: the joined parameter string, kept outside the parameter
// stack so that parameter files a transfer loads meanwhile cannot hide it.
struct FormStructure {
  bool loaded = false;
  std::string params;
};

FormStructure& Form() {
  static FormStructure form;
  return form;
}

// Commands of the process hook, by position; the case number adds 4 per event.
constexpr char kCommands[] = "Registry,Invoice,Payments,Cash";
constexpr uint16_t kCaseLoadInvoice = 2 + 4 * (kEventLoad - 1);
constexpr uint16_t kCaseCheckPayments = 3 + 4 * (kEventCheck - 1);
constexpr uint16_t kCaseSaveRegistry = 1 + 4 * (kEventSave - 1);
constexpr uint16_t kCaseSaveInvoice = 2 + 4 * (kEventSave - 1);
constexpr uint16_t kCaseSaveCash = 4 + 4 * (kEventSave - 1);
constexpr uint16_t kCaseDeleteRegistry = 1 + 4 * (kEventDelete - 1);
constexpr uint16_t kCaseDeleteInvoice = 2 + 4 * (kEventDelete - 1);
constexpr uint16_t kCaseDeletePayments = 3 + 4 * (kEventDelete - 1);

// Actions of the payment check, by the number RD_COND$ gives for a line: 1 every
// registry record of the line's relation key, 2 the line's one registry record.
constexpr int16_t kPayDeleteNamed = 1;
constexpr int16_t kPayWriteKind1 = 3;
constexpr int16_t kPayDeleteLine = 2;
constexpr int16_t kPayWriteItem2 = 4;
constexpr int16_t kPayWriteKind3 = 5;

// The write modes of the posting cases.
constexpr uint16_t kPostLinesRun = kPostRun;

// A form parameter as an owned copy (evaluations write registers and scratch).
std::string Param(const char* name) {
  ScratchScope scope;
  return std::string(FormParam(StrLit(name)).view());
}

StrDesc View(const std::string& s) { return StrMake(s.data(), s.size()); }

void ShowInfo(const char* code) {
  ScratchScope scope;
  ShowMessage(MessageText(StrLit(code)), StrLit(""), kBoxInfo);
}

// Deletes the records of file r that relation 1 of file f reaches from f's current
// record (all records of that key value), their withdrawal actions run. 144 when the
// relation or its key is missing; results of 121 and below count as 0.
RuntimeError RelationDelete(uint8_t f, uint8_t r) {
  if (r == 0 || r > FileCount()) return kErrIndexCommand;
  ScratchScope scope;
  uint16_t k = 0;
  StrDesc value;
  RuntimeError rc = RelationKey(f, r, 1, &k, &value);
  if (rc == kErrData || (rc == 0 && k == 0)) return kErrIndexCommand;
  if (rc != 0) return rc;
  const std::string key(value.view());
  rc = KeyWithdraw(r, k, View(key), StrLit(""), StrLit(""), kWithdrawCommit);
  return rc <= kNoticeUndefined ? 0 : rc;
}

// SAVE, Registry: WR_EXP$ fills the registry record, which is inserted (SET$ not 0)
// or updated, its posting actions run.
RuntimeError SaveRegistry() {
  const std::string set = Param("SET$");
  const int16_t mode = ExprInt(View(set));
  RuntimeError rc = ExprRun(View(Param("WR_EXP$")));
  if (rc == 0 && !set.empty()) {
    rc = RecordPost(mode != 0 ? kPostInsert : kPostUpdate, kRegistryFile, StrLit(""), StrLit(""));
  }
  return rc;
}

// SAVE, Invoice: the header then the lines are written by their parameters, each
// followed by the posting of the document lines file.
RuntimeError SaveInvoice() {
  const std::string set = Param("SET$");
  const RuntimeError holds = ExprCondition(View(set));
  if (holds >= kFirstError) return holds;
  if (holds == 0) {
    ShowInfo("1001");
    return 0;
  }
  for (const char* name : {"WRITECAB0$", "WRITELINS$"}) {
    RuntimeError rc = ExprRun(View(Param(name)));
    if (rc == 0 && !set.empty()) rc = RecordPost(kPostLinesRun, kDocLinesFile, StrLit(""), StrLit(""));
    if (rc >= kFirstError) return rc;
  }
  return 0;
}

// SAVE, Cash: the window `description`, shown as outside any record event.
RuntimeError SaveCash(StrDesc description) {
  const std::string text(description.view());
  const int16_t aux = VarIntRead(kSysAux);
  const bool had_bit = VarIntTest(kSysAuxStat, kAuxCashWindow);
  RuntimeError rc = VarIntWrite(kSysAux, 0);
  if (rc == 0) {
    VarIntFlag(kSysAuxStat, kAuxCashWindow, true);
    rc = FormShowText(View(text));
  }
  VarIntFlag(kSysAuxStat, kAuxCashWindow, had_bit);
  const RuntimeError restored = VarIntWrite(kSysAux, aux);
  return rc != 0 ? rc : restored;
}

// A write into the related record of a line; 163 is shown with the related key and
// passed over.
RuntimeError PaymentWrite(uint8_t f, uint16_t relation, const std::string& statements) {
  const RuntimeError rc = RelatedRecord(f, kRegistryFile, relation, kRelCreate, View(statements));
  if (rc != kErrData) return rc <= kNoticeUndefined ? 0 : rc;
  ScratchScope scope;
  uint16_t k = 0;
  StrDesc key = StrLit("");
  if (RelationKey(f, kRegistryFile, relation, &k, &key) != 0) key = StrLit("");
  ShowMessage(StrConcatList({ErrorText(rc), StrLit("\r\n"), key}), StrLit(""), kBoxInfo);
  return 0;
}

// CHECK, Payments: the lines of the current document are the records of the current
// file under the key SET$ gives in index INDEX%; RD_COND$ says, line by line, what
// becomes of the registry records related to it (WR_EXP$ holds the statements that
// write them). SAVED$ closes the check.
RuntimeError CheckPayments() {
  const uint8_t f = CurrentFile(-1);
  std::string key;
  {
    ScratchScope scope;
    const StrDesc value = ExprString(View(Param("SET$")));
    if (!value.ok()) return StrErrorOf(value);
    key.assign(value.view());
  }
  int16_t index = 1;
  {
    ScratchScope scope;
    const StrDesc text = FormParam(StrLit("INDEX%"));
    if (text.len > 0) index = StrToInt(StrTrim(text));
  }
  const std::string condition = Param("RD_COND$");
  const std::string writes = Param("WR_EXP$");
  std::string item1;
  std::string item2;
  {
    ScratchScope scope;
    item1.assign(ItemGet(View(writes), ',', 1).view());
    item2.assign(ItemGet(View(writes), ',', 2).view());
  }
  RuntimeError rc = DataFileRangeFirst(f, static_cast<uint16_t>(index), View(key), View(key));
  while (rc == 0) {
    const int16_t action = ExprInt(View(condition));
    RuntimeError step = 0;
    switch (action) {
      case kPayDeleteNamed:
        step = RelationDelete(f, kRegistryFile);
        break;
      case kPayDeleteLine:
        step = RelatedRecord(f, kRegistryFile, 1, kRelDelete, StrLit(""));
        break;
      case kPayWriteItem2:
        step = PaymentWrite(f, 1, item2);
        break;
      case kPayWriteKind1:
        step = PaymentWrite(f, 1, item1);
        break;
      case kPayWriteKind3:
        step = PaymentWrite(f, 3, item1);
        break;
      default:
        break;
    }
    if (step >= kFirstError) {
      DataFileRangeRelease(f);
      return step;
    }
    if (action != kPayDeleteLine && action != kPayWriteItem2) {
      if (RuntimeError count = VarCountWrite(VarCountRead() + 1)) {
        DataFileRangeRelease(f);
        return count;
      }
    }
    rc = DataFileRangeNext(f);
  }
  DataFileRangeRelease(f);
  if (rc >= kFirstError) return rc;
  rc = ExprRun(View(Param("SAVED$")));
  return rc == 0 ? 1 : rc;
}

RuntimeError RunCase(uint16_t which, StrDesc argument) {
  const uint8_t f = CurrentFile(-1);
  switch (which) {
    case kCaseLoadInvoice: {
      const RuntimeError holds = ExprCondition(View(Param("SET$")));
      if (holds >= kFirstError) return holds;
      if (holds == 0) return 0;
      ShowInfo("1001");
      return kErrData;
    }
    case kCaseCheckPayments:
      return CheckPayments();
    case kCaseSaveRegistry:
      return SaveRegistry();
    case kCaseSaveInvoice:
      return SaveInvoice();
    case kCaseSaveCash:
      return SaveCash(argument);
    case kCaseDeleteRegistry: {
      if (RelationDelete(f, kRegistryFile) != 0) {
        ScratchScope scope;
        ShowMessage(MessageText(StrLit("1002")), StrLit(""), kBoxWarning);
      }
      return 0;
    }
    case kCaseDeleteInvoice: {
      const RuntimeError rc = RelationDelete(f, kDocLinesFile);
      return rc != 0 ? rc : RelationDelete(f, kRegistryFile);
    }
    case kCaseDeletePayments: {
      ScratchScope scope;
      return RelationDelete(f, FileByRef(argument));
    }
    default:
      return kErrData;
  }
}

}  // namespace

RuntimeError FormStructureLoad(StrDesc name) {
  FormStructureRelease();
  ScratchScope scope;
  const StrDesc files = PathExpand(StrTrim(name));
  if (!files.ok()) return StrErrorOf(files);
  if (RuntimeError rc = LoadParameters(files, kLinePlain, 0)) return rc;
  FormStructure& form = Form();
  // The joined string is the top of the parameter stack; keep a copy and pop it.
  form.params.assign(RegPeek(kRegParameters).view());
  form.loaded = true;
  return UnloadParameters();
}

void FormStructureRelease() {
  Form().loaded = false;
  Form().params.clear();
}

bool FormStructureLoaded() { return Form().loaded; }

StrDesc FormParam(StrDesc name) {
  const FormStructure& form = Form();
  if (!form.loaded) return StrParam(StrLit(""), name);
  return StrParam(View(form.params), name, kParamUnquote);
}

RuntimeError ProcessHookRun(StrDesc commands) {
  const std::string list(commands.view());
  const int16_t aux = VarIntRead(kSysAux);
  const uint16_t items = ItemCount(View(list), ',');
  RuntimeError rc = 0;
  for (uint16_t i = 1; i <= items && rc == 0; ++i) {
    std::string command;
    std::string argument;
    {
      ScratchScope scope;
      const StrDesc item = StrTrim(ItemGet(View(list), ',', i));
      command.assign(ItemGet(item, ' ', 1).view());
      argument.assign(ItemGet(item, ' ', 2).view());
    }
    const uint16_t position = ItemIndex(StrLit(kCommands), View(command), ',');
    if (position == 0 || aux < 1) return kErrData;
    rc = RunCase(static_cast<uint16_t>(position + 4 * (aux - 1)), View(argument));
  }
  return rc;
}

void ProcessHookInstall() {
  // A new session starts without the structure an earlier one may have left loaded.
  FormStructureRelease();
  HookInstall(kHookProcess, &ProcessHookRun);
}

RuntimeError RecordEvent(uint8_t f, uint16_t event) {
  CurrentFile(f, true);
  const std::string actions = Param("PRCNAME$");
  const std::string conditions = Param("USR_COND$");
  const int16_t aux = VarIntRead(kSysAux);
  RuntimeError rc = VarIntWrite(kSysAux, static_cast<int16_t>(event));
  const uint16_t count = actions.empty() ? 0 : ItemCount(View(actions), ';');
  for (uint16_t i = 1; i <= count && rc < kFirstError; ++i) {
    std::string action;
    std::string condition;
    {
      ScratchScope scope;
      action.assign(StrTrim(ItemGet(View(actions), ';', i)).view());
      condition.assign(StrTrim(ItemGet(View(conditions), ';', i)).view());
    }
    if (action.empty()) continue;
    const RuntimeError holds = condition.empty() ? 1 : ExprCondition(View(condition));
    if (holds >= kFirstError) {
      rc = holds;
      break;
    }
    if (holds == 0) continue;
    const size_t colon = action.find(':');
    const std::string number = action.substr(0, colon == std::string::npos ? 0 : colon);
    ProcessHook* hook = HookGet(kHookProcess);
    // Only slot 10 takes a command list; any other number is no action of ours.
    if (colon == std::string::npos || StrToInt(View(number)) != 10 || hook == nullptr) {
      rc = kErrData;
      break;
    }
    const std::string text = action.substr(colon + 1);
    rc = hook(View(text));
  }
  const RuntimeError restored = VarIntWrite(kSysAux, aux);
  return rc != 0 ? rc : restored;
}

}  // namespace velora
