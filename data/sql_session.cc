#include "data/sql_session.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/structure.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

struct ConnectionSlot {
  PGconn* conn = nullptr;
  PGresult* result = nullptr;
};

// Process-wide; the console uses it from its one interactive thread.
ConnectionSlot g_slots[kSqlSlots];

constexpr char kColumnTypes[] =
    "character,date,smallint,integer,bigint,decimal,numeric,real,double precision,serial,bigserial";
constexpr char kDateNames[] = "FECHA,DATE,FEC";
constexpr int kSchemaMaxTables = 29;

// Every access checks the slot number; a bad one ends the process.
int CheckSlot(int slot) {
  if (slot == -1) slot = VarIntRead(kSysSqlStk);
  RuntimeAssert(slot >= 0 && slot < kSqlSlots, "sqlControlFailure");
  return slot;
}

int Current() { return CheckSlot(-1); }

void MakeCurrent(int slot) { VarIntWrite(kSysSqlStk, static_cast<int16_t>(slot)); }

void ReleaseResult(int slot) {
  if (g_slots[slot].result != nullptr) PQclear(g_slots[slot].result);
  g_slots[slot].result = nullptr;
}

// A server message as a runtime text: line ends removed, UTF-8 converted.
StrDesc ServerText(const char* message) {
  return StrFromUtf8(StrTrimEol(StrFromC(message != nullptr ? message : "")));
}

// The status of a finished statement's result.
RuntimeError ResultCode(PGresult* res) {
  switch (PQresultStatus(res)) {
    case PGRES_EMPTY_QUERY:
    case PGRES_NONFATAL_ERROR:
      return 163;
    case PGRES_COMMAND_OK:
      return 0;
    case PGRES_TUPLES_OK:
      return PQntuples(res) == 0 ? 2 : 0;
    case PGRES_BAD_RESPONSE:
      return 139;
    default: {
      const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      if (state == nullptr) return 0xFFFF;
      // 23505 unique violation, 42710 duplicate object: the data already exist.
      return std::strcmp(state, "23505") == 0 || std::strcmp(state, "42710") == 0 ? 184 : 162;
    }
  }
}

// Runs the statement on conn; the last result, or null with *code set.
PGresult* Run(PGconn* conn, StrDesc statement, RuntimeError* code) {
  const char* text = StrToC(statement);
  auto* wait = HookGet(kHookSqlWait);
  if (wait == nullptr) return PQexec(conn, text);
  if (PQsendQuery(conn, text) == 0 || PQconsumeInput(conn) == 0) {
    *code = 162;
    return nullptr;
  }
  wait(0);
  while (PQisBusy(conn)) {
    if (PQconsumeInput(conn) == 0) {
      *code = 162;
      return nullptr;
    }
    if (int answer = wait(2)) {
      // Cancelled: the rest of the statement's results are dropped so that the
      // connection takes statements again.
      if (PGcancel* cancel = PQgetCancel(conn)) {
        char err[256];
        PQcancel(cancel, err, sizeof err);
        PQfreeCancel(cancel);
      }
      while (PGresult* r = PQgetResult(conn)) PQclear(r);
      *code = static_cast<RuntimeError>(answer);
      return nullptr;
    }
  }
  PGresult* last = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    if (last != nullptr) PQclear(last);
    last = r;
  }
  wait(1);
  return last;
}

void Trace(int32_t rows, StrDesc statement, RuntimeError code) {
  if (!LogEnabled(code > 2, kTraceSql)) return;
  ScratchScope scope;
  char head[32];
  std::snprintf(head, sizeof head, "(row:%d) ", rows);
  LogEvent(StrConcat(StrFromC(head), statement));
}

int SlotOf(PGconn* conn, int from) {
  for (int s = from; s < kSqlSlots; ++s) {
    if (g_slots[s].conn == conn) return s;
  }
  return -1;
}

}  // namespace

StrDesc SqlIdentifier(StrDesc name) {
  ScratchScope scope;
  return scope.Return(StrConcatList({StrLit("\""), StrReplace(name, StrLit("\""), StrLit("\"\""), true), StrLit("\"")}));
}

StrDesc SqlQuoteDoubled(StrDesc text) { return StrReplace(text, StrLit("'"), StrLit("''"), true); }

StrDesc SqlConnValue(StrDesc text) {
  ScratchScope scope;
  const StrDesc slashes = StrReplace(text, StrLit("\\"), StrLit("\\\\"), true);
  const StrDesc quotes = StrReplace(slashes, StrLit("'"), StrLit("\\'"), true);
  return scope.Return(StrConcatList({StrLit("'"), quotes, StrLit("'")}));
}

bool SlotConnected(int slot) { return g_slots[CheckSlot(slot)].conn != nullptr; }
bool SlotHasResult(int slot) { return g_slots[CheckSlot(slot)].result != nullptr; }

RuntimeError SqlOpen(StrDesc server, StrDesc database, StrDesc user, StrDesc password, uint16_t flags) {
  RuntimeOnClose(&SqlReset);
  if (user.len == 0) user = StrLit("guest");
  int slot = Current();
  if (g_slots[slot].conn != nullptr) {
    slot = SlotOf(nullptr, 0);
    if (slot < 0) return ErrorRaise(145, kSubSqlConnect);
    MakeCurrent(slot);
  }
  ScratchScope scope;
  const StrDesc tail = StrConcatList({StrLit("host="), SqlConnValue(server), StrLit(" user="), SqlConnValue(user)});
  const StrDesc head = database.len == 0 ? StrLit("") : StrConcatList({StrLit("dbname="), SqlConnValue(database), StrLit(" ")});
  const StrDesc shown = StrConcat(head, tail);
  const StrDesc full = StrConcatList({shown, StrLit(" password="), SqlConnValue(password)});
  if (!full.ok()) return StrErrorOf(full);
  RuntimeError rc = 0;
  g_slots[slot].conn = PQconnectdb(StrToC(full));
  if (g_slots[slot].conn == nullptr || PQstatus(g_slots[slot].conn) != CONNECTION_OK) {
    const StrDesc detail = ServerText(g_slots[slot].conn != nullptr ? PQerrorMessage(g_slots[slot].conn) : "");
    ErrorRaise(162, kSubSqlConnect);
    ErrorDetail(162, detail);
    SqlClose();
    rc = 162;
  } else {
    VarIntFlag(kSysAuxStat, kAuxConnected, true);
    if ((flags & (kSqlLoadTables | kSqlLoadColumns)) != 0 && FileCount() == 0) {
      rc = database.len == 0 ? ErrorRaise(156, kSubLoadSqlStruct) : SchemaLoad(flags);
    }
  }
  if (LogEnabled(rc != 0, kTraceSql)) {
    char code[16];
    std::snprintf(code, sizeof code, " %u", unsigned{rc});
    LogEvent(StrConcatList({shown, StrLit(" password="), StrLit(kSqlPasswordMask), StrFromC(code)}));
  }
  return rc;
}

RuntimeError SqlClose() {
  int slot = Current();
  PGconn* conn = g_slots[slot].conn;
  if (conn == nullptr) return 0;
  PQfinish(conn);
  ReleaseResult(slot);
  g_slots[slot].conn = nullptr;
  while (slot > 0 && g_slots[slot - 1].conn == conn) {
    --slot;
    ReleaseResult(slot);
    g_slots[slot].conn = nullptr;
  }
  if (slot > 0) --slot;
  MakeCurrent(slot);
  // Result slots above that shared the finished connection must not keep it.
  for (auto& s : g_slots) {
    if (s.conn == conn) {
      if (s.result != nullptr) PQclear(s.result);
      s = ConnectionSlot{};
    }
  }
  return 0;
}

RuntimeError SqlExec(StrDesc statement, int target, int32_t* rows) {
  if (!statement.ok()) return StrErrorOf(statement);
  const int cur = Current();
  if (target != -1) CheckSlot(target);
  PGconn* conn = g_slots[cur].conn;
  RuntimeError code = 0;
  int32_t count = 0;
  PGresult* res = nullptr;
  if (conn == nullptr) {
    code = 162;
  } else {
    res = Run(conn, statement, &code);
    if (res == nullptr && code == 0) code = 162;
  }
  if (res != nullptr) {
    code = ResultCode(res);
    if (code == 0 && PQresultStatus(res) == PGRES_COMMAND_OK) {
      count = StrToInt(StrFromC(PQcmdTuples(res)));
      PQclear(res);
      res = nullptr;
    } else if (code == 0) {
      count = PQntuples(res);
      int slot = target;
      if (slot == -1) slot = count == 1 ? SlotBase() : SlotAcquire();
      if (slot < 0 || slot >= kSqlSlots) {
        code = 168;
      } else {
        MakeCurrent(slot);
        ReleaseResult(slot);
        g_slots[slot].conn = conn;
        g_slots[slot].result = res;
        res = nullptr;
      }
    }
  }
  if (code >= 128) {
    ErrorRaise(code, kSubSqlExec);
    ScratchScope scope;
    const StrDesc message = res != nullptr ? ServerText(PQresultErrorMessage(res))
                            : conn != nullptr ? ServerText(PQerrorMessage(conn))
                                              : StrLit("");
    ErrorDetail(code, message, true);
    ErrorDetail(code, StrConcat(statement, StrLit("\r\n---")), true);
  }
  if (res != nullptr) PQclear(res);
  if (rows != nullptr) *rows = count;
  Trace(count, statement, code);
  return code;
}

StrDesc SqlValue(int row, int column, int slot) {
  if (slot >= kSqlSlots) {
    slot = Current();
  } else {
    slot = CheckSlot(slot);
    MakeCurrent(slot);
  }
  PGresult* res = g_slots[slot].result;
  if (res == nullptr) return StrLit("");
  if (row < 0 || column < 0 || row >= PQntuples(res) || column >= PQnfields(res)) {
    char text[64];
    std::snprintf(text, sizeof text, "PGgetvalue row:%d, col:%d", row, column);
    ErrorDetail(163, StrFromC(text));
    return StrError(163);
  }
  const int len = PQgetlength(res, row, column);
  return StrMake(PQgetvalue(res, row, column), static_cast<size_t>(len > 0xFFFF ? 0xFFFF : len));
}

StrDesc SqlValueNamed(int row, StrDesc column, int slot) {
  const int s = slot >= kSqlSlots ? Current() : CheckSlot(slot);
  PGresult* res = g_slots[s].result;
  int col = -1;
  if (res != nullptr) {
    ScratchScope scope;
    // PQfnumber folds unquoted names to lower case; quoted, the name is taken as it is.
    col = PQfnumber(res, StrToC(SqlIdentifier(column)));
  }
  return SqlValue(row, col, slot);
}

int32_t SqlRows(int slot) {
  if (slot < kSqlSlots) MakeCurrent(CheckSlot(slot));
  PGresult* res = g_slots[Current()].result;
  return res != nullptr ? PQntuples(res) : 0;
}

int64_t SqlCount(StrDesc statement) {
  const int cur = Current();
  const int slot = SlotAcquire();
  if (slot < 0) return 0;
  int64_t n = 0;
  if (SqlExec(statement, slot, nullptr) == 0) {
    const StrDesc v = SqlValue(0, 0, slot);
    if (v.ok()) {
      ScratchScope scope;
      n = std::strtoll(StrToC(v), nullptr, 10);
    }
  }
  SqlClearResult(slot);
  MakeCurrent(cur);
  return n;
}

void SqlClearResult(int slot) { ReleaseResult(CheckSlot(slot)); }

int SlotAcquire() {
  PGconn* conn = g_slots[Current()].conn;
  for (int s = 1; s < kSqlSlots; ++s) {
    if (g_slots[s].result == nullptr && (g_slots[s].conn == nullptr || g_slots[s].conn == conn)) {
      g_slots[s].conn = conn;
      return s;
    }
  }
  return -1;
}

int SlotBase() {
  const int cur = Current();
  const int base = SlotOf(g_slots[cur].conn, 0);
  return base < 0 ? cur : base;
}

RuntimeError SqlTransaction(bool begin) {
  if (begin) {
    const RuntimeError rc = SqlExec(StrLit("START TRANSACTION;"), -1, nullptr);
    VarIntFlag(kSysAuxStat, kAuxTransaction, true);
    return rc;
  }
  if (!VarIntTest(kSysAuxStat, kAuxTransaction)) return 0;
  VarIntFlag(kSysAuxStat, kAuxTransaction, false);
  return SqlExec(StrLit("COMMIT;"), -1, nullptr);
}

RuntimeError WritePermitted(StrDesc table) {
  if (!VarIntTest(kSysSafe, 0x100) || VarIntTest(kSysSafe, 0x400)) return 0;
  ErrorRaise(175, kSubSqlExec);
  return ErrorDetail(175, table);
}

namespace {

// The field of one information_schema.columns row.
RuntimeError ColumnField(int row, int slot) {
  ScratchScope scope;
  const StrDesc name = StrCopy(SqlValueNamed(row, StrLit("column_name"), slot));
  const StrDesc type = SqlValueNamed(row, StrLit("data_type"), slot);
  const uint16_t item = ItemIndex(StrLit(kColumnTypes), type);
  uint16_t length = 0;
  char letter = 'A';
  if (item == 2) {
    length = 8;
    letter = 'D';
  } else if (item >= 3) {
    length = static_cast<uint16_t>(StrToInt(SqlValueNamed(row, StrLit("numeric_precision"), slot)));
    const StrDesc scale = SqlValueNamed(row, StrLit("numeric_scale"), slot);
    const int16_t s = StrToInt(scale);
    letter = scale.len == 0 || s <= 0 ? 'N' : static_cast<char>('0' + (s > 9 ? 9 : s));
  } else {
    length = static_cast<uint16_t>(StrToInt(SqlValueNamed(row, StrLit("character_maximum_length"), slot)));
    const uint16_t dot = StrFind(name, '.', 0, true);
    const StrDesc stem = dot == kNotFound ? name : StrSub(name, 0, dot);
    if (ItemIndex(StrLit(kDateNames), stem) != 0) letter = 'D';
  }
  return FieldDefine(name, length, letter);
}

// The keys of file f from its indexes: each row's "indkey" lists column numbers.
RuntimeError IndexKeys(uint8_t f, int slot, int32_t rows) {
  bool any = false;
  for (int32_t r = 0; r < rows; ++r) {
    const StrDesc indkey = SqlValueNamed(r, StrLit("indkey"), slot);
    KeySegment seg[kMaxKeySegments];
    uint16_t count = 0;
    bool usable = true;
    for (uint16_t i = 0; usable && i < indkey.len;) {
      while (i < indkey.len && indkey[i] == ' ') ++i;
      uint16_t j = i;
      while (j < indkey.len && indkey[j] != ' ') ++j;
      if (j == i) break;
      const int16_t column = StrToInt(StrSub(indkey, i, j - i));
      FieldEntry field;
      // An expression index (column 0) or a key of more than five columns has no key.
      if (column <= 0 || count == kMaxKeySegments || !FieldEntryOf(f, column, &field)) {
        usable = false;
      } else {
        seg[count++] = KeySegment{field.offset, field.length};
      }
      i = j;
    }
    if (!usable || count == 0) continue;
    if (RuntimeError rc = KeyDefine(f, count, seg)) return rc;
    any = true;
  }
  return any ? 0 : DefaultKeys(f);
}

RuntimeError TableDetail(uint8_t f, StrDesc table) {
  ScratchScope scope;
  const StrDesc quoted = SqlQuoteDoubled(table);
  int slot = SlotAcquire();
  if (slot < 0) return ErrorRaise(168, kSubLoadSqlStruct);
  int32_t rows = 0;
  RuntimeError rc = SqlExec(StrConcatList({StrLit("SELECT * FROM information_schema.columns WHERE TABLE_NAME='"), quoted,
                                           StrLit("' ORDER BY ordinal_position;")}),
                            slot, &rows);
  if (rc == 2) rc = 0, rows = 0;
  for (int32_t r = 0; rc == 0 && r < rows; ++r) rc = ColumnField(r, slot);
  SqlClearResult(slot);
  if (rc != 0) return rc;
  rc = SqlExec(StrConcatList({StrLit("SELECT indkey FROM pg_class, pg_index WHERE pg_class.oid = pg_index.indexrelid AND "
                                     "pg_class.oid IN (SELECT indexrelid FROM pg_index, pg_class WHERE pg_class.relname='"),
                              quoted, StrLit("' AND pg_class.oid=pg_index.indrelid);")}),
               slot, &rows);
  if (rc == 2) {
    rc = DefaultKeys(FileCount());
  } else if (rc == 0) {
    rc = IndexKeys(f, slot, rows);
  }
  SqlClearResult(slot);
  return rc;
}

}  // namespace

RuntimeError SchemaLoad(uint16_t flags) {
  int32_t tables = 0;
  RuntimeError rc = SqlExec(StrLit("SELECT * FROM information_schema.tables WHERE table_schema='public';"), -1, &tables);
  if (rc == 2) return 0;  // no tables
  if (rc != 0) {
    ErrorRaise(156, kSubLoadSqlStruct);
    return 175;
  }
  const int list = Current();
  VarIntFlag(kSysAuxStat, kAuxKeepCase, true);
  const bool traced = VarIntTest(kSysTrace, kTraceSql);
  if (traced) VarIntFlag(kSysTrace, kTraceSql, false);
  for (int32_t r = 0; rc == 0 && r < tables && r < kSchemaMaxTables; ++r) {
    ScratchScope scope;
    const StrDesc name = StrCopy(SqlValueNamed(r, StrLit("table_name"), list));
    if (!name.ok()) {
      rc = StrErrorOf(name);
      break;
    }
    rc = FileDefine(0, name, StrLit(""));
    if (rc != 0 || (flags & kSqlLoadColumns) == 0) continue;
    const uint8_t f = FileCount();
    MakeCurrent(list);
    rc = TableDetail(f, name);
    MakeCurrent(list);
    // The table's file-number variable; set directly, not by evaluating text built
    // from the name, so that no table name can run an expression.
    if (rc == 0) rc = VarAssignInt(name, f);
  }
  SqlClearResult(list);
  if (traced) VarIntFlag(kSysTrace, kTraceSql, true);
  return rc;
}

namespace {

int ResultSlotEntry(int slot) {
  if (slot != 0) {
    SqlClearResult(slot);
    return 0;
  }
  return SlotAcquire();
}

}  // namespace

void SqlHooksInstall() { HookInstall(kHookSqlResultSlot, &ResultSlotEntry); }

void SqlReset() {
  PGconn* finished[kSqlSlots] = {};
  int n = 0;
  for (auto& s : g_slots) {
    if (s.result != nullptr) PQclear(s.result);
    bool seen = false;
    for (int i = 0; i < n; ++i) seen = seen || finished[i] == s.conn;
    if (s.conn != nullptr && !seen) {
      PQfinish(s.conn);
      finished[n++] = s.conn;
    }
    s = ConnectionSlot{};
  }
}

}  // namespace velora
