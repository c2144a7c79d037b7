#include "data/sql_session.h"

#include <libpq-fe.h>
#include <sched.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/sql_schema.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/cp1252.h"
#include "runtime/errors.h"
#include "runtime/hooks.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/os_env.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

struct ConnectionSlot {
  PGconn* conn = nullptr;
  PGresult* result = nullptr;
};

// Process-wide; the console uses it from its one interactive thread.
ConnectionSlot g_slots[kSqlSlots];


// Every access checks the slot number; a bad one ends the process.
int CheckSlot(int slot) {
  if (slot == -1) slot = VarIntRead(kSysSqlStk);
  RuntimeAssert(slot >= 0 && slot < kSqlSlots, "sqlControlFailure");
  return slot;
}

int Current() { return CheckSlot(-1); }

// A system integer always takes a value.
void MakeCurrent(int slot) { (void)VarIntWrite(kSysSqlStk, static_cast<int16_t>(slot)); }

void ReleaseResult(int slot) {
  if (g_slots[slot].result != nullptr) PQclear(g_slots[slot].result);
  g_slots[slot].result = nullptr;
}

// A server message as a runtime text, line ends removed. Once a connection is open
// the server writes in code page 1252 (its client encoding); before that, libpq's and
// the server's messages are UTF-8.
StrDesc ServerText(const char* message, bool utf8 = false) {
  const StrDesc text = StrTrimEol(StrFromC(message != nullptr ? message : ""));
  return utf8 ? StrFromUtf8(text) : text;
}

// The client encoding of every connection: the runtime's texts are cp1252 bytes, so
// the server converts values both ways, and refuses (22P05) a stored character that
// cp1252 cannot show rather than sending bytes that would shift a record's fields.
constexpr char kClientEncoding[] = "WIN1252";
constexpr char kUntranslatable[] = "22P05";

// Sets the connection's client encoding: WIN1252, or, for a database in a single-byte
// encoding the server has no conversion to WIN1252 for (LATIN1 and the like), the
// database's own, so that each byte the runtime writes is stored as one character and
// comes back as written. False for any other database (the server has said why).
bool ClientEncodingSet(PGconn* conn) {
  if (PQsetClientEncoding(conn, kClientEncoding) == 0) return true;
  const char* server = PQparameterStatus(conn, "server_encoding");
  const int encoding = server != nullptr ? pg_char_to_encoding(server) : -1;
  if (encoding < 0) return false;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char c[2] = {static_cast<char>(b), '\0'};
    if (PQmblen(c, encoding) != 1) return false;
  }
  return PQsetClientEncoding(conn, server) == 0;
}

// Row r of a result as "(col=value, ...)" in cp1252, a character it lacks shown as
// '?', each value and the whole kept short: enough for a person to find the row.
std::string RowShown(PGresult* res, int r) {
  std::string shown = "(";
  for (int c = 0; c < PQnfields(res) && shown.size() < 200; ++c) {
    std::string value = Utf8ToCp1252(PQgetvalue(res, r, c));
    if (value.size() > 40) value = value.substr(0, 40) + "...";
    shown += (c > 0 ? ", " : "") + Utf8ToCp1252(PQfname(res, c)) + "=" + value;
  }
  return shown + (shown.size() >= 200 ? ", ...)" : ")");
}

// Where a query's untranslatable character lies: the query is run once more with the
// server's own UTF-8, and the first value cp1252 cannot show is named ("row R
// (col=value, ...), column C"). Only for a plain SELECT outside a pending transaction
// (the failed statement has ended that one); empty when it cannot be found. The client
// encoding is set back.
std::string UntranslatableWhere(PGconn* conn, StrDesc statement) {
  const std::string text(statement.view());
  size_t start = text.find_first_not_of(" \t\r\n");
  const std::string before = pg_encoding_to_char(PQclientEncoding(conn));
  if (start == std::string::npos || VarIntTest(kSysAuxStat, kAuxTransaction) ||
      strncasecmp(text.c_str() + start, "SELECT", 6) != 0 || PQsetClientEncoding(conn, "UTF8") != 0) {
    return "";
  }
  std::string where;
  if (PGresult* res = PQexec(conn, text.c_str())) {
    for (int r = 0; where.empty() && PQresultStatus(res) == PGRES_TUPLES_OK && r < PQntuples(res); ++r) {
      for (int c = 0; where.empty() && c < PQnfields(res); ++c) {
        const std::string value(PQgetvalue(res, r, c), static_cast<size_t>(PQgetlength(res, r, c)));
        if (Cp1252ToUtf8(Utf8ToCp1252(value)) != value) {
          where = "row " + std::to_string(r) + " " + RowShown(res, r) + ", column " + Utf8ToCp1252(PQfname(res, c));
        }
      }
    }
    PQclear(res);
  }
  PQsetClientEncoding(conn, before.c_str());
  return where;
}

// The status of a finished statement's result.
RuntimeError ResultCode(PGresult* res) {
  switch (PQresultStatus(res)) {
    case PGRES_EMPTY_QUERY:
    case PGRES_NONFATAL_ERROR:
      return kErrData;
    case PGRES_COMMAND_OK:
      return kOk;
    case PGRES_TUPLES_OK:
      return PQntuples(res) == 0 ? kNoticeNotFound : kOk;
    case PGRES_BAD_RESPONSE:
      return kErrNetwork;
    default: {
      const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
      if (state == nullptr) return kErrAnonymous;
      // 23505 unique violation, 42710 duplicate object: the data already exist.
      return std::strcmp(state, "23505") == 0 || std::strcmp(state, "42710") == 0 ? kErrExists : kErrSql;
    }
  }
}

// What is sent: a statement's text, a prepared statement (by name) or a statement
// with parameters, each a NUL-terminated text.
struct Request {
  const char* text = nullptr;
  const char* prepared = nullptr;
  int count = 0;
  const char* const* values = nullptr;
};

// Sends the request without waiting; false when libpq refuses it.
bool Send(PGconn* conn, const Request& req) {
  const int sent = req.prepared != nullptr
                       ? PQsendQueryPrepared(conn, req.prepared, req.count, req.values, nullptr, nullptr, 0)
                   : req.count > 0 ? PQsendQueryParams(conn, req.text, req.count, nullptr, req.values, nullptr, nullptr, 0)
                                   : PQsendQuery(conn, req.text);
  return sent != 0;
}

// Waits for the statement sent on conn, through the wait hook when one is installed
// (which may cancel it); the last result, or null with *code set.
PGresult* Collect(PGconn* conn, RuntimeError* code) {
  auto* wait = HookGet(kHookSqlWait);
  if (wait != nullptr) {
    if (PQconsumeInput(conn) == 0) {
      *code = kErrSql;
      return nullptr;
    }
    wait(0);
    while (PQisBusy(conn)) {
      if (PQconsumeInput(conn) == 0) {
        *code = kErrSql;
        return nullptr;
      }
      if (int answer = wait(2)) {
        // Cancelled: the rest of the statement's results are dropped so that the
        // connection takes statements again.
        if (PGcancel* cancel = PQgetCancel(conn)) {
          char err[256];
          PQcancel(cancel, err, sizeof err);
          PQfreeCancel(cancel);
        }
        while (PGresult* r = PQgetResult(conn)) PQclear(r);
        *code = static_cast<RuntimeError>(answer);
        return nullptr;
      }
    }
  }
  PGresult* last = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    if (last != nullptr) PQclear(last);
    last = r;
  }
  if (wait != nullptr) wait(1);
  return last;
}

// Runs the request on conn; the last result, or null with *code set.
PGresult* Run(PGconn* conn, const Request& req, RuntimeError* code) {
  if (HookGet(kHookSqlWait) == nullptr) {
    if (req.prepared != nullptr) return PQexecPrepared(conn, req.prepared, req.count, req.values, nullptr, nullptr, 0);
    if (req.count > 0) return PQexecParams(conn, req.text, req.count, nullptr, req.values, nullptr, nullptr, 0);
    return PQexec(conn, req.text);
  }
  if (!Send(conn, req)) {
    *code = kErrSql;
    return nullptr;
  }
  return Collect(conn, code);
}

// A query sent ahead (SqlPrefetch), until the statement that asks for it takes its
// result or another statement on its connection drops it.
struct Ahead {
  PGconn* conn = nullptr;
  std::string text;   // the statement as built
  std::string shape;  // empty: sent as its text
  std::vector<std::string> values;
};
Ahead g_ahead;
uint32_t g_ahead_dropped = 0;

// Reads and throws away the results of the query ahead, if any.
void AheadDrop() {
  if (g_ahead.conn == nullptr) return;
  while (PGresult* r = PQgetResult(g_ahead.conn)) PQclear(r);
  g_ahead = Ahead{};
  ++g_ahead_dropped;
}

// Statements prepared on each connection, by their text with parameters. A statement
// that fails is forgotten (it is prepared anew next time: the table may have changed);
// past kMaxShapes a connection runs further shapes unprepared.
constexpr size_t kMaxShapes = 64;
struct ShapeCache {
  PGconn* conn = nullptr;
  std::unordered_map<std::string, std::string> names;
  int next = 0;
};
std::vector<ShapeCache> g_shapes;

ShapeCache& ShapesOf(PGconn* conn) {
  for (ShapeCache& c : g_shapes) {
    if (c.conn == conn) return c;
  }
  g_shapes.push_back(ShapeCache{conn, {}, 0});
  return g_shapes.back();
}

void ForgetShapes(PGconn* conn) {
  std::erase_if(g_shapes, [conn](const ShapeCache& c) { return c.conn == conn; });
}

// Runs `shape` with its parameters as a prepared statement of conn.
PGresult* RunShape(PGconn* conn, const std::string& shape, const std::vector<const char*>& values,
                   RuntimeError* code) {
  ShapeCache& cache = ShapesOf(conn);
  Request req;
  req.count = static_cast<int>(values.size());
  req.values = values.data();
  for (int attempt = 0;; ++attempt) {
    auto found = cache.names.find(shape);
    if (found == cache.names.end() && cache.names.size() >= kMaxShapes) {
      req.text = shape.c_str();
      return Run(conn, req, code);
    }
    if (found == cache.names.end()) {
      const std::string name = "velora_shape_" + std::to_string(++cache.next);
      PGresult* prepared = PQprepare(conn, name.c_str(), shape.c_str(), req.count, nullptr);
      if (prepared == nullptr || PQresultStatus(prepared) != PGRES_COMMAND_OK) return prepared;
      PQclear(prepared);
      found = cache.names.emplace(shape, name).first;
    }
    req.prepared = found->second.c_str();
    PGresult* res = Run(conn, req, code);
    const ExecStatusType status = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return res;
    cache.names.erase(shape);
    // 26000: the server no longer knows the statement (DISCARD ALL, DEALLOCATE):
    // prepared again once, the statement is run as if nothing had happened.
    const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    if (attempt > 0 || state == nullptr || std::strcmp(state, "26000") != 0) return res;
    PQclear(res);
  }
}

void Trace(int64_t rows, StrDesc statement, RuntimeError code) {
  if (!LogEnabled(code > kNoticeNotFound, kTraceSql)) return;
  ScratchScope scope;
  char head[40];
  std::snprintf(head, sizeof head, "(row:%" PRId64 ") ", rows);
  LogEvent(StrConcat(StrFromC(head), statement));
}

int SlotOf(PGconn* conn, int from) {
  for (int s = from; s < kSqlSlots; ++s) {
    if (g_slots[s].conn == conn) return s;
  }
  return -1;
}

}  // namespace

int SqlCurrentSlot() { return Current(); }
void SqlSelectSlot(int slot) { MakeCurrent(CheckSlot(slot)); }

bool SlotConnected(int slot) { return g_slots[CheckSlot(slot)].conn != nullptr; }
bool SlotHasResult(int slot) { return g_slots[CheckSlot(slot)].result != nullptr; }

RuntimeError SqlOpen(StrDesc server, StrDesc database, StrDesc user, StrDesc password, uint16_t flags) {
  RuntimeOnClose(&SqlReset);
  if (user.len == 0) user = StrLit("guest");
  int slot = Current();
  if (g_slots[slot].conn != nullptr) {
    slot = SlotOf(nullptr, 0);
    if (slot < 0) return ErrorRaise(kErrOutOfMemory, kSubSqlConnect);
    MakeCurrent(slot);
  }
  ScratchScope scope;
  const StrDesc tail = StrConcatList({StrLit("host="), SqlConnValue(server), StrLit(" user="), SqlConnValue(user)});
  const StrDesc head = database.len == 0 ? StrLit("") : StrConcatList({StrLit("dbname="), SqlConnValue(database), StrLit(" ")});
  const StrDesc shown = StrConcat(head, tail);
  const StrDesc full = StrConcatList({shown, StrLit(" password="), SqlConnValue(password)});
  if (!full.ok()) return StrErrorOf(full);
  RuntimeError rc = kOk;
  // A copy of its own: a failed scratch copy would be an empty string, which libpq
  // takes for "connect with the defaults".
  g_slots[slot].conn = PQconnectdb(std::string(full.ptr, full.len).c_str());
  PGconn* conn = g_slots[slot].conn;
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK || !ClientEncodingSet(conn)) {
    // A database whose texts cannot be had in cp1252 is refused here, with the
    // server's reason, rather than read with texts the runtime would misplace.
    const StrDesc detail = ServerText(conn != nullptr ? PQerrorMessage(conn) : "", true);
    ErrorRaise(kErrSql, kSubSqlConnect);
    ErrorDetail(kErrSql, detail);
    SqlClose();
    rc = kErrSql;
  } else {
    VarIntFlag(kSysAuxStat, kAuxConnected, true);
    if ((flags & (kSqlLoadTables | kSqlLoadColumns)) != 0 && FileCount() == 0) {
      rc = database.len == 0 ? ErrorRaise(kErrLoadString, kSubLoadSqlStruct) : SchemaLoad(flags);
    }
  }
  if (LogEnabled(rc != kOk, kTraceSql)) {
    char code[16];
    std::snprintf(code, sizeof code, " %u", unsigned{rc});
    LogEvent(StrConcatList({shown, StrLit(" password="), StrLit(kSqlPasswordMask), StrFromC(code)}));
  }
  return rc;
}

RuntimeError SqlClose() {
  int slot = Current();
  PGconn* conn = g_slots[slot].conn;
  if (conn == nullptr) return kOk;
  if (g_ahead.conn == conn) g_ahead = Ahead{};
  PQfinish(conn);
  ForgetShapes(conn);
  ReleaseResult(slot);
  g_slots[slot].conn = nullptr;
  while (slot > 0 && g_slots[slot - 1].conn == conn) {
    --slot;
    ReleaseResult(slot);
    g_slots[slot].conn = nullptr;
  }
  if (slot > 0) --slot;
  MakeCurrent(slot);
  // Result slots above that shared the finished connection must not keep it.
  for (auto& s : g_slots) {
    if (s.conn == conn) {
      if (s.result != nullptr) PQclear(s.result);
      s = ConnectionSlot{};
    }
  }
  return kOk;
}

namespace {

// A statement with parameters and their values (SqlExecShape).
struct Shape {
  const std::string* text;
  std::vector<const char*> values;
  bool holds_nul = false;  // a value held a NUL byte
};

// Records a failed statement's error with the server's message and the statement as
// the detail.
void Report(RuntimeError code, PGresult* res, PGconn* conn, StrDesc statement) {
  ErrorRaise(code, kSubSqlExec);
  ScratchScope scope;
  const StrDesc message = res != nullptr ? ServerText(PQresultErrorMessage(res))
                          : code == kErrData ? StrLit("statement holds a NUL byte")
                          : conn != nullptr  ? ServerText(PQerrorMessage(conn))
                                             : StrLit("");
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (state != nullptr && std::strcmp(state, kUntranslatable) == 0) {
    // Said in the runtime's words first: a stored character the runtime cannot hold.
    const std::string where = UntranslatableWhere(conn, statement);
    if (!where.empty()) {
      ErrorDetail(code, StrConcatList({StrLit("a value holds a character that code page 1252 cannot show, "),
                                       StrLit(where)}),
                  true);
    }
  }
  ErrorDetail(code, message, true);
  ErrorDetail(code, StrConcat(statement, StrLit("\r\n---")), true);
}

// Whether the query ahead is `statement` sent as `shape` (null: as its text).
bool AheadIs(StrDesc statement, const Shape* shape) {
  if (statement.view() != g_ahead.text) return false;
  if (shape == nullptr) return g_ahead.shape.empty();
  if (*shape->text != g_ahead.shape || shape->values.size() != g_ahead.values.size()) return false;
  for (size_t i = 0; i < g_ahead.values.size(); ++i) {
    if (g_ahead.values[i] != shape->values[i]) return false;
  }
  return true;
}

// Reads what has come of the query ahead for a short while without sleeping, as long
// as it is incomplete. The server is then usually still sending it, a chunk at a
// time; sleeping in poll for each chunk leaves the server idle for a wake-up on both
// sides at each page of a scan. On a single CPU the server could not send meanwhile,
// so nothing is done there.
void AwaitAhead(PGconn* conn) {
  static const bool alone = OsCpusAvailable() < 2;
  if (alone || HookGet(kHookSqlWait) != nullptr) return;
  constexpr auto kSpin = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (PQisBusy(conn) && PQconsumeInput(conn) != 0 && std::chrono::steady_clock::now() < until) {
    // The server may share this CPU after all.
    sched_yield();
  }
}

// The result of the query ahead. A prepared shape the server no longer knows is
// forgotten and the statement run again, as RunShape does.
PGresult* TakeAhead(RuntimeError* code) {
  PGconn* conn = g_ahead.conn;
  const Ahead ahead = std::move(g_ahead);
  g_ahead = Ahead{};
  AwaitAhead(conn);
  PGresult* res = Collect(conn, code);
  if (res == nullptr || ahead.shape.empty()) return res;
  const ExecStatusType status = PQresultStatus(res);
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return res;
  ShapesOf(conn).names.erase(ahead.shape);
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (state == nullptr || std::strcmp(state, "26000") != 0) return res;
  PQclear(res);
  std::vector<const char*> values;
  for (const std::string& v : ahead.values) values.push_back(v.c_str());
  return RunShape(conn, ahead.shape, values, code);
}

RuntimeError Execute(StrDesc statement, const Shape* shape, int target, int64_t* rows) {
  if (!statement.ok()) return StrErrorOf(statement);
  const int cur = Current();
  if (target != -1) CheckSlot(target);
  PGconn* conn = g_slots[cur].conn;
  RuntimeError code = kOk;
  int64_t count = 0;
  PGresult* res = nullptr;
  if (std::memchr(statement.ptr, '\0', statement.len) != nullptr || (shape != nullptr && shape->holds_nul)) {
    // The server takes the text up to its first NUL: what follows would be dropped
    // without a word, so the statement is refused whole.
    code = kErrData;
  } else if (conn == nullptr) {
    code = kErrSql;
  } else {
    if (g_ahead.conn == conn) {
      if (AheadIs(statement, shape)) {
        res = TakeAhead(&code);
      } else {
        AheadDrop();
      }
    }
    if (res != nullptr || code != kOk) {
      // The query ahead gave the result.
    } else if (shape != nullptr) {
      res = RunShape(conn, *shape->text, shape->values, &code);
    } else {
      // A C string of its own: a scratch copy could fail on a full stack and send nothing.
      const std::string copy(statement.ptr, statement.len);
      Request req;
      req.text = copy.c_str();
      res = Run(conn, req, &code);
    }
    if (res == nullptr && code == kOk) code = kErrSql;
  }
  if (res != nullptr) {
    code = ResultCode(res);
    if (code == kOk && PQresultStatus(res) == PGRES_COMMAND_OK) {
      // The count of an UPDATE or DELETE may pass any 16- or 32-bit range.
      count = std::strtoll(PQcmdTuples(res), nullptr, 10);
      PQclear(res);
      res = nullptr;
    } else if (code == kOk) {
      count = PQntuples(res);
      int slot = target;
      if (slot == -1) slot = count == 1 ? SlotBase() : SlotAcquire();
      if (slot < 0 || slot >= kSqlSlots) {
        code = kErrDataBounds;
      } else {
        MakeCurrent(slot);
        ReleaseResult(slot);
        g_slots[slot].conn = conn;
        g_slots[slot].result = res;
        res = nullptr;
      }
    }
  }
  if (IsError(code)) Report(code, res, conn, statement);
  if (res != nullptr) PQclear(res);
  if (rows != nullptr) *rows = count;
  Trace(count, statement, code);
  return code;
}

}  // namespace

RuntimeError SqlExec(StrDesc statement, int target, int64_t* rows) { return Execute(statement, nullptr, target, rows); }

RuntimeError SqlExecShape(StrDesc statement, StrDesc shape, int count, const StrDesc* values, int target,
                          int64_t* rows) {
  if (!shape.ok()) return StrErrorOf(shape);
  const std::string text(shape.ptr, shape.len);
  std::vector<std::string> held;
  held.reserve(static_cast<size_t>(count));
  Shape s{&text, {}};
  for (int i = 0; i < count; ++i) {
    if (!values[i].ok()) return StrErrorOf(values[i]);
    s.holds_nul = s.holds_nul || std::memchr(values[i].ptr, '\0', values[i].len) != nullptr;
    held.emplace_back(values[i].ptr, values[i].len);
  }
  for (const std::string& v : held) s.values.push_back(v.c_str());
  return Execute(statement, &s, target, rows);
}

RuntimeError SqlCopyIn(StrDesc statement, SqlCopyFill fill, void* context, int64_t* rows) {
  if (rows != nullptr) *rows = 0;
  if (!statement.ok()) return StrErrorOf(statement);
  PGconn* conn = g_slots[Current()].conn;
  if (conn == nullptr || std::memchr(statement.ptr, '\0', statement.len) != nullptr) {
    return Execute(statement, nullptr, -1, rows);  // reports what it would
  }
  // A page read ahead on this connection would stand in the COPY's way.
  if (g_ahead.conn == conn) AheadDrop();
  const std::string text(statement.ptr, statement.len);
  PGresult* res = PQexec(conn, text.c_str());
  RuntimeError code = kOk;
  if (res == nullptr || PQresultStatus(res) != PGRES_COPY_IN) {
    code = res != nullptr ? ResultCode(res) : kErrSql;
    if (code == kOk) code = kErrSql;  // not a COPY FROM STDIN
    Report(code, res, conn, statement);
    if (res != nullptr) PQclear(res);
    Trace(0, statement, code);
    return code;
  }
  PQclear(res);
  // The pieces go out as they are made: the data never waits in memory whole.
  std::string piece;
  RuntimeError given = kOk;
  bool sent = true;
  while (sent) {
    piece.clear();
    given = fill(context, &piece);
    if (given != kOk && given != kNoticeEndOfFile) break;
    if (!piece.empty() && PQputCopyData(conn, piece.data(), static_cast<int>(piece.size())) != 1) sent = false;
    if (given == kNoticeEndOfFile) break;
  }
  const bool whole = sent && given == kNoticeEndOfFile;
  // A source that failed ends the COPY with an error of the client's: nothing of it stays.
  PQputCopyEnd(conn, whole ? nullptr : "the records could not be read");
  int64_t count = 0;
  PGresult* last = nullptr;
  while (PGresult* r = PQgetResult(conn)) {
    if (last != nullptr) PQclear(last);
    last = r;
  }
  if (!whole) {
    if (last != nullptr) PQclear(last);
    code = sent ? given : kErrSql;
    if (!sent) Report(code, nullptr, conn, statement);
    Trace(0, statement, code);
    return code;
  }
  code = last != nullptr ? ResultCode(last) : kErrSql;
  if (code == kOk) {
    count = std::strtoll(PQcmdTuples(last), nullptr, 10);
  } else {
    Report(code, last, conn, statement);
  }
  if (last != nullptr) PQclear(last);
  if (rows != nullptr) *rows = count;
  Trace(count, statement, code);
  return code;
}

namespace {

// One value of a result, as SqlValue gives it.
StrDesc ValueOf(PGresult* res, int row, int column) {
  // The detail is written only for a failure: values are read by the million.
  auto where = [row, column](char* buffer, size_t size) {
    std::snprintf(buffer, size, "PGgetvalue row:%d, col:%d", row, column);
    return StrFromC(buffer);
  };
  char buffer[64];
  if (row < 0 || column < 0 || row >= PQntuples(res) || column >= PQnfields(res)) {
    ErrorDetail(kErrData, where(buffer, sizeof buffer));
    return StrError(kErrData);
  }
  const int len = PQgetlength(res, row, column);
  if (len > static_cast<int>(kMaxStrLen)) {
    // A value is never cut to fit a string.
    ErrorRaise(kErrTooLong, kSubSqlExec);
    ErrorDetail(kErrTooLong, where(buffer, sizeof buffer));
    return StrError(kErrTooLong);
  }
  return StrMake(PQgetvalue(res, row, column), static_cast<size_t>(len));
}

}  // namespace

StrDesc SqlValue(int row, int column, int slot) {
  if (slot >= kSqlSlots) {
    slot = Current();
  } else {
    slot = CheckSlot(slot);
    MakeCurrent(slot);
  }
  PGresult* res = g_slots[slot].result;
  if (res == nullptr) return StrLit("");
  return ValueOf(res, row, column);
}

RuntimeError SqlRowValues(int row, int slot, int count, StrDesc* out) {
  PGresult* res = g_slots[CheckSlot(slot)].result;
  const bool inside = res != nullptr && row >= 0 && row < PQntuples(res) && count <= PQnfields(res);
  for (int c = 0; c < count; ++c) {
    if (res == nullptr) {
      out[c] = StrLit("");
      continue;
    }
    const int len = inside ? PQgetlength(res, row, c) : 0;
    // Checked one by one (with the detail) only when something is out of place.
    out[c] = inside && len <= static_cast<int>(kMaxStrLen) ? StrMake(PQgetvalue(res, row, c), static_cast<size_t>(len))
                                                            : ValueOf(res, row, c);
    if (!out[c].ok()) return StrErrorOf(out[c]);
  }
  return kOk;
}

void SqlPrefetch(StrDesc statement, StrDesc shape, int count, const StrDesc* values) {
  PGconn* conn = g_slots[Current()].conn;
  if (conn == nullptr || g_ahead.conn != nullptr || !statement.ok() || !shape.ok()) return;
  if (std::memchr(statement.ptr, '\0', statement.len) != nullptr) return;
  Ahead ahead;
  ahead.conn = conn;
  ahead.text.assign(statement.view());
  ahead.shape.assign(shape.view());
  for (int i = 0; i < count; ++i) {
    if (!values[i].ok() || std::memchr(values[i].ptr, '\0', values[i].len) != nullptr) return;
    ahead.values.emplace_back(values[i].view());
  }
  std::vector<const char*> texts;
  for (const std::string& v : ahead.values) texts.push_back(v.c_str());
  Request req;
  req.count = count;
  req.values = texts.data();
  if (ahead.shape.empty()) {
    req.text = ahead.text.c_str();
  } else {
    // Prepared first as RunShape would prepare it; a shape the server refuses, or one
    // past the cache, is sent with its parameters as it is.
    ShapeCache& cache = ShapesOf(conn);
    auto found = cache.names.find(ahead.shape);
    if (found == cache.names.end() && cache.names.size() < kMaxShapes) {
      const std::string name = "velora_shape_" + std::to_string(++cache.next);
      PGresult* prepared = PQprepare(conn, name.c_str(), ahead.shape.c_str(), count, nullptr);
      if (prepared != nullptr && PQresultStatus(prepared) == PGRES_COMMAND_OK) {
        found = cache.names.emplace(ahead.shape, name).first;
      }
      PQclear(prepared);
    }
    if (found != cache.names.end()) req.prepared = found->second.c_str();
    else req.text = ahead.shape.c_str();
  }
  if (Send(conn, req)) g_ahead = std::move(ahead);
}

void SqlPrefetchDrop() { AheadDrop(); }

uint32_t SqlPrefetchDropped() { return g_ahead_dropped; }

StrDesc SqlValueNamed(int row, StrDesc column, int slot) {
  const int s = slot >= kSqlSlots ? Current() : CheckSlot(slot);
  PGresult* res = g_slots[s].result;
  int col = -1;
  if (res != nullptr) {
    ScratchScope scope;
    // PQfnumber folds unquoted names to lower case; quoted, the name is taken as it is.
    col = PQfnumber(res, StrToC(SqlIdentifier(column)));
  }
  return SqlValue(row, col, slot);
}

int32_t SqlRows(int slot) {
  if (slot < kSqlSlots) MakeCurrent(CheckSlot(slot));
  PGresult* res = g_slots[Current()].result;
  return res != nullptr ? PQntuples(res) : 0;
}

uint32_t SqlColumnType(int column, int slot) {
  PGresult* res = g_slots[CheckSlot(slot)].result;
  if (res == nullptr || column < 0 || column >= PQnfields(res)) return 0;
  return static_cast<uint32_t>(PQftype(res, column));
}

int64_t SqlCount(StrDesc statement) {
  const int cur = Current();
  const int slot = SlotAcquire();
  if (slot < 0) return 0;
  int64_t n = 0;
  if (SqlExec(statement, slot, nullptr) == kOk) {
    const StrDesc v = SqlValue(0, 0, slot);
    if (v.ok()) {
      ScratchScope scope;
      n = std::strtoll(StrToC(v), nullptr, 10);
    }
  }
  SqlClearResult(slot);
  MakeCurrent(cur);
  return n;
}

void SqlClearResult(int slot) { ReleaseResult(CheckSlot(slot)); }

int SlotAcquire() {
  PGconn* conn = g_slots[Current()].conn;
  for (int s = 1; s < kSqlSlots; ++s) {
    if (g_slots[s].result == nullptr && (g_slots[s].conn == nullptr || g_slots[s].conn == conn)) {
      g_slots[s].conn = conn;
      return s;
    }
  }
  return -1;
}

int SlotBase() {
  const int cur = Current();
  const int base = SlotOf(g_slots[cur].conn, 0);
  return base < 0 ? cur : base;
}

RuntimeError SqlTransaction(bool begin) {
  if (begin) {
    const RuntimeError rc = SqlExec(StrLit("START TRANSACTION;"), -1, nullptr);
    VarIntFlag(kSysAuxStat, kAuxTransaction, true);
    return rc;
  }
  if (!VarIntTest(kSysAuxStat, kAuxTransaction)) return kOk;
  VarIntFlag(kSysAuxStat, kAuxTransaction, false);
  return SqlExec(StrLit("COMMIT;"), -1, nullptr);
}

RuntimeError WritePermitted(StrDesc table) {
  if (!VarIntTest(kSysSafe, 0x100) || VarIntTest(kSysSafe, 0x400)) return kOk;
  ErrorRaise(kErrDenied, kSubSqlExec);
  return ErrorDetail(kErrDenied, table);
}

namespace {

int ResultSlotEntry(int slot) {
  if (slot != 0) {
    SqlClearResult(slot);
    return kOk;
  }
  return SlotAcquire();
}

}  // namespace

void SqlHooksInstall() { HookInstall(kHookSqlResultSlot, &ResultSlotEntry); }

void SqlReset() {
  g_ahead = Ahead{};
  PGconn* finished[kSqlSlots] = {};
  int n = 0;
  for (auto& s : g_slots) {
    if (s.result != nullptr) PQclear(s.result);
    bool seen = false;
    for (int i = 0; i < n; ++i) seen = seen || finished[i] == s.conn;
    if (s.conn != nullptr && !seen) {
      PQfinish(s.conn);
      ForgetShapes(s.conn);
      finished[n++] = s.conn;
    }
    s = ConnectionSlot{};
  }
}

}  // namespace velora
