// BracketSubst: "[name]" parts of a text replaced by their values (script lines, file
// lists, configuration values).
#include <cstring>

#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// A value that brings its own brackets back would be substituted for ever when the
// scan restarts in place; this many substitutions in one text is taken for a loop.
constexpr uint32_t kMaxSubstitutions = 4096;

// The first non-empty value of `name` among the parameters, the command line (as
// written, upper-cased, lower-cased) and the environment; empty when none.
StrDesc LookupName(StrDesc name, StrDesc parameters) {
  StrDesc v = StrParam(parameters, name, kParamNorm);
  if (!v.ok() || v.len > 0) return v;
  const StrDesc command_line = RegRead(kRegSession, kSlotCommandLine);
  const StrDesc spellings[] = {name, StrCase(name, 1), StrCase(name, 2)};
  for (const StrDesc& spelling : spellings) {
    v = StrParam(command_line, spelling, kParamUnquote);
    if (!v.ok() || v.len > 0) return v;
  }
  return EnvValue(name);
}

// The value of the bracketed name: looked up (flag 4) or evaluated. Returns 0 with the
// value pushed, or the status that ends the substitution.
RuntimeError NameValue(StrDesc name, uint16_t flags, StrDesc parameters, StrDesc* value) {
  if (flags & kBracketParams) {
    const StrDesc found = LookupName(name, parameters);
    if (!found.ok()) return StrErrorOf(found);
    if (found.len > 0) {
      *value = found;
      return 0;
    }
  }
  if (name.len > 0 && name.ptr[name.len - 1] == '%') {
    *value = StrLit("");
    return 0;
  }
  const RuntimeError kind = ExprEval(name);
  if (kind > kExprString) return kind;
  if (kind == kExprString) {
    *value = ScratchTop();
    return 0;
  }
  *value = NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision()));
  return StrErrorOf(*value);
}

}  // namespace

RuntimeError BracketSubst(StrDesc text, uint16_t flags, StrDesc parameters, StrDesc* out) {
  *out = text;
  if (!text.ok()) return StrErrorOf(text);
  if (!parameters.ok()) parameters = StrLit("");
  const bool raw = (flags & kBracketRaw) != 0;
  ScratchScope scope;
  const ScratchMark base = scope.mark();
  StrDesc cur = StrCopy(text);
  RuntimeError notice = 0;
  uint32_t pos = 0;
  for (uint32_t round = 0; cur.ok(); ++round) {
    if (round == kMaxSubstitutions) {
      ErrorRaise(kErrLoop, kSubExpExec);
      ErrorDetail(kErrLoop, text);
      cur = StrError(kErrLoop);
      break;
    }
    const uint16_t close = StrFind(cur, ']', static_cast<uint16_t>(pos), raw);
    if (close == kNotFound) break;
    // The nearest '[' before it, not before the scan position.
    const StrDesc before = StrMake(cur.ptr + pos, close - pos);
    const uint16_t rel = StrFindLast(before, '[', raw);
    if (rel == kNotFound) break;
    const uint32_t open = pos + rel;
    const StrDesc name = StrMake(cur.ptr + open + 1, close - open - 1);

    StrDesc value;
    const RuntimeError rc = NameValue(name, flags, parameters, &value);
    if (rc != 0) {
      cur = StrError(rc);
      break;
    }
    if (!(flags & kBracketKeepBlanks)) value = StrTrim(value, 3);
    if (value.len == 0 && (flags & kBracketNotifyEmpty)) {
      notice = 121;
      ErrorDetail(kNoticeUndefined, name);
    }
    if (flags & kBracketQuote) value = StrQuote(value, (flags & kBracketDoubleQuote) ? '"' : '\'');
    if (!value.ok()) {
      cur = value;
      break;
    }
    const StrDesc head = StrConcat(StrMake(cur.ptr, open), value);
    const StrDesc whole = StrConcat(head, StrMake(cur.ptr + close + 1, cur.len - close - 1u));
    if (!(flags & kBracketRescan)) pos = open + value.len;
    // The new text replaces the old one and every temporary of this round.
    cur = ScratchReturn(base, whole);
  }
  if (cur.ok() && (flags & kBracketEscapes)) {
    cur = StrReplace(cur, StrLit("\\{"), StrLit("["), true);
    cur = StrReplace(cur, StrLit("\\}"), StrLit("]"), true);
  }
  if (!cur.ok()) {
    *out = cur;
    return StrErrorOf(cur);
  }
  *out = scope.Return(cur);
  return notice;
}

}  // namespace velora
