// The schema loader: turns the tables of the connected database's public schema into
// file structures, with their fields, keys and file-number variables.
#ifndef VELORA_DATA_SQL_SCHEMA_H_
#define VELORA_DATA_SQL_SCHEMA_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Tables beyond this many are not defined as files.
inline constexpr int kSchemaMaxTables = 29;

// Defines one file per table of the public schema (the first 29, in the order the
// server lists them) on the current slot's connection; with flags 0x2 (kSqlLoadColumns)
// also their fields, keys (an index of more than five columns or with an expression
// column gives none; a table without a usable index gets the default key) and the
// integer variable named like the table holding its file number. Sets _AUXSTAT 0x8.
// 175 (with 156 recorded) when the table list cannot be read; otherwise 0 or the
// first error, the files and fields defined before it staying.
RuntimeError SchemaLoad(uint16_t flags);

}  // namespace velora

#endif  // VELORA_DATA_SQL_SCHEMA_H_
