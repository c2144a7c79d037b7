// The PostgreSQL session: eight process-wide connection slots, each holding a libpq
// connection (or none) and the result of the last statement executed into it (or
// none). The slot a connection was opened in is its base slot; further slots that
// share the connection hold more results at the same time. The current slot is the
// system integer _SQLSTK.
//
// Every libpq outcome becomes a RuntimeError. Every connection's client encoding is
// WIN1252, so values and messages pass as the runtime's cp1252 bytes and the server
// converts them from and to the database's encoding; a stored character that cp1252
// cannot show is an error (kErrSql), never a mangled value. A database in a
// single-byte encoding without that conversion (LATIN1, SQL_ASCII...) takes the bytes
// as they are, one character each. Statement text is built
// with data/sql_text.h; the schema loader is data/sql_schema.h.
#ifndef VELORA_DATA_SQL_SESSION_H_
#define VELORA_DATA_SQL_SESSION_H_

#include <cstdint>
#include <string>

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
// slot is taken (kErrOutOfMemory when none is free); an empty user is "guest". kErrSql
// with the server's message as detail when the connection fails or the database's
// encoding is neither convertible to WIN1252 nor single-byte (the slot is cleared
// again). With flags 0x1 or 0x2 and no file defined, loads the schema
// (kErrLoadString without a database name).
RuntimeError SqlOpen(StrDesc server, StrDesc database, StrDesc user, StrDesc password, uint16_t flags);
// Closes the current slot's connection and clears the lower slots sharing it, moving
// _SQLSTK down to the connection's base slot's neighbour.
RuntimeError SqlClose();
// Executes one statement. target -1 lets the executor choose the slot for rows.
// Returns kOk (rows kept in the slot, which becomes current), kNoticeNotFound (a query
// without rows; the slot's previous result stays), kErrData (an empty statement, a
// non-fatal error, or a statement holding a NUL byte, which is never sent cut),
// kErrNetwork, kErrExists (unique violation), kErrSql, kErrDataBounds (no slot free
// for rows) or kErrAnonymous. A query whose rows hold a character cp1252 cannot show
// is kErrSql whose detail names the row and column ("row R (col=value, ...), column C")
// when the query can be read again in UTF-8 to find it. `rows` (may be null) receives the row count: the rows of
// a query, or the rows a command touched, in full.
RuntimeError SqlExec(StrDesc statement, int target, int64_t* rows);
// Executes `statement` as `shape`, the same statement with its constants replaced by
// the parameters $1 to $count, whose texts are `values`: the shape is prepared once per
// connection (up to 64 shapes; further ones are sent with their parameters unprepared),
// so that the server parses and plans it once. Results, codes, error details and the
// trace are those of SqlExec(statement): the trace shows the statement as built.
RuntimeError SqlExecShape(StrDesc statement, StrDesc shape, int count, const StrDesc* values, int target,
                          int64_t* rows);
// The source of a COPY: appends the next piece of data to *piece and gives kOk (more
// follows), kNoticeEndOfFile (this piece is the last) or any other code (the COPY is
// abandoned and that code returned, nothing reported).
using SqlCopyFill = RuntimeError (*)(void* context, std::string* piece);
// Runs `statement`, a "COPY ... FROM STDIN", in the current connection and sends it
// what `fill` gives, piece by piece as it comes. Results, codes and details are those
// of SqlExec (kErrExists for a unique violation); `rows` (may be null) receives the
// rows copied. A COPY that fails inside a transaction leaves it failed, as any
// statement would: the caller undoes it (a savepoint).
RuntimeError SqlCopyIn(StrDesc statement, SqlCopyFill fill, void* context, int64_t* rows);
// One value of a slot's result (slot 8 or more: the current slot; a lower one becomes
// current). Empty for a slot without a result; kErrData outside the result and
// kErrTooLong (recorded) for a value over 65,535 bytes, each with the detail
// "PGgetvalue row:%s, col:%s". A view into the result, valid until the slot's result
// is replaced or released.
StrDesc SqlValue(int row, int column, int slot);
// The value of the named column.
StrDesc SqlValueNamed(int row, StrDesc column, int slot);
int32_t SqlRows(int slot);
// The server's type (its oid) of a column of a slot's result; 0 for a slot without a
// result or a column outside it. Does not change the current slot.
uint32_t SqlColumnType(int column, int slot);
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
// The current slot (_SQLSTK), and making a slot current.
int SqlCurrentSlot();
void SqlSelectSlot(int slot);
// begin: "START TRANSACTION;" and _AUXSTAT 0x1000; commit: "COMMIT;" when pending.
RuntimeError SqlTransaction(bool begin);
// kOk, or kErrDenied with the table name as detail when _SAFE has 0x100 and not 0x400.
RuntimeError WritePermitted(StrDesc table);

// Whether slot s holds a connection / a result.
bool SlotConnected(int slot);
bool SlotHasResult(int slot);

// Installs the result-slot entry in hook slot 27: argument non-zero releases that
// slot's result, 0 acquires a slot.
void SqlHooksInstall();

// Closes every connection and empties the table (session close and tests).
void SqlReset();

}  // namespace velora

#endif  // VELORA_DATA_SQL_SESSION_H_
