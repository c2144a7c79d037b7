// The PostgreSQL session: eight process-wide connection slots, each holding a libpq
// connection (or none) and the result of the last statement executed into it (or
// none). The slot a connection was opened in is its base slot; further slots that
// share the connection hold more results at the same time. The current slot is the
// system integer _SQLSTK.
//
// Every libpq outcome becomes a RuntimeError. Values pass to and from the server as
// bytes; only the server's messages are converted from UTF-8.
#ifndef VELORA_DATA_SQL_SESSION_H_
#define VELORA_DATA_SQL_SESSION_H_

#include <cstdint>

#include "runtime/hooks.h"
#include "runtime/str_desc.h"

namespace velora {

inline constexpr int kSqlSlots = 8;

// Flags of SqlOpen and of the dialogue.
inline constexpr uint16_t kSqlLoadTables = 0x1;
inline constexpr uint16_t kSqlLoadColumns = 0x2;

// _AUXSTAT bits.
inline constexpr uint16_t kAuxConnected = 0x800;
inline constexpr uint16_t kAuxTransaction = 0x1000;

// The text that stands for the password in the connection trace.
inline constexpr const char kSqlPasswordMask[] = "'********'";

// Opens a connection in the current slot, or the first free one when the current
// slot is taken (145 when none is free); an empty user is "guest". 162 with the
// server's message as detail when the connection fails (the slot is cleared again).
// With flags 0x1 or 0x2 and no file defined, loads the schema (156 without a
// database name).
RuntimeError SqlOpen(StrDesc server, StrDesc database, StrDesc user, StrDesc password, uint16_t flags);
// Closes the current slot's connection and clears the lower slots sharing it, moving
// _SQLSTK down to the connection's base slot's neighbour.
RuntimeError SqlClose();
// Executes one statement. target -1 lets the executor choose the slot for rows.
// Returns 0 (rows kept in the slot, which becomes current), 2 (a query without rows;
// the slot's previous result stays), 163, 139, 184 (unique violation), 162, 168 (no
// slot free for rows) or 0xFFFF. `rows` (may be null) receives the row count.
RuntimeError SqlExec(StrDesc statement, int target, int32_t* rows);
// One value of a slot's result (slot 8 or more: the current slot; a lower one becomes
// current). Empty for a slot without a result; 163 with the detail
// "PGgetvalue row:%s, col:%s" outside the result. A view into the result.
StrDesc SqlValue(int row, int column, int slot);
// The value of the named column.
StrDesc SqlValueNamed(int row, StrDesc column, int slot);
int32_t SqlRows(int slot);
// The number in row 0, column 0 of a counting statement run in a slot of its own; 0
// on failure. The current slot is kept.
int64_t SqlCount(StrDesc statement);
// Releases a slot's result (-1: the current slot).
void SqlClearResult(int slot);
// The first slot from 1 to 7 without a result and with no connection or the current
// one; it gets the current connection. -1 when none.
int SlotAcquire();
// The lowest slot holding the current slot's connection.
int SlotBase();
// begin: "START TRANSACTION;" and _AUXSTAT 0x1000; commit: "COMMIT;" when pending.
RuntimeError SqlTransaction(bool begin);
// 0, or 175 with the table name as detail when _SAFE has 0x100 and not 0x400.
RuntimeError WritePermitted(StrDesc table);
// Defines one file per table of the public schema (the first 29); with flags 0x2 also
// their columns, keys and file-number variables.
RuntimeError SchemaLoad(uint16_t flags);

// Whether slot s holds a connection / a result.
bool SlotConnected(int slot);
bool SlotHasResult(int slot);

// Installs the result-slot entry in hook slot 27: argument non-zero releases that
// slot's result, 0 acquires a slot.
void SqlHooksInstall();

// Closes every connection and empties the table (session close and tests).
void SqlReset();

// A double-quoted SQL identifier with embedded double quotes doubled; scratch copy.
StrDesc SqlIdentifier(StrDesc name);
// A string constant's body with single quotes doubled; scratch copy.
StrDesc SqlQuoteDoubled(StrDesc text);
// A libpq connection-string value: single quotes around it, backslash before each
// backslash and single quote; scratch copy.
StrDesc SqlConnValue(StrDesc text);

}  // namespace velora

#endif  // VELORA_DATA_SQL_SESSION_H_
