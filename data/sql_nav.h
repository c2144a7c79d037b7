// Record navigation on tables of the connected database.
//
// A file whose records live in a table (kFileTable) is navigated the way an indexed
// file is: it has a current key and a current record, and each step reads the first,
// last, next or previous record in key order, or the record with a given key value.
// Every step is one SELECT that compares the key columns lexicographically with the
// current record's key value, orders by the key columns and takes at most two rows, so
// that the server holds no cursor between steps. Records that share a key value (a
// key need not be unique) form a group: all its rows are read into a result slot of
// their own (data/sql_session.h) and stepped through without statements.
//
// Statement pieces: every identifier goes in through SqlIdentifier and every value
// through TextLiteral / ValueLiteral (data/sql_text.h), so nothing a record holds can
// change a statement's shape. The builders return scratch copies (released with the
// caller's scratch mark) or an error descriptor (146 past 65,535 bytes).
//
// Read statuses are those of data/data_file.h: 0 found with the exact key value,
// kNoticeKeyNotFound positioned elsewhere, kNoticeEndOfFile not found, kNoticeCleared
// new record, or an error (kErrSql with the server's message and the statement as
// detail). The status is also stored in the file's block.
//
// Nulls sort and compare as the lowest value, equal to an empty text or to 0: a key
// column that can hold nulls is ordered NULLS FIRST and its comparisons admit nulls
// where the value is the lowest. A column marked kFieldNotNull holds none, so its
// order and comparisons are written plainly, which lets the server walk an ordinary
// index (that orders nulls last) for them.
#ifndef VELORA_DATA_SQL_NAV_H_
#define VELORA_DATA_SQL_NAV_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/str_desc.h"

namespace velora {

// Comparison modes (their place in "=,>,>=,<,<=,<>,IS,IS NOT"); bit 0x1 admits
// equality, 0x2 greater, 0x4 less.
inline constexpr int kCmpEqual = 1;
inline constexpr int kCmpGreater = 2;
inline constexpr int kCmpGreaterEqual = 3;
inline constexpr int kCmpLess = 4;
inline constexpr int kCmpLessEqual = 5;

// _SYSCOMPAT bit: order lists without NULLS FIRST / NULLS LAST (set when the server
// refused them on opening a file).
inline constexpr uint16_t kCompatPlainOrder = 0x1;

// --- Statement pieces ------------------------------------------------------------

// An SQL string constant holding `text` up to its first NUL (SqlLiteral).
StrDesc TextLiteral(StrDesc text);
// The literal of a value cut from a record for a field of type letter `type`: up to
// the first NUL; numeric letters trimmed at both ends and written as the number (a
// text that is no plain number goes as a string constant, which the server converts
// or refuses); other letters trimmed at the right and written with TextLiteral. An
// empty value gives "NULL" and sets *is_null (may be null).
StrDesc ValueLiteral(StrDesc value, char type, bool* is_null = nullptr);
// «"name" op literal» for comparison mode `mode`. The literal "NULL" compares as 0
// (numeric letters) or '' and admits nulls when the mode admits equality; any other
// literal admits nulls in a mode that admits less. Admitting nulls gives
// «(comparison OR "name" IS NULL)», never for a column that is not `nullable`. An
// empty literal gives an empty comparison.
StrDesc KeyCompare(StrDesc name, int mode, StrDesc literal, char type, bool nullable = true);
// The condition over the fields of key k of file f that compares them with `value`
// (consecutive pieces of field length; a shorter value constrains only the fields it
// reaches). Mode 1 joins equalities with AND (a date piece shorter than its field is
// a prefix range «("d" >= 'v' AND "d" <= 'vz')»); other modes give the lexicographic
// «c1 op v1 OR (c1 = v1 AND c2 op v2) ...», strict on every field but the last one
// the value reaches.
StrDesc KeyCond(StrDesc value, uint8_t f, uint16_t k, int mode);
// The condition of the key values from `from` (mode `mode`) to `to` (less or equal
// when the mode admits greater, else greater or equal; `to` of the single byte 0xFF:
// no limit): the whole fields both share become one equality, then the rest of each
// side; `extra` is joined with AND. Without bit 0x1 in the mode the key's last field
// always stays out of the shared part.
StrDesc KeyRange(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc extra, int mode);
// As KeyRange, `to` being an inclusive prefix (as RecordRangeFirst takes it): a `to`
// that ends inside a text field admits every value beginning with it.
StrDesc KeyRangePrefix(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc extra, int mode);
// Runs «SELECT * FROM "t" [WHERE range] ORDER BY order [LIMIT n];» into slot `target`
// (SqlExec's), the range being KeyRangePrefix's. Without `extra` the statement goes
// with its values as parameters (SqlExecShape), so that the server plans its shape
// once; the trace shows it as built either way. Results as SqlExec; kErrTooLong for a
// statement over 65,535 bytes. With `ahead` the statement is only sent ahead
// (SqlPrefetch) for a later RangeSelect of the same range to take.
RuntimeError RangeSelect(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc extra, int mode, StrDesc order,
                         int limit, int target, int64_t* rows, bool ahead = false);
// left AND/OR right (`op` "AND" or "OR"); a side holding the other connective outside
// parentheses is enclosed in them; an empty side is dropped with the connective.
StrDesc CondJoin(StrDesc left, StrDesc op, StrDesc right);
// The ORDER BY list of key k: its fields (key 1 resolving to field 1 alone orders by
// fields 1 to 3, unless field 1 is marked kFieldUnique and kFieldNotNull), each "NULLS
// FIRST" ascending or "DESC NULLS LAST" descending; plain for columns that hold no null
// and after the server refused the null order.
StrDesc KeyOrder(uint8_t f, uint16_t k, bool descending);

// --- Records ---------------------------------------------------------------------

// Copies row `row` of slot `slot`'s result into the record of file f: halves 1 the
// current half, 2 the saved half, 3 both. Column j-1 feeds field j; an SQL null is an
// empty value; dashes are removed from date fields. A value longer than its field is
// refused with kErrTooLong naming the table, the column and the row's key, and the
// record is then left as it was: a value is never cut to fit.
RuntimeError RowLoad(uint8_t f, int halves, int row, int slot);

// What RowLoad needs of file f's fields, read once for the many rows of one result (a
// scan keeps one per page), with buffers that the rows reuse. Valid while the file's
// fields are not defined again.
struct RowLayout {
  struct Field {
    uint16_t offset = 0;
    uint16_t length = 0;
    char type = 'A';
    bool numeric = false;
  };
  uint8_t file = 0;
  uint16_t record_length = 0;
  std::vector<Field> fields;
  // Reused from row to row.
  std::vector<StrDesc> values;
  std::string image;
  std::string date;
};
// kErrFileNumber for a file that does not exist.
RuntimeError RowLayoutOf(uint8_t f, RowLayout* out);
// RowLoad through a layout of the file.
RuntimeError RowLoad(RowLayout* layout, int halves, int row, int slot);
// Prepares f: write mode falls back to read when writing is not permitted; the record
// is blank and the block reset. With kOpenReadFirst (0x8) the file becomes current
// and its first record is read; when the server refuses that statement (kErrSql), the
// plain order is switched on (_SYSCOMPAT 0x1) and the read tried once more.
RuntimeError FileOpen(uint8_t f, int mode);
// Releases the group and scan results of an open file and resets its block.
RuntimeError FileClose(uint8_t f);
// One navigation step by flag word (data/data_file.h kNav*): NEW, TOP, BOT, NXT, PRV,
// read again by the key value (equal, or greater or equal with kNavGreaterEqual), and
// BLS (flags 0x046): the last record whose key value is less than or equal to the
// current one, status 0 when equal and kNoticeKeyNotFound when lower. `cond` is an
// extra condition of the stepping forms, `limit` the key value they may not pass
// (both may be empty).
RuntimeError RecordRead(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit);
// Reads the record whose key k equals `value` (greater or equal with
// kNavGreaterEqual) and makes k the current key; kNoticeKeyNotFound when the record
// read begins otherwise. An empty (blank) value reads the first record in key order
// for FND and >= finds, and finds nothing otherwise. With kNavNew a record not found
// is cleared and the value written into the key's fields.
RuntimeError RecordFind(uint8_t f, uint16_t k, StrDesc value, uint16_t flags);
// As RecordFind without groups, into the current half (flags 0x1) and/or the saved
// half (0x2); the current key is kept.
RuntimeError RecordLocate(uint8_t f, uint16_t k, StrDesc value, uint16_t flags);
// The first record of key k from `from` to `to`, and the next one up to `to`: both
// ends are inclusive prefixes (a `to` that ends inside a text field admits every
// value beginning with it; the single byte 0xFF: no upper end).
RuntimeError RecordRangeFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to);
RuntimeError RecordRangeNext(uint8_t f, StrDesc to);
// True when more than one row has this value of key k (a COUNT statement); false while
// a group row is set and for an empty value.
bool HasDuplicates(uint8_t f, uint16_t k, StrDesc value);
// Reads all rows with the current key's value `value` into a slot of their own,
// ordered by the key and then by the other columns so that stepping gives the same
// order on every run; the group row is the last row with kNavBackward, else the
// first. kErrInternal ("sqlMultiRead: key=...") for fewer than two rows.
RuntimeError GroupRead(uint8_t f, StrDesc value, uint16_t flags);
// Moves the group row back (kNavBackward) or forward. *left is set when the step
// left the group or, without kNavStep in the flags, released it.
RuntimeError GroupStep(uint8_t f, uint16_t flags, bool* left);
void GroupRelease(uint8_t f);
// Re-reads the group of the current record's key value and moves to the row equal to
// the saved half as it was; kNoticeEndOfFile when no row equals it.
RuntimeError GroupResync(uint8_t f);

// How a read finds out whether the key value it read has duplicates: false (the
// default) reads two rows and compares them, counting only where that comparison
// cannot decide; true always counts (one more statement per read). For tests and
// benchmarks that compare the two.
void SqlNavCountDuplicates(bool always_count);

}  // namespace velora

#endif  // VELORA_DATA_SQL_NAV_H_
