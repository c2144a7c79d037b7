#include "data/relations.h"

#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/sql_nav.h"
#include "data/sql_scan.h"
#include "data/sql_session.h"
#include "data/sql_write.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/field_values.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fixed_number.h"
#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

constexpr char kRelUpFile[] = "RELUP.DAT";
constexpr char kRelUpSqlFile[] = "RELUPSQL.DAT";
constexpr char kNoActions[] = "NONE";
constexpr char kDefaultOneOrTwo[] = "1";
constexpr char kDefaultByLine[] = "1+(N_LINE{}>0)";

std::string Copy(StrDesc s) { return s.ok() ? std::string(s.view()) : std::string(); }
StrDesc View(const std::string& s) { return StrMake(s.data(), static_cast<uint16_t>(s.size())); }

bool IsTable(uint8_t f) {
  FileEntry e;
  return FileEntryOf(f, &e) && e.origin == kFileTable;
}

bool Blank(StrDesc s) {
  for (uint16_t i = 0; i < s.len; ++i) {
    if (s.ptr[i] != ' ' && s.ptr[i] != '\0') return false;
  }
  return true;
}

// Makes f the current file for the life of the scope: bare field names in the
// expressions it runs are f's fields.
class CurrentFileScope {
 public:
  explicit CurrentFileScope(uint8_t f) : saved_(VarIntRead(kSysCurFil)) { CurrentFile(f, true); }
  ~CurrentFileScope() { (void)VarIntWrite(kSysCurFil, saved_); }
  CurrentFileScope(const CurrentFileScope&) = delete;
  CurrentFileScope& operator=(const CurrentFileScope&) = delete;

 private:
  int16_t saved_;
};

// The whole record area of f (both halves) as a plain copy, and putting it back.
std::string AreaOf(uint8_t f) { return Copy(RecordView(f, 3)); }
RuntimeError AreaPut(uint8_t f, const std::string& area) { return RegWrite(kRegRecordAreas, f - 1, View(area)); }

// The value of an expression as text (numbers at _PRECIS decimals).
RuntimeError EvalText(StrDesc expr, std::string* out) {
  ScratchScope scope;
  const StrDesc v = ExprString(expr);
  if (!v.ok()) return StrErrorOf(v);
  *out = Copy(v);
  return kOk;
}

// The file's action slots: from its update base up to the next file's base (or the
// end of register 7). 0 without actions.
uint16_t ActionSlots(uint8_t f) {
  const int16_t base = FileControl(f).update_base;
  if (base < 0) return 0;
  int end = RegCount(kRegActions);
  for (uint8_t g = 1; g <= kMaxFiles; ++g) {
    const int16_t other = FileControl(g).update_base;
    if (g != f && other > base && other < end) end = other;
  }
  return end > base ? static_cast<uint16_t>(end - base) : 0;
}

// Statements of the language, run for their effects.
RuntimeError RunStatements(const std::string& text) {
  if (text.empty()) return kOk;
  return ExprRun(View(text));
}

// Runs the action text on f's current record with sign `sign`; the sign and the
// connection bit hold only while the actions run.
RuntimeError RunActions(uint8_t f, const std::string& actions, int16_t sign) {
  if (actions.empty() || !VarIntTest(kSysUpStat, kUpActions)) return kOk;
  const int16_t saved_sign = VarIntRead(kSysSgn);
  const bool saved_sql = VarIntTest(kSysUpStat, kUpSqlActions);
  (void)VarIntWrite(kSysSgn, sign);
  VarIntFlag(kSysUpStat, kUpSqlActions, VarIntTest(kSysAuxStat, kAuxConnected));
  RuntimeError rc = kOk;
  {
    CurrentFileScope current(f);
    rc = RunStatements(actions);
  }
  (void)VarIntWrite(kSysSgn, saved_sign);
  VarIntFlag(kSysUpStat, kUpSqlActions, saved_sql);
  return rc;
}

// Whether the current record of f carries anything: key 1 not blank, and the
// contribution (when given) valued otherwise than on a blank record.
RuntimeError Carries(uint8_t f, StrDesc contribution, bool* carries) {
  *carries = false;
  {
    ScratchScope scope;
    const StrDesc key = KeyValue(f, 1, RecordView(f, 1));
    if (!key.ok()) return StrErrorOf(key);
    if (Blank(key)) return kOk;
  }
  if (!contribution.ok() || contribution.len == 0) {
    *carries = true;
    return kOk;
  }
  const std::string expr = Copy(contribution);
  const std::string area = AreaOf(f);
  FileEntry e;
  if (!FileEntryOf(f, &e) || area.size() != 2u * e.record_length) return kErrFileNotInit;
  std::string blank_value;
  std::string value;
  RuntimeError rc = kOk;
  {
    CurrentFileScope current(f);
    std::string blank_area = area;
    blank_area.replace(0, e.record_length, e.record_length, ' ');
    rc = AreaPut(f, blank_area);
    if (rc == kOk) rc = EvalText(View(expr), &blank_value);
    const RuntimeError put = AreaPut(f, area);
    if (rc == kOk) rc = put;
    if (rc == kOk) rc = EvalText(View(expr), &value);
  }
  if (rc != kOk) return rc;
  *carries = blank_value != value;
  return kOk;
}

// Whether a record with key 1 value `key` exists, the record area untouched.
RuntimeError Exists(uint8_t f, StrDesc key, bool* exists) {
  const int16_t status = FileControl(f).status;
  RuntimeError rc = kOk;
  if (IsTable(f)) {
    rc = RecordLocate(f, 1, key, 0);
    *exists = rc == kOk;
    if (!IsError(rc)) rc = kOk;
  } else {
    // Counting may read records: the record and the current key stay as they were.
    const std::string area = AreaOf(f);
    const int current_key = CurrentKey(f, -1);
    int64_t n = 0;
    rc = DataFileCount(f, 1, key, key, StrLit(""), &n);
    *exists = n > 0;
    CurrentKey(f, current_key);
    const RuntimeError put = AreaPut(f, area);
    if (!IsError(rc)) rc = put;
  }
  FileControl(f).status = status;
  return rc;
}

// Ends the transaction KeyWithdraw began after a failure that is not committed.
void Rollback() {
  if (!VarIntTest(kSysAuxStat, kAuxTransaction)) return;
  VarIntFlag(kSysAuxStat, kAuxTransaction, false);
  (void)SqlExec(StrLit("ROLLBACK;"), -1, nullptr);
}

RuntimeError WithdrawTable(uint8_t f, uint16_t k, StrDesc value, StrDesc selection, StrDesc contribution,
                           uint16_t flags) {
  RuntimeError rc = ScanOpen(f, k, value, value, 0, 1, StrLit(""), 0);
  if (IsError(rc)) return rc;
  rc = kOk;
  const int32_t rows = ScanRows(f);
  if (rows > 0 && (flags & kWithdrawRefuse) != 0) {
    rc = kNoticeChangedCancelled;
  } else if (rows > 0) {
    for (int32_t row = rows - 1; row >= 0 && !IsError(rc); --row) {
      rc = ScanRow(f, 3, row);
      if (!IsError(rc)) rc = RecordPost(kPostWithdraw, f, selection, contribution);
    }
    if (!IsError(rc)) rc = KeyDelete(f, k, value, StrLit(""));
  }
  ScanClose(f);
  return rc;
}

// A local file: the records of the value are read first (a withdrawal may change
// other files, never this range), withdrawn last first, and deleted one by one.
RuntimeError WithdrawLocal(uint8_t f, uint16_t k, StrDesc value, StrDesc selection, StrDesc contribution,
                           uint16_t flags) {
  std::vector<std::string> records;
  RuntimeError rc = DataFileRangeFirst(f, k, value, value);
  while (rc == kOk) {
    records.push_back(AreaOf(f));
    rc = DataFileRangeNext(f);
  }
  DataFileRangeRelease(f);
  if (IsError(rc)) return rc;
  if (records.empty()) return kOk;
  if ((flags & kWithdrawRefuse) != 0) return kNoticeChangedCancelled;
  rc = kOk;
  for (size_t i = records.size(); i-- > 0 && !IsError(rc);) {
    rc = AreaPut(f, records[i]);
    if (!IsError(rc)) rc = RecordPost(kPostWithdraw, f, selection, contribution);
  }
  if (IsError(rc)) return rc;
  for (size_t i = 0; i < records.size(); ++i) {
    rc = DataFileFind(f, k, value, 0);
    if (rc != kOk) break;
    rc = DataFileDelete(f);
    if (IsError(rc)) return rc;
  }
  return IsError(rc) ? rc : kOk;
}

}  // namespace

RuntimeError RelationKey(uint8_t f, uint8_t r, uint16_t n, uint16_t* k, StrDesc* value) {
  if (f < 1 || f > FileCount() || r < 1 || r > FileCount()) return kErrFileNumber;
  ScratchScope scope;
  const std::string text = Copy(RegRead(kRegRelations, f - 1));
  const std::string prefix = std::to_string(r) + "R" + std::to_string(n) + "K";
  // The item must begin with the prefix: "3R1K" is no relation to file 3 inside
  // "13R1K2".
  const StrDesc relations = View(text);
  const uint16_t items = ItemCount(relations, ':');
  std::string name;
  std::string item_value;
  for (uint16_t i = 1; i <= items && name.empty(); ++i) {
    const std::string item = Copy(StrTrim(ItemGet(relations, ':', i), 1));
    if (item.compare(0, prefix.size(), prefix) != 0) continue;
    size_t end = prefix.size();
    while (end < item.size() && item[end] >= '0' && item[end] <= '9') ++end;
    if (end == prefix.size() || end - prefix.size() > 4) continue;
    if (end < item.size() && item[end] != '=' && item[end] != ':') continue;
    const int key = std::stoi(item.substr(prefix.size(), end - prefix.size()));
    if (key == 0) continue;  // keys count from 1
    name = item.substr(0, end);
    item_value = end < item.size() ? item.substr(end + 1) : std::string();
    *k = static_cast<uint16_t>(key);
  }
  if (name.empty()) {
    ErrorRaise(kErrData, kSubDataFile);
    return ErrorDetail(kErrData, StrConcat(StrLit("relation "), View(prefix)));
  }
  const std::string expr = item_value;
  RuntimeError kind = kOk;
  {
    CurrentFileScope current(f);
    kind = ExprEval(View(expr));
  }
  if (kind == kExprEmpty) {
    *value = StrLit("");
    return kOk;
  }
  if (kind > kExprString) return kind;
  if (kind == kExprString) {
    *value = scope.Return(ScratchTop());
    return kOk;
  }
  // A number is the key value in the form the key's first field stores it (right
  // aligned, with the field's decimals), as a record read holds it.
  const FixedNumber number = FixedRead(ScratchTop());
  uint16_t count = 0;
  uint16_t fields[kMaxKeySegments];
  FieldEntry first;
  StrDesc written;
  if (KeyFields(r, *k, &count, fields) == kOk && count > 0 && FieldEntryOf(r, fields[0], &first) &&
      FieldIsNumeric(static_cast<char>(first.type))) {
    const uint16_t decimals = first.type >= '1' && first.type <= '9' ? first.type - '0' : 0;
    int64_t scaled = 0;
    if (RuntimeError rc = RoundDivProduct(number, Pow10(decimals), FixedScale(), &scaled)) return rc;
    written = FieldFit(static_cast<char>(first.type), NumberToText(scaled, decimals), first.length);
  } else {
    written = NumberToText(number, static_cast<uint16_t>(FixedPrecision()));
  }
  *value = scope.Return(written);
  return value->ok() ? kOk : StrErrorOf(*value);
}

RuntimeError RelatedUpdateSql(uint8_t r, uint16_t k, StrDesc value, uint16_t flags, StrDesc data) {
  ScratchScope scope;
  const std::string key = Copy(value);
  const std::string cond = Copy(KeyCond(View(key), r, k, 1));
  std::string set;
  {
    std::string text;
    if (RuntimeError rc = EvalText(data, &text)) return rc;
    StrDesc substituted;
    if (RuntimeError rc = BracketSubst(View(text), 0, StrLit(""), &substituted); IsError(rc)) return rc;
    if (!substituted.ok()) return StrErrorOf(substituted);
    set = Copy(StrTrim(substituted, 3));
  }
  if (set.empty()) return kOk;
  const std::string table = Copy(RegRead(kRegFileNames, r - 1));
  RuntimeError rc = kOk;
  const int64_t rows = UpdateSql(View(table), View(set), View(cond), &rc);
  if (IsError(rc)) return rc;
  if (rows == 0 && (flags & kRelCreate) != 0) {
    rc = RecordClear(r);
    if (rc == kOk) rc = KeyPut(r, k, View(key));
    if (rc == kOk) rc = DataFileInsert(r);
    if (IsError(rc)) return rc;
    if (rc == kOk) (void)VarIntWrite(kSysRelRes, kRelResCreated);
    (void)UpdateSql(View(table), View(set), View(cond), &rc);
  }
  return IsError(rc) ? rc : kOk;
}

RuntimeError RelatedRecord(uint8_t f, uint8_t r, uint16_t n, uint16_t flags, StrDesc data) {
  (void)VarIntWrite(kSysRelRes, kRelResNone);
  const std::string statements = Copy(data);
  uint16_t k = 0;
  std::string key;
  {
    ScratchScope scope;
    StrDesc v;
    if (RuntimeError rc = RelationKey(f, r, n, &k, &v)) return rc;
    key = Copy(v);
  }
  if (key.empty()) return kOk;
  const bool deleting = (flags & kRelDelete) == kRelDelete;
  if (VarIntTest(kSysUpStat, kUpSqlActions) && !deleting && IsTable(r)) {
    return statements.empty() ? kOk : RelatedUpdateSql(r, k, View(key), flags, View(statements));
  }
  // Only the find's own bits go on to the find: 0x4 and 0x8 mean other things here.
  uint16_t find_flags = flags & kNavGreaterEqual;
  if (Blank(View(key)) && !VarIntTest(kSysScrStat, kScrStepRelated)) find_flags &= ~kNavGreaterEqual;
  RuntimeError rc = DataFileFind(r, k, View(key), find_flags);
  if (IsError(rc)) return rc;
  if (rc == kOk && deleting) {
    (void)VarIntWrite(kSysRelRes, kRelResDeleted);
    rc = DataFileDelete(r);
  } else if ((flags & kRelCondition) == 0) {
    const bool found = rc == kOk;
    const bool create = !found && (rc == kNoticeKeyNotFound || rc == kNoticeEndOfFile) && (flags & kRelCreate) != 0;
    if ((found && !statements.empty()) || create) {
      if (create) {
        // A record positioned elsewhere is no base for the new one.
        (void)VarIntWrite(kSysRelRes, kRelResCreated);
        rc = RecordClear(r);
        if (rc == kOk) rc = KeyPut(r, k, View(key));
      } else {
        rc = kOk;
      }
      if (rc == kOk) {
        CurrentFileScope current(f);
        rc = RunStatements(statements);
      }
      if (rc == kOk) rc = create ? DataFileInsert(r) : DataFileRewrite(r);
    }
  }
  if (rc <= kNoticeEndOfFile && (flags & kRelGreaterEqual) != 0 && VarIntTest(kSysScrStat, kScrStepRelated)) {
    const uint16_t step = VarIntRead(kSysLastKey) == kLastKeyBackward ? kCmdPrv : kCmdNxt;
    while (true) {
      rc = DataFileRead(r, step);
      if (rc != kOk || (flags & kRelCondition) == 0) break;
      RuntimeError holds = kOk;
      {
        CurrentFileScope current(f);
        holds = ExprCondition(View(statements));
      }
      if (holds >= kErrCancelled) {
        rc = holds;
        break;
      }
      if (holds != 0) break;
    }
    (void)VarIntWrite(kSysRelRes, kRelResStepped);
    VarIntFlag(kSysScrStat, kScrStepRelated, false);
  }
  return rc;
}

RuntimeError ActionsLoad(uint8_t f, StrDesc selection) {
  if (f < 1 || f > FileCount()) return kErrFileNumber;
  if (FileControl(f).update_base >= 0) return kOk;
  {
    ScratchScope scope;
    if (selection.ok() && StrEqual(StrCase(StrTrim(selection, 3), 1), StrLit(kNoActions))) return kOk;
  }
  std::string path;
  {
    ScratchScope scope;
    const StrDesc prefix = StrSub(ItemGet(RegRead(kRegSession, kSlotAppCode), ':', 1), 0, 2);
    const char* file = VarIntTest(kSysAuxStat, kAuxConnected) ? kRelUpSqlFile : kRelUpFile;
    const StrDesc name = StrConcat(prefix, StrFromC(file));
    const StrDesc joined = PathJoin(RegRead(kRegSession, kSlotDefaultFolder), name);
    if (!joined.ok()) return StrErrorOf(joined);
    path = Copy(joined);
  }
  // No relational-update file: the application has no actions.
  if (FileExists(View(path)) != kOk) return kOk;
  uint16_t count = 0;
  if (RuntimeError rc = ReadLinesChecked(View(path), kLineLevel, f, &count)) return rc;
  const uint16_t base = RegCount(kRegActions);
  RuntimeError rc = kOk;
  for (uint16_t i = 0; i < count; ++i) {
    ScratchScope scope;
    const StrDesc entry = RegPop(kRegLineQueue);
    if (!entry.ok()) {
      if (rc == kOk) rc = StrErrorOf(entry);
      continue;
    }
    if (rc != kOk || entry.len < 2) continue;
    const int16_t a = StrToInt(StrTrim(StrSub(entry, 0, 2), 3));
    if (a < 0 || base + a >= 0xFFFF) continue;
    const StrDesc action = StrTrim(StrSub(entry, 2), 1);
    const StrDesc held = StrCopy(RegRead(kRegActions, static_cast<uint16_t>(base + a)));
    const StrDesc joined = held.len > 0 ? StrJoin(held, StrLit(";"), action) : action;
    if (!joined.ok()) {
      rc = StrErrorOf(joined);
      continue;
    }
    rc = RegWrite(kRegActions, static_cast<uint16_t>(base + a), joined);
  }
  if (rc != kOk) {
    (void)RegTruncate(kRegActions, base);
    return rc;
  }
  FileControl(f).update_base = static_cast<int16_t>(base);
  return kOk;
}

void ActionsUnload(uint8_t f, uint16_t count) {
  (void)RegTruncate(kRegActions, count);
  // Not only f: the slots of every file loaded after the count are gone.
  (void)f;
  for (uint8_t g = 1; g <= kMaxFiles; ++g) {
    if (FileControl(g).update_base >= static_cast<int32_t>(count)) FileControl(g).update_base = -1;
  }
}

StrDesc ActionsSelect(uint8_t f, StrDesc selection) {
  if (!selection.ok()) return selection;
  ScratchScope scope;
  if (f < 1 || f > FileCount()) return scope.Return(StrLit(""));
  const std::string sel = Copy(StrTrim(selection, 3));
  if (Copy(StrCase(View(sel), 1)) == kNoActions) return scope.Return(StrLit(""));
  const uint16_t slots = ActionSlots(f);
  if (slots == 0) return scope.Return(StrLit(""));
  std::string list = sel;
  if (list.empty()) {
    ScratchScope names;
    const bool lines = FieldByName(f, StrLit("N_LINE")) > 0;
    list = slots <= 2 || !lines ? kDefaultOneOrTwo : kDefaultByLine;
  }
  // A plain list is taken as it is; anything else is an expression giving one.
  if (!StrOnlyOf(View(list), StrLit("0123456789, "))) {
    CurrentFileScope current(f);
    std::string value;
    if (RuntimeError rc = EvalText(View(list), &value)) return StrError(rc);
    list = value;
  }
  list = "0," + list;
  const StrDesc items = View(list);
  const uint16_t count = ItemCount(items, ',');
  const uint16_t base = static_cast<uint16_t>(FileControl(f).update_base);
  std::string actions;
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc item = StrTrim(ItemGet(items, ',', i), 3);
    if (item.len == 0 || !StrOnlyOf(item, StrLit("0123456789"))) continue;
    const int16_t a = StrToInt(item);
    if (a < 0 || a >= slots) continue;
    const std::string text = Copy(RegRead(kRegActions, static_cast<uint16_t>(base + a)));
    if (text.empty()) continue;
    if (!actions.empty()) actions += ';';
    actions += text;
  }
  if (actions.size() > 0xFFFF) return StrError(kErrTooLong);
  return scope.Return(StrCopy(View(actions)));
}

RuntimeError RecordPost(uint16_t flags, uint8_t f, StrDesc selection, StrDesc contribution) {
  if (f < 1 || f > FileCount()) return kErrFileNumber;
  bool carries = true;
  if ((flags & kPostContribution) != 0) {
    if (RuntimeError rc = Carries(f, contribution, &carries)) return rc;
    if (carries && (flags & (kPostRun | kPostWithdraw)) == kPostRun && !VarIntTest(kSysUpStat, kUpNoExistCheck)) {
      ScratchScope scope;
      const StrDesc key = KeyValue(f, 1, RecordView(f, 1));
      if (!key.ok()) return StrErrorOf(key);
      bool exists = false;
      if (RuntimeError rc = Exists(f, key, &exists)) return rc;
      if (exists) return kNoticeBadKey;
    }
  }
  // Selected before writing: opening a closed file to write it resets its block, and
  // the update base with it. The selection sees the same current record either way.
  std::string actions;
  if ((flags & kPostNoActions) == 0) {
    ScratchScope scope;
    const StrDesc selected = ActionsSelect(f, selection);
    if (!selected.ok()) return StrErrorOf(selected);
    actions = Copy(selected);
  }
  // The record as it was read: a rewrite makes the saved half the record written.
  const std::string before = AreaOf(f);
  RuntimeError rc = kOk;
  const uint16_t write = flags & kPostWriteMask;
  if (carries && write == kPostInsert) rc = DataFileInsert(f);
  if (carries && write == kPostUpdate) rc = DataFileRewrite(f);
  if (IsError(rc)) return rc;
  if ((flags & kPostWithdraw) != 0) {
    if (write == kPostDelete) {
      rc = DataFileDelete(f);
      if (IsError(rc)) return rc;
    }
    if ((flags & kPostNoActions) == 0 && !actions.empty()) {
      const std::string after = AreaOf(f);
      const size_t half = before.size() / 2;
      rc = AreaPut(f, before.substr(half) + before.substr(half));
      if (rc == kOk) rc = RunActions(f, actions, -1);
      const RuntimeError put = AreaPut(f, after);
      if (!IsError(rc) && put != kOk) rc = put;
      if (IsError(rc)) return rc;
    }
  }
  if ((flags & (kPostRun | kPostNoActions)) == kPostRun && carries) {
    const RuntimeError run = RunActions(f, actions, 1);
    if (IsError(run)) return run;
  }
  return IsError(rc) ? rc : kOk;
}

RuntimeError KeyWithdraw(uint8_t f, uint16_t k, StrDesc value, StrDesc selection, StrDesc contribution,
                         uint16_t flags) {
  if (f < 1 || f > FileCount()) return kErrFileNumber;
  if (!value.ok()) return StrErrorOf(value);
  if (!IsTable(f)) return WithdrawLocal(f, k, value, selection, contribution, flags);
  // Inside a transaction someone else opened, the withdrawal is part of it.
  const bool own = !VarIntTest(kSysAuxStat, kAuxTransaction);
  RuntimeError rc = kOk;
  if (own) {
    rc = SqlTransaction(true);
    if (IsError(rc)) {
      Rollback();
      return rc;
    }
  }
  rc = WithdrawTable(f, k, value, selection, contribution, flags);
  if (!own) return rc;
  const uint16_t low = flags & 0xFF;
  if (low == 0 || (low & kWithdrawCommit) != 0) {
    // A COMMIT the server refuses ends the transaction as well; after a statement
    // that failed inside it, the server answers it with a rollback.
    const RuntimeError commit = SqlTransaction(false);
    if (!IsError(rc) && IsError(commit)) rc = commit;
  } else if (IsError(rc)) {
    Rollback();
  }
  return rc;
}

}  // namespace velora
