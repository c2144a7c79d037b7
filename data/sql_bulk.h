// Units of work and bulk inserts on tables of the connected database: the optional
// members of the data-file seam (data/data_file.h) for kTableFileOps.
//
// A unit of work is a transaction ("START TRANSACTION;", _AUXSTAT 0x1000, so that the
// writes of data/sql_write.h take savepoints inside it), or, inside a transaction
// someone else opened, the savepoint velora_unit. Its mark is the savepoint
// velora_mark. One unit at a time, process-wide: the interactive thread alone writes.
//
// A bulk insert gives the table exactly what inserting its records one by one with
// RecordInsert would, passing over every record refused for a taken unique key, but
// sends the records with COPY: first straight into the table; when a unique key
// was taken, again into a temporary staging table, from which one statement inserts
// every record except those the table's one unique index would refuse (a key already
// in the table, or one an earlier record of the feed takes). The values are those of
// InsertValues (data/sql_write.h): fields 1 to n, up to a NUL, numeric fields trimmed
// at both ends and texts at the right, a blank value NULL; the records travel in the
// COPY text format, whose escapes keep tabs, line ends and backslashes as they are.
// Where that equality cannot be promised the bulk insert refuses with kErrRemoved
// before sending anything: a table that is not a plain table, has rules or triggers
// of its own, a column after the inserted ones that takes a value from a sequence,
// fewer columns than inserted fields, or a numeric field on a column of no numeric
// type (an INSERT writes such a value as a number, COPY as its text). Any refusal of
// the server (a duplicate key where the staging cannot predict it: several unique
// indexes, a partial or expression index; a null in a NOT NULL column; a bad value)
// undoes everything the bulk insert did (savepoint velora_bulk) and is returned.
#ifndef VELORA_DATA_SQL_BULK_H_
#define VELORA_DATA_SQL_BULK_H_

#include <cstdint>

#include "data/data_file.h"
#include "runtime/str_desc.h"

namespace velora {

// kErrDataBounds when a unit is open already; the statement's error otherwise.
RuntimeError TableWorkBegin(uint8_t f);
// Commits (keep) or rolls back the unit; kErrDataBounds without one.
RuntimeError TableWorkEnd(uint8_t f, bool keep);
// kWorkMarkSet / kWorkMarkUndo / kWorkMarkForget; kErrDataBounds outside a unit, for
// a second mark, or to undo or forget a mark not set.
RuntimeError TableWorkMark(uint8_t f, int action);
// DataFileBulkInsert for a table (data/data_file.h).
RuntimeError TableBulkInsert(uint8_t f, const DataFileFeed& feed, int64_t* inserted);

// Forgets the unit and the mark (session close and tests).
void TableWorkReset();

}  // namespace velora

#endif  // VELORA_DATA_SQL_BULK_H_
