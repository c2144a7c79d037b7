// The schema loader: turns the tables of the connected database's public schema into
// file structures, with their fields, keys and file-number variables.
#ifndef VELORA_DATA_SQL_SCHEMA_H_
#define VELORA_DATA_SQL_SCHEMA_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Tables beyond this many are not defined as files.
inline constexpr int kSchemaMaxTables = 29;

// Field widths of columns whose type sets no length (docs/data-access.md, "Column
// types and field lengths"): text, unbounded character varying and every type
// without a known text width; numeric without a precision.
inline constexpr uint16_t kSchemaTextWidth = 254;
inline constexpr uint16_t kSchemaNumericWidth = 40;
// The longest record a table's file can have: both halves of a record share one string.
inline constexpr uint16_t kSchemaMaxRecord = 0x7FFF;

// Defines one file per table of the public schema (the first 29, in the order the
// server lists them) on the current slot's connection; with flags 0x2 (kSqlLoadColumns)
// also their fields, keys (an index of more than five columns or with an expression
// column gives none; a table without a usable index gets the default key) and the
// integer variable named like the table holding its file number. Each field is wide
// enough for every value of its column's type as the server writes it; a NOT NULL
// column's field has kFieldNotNull, the column of a unique index of that column alone
// (without a predicate) kFieldUnique. Sets _AUXSTAT 0x8.
// 175 (with 156 recorded) when the table list cannot be read; otherwise 0 or the
// first error, the files and fields defined before it staying. A column that would
// make the record longer than kSchemaMaxRecord is 146 with "column TABLE.COLUMN
// (TYPE, N characters)" as detail.
RuntimeError SchemaLoad(uint16_t flags);

// The note of the last load on file f: empty, or the table's nullable key columns
// whose index puts nulls last (written to the session log once, when loaded). A view
// valid until the next load or the session's close.
StrDesc SchemaNote(uint8_t f);

}  // namespace velora

#endif  // VELORA_DATA_SQL_SCHEMA_H_
