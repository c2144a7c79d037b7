// Conditions of the language as SQL.
//
// The condition is cut into operands with the evaluator's own tokenizer; each comes
// with the operator after it. A term (the operands between two logical connectives)
// starts with a field of the file, then a comparison, then a value the language
// evaluates now; such terms become SQL, anything else is left out and the language
// applies it to every record read. Whatever is left out, the SQL must still admit
// every record the whole condition admits, so:
// - the connectives of the language have one precedence and group from the left,
//   where SQL binds AND before OR: a change of connective puts what came before in
//   parentheses;
// - a term left out under OR (or under an exclusive or) would drop records the
//   language keeps: such a level translates to nothing;
// - '|' and '@' are bitwise in the language (both false when the two sides share a
//   bit, so two truths give false) and '@@' is the exclusive or: no SQL connective
//   means that, so a level holding them translates to nothing;
// - a value cut short by arithmetic («A{}==1+2») or a value that is a field of the
//   file itself (another column of the same row) takes its whole term out;
// - the wildcard '*' of '==' matches as the language matches it: text before the
//   first '*' is a prefix, a leading '*' finds the text up to the next '*' anywhere.
#include "data/sql_cond.h"

#include <string>

#include "data/sql_nav.h"
#include "data/sql_text.h"
#include "data/structure.h"
#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// _AUXSTAT bits read here: the condition is already SQL / '==' compares without '*'.
constexpr uint16_t kAuxSqlCondition = 0x100;
constexpr uint16_t kAuxNoWildcard = 0x80;

// SQL spelling of the operators 1 to 20.
constexpr const char* kSqlOps[] = {"",  "*",  "/",  "!",  "%",  "\xF7", "+",  "-",   "=",  ">",  "<",
                                   "=", ">=", "<=", "<>", "AND", "OR",  "OR", "AND", "OR", "OR"};

constexpr uint8_t kOpAssign = 8;
constexpr uint8_t kOpLess = 10;
constexpr uint8_t kOpEqual = 11;
constexpr uint8_t kOpLessEq = 13;
constexpr uint8_t kOpAnd = 15;
constexpr uint8_t kOpBar = 16;
constexpr uint8_t kOpAt = 17;
constexpr uint8_t kOpLogAnd = 18;
constexpr uint8_t kOpLogOr = 19;
constexpr uint8_t kOpLogXor = 20;
constexpr int kNone = -1;

bool IsLogical(int op) { return op >= kOpLogAnd && op <= kOpLogXor; }
bool IsComparison(int op) { return op >= kOpAssign && op <= kOpAt; }

// 'A' for AND, 'O' for OR, 0 for the exclusive ones.
char ConnectiveClass(int op) {
  if (op == kOpAnd || op == kOpLogAnd) return 'A';
  if (op == kOpLogOr) return 'O';
  return 0;
}

struct Level {
  std::string sql;
  bool complete = true;
};

// The number as SQL writes it.
std::string NumberSql(FixedNumber v) {
  ScratchScope scope;
  const StrDesc t = NumberToText(v, static_cast<uint16_t>(FixedPrecision()));
  return t.ok() && t.len > 0 ? std::string(t.view()) : std::string("0");
}

// The LIKE pattern that admits what '==' with a '*' admits in the language; '%', '_'
// and '\' of the text itself are escaped.
std::string WildcardPattern(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  auto escaped = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  const size_t star = text.find('*');
  if (star > 0) return escaped(text.substr(0, star)) + "%";
  std::string_view rest = text.substr(1);
  rest = rest.substr(0, rest.find('*'));
  return rest.empty() ? std::string("%") : "%" + escaped(rest) + "%";
}

// Whether '==' with `text` matches by its wildcard: a '*' after the first character,
// or a leading '*' with text before the next one. A leading '*' with nothing after it
// finds nothing, so such a text only ever equals itself.
bool HasWildcard(std::string_view text) {
  const size_t star = text.find('*');
  if (star == std::string_view::npos) return false;
  return star > 0 || (text.size() > 1 && text[1] != '*');
}

class Translator {
 public:
  Translator(uint8_t f, StrDesc whole) : f_(f), whole_(whole) {}

  // Translates one level of a prepared text; rc_ holds the first error.
  Level Translate(StrDesc text);
  RuntimeError rc() const { return rc_; }

 private:
  RuntimeError Fail(RuntimeError code) {
    if (rc_ == kOk) {
      rc_ = code;
      ErrorDetail(code, whole_);
    }
    return code;
  }

  uint8_t f_;
  StrDesc whole_;
  RuntimeError rc_ = kOk;
};

Level Translator::Translate(StrDesc text) {
  Level out;
  std::string& sql = out.sql;
  size_t noted = 0;          // length after the last operand written
  bool on = true;
  int prev = kNone;          // operator before the operand
  std::string field;         // the last field's quoted name
  size_t field_at = 0;       // where it was written
  int field_op = kNone;      // the operator after it
  bool field_nullable = true;
  int groups = 0;            // open null groups
  size_t term_noted = 0;     // `noted` when the term began
  int term_groups = 0;
  bool cut_term = false;     // the term goes out whole
  bool skipped = false;
  bool exclusive = false;
  bool saw_or = false;
  char level_class = 0;      // the connective class written last

  auto append_connective = [&](int op) {
    const char cls = ConnectiveClass(op);
    if (cls != 0 && level_class != 0 && cls != level_class && !sql.empty()) {
      sql = "(" + sql + ")";
      noted = sql.size();
    }
    if (cls != 0) level_class = cls;
    sql += ' ';
    sql += kSqlOps[op];
    sql += ' ';
  };

  uint32_t pos = 0;
  for (;;) {
    ExprToken tok;
    if (RuntimeError e = ExprNextToken(text, &pos, &tok)) {
      Fail(e);
      return out;
    }
    const int op = tok.op;
    if (op == kOpBar || op == kOpAt || op == kOpLogXor) exclusive = true;
    if (op == kOpLogOr) saw_or = true;

    if (prev == kNone || IsLogical(prev)) {
      if (IsLogical(prev) && (!on || cut_term)) {
        // What the skipped operands left behind goes, and the connective comes back.
        if (cut_term) {
          sql.resize(term_noted);
          groups = term_groups;
        } else {
          sql.resize(noted);
        }
        noted = sql.size();
        if (!sql.empty()) append_connective(prev);
      }
      on = true;
      cut_term = false;
      term_noted = noted;
      term_groups = groups;
    }

    std::string piece;
    const bool term_start = prev == kNone || IsLogical(prev);
    FieldEntry fe;
    if (term_start && tok.kind == kOperandGroup && (op == 0 || op >= kOpAnd)) {
      Translator inner(f_, whole_);
      const Level sub = inner.Translate(tok.inner);
      if (inner.rc() != kOk) {
        Fail(inner.rc());
        return out;
      }
      if (!sub.complete) skipped = true;
      if (sub.sql.empty()) {
        on = false;
        skipped = true;
      } else {
        piece = "(" + sub.sql + ")";
      }
    } else if (term_start && tok.kind == kOperandField && op != 0 && op < kOpAnd &&
               FieldByRef(tok.text, &fe) == kOk && fe.file == f_ && fe.number > 0) {
      ScratchScope scope;
      uint16_t base = 0;
      for (uint8_t i = 1; i < f_; ++i) {
        FileEntry e;
        if (FileEntryOf(i, &e)) base += e.field_count;
      }
      const StrDesc name = RegRead(kRegFieldNames, static_cast<uint16_t>(base + fe.number - 1));
      const StrDesc quoted = SqlIdentifier(name);
      if (!quoted.ok()) {
        Fail(StrErrorOf(quoted));
        return out;
      }
      field.assign(quoted.view());
      field_at = sql.size();
      field_op = op;
      // A column that holds no null needs no null branch.
      field_nullable = (fe.flags & kFieldNotNull) == 0;
      piece = field;
      if (field_nullable && FieldIsNumeric(static_cast<char>(fe.type)) && (op == kOpLess || op == kOpLessEq)) {
        piece = "(" + field + " IS NULL OR " + field;
        ++groups;
      }
    } else if (!term_start && IsComparison(prev) && on) {
      FieldEntry own;
      if (tok.kind == kOperandField && FieldByRef(tok.text, &own) == kOk && own.file == f_) {
        // Another column of the same row: the server cannot take it as a constant.
        cut_term = true;
        on = false;
        skipped = true;
      } else {
        ScratchScope scope;
        const RuntimeError kind = ExprEval(tok.text);
        if (kind > kExprString) {
          Fail(kind);
          return out;
        }
        if (kind == kExprNumber) {
          const FixedNumber v = FixedRead(ScratchTop());
          piece = NumberSql(v);
          if (field_op == kOpEqual && v == 0 && !field.empty() && field_nullable && groups == term_groups) {
            sql.resize(field_at);
            sql += "(" + field + " IS NULL OR " + field + " = ";
            ++groups;
          }
        } else {
          const StrDesc s = ScratchTop();
          if (s.len == 0) {
            piece = "NULL";
          } else if (prev == kOpEqual && !VarIntTest(kSysAuxStat, kAuxNoWildcard) && HasWildcard(s.view())) {
            const std::string pattern = WildcardPattern(s.view());
            const StrDesc lit = TextLiteral(StrMake(pattern.data(), pattern.size()));
            if (!lit.ok()) {
              Fail(StrErrorOf(lit));
              return out;
            }
            piece.assign(lit.view());
            if (sql.size() >= 3 && sql.compare(sql.size() - 3, 3, " = ") == 0) {
              sql.resize(sql.size() - 3);
              sql += " ILIKE ";
            }
          } else {
            const StrDesc lit = TextLiteral(s);
            if (!lit.ok()) {
              Fail(StrErrorOf(lit));
              return out;
            }
            piece.assign(lit.view());
          }
        }
        // A value cut short by arithmetic is not the value compared.
        if (op != 0 && op < kOpAssign) cut_term = true;
      }
    } else if (on) {
      on = false;
      skipped = true;
    }

    if (on && !piece.empty()) {
      sql += piece;
      if (groups > 0 && (op == 0 || op >= kOpAnd)) {
        sql += ')';
        --groups;
      }
      noted = sql.size();
      if (op != 0) append_connective(op);
    } else if (!on) {
      skipped = true;
    }
    if (cut_term) skipped = true;

    if (op == 0) break;
    prev = op;
  }
  if (cut_term) {
    sql.resize(term_noted);
    noted = sql.size();
  }
  sql.resize(noted);
  out.complete = !skipped && !exclusive && pos >= text.len;
  if (exclusive || (saw_or && skipped)) sql.clear();
  if (pos < text.len) {
    // Parts after ';' or ',' are run for their effects only: not a condition here.
    out.complete = false;
  }
  return out;
}

}  // namespace

StrDesc CondToSql(uint8_t f, StrDesc cond, bool* complete) {
  if (complete != nullptr) *complete = false;
  if (!cond.ok()) return cond;
  if (VarIntTest(kSysAuxStat, kAuxSqlCondition)) {
    if (complete != nullptr) *complete = true;
    return StrCopy(cond);
  }
  ScratchScope scope;
  const StrDesc prepared = ExprPrepare(cond);
  if (!prepared.ok()) return prepared;
  if (prepared.len == 0) {
    if (complete != nullptr) *complete = true;
    return scope.Return(StrLit(""));
  }
  Translator t(f, cond);
  const Level level = t.Translate(prepared);
  if (t.rc() != kOk) return StrError(t.rc());
  if (level.sql.size() > kMaxStrLen) return StrError(ErrorRaise(kErrTooLong, kSubSqlExec));
  if (complete != nullptr) *complete = level.complete;
  return scope.Return(StrMake(level.sql.data(), level.sql.size()));
}

}  // namespace velora
