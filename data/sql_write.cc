#include "data/sql_write.h"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_file.h"
#include "data/sql_cond.h"
#include "data/sql_nav.h"
#include "data/sql_session.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// Entry i holds the number of the file cursor i serves, 0 when free. Process-wide and
// unlocked: the interactive thread alone writes records.
uint8_t g_cursors[kSqlCursors] = {};
// Whether the cursors in use run inside a transaction of someone else's (a savepoint
// of ours in it) rather than in one they started.
bool g_inside_outer = false;

constexpr const char kSavepoint[] = "velora_write";

std::string View(StrDesc d) { return d.ok() ? std::string(d.view()) : std::string(); }

std::string TableName(uint8_t f) { return View(RegRead(kRegFileNames, f - 1)); }

std::string Ident(const std::string& name) {
  ScratchScope scope;
  return View(SqlIdentifier(StrMake(name.data(), name.size())));
}

StrDesc ToScratch(const std::string& s) {
  if (s.size() > kMaxStrLen) return StrError(ErrorRaise(kErrTooLong, kSubSqlExec));
  if (RuntimeError rc = ScratchPush(StrMake(s.data(), s.size()))) return StrError(rc);
  return ScratchTop();
}

uint16_t FieldBase(uint8_t f) {
  uint16_t base = 0;
  for (uint8_t i = 1; i < f; ++i) {
    FileEntry e;
    if (FileEntryOf(i, &e)) base += e.field_count;
  }
  return base;
}

std::string FieldName(uint8_t f, uint16_t j) { return View(RegRead(kRegFieldNames, FieldBase(f) + j - 1)); }

RuntimeError Permit(uint8_t f) {
  const std::string table = TableName(f);
  return WritePermitted(StrMake(table.data(), table.size()));
}

// Executes one statement of a write; rows a query returns go to the base slot.
RuntimeError Exec(const std::string& statement, int64_t* rows = nullptr) {
  if (statement.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
  return SqlExec(StrMake(statement.data(), statement.size()), SlotBase(), rows);
}

// The literal of field j's value in half `half`.
std::string Literal(uint8_t f, uint16_t j, int half, RuntimeError* rc) {
  FieldEntry e;
  if (!FieldEntryOf(f, j, &e)) {
    *rc = ErrorRaise(kErrDataBounds, kSubDataFile);
    return {};
  }
  ScratchScope scope;
  const StrDesc lit = ValueLiteral(FieldGet(f, j, half), static_cast<char>(e.type));
  if (!lit.ok()) {
    *rc = StrErrorOf(lit);
    return {};
  }
  return std::string(lit.view());
}

bool Trailing(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "NUL" || name == "NULL" || name == "OTHER" || name == "AVOID";
}

std::string InsertList(uint8_t f, RuntimeError* rc) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) {
    *rc = ErrorRaise(kErrFileNumber, kSubDataFile);
    return {};
  }
  uint16_t n = e.field_count;
  while (n > 0 && Trailing(FieldName(f, n))) --n;
  std::string out;
  for (uint16_t j = 1; j <= n && *rc == kOk; ++j) {
    if (j > 1) out += ',';
    out += Literal(f, j, 1, rc);
  }
  return out;
}

std::string SetOf(uint8_t f, RuntimeError* rc) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) {
    *rc = ErrorRaise(kErrFileNumber, kSubDataFile);
    return {};
  }
  std::string out;
  for (uint16_t j = 1; j <= e.field_count && *rc == kOk; ++j) {
    if (!FieldChanged(f, j)) continue;
    if (!out.empty()) out += ',';
    out += Ident(FieldName(f, j)) + " = " + Literal(f, j, 1, rc);
  }
  return out;
}

// Whether a language text holds the operator '=' (an assignment) outside quotes: such
// a condition changes fields while it is evaluated, which SQL cannot say.
bool Assigns(std::string_view text) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '=') {
      const char before = i > 0 ? text[i - 1] : 0;
      const char after = i + 1 < text.size() ? text[i + 1] : 0;
      if (after == '=') {
        ++i;  // '=='
      } else if (before != '<' && before != '>') {
        return true;
      }
    }
  }
  return false;
}

// A condition as SQL, with whether SQL may decide a write by it alone.
struct Translated {
  std::string sql;
  bool whole = false;
};

RuntimeError Translate(uint8_t f, StrDesc cond, Translated* out) {
  if (!cond.ok()) return StrErrorOf(cond);
  ScratchScope scope;
  bool complete = false;
  const StrDesc sql = CondToSql(f, cond, &complete);
  if (!sql.ok()) return StrErrorOf(sql);
  out->sql = std::string(sql.view());
  out->whole = complete && !Assigns(cond.view());
  return kOk;
}

// Items of an assignment text: split at ';' outside quotes and parentheses.
std::vector<std::string> Items(std::string_view text) {
  std::vector<std::string> out;
  std::string item;
  char quote = 0;
  int depth = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ';' && depth == 0) {
      out.push_back(item);
      item.clear();
      continue;
    }
    item += c;
  }
  out.push_back(item);
  return out;
}

// «"name" = value» with nothing outside the value but one comparison: an item that
// translated to anything else (a null branch, a part) is no SET item.
bool PlainAssignment(const std::string& s) {
  if (s.size() < 5 || s[0] != '"') return false;
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == '"') {
      if (i + 1 < s.size() && s[i + 1] == '"') {
        i += 2;
        continue;
      }
      break;
    }
    ++i;
  }
  if (s.compare(i + 1, 3, " = ") != 0) return false;
  const std::string value = s.substr(i + 4);
  if (value.empty()) return false;
  // The value is one literal: a quoted constant, NULL or a number.
  if (value == "NULL") return true;
  if (value.front() == '\'' || value.rfind("E'", 0) == 0) return value.back() == '\'';
  for (char c : value) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+')) return false;
  }
  return true;
}

std::string Assignments(uint8_t f, StrDesc text, bool* complete, RuntimeError* rc) {
  *complete = true;
  if (!text.ok()) {
    *rc = StrErrorOf(text);
    return {};
  }
  std::string out;
  for (const std::string& item : Items(text.view())) {
    if (item.find_first_not_of(" \t") == std::string::npos) continue;
    ScratchScope scope;
    bool whole = false;
    const StrDesc sql = CondToSql(f, StrMake(item.data(), item.size()), &whole);
    if (!sql.ok()) {
      *rc = StrErrorOf(sql);
      return {};
    }
    const std::string s(sql.view());
    if (!whole || !PlainAssignment(s)) *complete = false;
    if (s.empty()) continue;
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

std::string KeyCondOf(uint8_t f, uint16_t k, std::string_view value, RuntimeError* rc) {
  ScratchScope scope;
  const StrDesc c = KeyCond(StrMake(value.data(), value.size()), f, k, kCmpEqual);
  if (!c.ok()) *rc = StrErrorOf(c);
  return View(c);
}

std::string Join(const std::string& left, const std::string& right, RuntimeError* rc) {
  ScratchScope scope;
  const StrDesc j = CondJoin(StrMake(left.data(), left.size()), StrLit("AND"), StrMake(right.data(), right.size()));
  if (!j.ok()) *rc = StrErrorOf(j);
  return View(j);
}

std::string SavedKey(uint8_t f, uint16_t k) {
  ScratchScope scope;
  return View(KeyValue(f, k, RecordView(f, 2)));
}

int ActiveKey(uint8_t f) {
  const int k = CurrentKey(f, -1);
  return k < 1 ? 1 : k;
}

// Whether the key 1 value has more than one row. A group held on key 1 says so
// without a statement; HasDuplicates does not count while a group row is set, so the
// group of another key is set aside for the count.
bool Duplicated(uint8_t f, const std::string& value) {
  FileControlBlock& b = FileControl(f);
  if (b.group_row >= 0 && ActiveKey(f) == 1) return true;
  const int16_t row = b.group_row;
  b.group_row = -1;
  const bool dup = HasDuplicates(f, 1, StrMake(value.data(), value.size()));
  FileControl(f).group_row = row;
  return dup;
}

// --- Cursors ---------------------------------------------------------------------

int InUse() {
  int n = 0;
  for (uint8_t c : g_cursors) n += c != 0 ? 1 : 0;
  return n;
}

std::string CursorName(int i) { return "curs_" + std::to_string(i); }

// Takes the first free cursor for f, opening the transaction (or the savepoint) when
// none is in use: the cursor's number, or -1 with *rc set.
int CursorTake(uint8_t f, RuntimeError* rc) {
  int i = 0;
  while (i < kSqlCursors && g_cursors[i] != 0) ++i;
  if (i == kSqlCursors) {
    *rc = ErrorRaise(kErrDataBounds, kSubSqlExec);
    ErrorDetail(*rc, StrLit("no free cursor"));
    return -1;
  }
  if (InUse() == 0) {
    g_inside_outer = VarIntTest(kSysAuxStat, kAuxTransaction);
    *rc = Exec(g_inside_outer ? std::string("SAVEPOINT ") + kSavepoint + ";" : std::string("START TRANSACTION;"));
    if (*rc != kOk) return -1;
  }
  g_cursors[i] = f;
  return i;
}

// Frees cursor i and closes it; when it was the last one, commits (or releases the
// savepoint) after a write that succeeded, and rolls back what the write did after one
// that failed. Returns `rc`, or the first failure of the closing statements.
RuntimeError CursorClose(int i, RuntimeError rc) {
  g_cursors[i] = 0;
  const bool done = !IsError(rc);
  RuntimeError closed = Exec("CLOSE " + CursorName(i) + ";");
  if (InUse() == 0) {
    const std::string sp(kSavepoint);
    if (done && closed == kOk) {
      closed = Exec(g_inside_outer ? "RELEASE SAVEPOINT " + sp + ";" : std::string("COMMIT;"));
    } else if (g_inside_outer) {
      (void)Exec("ROLLBACK TO SAVEPOINT " + sp + ";");
      (void)Exec("RELEASE SAVEPOINT " + sp + ";");
    } else {
      (void)Exec("ROLLBACK;");
    }
  }
  if (IsError(rc)) return rc;
  return IsError(closed) ? closed : rc;
}

RuntimeError Declare(uint8_t f, int i, const std::string& where) {
  RuntimeError rc = kOk;
  ScratchScope scope;
  const StrDesc order = KeyOrder(f, 1, false);
  if (!order.ok()) return StrErrorOf(order);
  std::string s = "DECLARE " + CursorName(i) + " CURSOR FOR SELECT * FROM " + Ident(TableName(f));
  if (!where.empty()) s += " WHERE " + where;
  s += " ORDER BY " + std::string(order.view()) + " FOR UPDATE;";
  rc = Exec(s);
  return rc;
}

RuntimeError Fetch(int i, const char* direction) {
  return Exec(std::string("FETCH ") + direction + " FROM " + Ident(CursorName(i)) + ";");
}

std::string Area(uint8_t f) { return View(RecordView(f, 3)); }

void PutArea(uint8_t f, const std::string& area) {
  if (!area.empty()) (void)RegWrite(kRegRecordAreas, f - 1, StrMake(area.data(), area.size()));
}

// Updates (set not empty) or deletes the one row of key 1 value `old` equal to the
// saved half, through a cursor. kNoticeEndOfFile when no row equals it.
RuntimeError CursorWrite(uint8_t f, const std::string& old, const std::string& set, bool update) {
  RuntimeError rc = kOk;
  const std::string where = KeyCondOf(f, 1, old, &rc);
  if (rc != kOk) return rc;
  const int i = CursorTake(f, &rc);
  if (i < 0) return rc;
  const std::string area = Area(f);
  const std::string saved = View(RecordView(f, 2));
  rc = Declare(f, i, where);
  bool found = false;
  const char* direction = "FIRST";
  while (rc == kOk) {
    rc = Fetch(i, direction);
    direction = "NEXT";
    if (rc != kOk) break;
    // A row that cannot be loaded is an error, never taken for the record.
    if ((rc = RowLoad(f, 2, 0, SlotBase())) != kOk) break;
    if (View(RecordView(f, 2)) == saved) {
      found = true;
      break;
    }
  }
  if (rc == kNoticeNotFound) rc = kNoticeEndOfFile;
  if (found) {
    const std::string table = Ident(TableName(f));
    rc = Exec(update ? "UPDATE " + table + " SET " + set + " WHERE CURRENT OF " + CursorName(i) + ";"
                     : "DELETE FROM " + table + " WHERE CURRENT OF " + CursorName(i) + ";");
  }
  PutArea(f, area);
  return CursorClose(i, rc);
}

// One write of the row of key 1 value `old` that the saved half holds: one statement
// that acts only when the value selects exactly one row, else through a cursor.
RuntimeError WriteRecord(uint8_t f, const std::string& set, bool update, bool* through_cursor) {
  *through_cursor = false;
  const std::string old = SavedKey(f, 1);
  RuntimeError rc = kOk;
  if (!(FileControl(f).group_row >= 0 && ActiveKey(f) == 1)) {
    const std::string cond = KeyCondOf(f, 1, old, &rc);
    if (rc != kOk) return rc;
    const std::string table = Ident(TableName(f));
    const std::string unique = Join(cond, "(SELECT COUNT(*) FROM ONLY " + table + " WHERE " + cond + ") = 1", &rc);
    if (rc != kOk) return rc;
    int64_t rows = 0;
    rc = Exec(update ? "UPDATE ONLY " + table + " SET " + set + " WHERE " + unique + ";"
                     : "DELETE FROM ONLY " + table + " WHERE " + unique + ";",
              &rows);
    if (rc != kOk || rows == 1) return rc;
    if (!Duplicated(f, old)) return update ? kOk : kNoticeEndOfFile;
  }
  *through_cursor = true;
  return CursorWrite(f, old, set, update);
}

// While it lives, f is the current file; the record area and the current file are put
// back as they were when it ends.
class Walk {
 public:
  explicit Walk(uint8_t f) : f_(f), file_(VarIntRead(kSysCurFil)), area_(Area(f)) { CurrentFile(f, true); }
  ~Walk() {
    PutArea(f_, area_);
    (void)VarIntWrite(kSysCurFil, file_);  // a system integer always takes a value
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  uint8_t f_;
  int16_t file_;
  std::string area_;
};

// Walks the rows `where` selects through a cursor; on each row for which the language
// condition holds, deletes it (assignments null) or runs the assignments and writes
// the fields they changed. The condition is evaluated on the row as read, and the row
// is put back before the assignments run, so an assignment inside the condition
// changes nothing written. With expected >= 0, a number of rows holding the condition
// other than `expected` gives kErrData and the writes are rolled back.
RuntimeError RowWalk(uint8_t f, const std::string& where, StrDesc cond, const StrDesc* assignments, int64_t expected,
                     int64_t* n) {
  if (n != nullptr) *n = 0;
  const std::string condition = View(cond);
  const std::string assign = assignments != nullptr ? View(*assignments) : std::string();
  RuntimeError rc = kOk;
  const int i = CursorTake(f, &rc);
  if (i < 0) return rc;
  Walk walk(f);
  rc = Declare(f, i, where);
  const std::string table = Ident(TableName(f));
  int64_t count = 0;
  while (rc == kOk) {
    ScratchScope scope;
    rc = Fetch(i, "NEXT");
    if (rc != kOk) break;
    if ((rc = RowLoad(f, 3, 0, SlotBase())) != kOk) break;
    RuntimeError holds = 1;
    if (!condition.empty()) holds = ExprCondition(StrMake(condition.data(), condition.size()));
    if (IsError(holds) || holds == kErrCancelled) {
      // The evaluator recorded the error; the detail says which write it ended.
      rc = holds;
      ErrorDetail(rc, StrConcat(StrLit(" in the condition of a write: "), StrMake(condition.data(), condition.size())),
                  true);
      break;
    }
    if ((rc = RecordCopy(f, 2)) != kOk) break;
    if (holds != 1) continue;
    ++count;
    if (assignments == nullptr) {
      rc = Exec("DELETE FROM " + table + " WHERE CURRENT OF " + CursorName(i) + ";");
      continue;
    }
    if ((rc = ExprRun(StrMake(assign.data(), assign.size()))) != kOk) break;
    const std::string set = SetOf(f, &rc);
    if (rc == kOk && !set.empty()) {
      rc = Exec("UPDATE " + table + " SET " + set + " WHERE CURRENT OF " + CursorName(i) + ";");
    }
  }
  if (rc == kNoticeNotFound) rc = kOk;
  if (rc == kOk && expected >= 0 && count != expected) {
    rc = ErrorRaise(kErrData, kSubSqlExec);
    ErrorDetail(rc, StrLit("rows of the condition: " + std::to_string(count) + ", expected " +
                           std::to_string(expected)));
  }
  rc = CursorClose(i, rc);
  if (rc == kOk && n != nullptr) *n = count;
  return rc;
}

}  // namespace

int SqlCursorsInUse() { return InUse(); }

StrDesc InsertValues(uint8_t f) {
  RuntimeError rc = kOk;
  const std::string out = InsertList(f, &rc);
  return rc != kOk ? StrError(rc) : ToScratch(out);
}

StrDesc SetList(uint8_t f) {
  RuntimeError rc = kOk;
  const std::string out = SetOf(f, &rc);
  return rc != kOk ? StrError(rc) : ToScratch(out);
}

StrDesc AssignList(uint8_t f, StrDesc assignments, bool* complete) {
  RuntimeError rc = kOk;
  bool whole = false;
  const std::string out = Assignments(f, assignments, &whole, &rc);
  if (complete != nullptr) *complete = whole;
  return rc != kOk ? StrError(rc) : ToScratch(out);
}

RuntimeError RecordInsert(uint8_t f) {
  if (RuntimeError rc = Permit(f)) return rc;
  RuntimeError rc = kOk;
  const std::string values = InsertList(f, &rc);
  if (rc != kOk) return rc;
  return Exec("INSERT INTO " + Ident(TableName(f)) + " VALUES (" + values + ");");
}

RuntimeError RecordUpdate(uint8_t f, bool resync) {
  if (!RecordChanged(f)) return kOk;
  if (RuntimeError rc = Permit(f)) return rc;
  RuntimeError rc = kOk;
  const std::string set = SetOf(f, &rc);
  if (rc != kOk) return rc;
  bool through_cursor = false;
  rc = WriteRecord(f, set, true, &through_cursor);
  if (rc != kOk || !resync) return rc;
  if ((rc = RecordCopy(f, 1)) != kOk) return rc;
  if (!through_cursor && FileControl(f).group_row < 0) return kOk;
  // The group held rows as they were: read again, when the value still has duplicates.
  GroupRelease(f);
  const int k = ActiveKey(f);
  ScratchScope scope;
  const StrDesc value = KeyValue(f, static_cast<uint16_t>(k), RecordView(f, 1));
  if (!HasDuplicates(f, static_cast<uint16_t>(k), value)) return kOk;
  rc = GroupResync(f);
  return IsError(rc) ? rc : kOk;
}

RuntimeError RecordDelete(uint8_t f, bool resync) {
  if (RuntimeError rc = Permit(f)) return rc;
  bool through_cursor = false;
  RuntimeError rc = WriteRecord(f, std::string(), false, &through_cursor);
  if (rc != kOk || !resync) return rc;
  const uint16_t k = static_cast<uint16_t>(ActiveKey(f));
  const std::string value = SavedKey(f, k);
  rc = RecordFind(f, k, StrMake(value.data(), value.size()), kNavGreaterEqual);
  return IsError(rc) ? rc : kOk;
}

RuntimeError TableClear(uint8_t f) {
  if (RuntimeError rc = Permit(f)) return rc;
  return Exec("DELETE FROM ONLY " + Ident(TableName(f)) + ";");
}

RuntimeError KeyDelete(uint8_t f, uint16_t k, StrDesc value, StrDesc cond, int64_t* n) {
  if (n != nullptr) *n = 0;
  if (!value.ok()) return StrErrorOf(value);
  if (value.len == 0) return ErrorRaise(kErrData, kSubSqlExec);
  if (RuntimeError rc = Permit(f)) return rc;
  Translated t;
  if (RuntimeError rc = Translate(f, cond, &t)) return rc;
  RuntimeError rc = kOk;
  const std::string key = KeyCondOf(f, k, value.view(), &rc);
  if (rc != kOk) return rc;
  if (!t.whole) return RowWalk(f, key, cond, nullptr, -1, n);
  const std::string where = Join(key, t.sql, &rc);
  if (rc != kOk) return rc;
  int64_t rows = 0;
  rc = Exec("DELETE FROM ONLY " + Ident(TableName(f)) + " WHERE " + where + ";", &rows);
  if (rc == kOk && n != nullptr) *n = rows;
  return rc;
}

int64_t UpdateSql(StrDesc table, StrDesc set, StrDesc cond, RuntimeError* rc) {
  RuntimeError local = kOk;
  if (rc == nullptr) rc = &local;
  *rc = kOk;
  for (StrDesc s : {table, set, cond}) {
    if (!s.ok()) {
      *rc = StrErrorOf(s);
      return -1;
    }
  }
  if (set.len == 0) return 0;
  if ((*rc = WritePermitted(table)) != kOk) return -1;
  std::string s = "UPDATE ONLY " + Ident(std::string(table.view())) + " SET " + std::string(set.view());
  if (cond.len > 0) s += " WHERE " + std::string(cond.view());
  int64_t rows = 0;
  *rc = Exec(s + ";", &rows);
  return *rc == kOk ? rows : -1;
}

RuntimeError KeyUpdate(uint8_t f, uint16_t k, StrDesc value, StrDesc cond, StrDesc assignments, int64_t expected) {
  if (!value.ok()) return StrErrorOf(value);
  if (value.len == 0) return ErrorRaise(kErrData, kSubSqlExec);
  if (RuntimeError rc = Permit(f)) return rc;
  Translated t;
  if (RuntimeError rc = Translate(f, cond, &t)) return rc;
  RuntimeError rc = kOk;
  bool set_whole = false;
  const std::string set = Assignments(f, assignments, &set_whole, &rc);
  if (rc != kOk) return rc;
  const std::string key = KeyCondOf(f, k, value.view(), &rc);
  if (rc != kOk) return rc;
  if (!t.whole || !set_whole) return RowWalk(f, key, cond, &assignments, expected, nullptr);
  const std::string where = Join(key, t.sql, &rc);
  if (rc != kOk) return rc;
  const std::string table = TableName(f);
  const std::string count = "SELECT COUNT(*) FROM ONLY " + Ident(table) + " WHERE " + where + ";";
  if (count.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
  if (SqlCount(StrMake(count.data(), count.size())) != expected) return ErrorRaise(kErrData, kSubSqlExec);
  const int64_t rows = UpdateSql(StrMake(table.data(), table.size()), StrMake(set.data(), set.size()),
                                 StrMake(where.data(), where.size()), &rc);
  if (rc != kOk) return rc;
  return rows == expected ? kOk : ErrorRaise(kErrInternal, kSubSqlExec);
}

RuntimeError RangeUpdate(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, StrDesc set, bool translate,
                         int64_t* n) {
  if (n != nullptr) *n = 0;
  if (RuntimeError rc = Permit(f)) return rc;
  Translated t;
  if (RuntimeError rc = Translate(f, cond, &t)) return rc;
  RuntimeError rc = kOk;
  bool set_whole = true;
  const std::string set_sql = translate ? Assignments(f, set, &set_whole, &rc) : View(set);
  if (rc != kOk) return rc;
  ScratchScope scope;
  if (t.whole && set_whole) {
    const StrDesc where = KeyRange(f, k, from, to, StrMake(t.sql.data(), t.sql.size()), 3);
    if (!where.ok()) return StrErrorOf(where);
    const std::string table = TableName(f);
    const int64_t rows = UpdateSql(StrMake(table.data(), table.size()), StrMake(set_sql.data(), set_sql.size()),
                                   where, &rc);
    if (rc == kOk && n != nullptr) *n = rows;
    return rc;
  }
  if (!translate) {
    // An SQL SET text cannot be applied row by row: a part of a condition must not
    // decide which rows it changes.
    rc = ErrorRaise(kErrData, kSubSqlExec);
    return ErrorDetail(rc, StrConcat(StrLit("condition does not translate whole: "), cond));
  }
  const StrDesc where = KeyRange(f, k, from, to, StrLit(""), 3);
  if (!where.ok()) return StrErrorOf(where);
  return RowWalk(f, View(where), cond, &set, -1, n);
}

RuntimeError TableUpdateWhere(uint8_t f, StrDesc cond, StrDesc assignments, int64_t* n) {
  if (n != nullptr) *n = 0;
  if (RuntimeError rc = Permit(f)) return rc;
  Translated t;
  if (RuntimeError rc = Translate(f, cond, &t)) return rc;
  RuntimeError rc = kOk;
  bool set_whole = false;
  const std::string set = Assignments(f, assignments, &set_whole, &rc);
  if (rc != kOk) return rc;
  if (!assignments.ok() || StrTrim(assignments, 3).len == 0) return assignments.ok() ? kOk : StrErrorOf(assignments);
  if (!t.whole || !set_whole || set.empty()) return RowWalk(f, std::string(), cond, &assignments, -1, n);
  const std::string table = TableName(f);
  const int64_t rows = UpdateSql(StrMake(table.data(), table.size()), StrMake(set.data(), set.size()),
                                 StrMake(t.sql.data(), t.sql.size()), &rc);
  if (rc == kOk && n != nullptr) *n = rows;
  return rc;
}

}  // namespace velora
