#include "data/sql_nav.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_file.h"
#include "data/sql_session.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

bool g_always_count = false;

constexpr const char* kModeOps[] = {"", "=", ">", ">=", "<", "<=", "<>", "IS", "IS NOT"};

// Server type oids the duplicate check tells apart.
constexpr uint32_t kOidBpchar = 1042;
constexpr uint32_t kOidDate = 1082;

// One field of a key (or of an order list) with what statements need of it.
struct Column {
  uint16_t field = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
  char type = 'A';
  bool nullable = true;
  std::string name;
};

bool PlainOrder() { return VarIntTest(kSysSysCompat, kCompatPlainOrder); }

std::string_view Piece(std::string_view s, size_t pos, size_t n) {
  return pos >= s.size() ? std::string_view() : s.substr(pos, n);
}

std::string_view UpToNul(std::string_view s) {
  const size_t nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimBoth(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return TrimRight(s);
}

// Blank or NUL bytes only: a key value that selects nothing.
bool EmptyKeyValue(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\0') return false;
  }
  return true;
}

// [+-]digits[.digits] or [+-].digits: a number the server reads as it is written.
bool PlainNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  return digits > 0 && i == s.size();
}

// A plain number without sign noise, leading zeros or trailing fraction zeros, so that
// 1.50 and 1.5 compare equal as the server compares them.
std::string CanonicalNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string_view whole = s, fraction;
  if (const size_t dot = s.find('.'); dot != std::string_view::npos) {
    whole = s.substr(0, dot);
    fraction = s.substr(dot + 1);
  }
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  std::string out = std::string(whole.empty() ? "0" : whole);
  if (!fraction.empty()) out += "." + std::string(fraction);
  if (negative && out != "0") out.insert(0, "-");
  return out;
}

// A name as SqlIdentifier writes it (a name comes from a register: it fits).
std::string Ident(std::string_view name) {
  ScratchScope scope;
  const StrDesc quoted = SqlIdentifier(StrMake(name.data(), std::min<size_t>(name.size(), kMaxStrLen)));
  return quoted.ok() ? std::string(quoted.view()) : std::string("\"\"");
}

void AppendIdent(std::string* out, std::string_view name) { *out += Ident(name); }

StrDesc ToScratch(const std::string& s) {
  if (s.size() > kMaxStrLen) return StrError(ErrorRaise(kErrTooLong, kSubSqlExec));
  if (RuntimeError rc = ScratchPush(StrMake(s.data(), s.size()))) return StrError(rc);
  return ScratchTop();
}

// The pieces below build on std::string and keep the first error in `rc`; after an
// error they append nothing (the statement is then never sent).
struct Builder {
  RuntimeError rc = kOk;
  // Set: values become parameters $1, $2... collected here (the statement's shape).
  std::vector<std::string>* params = nullptr;
  // An upper limit given in part is a prefix: a text field it reaches only in part
  // also admits every value that begins with that part.
  bool prefix_upper = false;

  std::string Param(std::string_view value) {
    params->emplace_back(value);
    return "$" + std::to_string(params->size());
  }

  std::string Text(std::string_view text) {
    if (rc != kOk) return {};
    if (text.size() > kMaxStrLen) {
      rc = ErrorRaise(kErrTooLong, kSubSqlExec);
      return {};
    }
    if (params != nullptr) return Param(text);
    ScratchScope scope;
    const StrDesc lit = SqlLiteral(StrMake(text.data(), text.size()));
    if (!lit.ok()) {
      rc = StrErrorOf(lit);
      return {};
    }
    return std::string(lit.view());
  }

  std::string Value(std::string_view value, char type, bool* is_null) {
    value = UpToNul(value);
    const bool numeric = FieldIsNumeric(type);
    value = numeric ? TrimBoth(value) : TrimRight(value);
    if (is_null != nullptr) *is_null = value.empty();
    if (value.empty()) return "NULL";
    if (numeric && PlainNumber(value)) {
      // A parameter takes the column's type: only a short integer goes as one, so
      // that a decimal or a long number compares as the constant would.
      if (params != nullptr && value.size() <= 9 && value.find('.') == std::string_view::npos) return Param(value);
      return std::string(value);
    }
    return Text(value);
  }

  std::string Compare(std::string_view name, int mode, std::string literal, char type, bool nullable) {
    if (literal.empty() || mode < 1 || mode > 8) return {};
    bool nulls = false;
    if (literal == "NULL") {
      literal = FieldIsNumeric(type) ? "0" : "''";
      nulls = (mode & 0x1) != 0;
    } else {
      nulls = (mode & 0x4) != 0;
    }
    const std::string ident = Ident(name);
    std::string cmp = ident + " " + kModeOps[mode] + " " + literal;
    if (!nulls || !nullable) return cmp;
    return "(" + cmp + " OR " + ident + " IS NULL)";
  }

  // The equality of one field with its piece of a key value.
  std::string Equal(const Column& c, std::string_view piece) {
    bool is_null = false;
    const std::string lit = Value(piece, c.type, &is_null);
    if ((c.type == 'D' || c.type == 'F') && !is_null) {
      const std::string_view v = TrimRight(UpToNul(piece));
      if (v.size() < c.length) {
        // A date given in part selects every date it begins.
        const std::string ident = Ident(c.name);
        return "(" + ident + " >= " + lit + " AND " + ident + " <= " + Text(std::string(v) + "z") + ")";
      }
    }
    return Compare(c.name, kCmpEqual, lit, c.type, c.nullable);
  }

  // KeyCond over cols[start..] from `value`.
  std::string Cond(std::string_view value, const std::vector<Column>& cols, size_t start, int mode) {
    struct Part {
      const Column* col;
      std::string_view piece;
      int mode;
    };
    std::vector<Part> parts;
    size_t pos = 0;
    for (size_t i = start; i < cols.size() && pos < value.size(); ++i) {
      const size_t len = cols[i].length;
      const bool last = pos + len >= value.size();
      parts.push_back(Part{&cols[i], Piece(value, pos, len), last ? mode : (mode & ~0x1)});
      pos += len;
    }
    std::string out;
    if (mode == kCmpEqual) {
      for (const Part& p : parts) {
        if (!out.empty()) out += " AND ";
        out += Equal(*p.col, p.piece);
      }
      return out;
    }
    std::string equal;
    for (size_t i = 0; i < parts.size(); ++i) {
      const Part& p = parts[i];
      const std::string cmp =
          Compare(p.col->name, p.mode, Value(p.piece, p.col->type, nullptr), p.col->type, p.col->nullable);
      std::string part = cmp;
      const std::string_view given = TrimRight(UpToNul(p.piece));
      if (prefix_upper && i + 1 == parts.size() && p.mode == kCmpLessEqual && !FieldIsNumeric(p.col->type) &&
          !given.empty() && UpToNul(p.piece).size() < p.col->length) {
        part = "(" + cmp + " OR starts_with(" + Ident(p.col->name) + ", " + Text(given) + "))";
      }
      if (!out.empty()) out += " OR ";
      out += equal.empty() ? part : "(" + equal + " AND " + part + ")";
      // Built only when a part follows: with parameters, every value written is one.
      if (i + 1 == parts.size()) break;
      if (!equal.empty()) equal += " AND ";
      equal += Equal(*p.col, p.piece);
    }
    return out;
  }
};

// Whether `s` holds `word` outside parentheses and outside quoted names and constants
// (a constant holds no quote of its own: TextLiteral escapes it).
bool HasOuter(std::string_view s, std::string_view word) {
  int depth = 0;
  bool in_text = false, in_name = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_text) {
      in_text = c != '\'';
    } else if (in_name) {
      in_name = c != '"';
    } else if (c == '\'') {
      in_text = true;
    } else if (c == '"') {
      in_name = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && s.compare(i, word.size(), word) == 0) {
      return true;
    }
  }
  return false;
}

std::string Join(const std::string& left, std::string_view op, const std::string& right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  const std::string_view other = op == "AND" ? " OR " : " AND ";
  auto side = [&](const std::string& s) { return HasOuter(s, other) ? "(" + s + ")" : s; };
  return side(left) + " " + std::string(op) + " " + side(right);
}

uint16_t FieldBase(uint8_t f) {
  uint16_t base = 0;
  for (uint8_t i = 1; i < f; ++i) {
    FileEntry e;
    if (FileEntryOf(i, &e)) base += e.field_count;
  }
  return base;
}

bool ColumnOf(uint8_t f, uint16_t j, uint16_t base, Column* out) {
  FieldEntry e;
  if (!FieldEntryOf(f, j, &e)) return false;
  out->field = j;
  out->offset = e.offset;
  out->length = e.length;
  out->type = static_cast<char>(e.type);
  out->nullable = (e.flags & kFieldNotNull) == 0;
  out->name = std::string(RegRead(kRegFieldNames, static_cast<uint16_t>(base + j - 1)).view());
  return true;
}

RuntimeError KeyColumns(uint8_t f, uint16_t k, std::vector<Column>* out) {
  uint16_t count = 0;
  uint16_t fields[kMaxKeySegments];
  if (RuntimeError rc = KeyFields(f, k, &count, fields)) return rc;
  const uint16_t base = FieldBase(f);
  out->clear();
  for (uint16_t i = 0; i < count; ++i) {
    Column c;
    if (!ColumnOf(f, fields[i], base, &c)) return ErrorRaise(kErrDataBounds, kSubStructFuncs);
    out->push_back(std::move(c));
  }
  return kOk;
}

std::string TableName(uint8_t f) { return std::string(RegRead(kRegFileNames, f - 1).view()); }

std::string CondOf(std::string_view value, uint8_t f, uint16_t k, int mode, RuntimeError* rc,
                   std::vector<std::string>* params = nullptr) {
  std::vector<Column> cols;
  if ((*rc = KeyColumns(f, k, &cols)) != kOk) return {};
  Builder b;
  b.params = params;
  std::string out = b.Cond(value, cols, 0, mode);
  *rc = b.rc;
  return out;
}

std::string RangeOf(uint8_t f, uint16_t k, std::string_view from, std::string_view to, const std::string& extra,
                    int mode, RuntimeError* rc, std::vector<std::string>* params = nullptr, bool prefix_to = false) {
  std::vector<Column> cols;
  if ((*rc = KeyColumns(f, k, &cols)) != kOk) return {};
  size_t shared = 0, pos = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    if ((mode & 0x1) == 0 && i + 1 == cols.size()) break;
    const size_t len = cols[i].length;
    if (from.size() < pos + len || to.size() < pos + len || from.compare(pos, len, to, pos, len) != 0) break;
    ++shared;
    pos += len;
  }
  Builder b;
  b.params = params;
  std::string cond = b.Cond(from.substr(0, pos), cols, 0, kCmpEqual);
  if (from.size() > pos) cond = Join(cond, "AND", b.Cond(from.substr(pos), cols, shared, mode));
  const std::string_view rest = Piece(to, pos, std::string_view::npos);
  if (!rest.empty() && !(rest.size() == 1 && static_cast<unsigned char>(rest[0]) == 0xFF)) {
    b.prefix_upper = prefix_to;
    cond = Join(cond, "AND", b.Cond(rest, cols, shared, (mode & 0x2) != 0 ? kCmpLessEqual : kCmpGreaterEqual));
    b.prefix_upper = false;
  }
  cond = Join(cond, "AND", extra);
  *rc = b.rc;
  return cond;
}

void AppendOrderColumn(std::string* out, const Column& c, bool descending) {
  if (!out->empty()) out->push_back(',');
  AppendIdent(out, c.name);
  if (PlainOrder() || !c.nullable) {
    if (descending) *out += " DESC";
  } else {
    *out += descending ? " DESC NULLS LAST" : " NULLS FIRST";
  }
}

// The order columns of key k; with `all`, every other field follows, ascending.
std::string OrderOf(uint8_t f, uint16_t k, bool descending, bool all, RuntimeError* rc) {
  std::vector<Column> cols;
  if ((*rc = KeyColumns(f, k, &cols)) != kOk) return {};
  FileEntry e;
  FileEntryOf(f, &e);
  const uint16_t base = FieldBase(f);
  FieldEntry first;
  // A key 1 of field 1 alone is ordered by fields 1 to 3, unless field 1 alone tells
  // every row apart: the server then walks its index without sorting.
  const bool distinct = FieldEntryOf(f, 1, &first) && (first.flags & kFieldUnique) != 0 &&
                        (first.flags & kFieldNotNull) != 0;
  if (k == 1 && cols.size() == 1 && cols[0].field == 1 && !distinct) {
    for (uint16_t j = 2; j <= 3 && j <= e.field_count; ++j) {
      Column c;
      if (ColumnOf(f, j, base, &c)) cols.push_back(std::move(c));
    }
  }
  std::string out;
  for (const Column& c : cols) AppendOrderColumn(&out, c, descending);
  if (all) {
    for (uint16_t j = 1; j <= e.field_count; ++j) {
      bool listed = false;
      for (const Column& c : cols) listed = listed || c.field == j;
      Column c;
      if (!listed && ColumnOf(f, j, base, &c)) AppendOrderColumn(&out, c, false);
    }
  }
  return out;
}

std::string Select(uint8_t f, const std::string& where, const std::string& order, int limit) {
  std::string s = "SELECT * FROM " + Ident(TableName(f));
  if (!where.empty()) s += " WHERE " + where;
  s += " ORDER BY " + order;
  if (limit > 0) s += " LIMIT " + std::to_string(limit);
  return s + ";";
}

// A condition as the trace shows it and as it is sent: its shape, with the values as
// parameters.
struct Where {
  std::string text;
  std::string shape;
  std::vector<std::string> params;
  // False for a condition holding text of the caller's (which may hold anything a
  // parameter list could mistake): sent as its text.
  bool prepare = true;
};

Where CondWhere(std::string_view value, uint8_t f, uint16_t k, int mode, RuntimeError* rc) {
  Where w;
  w.text = CondOf(value, f, k, mode, rc);
  if (*rc == kOk) w.shape = CondOf(value, f, k, mode, rc, &w.params);
  return w;
}

Where RangeWhere(uint8_t f, uint16_t k, std::string_view from, std::string_view to, const std::string& extra, int mode,
                 RuntimeError* rc, bool prefix_to = false) {
  Where w;
  w.text = RangeOf(f, k, from, to, extra, mode, rc, nullptr, prefix_to);
  w.prepare = extra.empty();
  if (*rc == kOk && w.prepare) w.shape = RangeOf(f, k, from, to, extra, mode, rc, &w.params, prefix_to);
  return w;
}

// Runs the SELECT; with `ahead`, only sends it ahead (SqlPrefetch).
RuntimeError Exec(uint8_t f, const Where& where, const std::string& order, int limit, int target, int64_t* rows,
                  bool ahead = false) {
  const std::string text = Select(f, where.text, order, limit);
  if (!where.prepare) {
    if (text.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
    if (ahead) {
      SqlPrefetch(StrMake(text.data(), text.size()), StrLit(""), 0, nullptr);
      return kOk;
    }
    return SqlExec(StrMake(text.data(), text.size()), target, rows);
  }
  const std::string shape = Select(f, where.shape, order, limit);
  if (text.size() > kMaxStrLen || shape.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
  std::vector<StrDesc> values;
  for (const std::string& p : where.params) {
    if (p.size() > kMaxStrLen) return ErrorRaise(kErrTooLong, kSubSqlExec);
    values.push_back(StrMake(p.data(), p.size()));
  }
  if (ahead) {
    SqlPrefetch(StrMake(text.data(), text.size()), StrMake(shape.data(), shape.size()),
                static_cast<int>(values.size()), values.data());
    return kOk;
  }
  return SqlExecShape(StrMake(text.data(), text.size()), StrMake(shape.data(), shape.size()),
                      static_cast<int>(values.size()), values.data(), target, rows);
}

std::string CurrentKeyValue(uint8_t f, uint16_t k) {
  ScratchScope scope;
  return std::string(KeyValue(f, k, RecordView(f, 1)).view());
}

uint16_t KeyOfFile(uint8_t f) {
  const int k = CurrentKey(f, -1);
  return static_cast<uint16_t>(k < 1 ? 1 : k);
}

// Whether the two rows of a read of up to two rows (row 0 loaded into the record)
// decide that the key value has duplicates: 1 yes, 0 no, -1 they cannot tell.
//
// The rows that share row 0's key value are those the COUNT of HasDuplicates counts
// when the equality built from the record's key value selects exactly the rows whose
// key columns equal row 0's; then they follow row 0 in the read's order (the read's
// condition and order depend on the key columns alone), so row 1 is one of them if
// any exists. That holds unless a key column of row 0 is null or blank (an empty
// value also matches nulls or 0), a date is given in part (a prefix range), the record
// holds the column otherwise than the server does (blanks a varchar keeps), the
// columns are not whole pieces of the key value, or an extra condition narrows the
// read; those cases are counted. (Where the order puts nulls does not matter: rows
// equal to a value that is not null are next to each other in any order by the key.)
int DuplicatesFromRows(uint8_t f, uint16_t k, std::string_view key_value, int64_t rows, int slot) {
  std::vector<Column> cols;
  if (KeyColumns(f, k, &cols) != kOk) return -1;
  ScratchScope scope;
  size_t pos = 0;
  bool same = rows >= 2;
  for (const Column& c : cols) {
    const std::string_view piece = Piece(key_value, pos, c.length);
    pos += c.length;
    if (piece.size() != c.length || piece != FieldGet(f, c.field, 1).view()) return -1;
    const bool numeric = FieldIsNumeric(c.type);
    const std::string_view content = numeric ? TrimBoth(UpToNul(piece)) : TrimRight(UpToNul(piece));
    if (content.empty()) return -1;
    if ((c.type == 'D' || c.type == 'F') && content.size() < c.length) return -1;
    const uint32_t oid = SqlColumnType(c.field - 1, slot);
    const StrDesc r0 = SqlValue(0, c.field - 1, slot);
    if (!r0.ok()) return -1;
    std::string raw(r0.view());
    if (oid == kOidDate) std::erase(raw, '-');
    if (numeric) {
      if (content != raw || !PlainNumber(raw)) return -1;
    } else if (oid == kOidBpchar) {
      if (content != TrimRight(raw)) return -1;
    } else if (content != raw) {
      return -1;
    }
    if (!same) continue;
    const StrDesc r1 = SqlValue(1, c.field - 1, slot);
    if (!r1.ok()) return -1;
    std::string other(r1.view());
    if (oid == kOidDate) std::erase(other, '-');
    if (numeric) {
      same = PlainNumber(other) && CanonicalNumber(other) == CanonicalNumber(raw);
    } else if (oid == kOidBpchar) {
      same = TrimRight(other) == TrimRight(raw);
    } else {
      same = other == raw;
    }
  }
  return same ? 1 : 0;
}

void ClearRecord(uint8_t f) { (void)RecordClear(f); }

// Runs a read of key k in the given order, loads its first row into both halves and,
// with `groups`, reads the group when the key value read has duplicates.
RuntimeError ReadRows(uint8_t f, uint16_t k, const Where& where, bool descending, uint16_t flags, bool narrowed,
                      bool groups) {
  RuntimeError rc = kOk;
  const std::string order = OrderOf(f, k, descending, false, &rc);
  if (rc != kOk) return rc;
  const bool by_rows = groups && !g_always_count;
  const int slot = SlotBase();
  int64_t rows = 0;
  rc = Exec(f, where, order, by_rows ? 2 : 1, slot, &rows);
  if (rc != kOk) return rc;
  if ((rc = RowLoad(f, 3, 0, slot)) != kOk) return rc;
  if (!groups) return kOk;
  const std::string value = CurrentKeyValue(f, k);
  int dup = by_rows && !narrowed ? DuplicatesFromRows(f, k, value, rows, slot) : -1;
  if (dup < 0) dup = HasDuplicates(f, k, StrMake(value.data(), value.size())) ? 1 : 0;
  if (dup == 0) return kOk;
  if (GroupRead(f, StrMake(value.data(), value.size()), flags) != kOk) return kErrInternal;
  const FileControlBlock& b = FileControl(f);
  return RowLoad(f, 3, b.group_row, b.group_slot);
}

}  // namespace

void SqlNavCountDuplicates(bool always_count) { g_always_count = always_count; }

StrDesc TextLiteral(StrDesc text) { return SqlLiteral(text); }

StrDesc ValueLiteral(StrDesc value, char type, bool* is_null) {
  if (!value.ok()) return value;
  Builder b;
  const std::string out = b.Value(value.view(), type, is_null);
  return b.rc != kOk ? StrError(b.rc) : ToScratch(out);
}

StrDesc KeyCompare(StrDesc name, int mode, StrDesc literal, char type, bool nullable) {
  if (!name.ok()) return name;
  if (!literal.ok()) return literal;
  Builder b;
  return ToScratch(b.Compare(name.view(), mode, std::string(literal.view()), type, nullable));
}

StrDesc KeyCond(StrDesc value, uint8_t f, uint16_t k, int mode) {
  if (!value.ok()) return value;
  RuntimeError rc = kOk;
  const std::string out = CondOf(value.view(), f, k, mode, &rc);
  return rc != kOk ? StrError(rc) : ToScratch(out);
}

StrDesc KeyRange(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc extra, int mode) {
  for (StrDesc s : {from, to, extra}) {
    if (!s.ok()) return s;
  }
  RuntimeError rc = kOk;
  const std::string out = RangeOf(f, k, from.view(), to.view(), std::string(extra.view()), mode, &rc);
  return rc != kOk ? StrError(rc) : ToScratch(out);
}

StrDesc KeyRangePrefix(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc extra, int mode) {
  for (StrDesc s : {from, to, extra}) {
    if (!s.ok()) return s;
  }
  RuntimeError rc = kOk;
  const std::string out = RangeOf(f, k, from.view(), to.view(), std::string(extra.view()), mode, &rc, nullptr, true);
  return rc != kOk ? StrError(rc) : ToScratch(out);
}

RuntimeError RangeSelect(uint8_t f, uint16_t k, StrDesc from, StrDesc to, StrDesc extra, int mode, StrDesc order,
                         int limit, int target, int64_t* rows, bool ahead) {
  for (StrDesc s : {from, to, extra, order}) {
    if (!s.ok()) return StrErrorOf(s);
  }
  RuntimeError rc = kOk;
  const Where where = RangeWhere(f, k, from.view(), to.view(), std::string(extra.view()), mode, &rc, true);
  if (rc != kOk) return rc;
  return Exec(f, where, std::string(order.view()), limit, target, rows, ahead);
}

StrDesc CondJoin(StrDesc left, StrDesc op, StrDesc right) {
  for (StrDesc s : {left, op, right}) {
    if (!s.ok()) return s;
  }
  return ToScratch(Join(std::string(left.view()), op.view(), std::string(right.view())));
}

StrDesc KeyOrder(uint8_t f, uint16_t k, bool descending) {
  RuntimeError rc = kOk;
  const std::string out = OrderOf(f, k, descending, false, &rc);
  return rc != kOk ? StrError(rc) : ToScratch(out);
}

namespace {

// kErrTooLong for a value of `length` bytes in the column of field j, naming the table,
// the column and the row's key.
RuntimeError RowTooLong(uint8_t f, uint16_t j, size_t length, int row, int slot) {
  Column c;
  if (!ColumnOf(f, j, FieldBase(f), &c)) return ErrorRaise(kErrDataBounds, kSubDataFile);
  std::vector<Column> keys;
  std::string key;
  if (KeyColumns(f, KeyOfFile(f), &keys) == kOk) {
    ScratchScope scope;
    for (const Column& kc : keys) {
      const StrDesc v = SqlValue(row, kc.field - 1, slot);
      if (!key.empty()) key += ",";
      key += v.ok() ? std::string(v.view()) : std::string();
    }
  }
  const std::string detail = TableName(f) + "." + c.name + ": " + std::to_string(length) + " bytes for a field of " +
                             std::to_string(c.length) + ", key " + key;
  ErrorRaise(kErrTooLong, kSubDataFile);
  return ErrorDetail(kErrTooLong, StrLit(detail));
}

// Writes `kept` into a field of `width` bytes at `out` as FieldFit stores it: numbers
// to the right, the letters that FieldFit aligns to the left there, any other letter
// blank. REQUIRES: kept.size() <= width.
void Place(char* out, char type, bool numeric, std::string_view kept, uint16_t width) {
  std::memset(out, ' ', width);
  if (numeric) {
    if (!kept.empty()) std::memcpy(out + width - kept.size(), kept.data(), kept.size());
    return;
  }
  switch (type) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'F':
    case 'P':
    case 'S':
      if (!kept.empty()) std::memcpy(out, kept.data(), kept.size());
      break;
    default:
      break;
  }
}

}  // namespace

RuntimeError RowLayoutOf(uint8_t f, RowLayout* out) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) return ErrorRaise(kErrFileNumber, kSubDataFile);
  out->file = f;
  out->record_length = e.record_length;
  out->fields.clear();
  for (uint16_t j = 1; j <= e.field_count; ++j) {
    FieldEntry fe;
    if (!FieldEntryOf(f, j, &fe)) return ErrorRaise(kErrDataBounds, kSubDataFile);
    const char type = static_cast<char>(fe.type);
    out->fields.push_back(RowLayout::Field{fe.offset, fe.length, type, FieldIsNumeric(type)});
  }
  return kOk;
}

RuntimeError RowLoad(uint8_t f, int halves, int row, int slot) {
  RowLayout layout;
  if (RuntimeError rc = RowLayoutOf(f, &layout)) return rc;
  return RowLoad(&layout, halves, row, slot);
}

RuntimeError RowLoad(RowLayout* layout, int halves, int row, int slot) {
  const uint8_t f = layout->file;
  const size_t n = layout->record_length;
  // The row's slot becomes the current one, as reading its values one by one makes it.
  if (slot >= kSqlSlots) slot = SqlCurrentSlot();
  else if (SqlCurrentSlot() != slot) SqlSelectSlot(slot);
  // A view of the area: nothing below writes a register before the new area is built.
  const StrDesc area = RegRead(kRegRecordAreas, f - 1);
  if (area.len != 2 * n || n == 0) return ErrorRaise(kErrFileNotInit, kSubDataFile);
  const int count = static_cast<int>(layout->fields.size());
  layout->values.resize(layout->fields.size());
  if (RuntimeError rc = SqlRowValues(row, slot, count, layout->values.data())) return rc;
  // The record is built in the current half of the new image; the other half is then
  // the record again or the area's.
  std::string& image = layout->image;
  image.resize(2 * n);
  char* record = image.data();
  std::memset(record, ' ', n);
  for (int i = 0; i < count; ++i) {
    const RowLayout::Field& field = layout->fields[i];
    std::string_view value = layout->values[i].view();
    if (field.type == 'D' && value.find('-') != std::string_view::npos) {
      layout->date.assign(value);
      std::erase(layout->date, '-');
      value = layout->date;
    }
    const std::string_view kept = field.numeric ? TrimBoth(value) : TrimRight(value);
    // A value is never cut to fit: the record would then name another row.
    if (kept.size() > field.length) return RowTooLong(f, static_cast<uint16_t>(i + 1), kept.size(), row, slot);
    if (field.offset + field.length > n) return ErrorRaise(kErrDataBounds, kSubDataFile);
    Place(record + field.offset, field.type, field.numeric, kept, field.length);
  }
  if ((halves & 2) != 0) std::memcpy(record + n, record, n);
  else std::memcpy(record + n, area.ptr + n, n);
  if ((halves & 1) == 0) std::memcpy(record, area.ptr, n);
  return RegWrite(kRegRecordAreas, f - 1, StrMake(image.data(), image.size()));
}

void GroupRelease(uint8_t f) {
  FileControlBlock& b = FileControl(f);
  if (b.group_slot >= 0 && b.group_slot < kSqlSlots) SqlClearResult(b.group_slot);
  b.group_slot = -1;
  b.group_row = -1;
}

RuntimeError GroupRead(uint8_t f, StrDesc value, uint16_t flags) {
  GroupRelease(f);
  if (!value.ok()) return StrErrorOf(value);
  const uint16_t k = KeyOfFile(f);
  RuntimeError rc = kOk;
  const Where where = CondWhere(value.view(), f, k, kCmpEqual, &rc);
  if (rc != kOk) return rc;
  const std::string order = OrderOf(f, k, false, true, &rc);
  if (rc != kOk) return rc;
  int64_t rows = 0;
  rc = Exec(f, where, order, 0, -1, &rows);
  const int slot = SqlCurrentSlot();
  if (rc == kOk && rows < 2) {
    SqlClearResult(slot);
    rc = kNoticeEndOfFile;
  }
  if (rc != kOk) {
    ErrorRaise(kErrInternal, kSubSqlExec);
    return ErrorDetail(kErrInternal, StrConcat(StrLit("sqlMultiRead: key="), value));
  }
  FileControlBlock& b = FileControl(f);
  b.group_slot = static_cast<int16_t>(slot);
  b.group_row = static_cast<int16_t>((flags & kNavBackward) != 0 ? rows - 1 : 0);
  return kOk;
}

RuntimeError GroupStep(uint8_t f, uint16_t flags, bool* left) {
  FileControlBlock& b = FileControl(f);
  *left = false;
  if (b.group_row < 0) {
    const std::string value = CurrentKeyValue(f, KeyOfFile(f));
    return GroupRead(f, StrMake(value.data(), value.size()), flags | kNavStep);
  }
  const int rows = SqlRows(b.group_slot);
  const int row = b.group_row + ((flags & kNavBackward) != 0 ? -1 : 1);
  if (row < 0 || row >= rows || (flags & kNavStep) == 0) {
    GroupRelease(f);
    *left = true;
    return kOk;
  }
  b.group_row = static_cast<int16_t>(row);
  return kOk;
}

RuntimeError GroupResync(uint8_t f) {
  const StrDesc saved_view = RecordView(f, 2);
  if (!saved_view.ok()) return StrErrorOf(saved_view);
  const std::string saved(saved_view.view());
  const std::string value = CurrentKeyValue(f, KeyOfFile(f));
  if (RuntimeError rc = GroupRead(f, StrMake(value.data(), value.size()), kNavStep)) return rc;
  FileControlBlock& b = FileControl(f);
  const int rows = SqlRows(b.group_slot);
  for (int row = 0; row < rows; ++row) {
    if (RuntimeError rc = RowLoad(f, 2, row, b.group_slot)) return rc;
    if (RecordView(f, 2).view() == saved) {
      b.group_row = static_cast<int16_t>(row);
      return kOk;
    }
  }
  return kNoticeEndOfFile;
}

bool HasDuplicates(uint8_t f, uint16_t k, StrDesc value) {
  if (!value.ok() || FileControl(f).group_row >= 0 || EmptyKeyValue(value.view())) return false;
  RuntimeError rc = kOk;
  const std::string cond = RangeOf(f, k, value.view(), value.view(), std::string(), kCmpGreaterEqual, &rc);
  if (rc != kOk) return false;
  const std::string statement = "SELECT COUNT (*) FROM " + Ident(TableName(f)) + " WHERE " + cond + ";";
  if (statement.size() > kMaxStrLen) return false;
  return SqlCount(StrMake(statement.data(), statement.size())) > 1;
}

namespace {

RuntimeError Step(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit, bool prefix_limit) {
  FileControlBlock& b = FileControl(f);
  RuntimeError rc = kOk;
  auto done = [&](RuntimeError status) {
    if (status != kOk && status != kNoticeKeyNotFound) ClearRecord(f);
    FileControl(f).status = static_cast<int16_t>(status);
    return status;
  };
  flags &= 0xFF;
  if ((flags & kNavNew) != 0) {
    GroupRelease(f);
    ClearRecord(f);
    b.status = kNoticeCleared;
    return kNoticeCleared;
  }
  if ((flags & (kNavStep | kNavBackward)) == (kNavStep | kNavBackward) && b.status == kNoticeEndOfFile) {
    flags = kNavEnd;
  }
  if (b.group_slot >= 0 && (flags & kNavEnd) != 0) GroupRelease(f);
  if (b.group_slot >= 0) {
    bool left = false;
    if ((rc = GroupStep(f, flags, &left)) != kOk) return done(rc);
    if (!left) return done(RowLoad(f, 3, b.group_row, b.group_slot));
  }
  const uint16_t k = KeyOfFile(f);
  const std::string value = CurrentKeyValue(f, k);
  Where where;
  bool descending = false;
  bool narrowed = false;
  int form = flags & 0x34;
  if ((form & kNavEnd) != 0) form &= ~kNavStep;  // an end wins over a step
  switch (form) {
    case 0x00:
      if (!EmptyKeyValue(value)) {
        where = CondWhere(value, f, k, (flags & kNavGreaterEqual) != 0 ? kCmpGreaterEqual : kCmpEqual, &rc);
      }
      break;
    case kNavStep:
    case kNavStep | kNavBackward:
      descending = (form & kNavBackward) != 0;
      narrowed = cond.ok() && cond.len > 0;
      where = RangeWhere(f, k, value, limit.view(), std::string(cond.view()), descending ? kCmpLess : kCmpGreater, &rc,
                         prefix_limit);
      break;
    case kNavEnd:
      descending = true;
      break;
    case kNavEnd | kNavBackward:
      break;
    case kNavBackward:  // BLS: the last key value up to the current one
      descending = true;
      if (!EmptyKeyValue(value)) where = CondWhere(value, f, k, kCmpLessEqual, &rc);
      break;
  }
  if (rc != kOk) return done(rc);
  rc = ReadRows(f, k, where, descending, flags, narrowed, true);
  if (rc == kNoticeEndOfFile && form == (kNavStep | kNavBackward)) rc = kNoticeKeyNotFound;
  if (rc == kOk && form == kNavBackward && CurrentKeyValue(f, k) != value) rc = kNoticeKeyNotFound;
  if (rc == kNoticeKeyNotFound && form == (kNavStep | kNavBackward)) {
    // Nothing before: the record is empty.
    ClearRecord(f);
  }
  return done(rc);
}

}  // namespace

RuntimeError RecordRead(uint8_t f, uint16_t flags, StrDesc cond, StrDesc limit) {
  return Step(f, flags, cond, limit, false);
}

RuntimeError RecordRangeNext(uint8_t f, StrDesc to) { return Step(f, kCmdNxt, StrLit(""), to, true); }

RuntimeError RecordFind(uint8_t f, uint16_t k, StrDesc value, uint16_t flags) {
  if (!value.ok()) return StrErrorOf(value);
  GroupRelease(f);
  CurrentKey(f, k);
  RuntimeError rc = kOk;
  const std::string wanted(value.view());
  Where where;
  if (!EmptyKeyValue(wanted)) {
    where = CondWhere(wanted, f, k, (flags & kNavGreaterEqual) != 0 ? kCmpGreaterEqual : kCmpEqual, &rc);
  }
  if (rc == kOk) {
    if (where.text.empty() && (flags & (kNavGreaterEqual | kNavFound)) == 0) {
      rc = kNoticeEndOfFile;
    } else {
      rc = ReadRows(f, k, where, false, flags | kNavStep, false, true);
    }
  }
  if (rc == kOk) {
    const std::string got = CurrentKeyValue(f, k);
    const size_t n = std::min(got.size(), wanted.size());
    if (got.compare(0, n, wanted, 0, n) != 0 || wanted.size() > got.size()) rc = kNoticeKeyNotFound;
  } else if (rc == kNoticeEndOfFile && (flags & kNavNew) != 0) {
    ClearRecord(f);
    (void)KeyPut(f, k, value);
  } else if (IsError(rc)) {
    ClearRecord(f);
  }
  FileControl(f).status = static_cast<int16_t>(rc);
  return rc;
}

RuntimeError RecordLocate(uint8_t f, uint16_t k, StrDesc value, uint16_t flags) {
  if (!value.ok()) return StrErrorOf(value);
  RuntimeError rc = kOk;
  Where where;
  if (!EmptyKeyValue(value.view())) {
    where = CondWhere(value.view(), f, k, (flags & kNavGreaterEqual) != 0 ? kCmpGreaterEqual : kCmpEqual, &rc);
  }
  const int halves = flags & 0x3;
  if (rc == kOk && where.text.empty()) rc = kNoticeEndOfFile;
  if (rc == kOk) {
    const std::string order = OrderOf(f, k, false, false, &rc);
    const int slot = SlotBase();
    if (rc == kOk) rc = Exec(f, where, order, 1, slot, nullptr);
    if (rc == kOk && halves != 0) rc = RowLoad(f, halves, 0, slot);
  }
  FileControl(f).status = static_cast<int16_t>(rc);
  return rc;
}

RuntimeError RecordRangeFirst(uint8_t f, uint16_t k, StrDesc from, StrDesc to) {
  if (!from.ok()) return StrErrorOf(from);
  if (!to.ok()) return StrErrorOf(to);
  GroupRelease(f);
  CurrentKey(f, k);
  RuntimeError rc = kOk;
  const Where where = RangeWhere(f, k, from.view(), to.view(), std::string(), kCmpGreaterEqual, &rc, true);
  if (rc == kOk) rc = ReadRows(f, k, where, false, kNavStep, false, true);
  if (rc != kOk) ClearRecord(f);
  FileControl(f).status = static_cast<int16_t>(rc);
  return rc;
}

namespace {

// Releases the file's group and scan results.
void ReleaseResults(uint8_t f) {
  GroupRelease(f);
  for (int16_t& slot : FileControl(f).scan_slots) {
    if (slot > 0 && slot < kSqlSlots) SqlClearResult(slot);
    slot = 0;
  }
}

}  // namespace

RuntimeError FileOpen(uint8_t f, int mode) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) return ErrorRaise(kErrFileNumber, kSubDataFile);
  if ((mode & 0x3) == kOpenWrite) {
    ScratchScope scope;
    if (WritePermitted(RegRead(kRegFileNames, f - 1)) != kOk) mode = (mode & ~0x3) | kOpenRead;
  }
  // Opening again drops what the file held before: its results go back to their slots.
  ReleaseResults(f);
  const DataFileOps* ops = FileControl(f).ops;
  FileControlReset(f);
  FileControl(f).ops = ops;
  if (RuntimeError rc = RecordAreaCreate(f)) return rc;
  const int stored = mode & ~kOpenReadFirst;
  FileControl(f).open_mode = static_cast<uint8_t>(stored != 0 ? stored : kOpenRead);
  if ((mode & kOpenReadFirst) == 0) return kOk;
  CurrentFile(f, true);
  RuntimeError rc = RecordRead(f, kCmdTop, StrLit(""), StrLit(""));
  if (rc == kErrSql && !PlainOrder()) {
    // A server that does not know NULLS FIRST: plain orders from now on.
    ErrorClear();
    VarIntFlag(kSysSysCompat, kCompatPlainOrder, true);
    rc = RecordRead(f, kCmdTop, StrLit(""), StrLit(""));
  }
  if (!IsError(rc)) GroupRelease(f);
  return rc;
}

RuntimeError FileClose(uint8_t f) {
  FileControlBlock& b = FileControl(f);
  if (b.open_mode == 0) return kOk;
  ReleaseResults(f);
  const DataFileOps* ops = b.ops;
  FileControlReset(f);
  FileControl(f).ops = ops;
  return kOk;
}

}  // namespace velora
