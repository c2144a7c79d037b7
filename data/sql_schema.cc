#include "data/sql_schema.h"

#include "data/sql_session.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

constexpr char kColumnTypes[] =
    "character,date,smallint,integer,bigint,decimal,numeric,real,double precision,serial,bigserial";
constexpr char kDateNames[] = "FECHA,DATE,FEC";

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
RuntimeError IndexKeys(uint8_t f, int slot, int64_t rows) {
  bool any = false;
  for (int r = 0; r < rows; ++r) {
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
  for (int r = 0; rc == kOk && r < rows; ++r) rc = ColumnField(r, slot);
  SqlClearResult(slot);
  if (rc != kOk) return rc;
  rc = SqlExec(StrConcatList({StrLit("SELECT indkey FROM pg_class, pg_index WHERE pg_class.oid = pg_index.indexrelid AND "
                                     "pg_class.oid IN (SELECT indexrelid FROM pg_index, pg_class WHERE pg_class.relname="),
                              name, StrLit(" AND pg_class.oid=pg_index.indrelid);")}),
               slot, &rows);
  if (rc == kNoticeNotFound) {
    rc = DefaultKeys(FileCount());
  } else if (rc == kOk) {
    rc = IndexKeys(f, slot, rows);
  }
  SqlClearResult(slot);
  return rc;
}

}  // namespace

RuntimeError SchemaLoad(uint16_t flags) {
  int64_t tables = 0;
  RuntimeError rc = SqlExec(StrLit("SELECT * FROM information_schema.tables WHERE table_schema='public';"), -1, &tables);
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
