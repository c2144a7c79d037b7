// Record writes on tables of the connected database.
//
// A record is written from the current half of its RecordArea and found again by key 1
// and the key value it had when it was read (the saved half), so that a script may
// change key fields. A key need not be unique: a record whose key 1 value is shared by
// other rows is updated or deleted through a cursor positioned on the one row equal to
// the saved half. A record with a unique key 1 value is written with one statement
// that also checks, on the server, that the value selects exactly one row.
//
// Conditions of the language reach the server through CondToSql (data/sql_cond.h). A
// write is decided by SQL only when the whole condition translated and it assigns
// nothing; otherwise the rows of the key value (or range) are walked through a cursor
// and the language evaluates the condition on each, so that exactly the rows it
// selects are written. Evaluating a condition never changes what is written: the
// record is put back as it was read before the assignments run.
//
// Cursors (curs_0 to curs_29) live inside one write. The first one opened starts a
// transaction ("START TRANSACTION;"), and the last one closed commits it; inside a
// transaction someone else opened (SqlTransaction, _AUXSTAT 0x1000) a savepoint takes
// its place and the outer transaction is left to its owner. A write that fails half
// way rolls its own part back.
//
// Every statement is preceded by WritePermitted: kErrDenied (175) with the table name,
// and nothing is sent. Statement errors are those of SqlExec (kErrExists, 184, for a
// duplicate unique key), with the statement in the detail.
#ifndef VELORA_DATA_SQL_WRITE_H_
#define VELORA_DATA_SQL_WRITE_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr int kSqlCursors = 30;

// --- Statement pieces (scratch copies, or an error descriptor) ------------------

// The literals of fields 1 to n of the current half joined with ',': n stops before
// the trailing fields named NUL, NULL, OTHER or AVOID. A blank value is NULL.
StrDesc InsertValues(uint8_t f);
// «"name" = literal» for each field whose current value differs from the saved one,
// joined with ','; empty when nothing changed.
StrDesc SetList(uint8_t f);
// The assignments «FIELD{}=value;...» as an SQL assignment list, each item translated
// by CondToSql. *complete (may be null) is false when an item did not translate to one
// plain «"name" = value».
StrDesc AssignList(uint8_t f, StrDesc assignments, bool* complete = nullptr);

// --- Writes -----------------------------------------------------------------------

// Inserts the current record.
RuntimeError RecordInsert(uint8_t f);
// Writes the current half over the row of the record read; nothing is sent when the
// record did not change, and a row no longer there is not an error. With `resync` the
// saved half becomes the record written and a group of duplicates is read again with
// the record's row as the group row.
RuntimeError RecordUpdate(uint8_t f, bool resync);
// Deletes the row of the record read: kNoticeEndOfFile when it is no longer there.
// With `resync` the record that now follows in the current key is read (>=).
RuntimeError RecordDelete(uint8_t f, bool resync);
// Deletes every row of the table.
RuntimeError TableClear(uint8_t f);
// Deletes the rows whose key k equals `value` for which the language condition `cond`
// (empty: every row) holds; *n (may be null) receives the rows deleted. kErrData for an
// empty key value.
RuntimeError KeyDelete(uint8_t f, uint16_t k, StrDesc value, StrDesc cond, int64_t* n = nullptr);
// Applies the assignments to the rows whose key k equals `value` and for which `cond`
// holds, when they are exactly `expected` rows: kErrData (163) and nothing written when
// they are not, kErrInternal (141) when the update touched another number of rows.
RuntimeError KeyUpdate(uint8_t f, uint16_t k, StrDesc value, StrDesc cond, StrDesc assignments, int64_t expected);
// Updates the rows of key k from `from` to `to` (KeyRange, mode 3) for which `cond`
// holds. With `translate` `set` holds the language's assignments, otherwise an SQL SET
// text, which needs a condition that translates whole (kErrData otherwise, nothing
// sent). *n receives the rows updated.
RuntimeError RangeUpdate(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc cond, StrDesc set, bool translate,
                         int64_t* n);
// "UPDATE ONLY table SET set WHERE cond;" (no WHERE for an empty condition): the rows
// updated, 0 without a statement for an empty SET text, -1 on failure with the code in
// *rc (may be null).
int64_t UpdateSql(StrDesc table, StrDesc set, StrDesc cond, RuntimeError* rc = nullptr);
// Applies the language's assignments to every row for which `cond` holds (empty: all):
// one UPDATE when both translate whole, else a walk of the table. *n receives the rows
// the condition held for.
RuntimeError TableUpdateWhere(uint8_t f, StrDesc cond, StrDesc assignments, int64_t* n);

// The number of cursors in use (0 between writes).
int SqlCursorsInUse();

}  // namespace velora

#endif  // VELORA_DATA_SQL_WRITE_H_
