#include "data/sql_schema.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/sql_session.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

constexpr char kColumnTypes[] =
    "character,date,smallint,integer,bigint,decimal,numeric,real,double precision,serial,bigserial";
constexpr char kDateNames[] = "FECHA,DATE,FEC";

// The notes of the files defined by the last load (index f-1), kept until the next
// load or the session's close.
std::string g_notes[kMaxFiles];

void NotesReset() {
  for (auto& note : g_notes) note.clear();
}

// A whole non-negative number of the catalog; -1 for an empty or malformed value.
long CatalogNumber(StrDesc value) {
  if (!value.ok() || value.len == 0 || value.len > 12) return -1;
  char text[16];
  value.view().copy(text, value.len);
  text[value.len] = '\0';
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return *end == '\0' && n >= 0 ? n : -1;
}

struct ColumnType {
  const char* data_type;
  uint16_t length;
};

// Types whose text form has a known greatest width; radix-2 precisions (the integer
// and floating types) are bits, so their width is that of the longest text the server
// writes for them.
constexpr ColumnType kFixedWidths[] = {
    {"smallint", 6},                     // -32768
    {"integer", 11},                     // -2147483648
    {"bigint", 20},                      // -9223372036854775808
    {"real", 15},                        // -1.2345679e+38
    {"double precision", 24},            // -1.2345678901234567e+308
    {"timestamp without time zone", 26}, // 2024-01-31 13:05:09.123456
    {"timestamp with time zone", 35},    // ... and an offset with seconds: -04:27:44
    {"time without time zone", 15},      // 13:05:09.123456
    {"time with time zone", 24},         // 13:05:09.123456+05:30:00
    {"boolean", 1},                      // t or f
    {"uuid", 36},
    {"\"char\"", 1},
    {"name", 63},
};

// The field of one information_schema.columns row, appended to file f (the file
// defined last).
RuntimeError ColumnField(uint8_t f, StrDesc table, int row, int slot) {
  ScratchScope scope;
  const StrDesc name = StrCopy(SqlValueNamed(row, StrLit("column_name"), slot));
  const StrDesc type = StrCopy(SqlValueNamed(row, StrLit("data_type"), slot));
  if (!name.ok() || !type.ok()) return StrErrorOf(name.ok() ? type : name);
  const uint16_t item = ItemIndex(StrLit(kColumnTypes), type);
  long length = -1;
  char letter = 'A';
  for (const ColumnType& t : kFixedWidths) {
    if (type.view() == t.data_type) length = t.length;
  }
  if (item == 2) {
    length = 8;  // the year, month and day without their dashes
    letter = 'D';
  } else if (item >= 3) {
    const long scale_raw = CatalogNumber(SqlValueNamed(row, StrLit("numeric_scale"), slot));
    // A negative scale is listed as its 11-bit two's complement.
    const long scale = scale_raw >= 1024 ? scale_raw - 2048 : scale_raw;
    if (length < 0) {
      // numeric(p,s): the sign, the digits before the point (at least one, p - s for
      // a negative scale), the point and s decimals; unbounded numeric: the default.
      const long p = CatalogNumber(SqlValueNamed(row, StrLit("numeric_precision"), slot));
      const long whole = p - scale > 1 ? p - scale : 1;
      length = p < 0 || scale_raw < 0 ? kSchemaNumericWidth : 1 + whole + (scale > 0 ? 1 + scale : 0);
    }
    letter = scale <= 0 ? 'N' : static_cast<char>('0' + (scale > 9 ? 9 : scale));
  } else {
    if (length < 0) length = CatalogNumber(SqlValueNamed(row, StrLit("character_maximum_length"), slot));
    if (length < 0) length = kSchemaTextWidth;  // text, unbounded varchar, json, ...
    const uint16_t dot = StrFind(name, '.', 0, true);
    const StrDesc stem = dot == kNotFound ? name : StrSub(name, 0, dot);
    if (ItemIndex(StrLit(kDateNames), stem) != 0) letter = 'D';
  }
  // Both halves of a record live in one string: a record cannot pass half of one.
  FileEntry file;
  FileEntryOf(f, &file);
  RuntimeError rc = file.record_length + length > kSchemaMaxRecord
                        ? ErrorRaise(kErrTooLong, kSubLoadSqlStruct)
                        : FieldDefine(name, static_cast<uint16_t>(length), letter);
  if (rc == kOk && SqlValueNamed(row, StrLit("is_nullable"), slot).view() == "NO") {
    rc = FieldSetFlags(f, static_cast<uint16_t>(file.field_count + 1), kFieldNotNull);
  }
  if (rc != kOk) {
    char width[48];
    std::snprintf(width, sizeof width, ", %ld characters)", length);
    ErrorDetail(rc, StrConcatList({StrLit("column "), table, StrLit("."), name, StrLit(" ("), type, StrFromC(width)}));
  }
  return rc;
}

// Whether an index column with these indoption bits (0x1 descending, 0x2 nulls first)
// puts nulls last when it is read in ascending order, either way round.
bool NullsLastAscending(long option) { return option == 0 || option == 3; }

// The keys of file f from its indexes, the primary key first and then the others in
// the order they were made (so key numbers do not change from one load to the next):
// each row's "indkey" lists column numbers and
// "indoption" their order options; the column of a unique index of one column without
// a predicate is marked kFieldUnique. Nullable key columns whose index puts nulls last
// are gathered into the file's note.
RuntimeError IndexKeys(uint8_t f, StrDesc table, int slot, int64_t rows) {
  bool any = false;
  std::string nulls_last;
  for (int r = 0; r < rows; ++r) {
    const StrDesc indkey = SqlValueNamed(r, StrLit("indkey"), slot);
    const StrDesc indoption = SqlValueNamed(r, StrLit("indoption"), slot);
    KeySegment seg[kMaxKeySegments];
    uint16_t columns[kMaxKeySegments];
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
        columns[count] = static_cast<uint16_t>(column);
        seg[count++] = KeySegment{field.offset, field.length};
      }
      i = j;
    }
    if (!usable || count == 0) continue;
    if (RuntimeError rc = KeyDefine(f, count, seg)) return rc;
    any = true;
    if (count == 1 && SqlValueNamed(r, StrLit("unique_whole"), slot).view() == "t") {
      FieldEntry field;
      FieldEntryOf(f, columns[0], &field);
      if (RuntimeError rc = FieldSetFlags(f, columns[0], field.flags | kFieldUnique)) return rc;
    }
    for (uint16_t i = 0; i < count; ++i) {
      FieldEntry field;
      FieldEntryOf(f, columns[i], &field);
      const StrDesc option = ItemGet(indoption, ' ', static_cast<uint16_t>(i + 1));
      if ((field.flags & kFieldNotNull) != 0 || !NullsLastAscending(CatalogNumber(option))) continue;
      ScratchScope scope;
      FileEntry file;
      FileEntryOf(f, &file);
      uint16_t global = 0;
      for (uint8_t b = 1; b < f; ++b) {
        FileEntry before;
        FileEntryOf(b, &before);
        global += before.field_count;
      }
      const std::string name(RegRead(kRegFieldNames, static_cast<uint16_t>(global + columns[i] - 1)).view());
      if (("," + nulls_last + ",").find("," + name + ",") != std::string::npos) continue;
      nulls_last += (nulls_last.empty() ? "" : ",") + name;
    }
  }
  if (!nulls_last.empty()) {
    g_notes[f - 1] = "key column(s) " + nulls_last + " of table " + std::string(table.view()) +
                     " may hold nulls and are indexed with nulls last, so a step in key order sorts the table: "
                     "declare them NOT NULL or index them NULLS FIRST";
    LogEvent(StrLit(g_notes[f - 1]));
  }
  return any ? kOk : DefaultKeys(f);
}

// Fields and keys of file f, read from the catalog for table `table`.
RuntimeError TableDetail(uint8_t f, StrDesc table) {
  ScratchScope scope;
  // The name goes in as a literal: a quote or a backslash in it cannot end the
  // constant, whatever the server's standard_conforming_strings.
  const StrDesc name = SqlLiteral(table);
  if (!name.ok()) return StrErrorOf(name);
  int slot = SlotAcquire();
  if (slot < 0) return ErrorRaise(kErrDataBounds, kSubLoadSqlStruct);
  int64_t rows = 0;
  RuntimeError rc = SqlExec(StrConcatList({StrLit("SELECT * FROM information_schema.columns WHERE TABLE_NAME="), name,
                                           StrLit(" ORDER BY ordinal_position;")}),
                            slot, &rows);
  if (rc == kNoticeNotFound) rc = kOk, rows = 0;
  for (int r = 0; rc == kOk && r < rows; ++r) rc = ColumnField(f, table, r, slot);
  SqlClearResult(slot);
  if (rc != kOk) return rc;
  rc = SqlExec(StrConcatList({StrLit("SELECT indkey, indoption, pg_index.indisunique AND pg_index.indpred IS NULL "
                                     "AS unique_whole FROM pg_class, pg_index WHERE pg_class.oid = "
                                     "pg_index.indexrelid AND pg_class.oid IN (SELECT indexrelid FROM pg_index, "
                                     "pg_class WHERE pg_class.relname="),
                              name, StrLit(" AND pg_class.oid=pg_index.indrelid) ORDER BY pg_index.indisprimary DESC, "
                                           "pg_class.oid;")}),
               slot, &rows);
  if (rc == kNoticeNotFound) {
    rc = DefaultKeys(FileCount());
  } else if (rc == kOk) {
    rc = IndexKeys(f, table, slot, rows);
  }
  SqlClearResult(slot);
  return rc;
}

}  // namespace

StrDesc SchemaNote(uint8_t f) {
  if (f < 1 || f > kMaxFiles) return StrLit("");
  return StrLit(g_notes[f - 1]);
}

RuntimeError SchemaLoad(uint16_t flags) {
  NotesReset();
  RuntimeOnClose(&NotesReset);
  int64_t tables = 0;
  // File numbers follow the tables' creation order. Without an order the server lists
  // its catalog as stored, and a TRUNCATE or ALTER that rewrites a table's catalog row
  // moves it, so every "{n}" and every file number an application names would point
  // at another table after it.
  RuntimeError rc = SqlExec(StrLit("SELECT * FROM information_schema.tables WHERE table_schema='public' ORDER BY "
                                   "(quote_ident(table_schema) || '.' || quote_ident(table_name))::regclass::oid;"),
                            -1, &tables);
  if (rc == kNoticeNotFound) return kOk;  // no tables
  if (rc != kOk) {
    ErrorRaise(kErrLoadString, kSubLoadSqlStruct);
    return kErrDenied;
  }
  const int list = SqlCurrentSlot();
  VarIntFlag(kSysAuxStat, kAuxKeepCase, true);
  const bool traced = VarIntTest(kSysTrace, kTraceSql);
  if (traced) VarIntFlag(kSysTrace, kTraceSql, false);
  for (int r = 0; rc == kOk && r < tables && r < kSchemaMaxTables; ++r) {
    ScratchScope scope;
    const StrDesc name = StrCopy(SqlValueNamed(r, StrLit("table_name"), list));
    if (!name.ok()) {
      rc = StrErrorOf(name);
      break;
    }
    rc = FileDefine(0, name, StrLit(""));
    if (rc == kOk) rc = FileSetOrigin(FileCount(), kFileTable);
    if (rc != kOk || (flags & kSqlLoadColumns) == 0) continue;
    const uint8_t f = FileCount();
    SqlSelectSlot(list);
    rc = TableDetail(f, name);
    SqlSelectSlot(list);
    // The table's file-number variable; set directly, not by evaluating text built
    // from the name, so that no table name can run an expression.
    if (rc == kOk) rc = VarAssignInt(name, f);
  }
  SqlClearResult(list);
  if (traced) VarIntFlag(kSysTrace, kTraceSql, true);
  return rc;
}

}  // namespace velora
