/*
 * Carries out units of work, their mark and bulk inserts for database tables through SQL
 * statements on the session. g_work records whether a unit is open, whether it is a savepoint
 * inside an existing transaction, and whether the mark savepoint is set. TableWorkBegin must
 * succeed before TableBulkInsert or the mark calls, and TableWorkEnd closes the unit. A bulk
 * insert surveys the catalog into a Plan, streams the records through Fill into one COPY and, on a
 * unique-key refusal with a predictable index, runs them again through temporary tables in Staged.
 * Catalog and cursor reads use result slots of their own and select the current slot again
 * afterwards.
 */
#include "data/sql_bulk.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "data/sql_session.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

struct Work {
  bool open = false;
  bool nested = false;  // a savepoint inside someone else's transaction
  bool mark = false;
};
Work g_work;

constexpr char kUnit[] = "velora_unit";
constexpr char kMark[] = "velora_mark";
constexpr char kBulk[] = "velora_bulk";
// A COPY piece is sent once it holds this many bytes.
constexpr size_t kPieceBytes = 256 * 1024;
// Ordinals of passed-over records are fetched this many at a time.
constexpr int kFetchRows = 4096;

// An error descriptor becomes the empty string.
std::string View(StrDesc d) { return d.ok() ? std::string(d.view()) : std::string(); }

std::string Ident(const std::string& name) {
  // The quoted text lives in scratch space, so it is copied into a std::string before the scope
  // releases it.
  ScratchScope scope;
  return View(SqlIdentifier(StrMake(name.data(), name.size())));
}

std::string Literal(const std::string& text) {
  ScratchScope scope;
  return View(SqlLiteral(StrMake(text.data(), text.size())));
}

// A target of -1 runs the statement in SlotBase(); longer statements are refused before anything
// is sent.
RuntimeError Exec(const std::string& statement, int64_t* rows = nullptr, int target = -1) {
  if (statement.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
  return SqlExec(StrMake(statement.data(), statement.size()), target == -1 ? SlotBase() : target, rows);
}

// Raises kErrRemoved and then attaches the reason as its detail.
RuntimeError Refused(const char* why) {
  ErrorRaise(kErrRemoved, kSubSqlExec);
  return ErrorDetail(kErrRemoved, StrFromC(why));
}

// --- What the table is -------------------------------------------------------------

struct Field {
  uint16_t offset = 0;
  uint16_t length = 0;
  bool numeric = false;
};

struct Plan {
  std::string table;                 // quoted
  std::vector<std::string> columns;  // quoted names of the columns the fields fill
  std::vector<Field> fields;
  int unique_indexes = 0;
  // Only when this holds can Staged compute in advance which records the server would refuse.
  bool predictable = false;          // one unique index, on inserted columns only
  std::vector<size_t> unique;        // its columns, as places in `columns`
};

// Compared without regard to case, so "null" and "Null" count as well.
bool Trailing(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "NUL" || name == "NULL" || name == "OTHER" || name == "AVOID";
}

// Runs a catalog query into a result slot of its own and hands each row's values to
// `row`; the current slot is kept.
template <typename RowFn>
RuntimeError Catalog(const std::string& query, int columns, RowFn row) {
  // The current slot is saved so that the catalog rows, read from their own slot, do not disturb
  // the caller's result.
  const int current = SqlCurrentSlot();
  const int slot = SlotAcquire();
  if (slot < 0) return ErrorRaise(kErrDataBounds, kSubSqlExec);
  int64_t rows = 0;
  RuntimeError rc = Exec(query, &rows, slot);
  // No rows is treated as an empty result, not as an error.
  if (rc == kNoticeNotFound) {
    rc = kOk;
    rows = 0;
  }
  for (int64_t r = 0; rc == kOk && r < rows; ++r) {
    std::vector<std::string> values;
    for (int c = 0; c < columns; ++c) values.push_back(View(SqlValue(static_cast<int>(r), c, slot)));
    rc = row(values);
  }
  SqlClearResult(slot);
  SqlSelectSlot(current);
  return rc;
}

RuntimeError Survey(uint8_t f, Plan* plan) {
  FileEntry file;
  if (!FileEntryOf(f, &file)) return ErrorRaise(kErrFileNumber, kSubDataFile);
  uint16_t n = file.field_count;
  while (n > 0 && Trailing(View(FieldNameOf(f, n)))) --n;
  if (n == 0) return Refused("no fields to insert");
  for (uint16_t j = 1; j <= n; ++j) {
    FieldEntry e;
    if (!FieldEntryOf(f, j, &e)) return ErrorRaise(kErrDataBounds, kSubDataFile);
    plan->fields.push_back(Field{e.offset, e.length, FieldIsNumeric(static_cast<char>(e.type))});
  }
  const std::string name = View(RegRead(kRegFileNames, f - 1));
  plan->table = Ident(name);
  const std::string oid = Literal(plan->table) + "::regclass";

  bool plain = false;
  RuntimeError rc = Catalog(
      "SELECT c.relkind, c.relhasrules::int, (SELECT count(*) FROM pg_trigger g WHERE g.tgrelid = c.oid AND NOT "
      "g.tgisinternal) FROM pg_class c WHERE c.oid = " + oid + ";",
      3, [&](const std::vector<std::string>& v) {
        // relkind "r" is an ordinary table; it must also have no rules and no triggers other than
        // internal ones.
        plain = v[0] == "r" && v[1] == "0" && v[2] == "0";
        return kOk;
      });
  if (rc != kOk) return rc;
  if (!plain) return Refused("not a plain table, or one with rules or triggers");

  bool fits = true;
  rc = Catalog(
      "SELECT a.attnum, a.attname, t.typcategory, (a.attidentity <> '' OR EXISTS (SELECT 1 FROM pg_attrdef d WHERE "
      "d.adrelid = a.attrelid AND d.adnum = a.attnum AND pg_get_expr(d.adbin, d.adrelid) LIKE '%nextval(%'))::int "
      "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = " + oid +
          " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum;",
      4, [&](const std::vector<std::string>& v) {
        // The table's columns, in attnum order, are paired with the fields by position: the first
        // n columns take fields 1 to n.
        const size_t place = plan->columns.size();
        if (place < plan->fields.size()) {
          // A number goes into an INSERT as a number: COPY's text is the same value only
          // for a column of a numeric type.
          if (plan->fields[place].numeric && v[2] != "N") fits = false;
          plan->columns.push_back(Ident(v[1]));
        } else if (v[3] == "1") {
          fits = false;  // a sequence would be drawn on by a try that is then undone
        }
        return kOk;
      });
  if (rc != kOk) return rc;
  if (!fits || plan->columns.size() < plan->fields.size()) {
    return Refused("columns that COPY would fill otherwise than INSERT");
  }

  // attnum -> place among the inserted columns.
  std::vector<int> attnums;
  // All live attnums in order. Because the inserted columns are the first of them, a place in this
  // list equals a place in `columns`.
  rc = Catalog("SELECT a.attnum FROM pg_attribute a WHERE a.attrelid = " + oid +
                   " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum;",
               1, [&](const std::vector<std::string>& v) {
                 attnums.push_back(std::atoi(v[0].c_str()));
                 return kOk;
               });
  if (rc != kOk) return rc;
  // indkey::text lists the index's attnums separated by spaces, such as "2 3". indnullsnotdistinct
  // is read through to_jsonb, which yields null rather than an error where the column does not
  // exist, and coalesce reads that as false.
  rc = Catalog(
      "SELECT i.indkey::text, (i.indpred IS NULL AND i.indexprs IS NULL AND coalesce(to_jsonb(i) ->> "
      "'indnullsnotdistinct', 'false') = 'false')::int FROM pg_index i WHERE i.indrelid = " + oid +
          " AND i.indisunique;",
      2, [&](const std::vector<std::string>& v) {
        ++plan->unique_indexes;
        // Set again for each index; the count check after the query clears it whenever there is
        // more than one.
        plan->predictable = v[1] == "1";
        plan->unique.clear();
        const char* p = v[0].c_str();
        while (*p != '\0') {
          char* end = nullptr;
          const long attnum = std::strtol(p, &end, 10);
          if (end == p) break;
          p = end;
          size_t place = 0;
          while (place < attnums.size() && attnums[place] != attnum) ++place;
          // An expression entry (attnum 0) or a column beyond the inserted ones makes the key
          // unknowable from the records alone.
          if (attnum <= 0 || place >= plan->columns.size()) plan->predictable = false;
          plan->unique.push_back(place);
        }
        return kOk;
      });
  if (rc != kOk) return rc;
  if (plan->unique_indexes != 1) plan->predictable = false;
  return kOk;
}

// --- The records as COPY text ------------------------------------------------------

bool Blank(char c) { return c == ' ' || c == '\t'; }

// One value as InsertValues writes it, in the COPY text format.
void AppendValue(std::string* out, std::string_view value, bool numeric) {
  // For example, a numeric value "  12 " followed by a NUL and more bytes becomes "12", and the
  // text " ab  " becomes " ab". A value left empty is written as NULL.
  const size_t nul = value.find('\0');
  if (nul != std::string_view::npos) value = value.substr(0, nul);
  while (!value.empty() && Blank(value.back())) value.remove_suffix(1);
  if (numeric) {
    while (!value.empty() && Blank(value.front())) value.remove_prefix(1);
  }
  if (value.empty()) {
    *out += "\\N";
    return;
  }
  for (char c : value) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      default: *out += c;
    }
  }
}

struct Copying {
  uint8_t f = 0;
  const Plan* plan = nullptr;
  const DataFileFeed* feed = nullptr;
  bool numbered = false;  // each row begins with its ordinal
  int64_t ordinal = 0;
};

// SqlCopyIn calls this to top up a piece. Records are added until the piece reaches kPieceBytes,
// and any status other than kOk from the feed is passed back as it is.
RuntimeError Fill(void* context, std::string* piece) {
  Copying& c = *static_cast<Copying*>(context);
  while (piece->size() < kPieceBytes) {
    const RuntimeError rc = c.feed->next(c.feed->context);
    if (rc != kOk) return rc;
    // Counts records from 1 in feed order; with numbered the count leads the row and fills
    // velora_seq.
    ++c.ordinal;
    const StrDesc record = RecordView(c.f, 1);
    if (!record.ok()) return StrErrorOf(record);
    const std::string_view view = record.view();
    if (c.numbered) *piece += std::to_string(c.ordinal) + '\t';
    for (size_t j = 0; j < c.plan->fields.size(); ++j) {
      const Field& field = c.plan->fields[j];
      if (j > 0) *piece += '\t';
      AppendValue(piece, view.substr(field.offset, field.length), field.numeric);
    }
    *piece += '\n';
  }
  return kOk;
}

RuntimeError Copy(uint8_t f, const Plan& plan, const DataFileFeed& feed, const std::string& statement, bool numbered,
                  int64_t* rows) {
  // The feed is rewound first, because the staged pass reads the same records a second time.
  if (RuntimeError rc = feed.rewind(feed.context)) return rc;
  Copying c{f, &plan, &feed, numbered, 0};
  if (statement.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
  return SqlCopyIn(StrMake(statement.data(), statement.size()), &Fill, &c, rows);
}

// For example, Joined({"a","b"}, "s.") gives "s.a,s.b".
std::string Joined(const std::vector<std::string>& items, const std::string& each_before = "") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + each_before + items[i];
  return out;
}

// For example, place 0 gives velora_1.
std::string StageName(size_t place) { return "velora_" + std::to_string(place + 1); }

// The staging pass: every record into velora_stage, those the unique index would
// refuse into velora_passed, the others into the table in feed order.
RuntimeError Staged(uint8_t f, const Plan& plan, const DataFileFeed& feed, int64_t* inserted) {
  std::vector<std::string> stage;
  std::string select;
  for (size_t i = 0; i < plan.columns.size(); ++i) {
    stage.push_back(StageName(i));
    select += ", " + plan.columns[i] + " AS " + stage.back();
  }
  // WITH NO DATA copies only the column types: velora_seq plus one column per inserted column.
  // ONLY leaves out tables that inherit from this one.
  RuntimeError rc = Exec("CREATE TEMP TABLE velora_stage AS SELECT 0::bigint AS velora_seq" + select + " FROM ONLY " +
                         plan.table + " WITH NO DATA;");
  int64_t staged = 0;
  if (rc == kOk) rc = Copy(f, plan, feed, "COPY velora_stage FROM STDIN;", true, &staged);
  if (rc != kOk) return rc;
  std::string key, present, equal;
  for (size_t place : plan.unique) {
    const std::string s = "s." + StageName(place);
    key += (key.empty() ? "" : ",") + s;
    present += " AND " + s + " IS NOT NULL";
    equal += " AND t." + plan.columns[place] + " = " + s;
  }
  // A key with a null takes nothing: nulls differ from each other in a unique index.
  int64_t passed = 0;
  // A record is passed over when no key column is null and its key either appeared at a lower
  // velora_seq or is already in the table. For example, feed keys 5, 7, 5 with 7 already present
  // pass over seqs 2 and 3 and keep seq 1.
  rc = Exec("CREATE TEMP TABLE velora_passed AS SELECT s.velora_seq FROM (SELECT s.*, row_number() OVER (PARTITION BY " +
                key + " ORDER BY s.velora_seq) AS velora_n FROM velora_stage s) s WHERE TRUE" + present +
                " AND (s.velora_n > 1 OR EXISTS (SELECT 1 FROM ONLY " + plan.table + " t WHERE TRUE" + equal + "));",
            &passed);
  if (rc != kOk) return rc;
  // Inserting in velora_seq order keeps the feed's order, as one-by-one inserts would.
  rc = Exec("INSERT INTO " + plan.table + " (" + Joined(plan.columns) + ") SELECT " + Joined(stage, "s.") +
                " FROM velora_stage s WHERE NOT EXISTS (SELECT 1 FROM velora_passed p WHERE p.velora_seq = "
                "s.velora_seq) ORDER BY s.velora_seq;",
            inserted);
  if (rc != kOk) return rc;
  // Every staged record must be either inserted or passed over; anything else is reported with the
  // three counts.
  if (*inserted + passed != staged) {
    rc = ErrorRaise(kErrInternal, kSubSqlExec);
    return ErrorDetail(rc, StrLit("records staged " + std::to_string(staged) + ", inserted " +
                                  std::to_string(*inserted) + ", passed over " + std::to_string(passed)));
  }
  if (passed > 0) {
    // Ordinals are read through a cursor kFetchRows at a time and reported in ascending order. The
    // caller's slot is selected before each passed_over call.
    rc = Exec("DECLARE velora_passed_cursor NO SCROLL CURSOR FOR SELECT velora_seq FROM velora_passed ORDER BY 1;");
    const int current = SqlCurrentSlot();
    const int slot = SlotAcquire();
    if (rc == kOk && slot < 0) rc = ErrorRaise(kErrDataBounds, kSubSqlExec);
    while (rc == kOk) {
      int64_t rows = 0;
      rc = Exec("FETCH " + std::to_string(kFetchRows) + " FROM velora_passed_cursor;", &rows, slot);
      if (rc == kNoticeNotFound) {
        rc = kOk;
        break;
      }
      for (int64_t r = 0; rc == kOk && r < rows; ++r) {
        const int64_t ordinal = std::strtoll(View(SqlValue(static_cast<int>(r), 0, slot)).c_str(), nullptr, 10);
        SqlSelectSlot(current);
        rc = feed.passed_over(feed.context, ordinal);
      }
      // A short batch means the cursor is exhausted.
      if (rows < kFetchRows) break;
    }
    if (slot >= 0) SqlClearResult(slot);
    SqlSelectSlot(current);
    if (rc == kOk) rc = Exec("CLOSE velora_passed_cursor;");
  }
  // On an earlier error the temporary tables stay, but TableBulkInsert's rollback to velora_bulk
  // undoes their creation.
  if (rc == kOk) rc = Exec("DROP TABLE velora_passed, velora_stage;");
  return rc;
}

}  // namespace

void TableWorkReset() { g_work = Work{}; }

RuntimeError TableWorkBegin(uint8_t /*f*/) {
  // Registered so that session close forgets the unit.
  RuntimeOnClose(&TableWorkReset);
  if (g_work.open) {
    ErrorRaise(kErrDataBounds, kSubSqlExec);
    return ErrorDetail(kErrDataBounds, StrLit("a unit of work is open"));
  }
  // The _AUXSTAT transaction flag tells whether a transaction is already open; if so the unit is
  // only a savepoint inside it.
  const bool nested = VarIntTest(kSysAuxStat, kAuxTransaction);
  RuntimeError rc = kOk;
  if (nested) {
    rc = Exec(std::string("SAVEPOINT ") + kUnit + ";");
  } else {
    rc = SqlTransaction(true);
    // The flag is cleared so a failed start is not taken for an open transaction.
    if (rc != kOk) VarIntFlag(kSysAuxStat, kAuxTransaction, false);
  }
  if (rc == kOk) g_work = Work{true, nested, false};
  return rc;
}

RuntimeError TableWorkEnd(uint8_t /*f*/, bool keep) {
  if (!g_work.open) return ErrorRaise(kErrDataBounds, kSubSqlExec);
  // The unit is forgotten before any statement runs, so it is closed even when a statement fails.
  const Work work = g_work;
  g_work = Work{};
  const std::string unit(kUnit);
  if (work.nested) {
    if (keep) return Exec("RELEASE SAVEPOINT " + unit + ";");
    // Rolling back to a savepoint keeps it, so it is then released; the first error is returned.
    const RuntimeError rc = Exec("ROLLBACK TO SAVEPOINT " + unit + ";");
    const RuntimeError released = Exec("RELEASE SAVEPOINT " + unit + ";");
    return rc != kOk ? rc : released;
  }
  if (keep) return SqlTransaction(false);
  // The flag is cleared before the rollback, whatever the rollback returns.
  VarIntFlag(kSysAuxStat, kAuxTransaction, false);
  return Exec("ROLLBACK;");
}

RuntimeError TableWorkMark(uint8_t /*f*/, int action) {
  const std::string mark(kMark);
  // Setting needs no mark present; undo and forget need one.
  const bool valid = g_work.open && (action == kWorkMarkSet ? !g_work.mark : g_work.mark);
  if (!valid || action < kWorkMarkSet || action > kWorkMarkForget) return ErrorRaise(kErrDataBounds, kSubSqlExec);
  RuntimeError rc = kOk;
  switch (action) {
    case kWorkMarkSet:
      rc = Exec("SAVEPOINT " + mark + ";");
      // The mark is recorded only when the savepoint was made.
      g_work.mark = rc == kOk;
      return rc;
    case kWorkMarkUndo:
      rc = Exec("ROLLBACK TO SAVEPOINT " + mark + ";");
      break;
    default:
      break;
  }
  // Undo rolls back and then releases; forget only releases. Either way the mark is gone
  // afterwards.
  const RuntimeError released = Exec("RELEASE SAVEPOINT " + mark + ";");
  g_work.mark = false;
  return rc != kOk ? rc : released;
}

RuntimeError TableBulkInsert(uint8_t f, const DataFileFeed& feed, int64_t* inserted) {
  *inserted = 0;
  if (!g_work.open) return ErrorRaise(kErrDataBounds, kSubSqlExec);
  {
    ScratchScope scope;
    // The permission check's scratch use is released before the survey starts.
    if (RuntimeError rc = WritePermitted(RegRead(kRegFileNames, f - 1))) return rc;
  }
  Plan plan;
  // Survey refuses before any statement changes the table.
  if (RuntimeError rc = Survey(f, &plan)) return rc;
  const std::string bulk(kBulk);
  if (RuntimeError rc = Exec("SAVEPOINT " + bulk + ";")) return rc;
  // Most files hold no key the table has: straight in, in one pass.
  RuntimeError rc = Copy(f, plan, feed, "COPY " + plan.table + " (" + Joined(plan.columns) + ") FROM STDIN;", false,
                         inserted);
  // A taken unique key is retried only when the plan is predictable; otherwise the error stands
  // and everything is undone below.
  if (rc == kErrExists && plan.predictable) {
    // Handled here: the records go in again through the staging table.
    ErrorClear();
    rc = Exec("ROLLBACK TO SAVEPOINT " + bulk + ";");
    if (rc == kOk) rc = Staged(f, plan, feed, inserted);
  }
  if (rc != kOk) {
    *inserted = 0;
    (void)Exec("ROLLBACK TO SAVEPOINT " + bulk + ";");
  }
  // The savepoint is released in every case; an insert error takes precedence over a release
  // error.
  const RuntimeError released = Exec("RELEASE SAVEPOINT " + bulk + ";");
  return rc != kOk ? rc : released;
}

}  // namespace velora
