// The built-in functions on texts and lists: FN#SLEN, FN#PARM, FN$CHNG, FN$CHRS,
// FN$MIDS, FN$PARM, FN$TRIM, ENVELOP$, $$ and INDEXOF.
#include <cstring>

#include "lang/builtin_impls.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {

using builtin_internal::ArgAsText;
using builtin_internal::ArgWhole;
using builtin_internal::KeywordIndex;
using builtin_internal::ReturnNumber;
using builtin_internal::ReturnString;

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// Every run of blanks outside quotes becomes one blank; quoted text is copied as it
// stands (an unclosed quote keeps the rest as it is, as quote-aware searches do).
StrDesc CollapseBlanks(StrDesc s) {
  RuntimeError err = 0;
  char* out = ScratchReserve(s.len, &err);
  if (out == nullptr) return StrError(err);
  uint32_t w = 0;
  for (uint32_t i = 0; i < s.len;) {
    const char c = s.ptr[i];
    if (IsQuote(c)) {
      const void* close = i + 1 < s.len ? std::memchr(s.ptr + i + 1, c, s.len - i - 1) : nullptr;
      const uint32_t end =
          close == nullptr ? s.len : static_cast<uint32_t>(static_cast<const char*>(close) - s.ptr) + 1;
      std::memcpy(out + w, s.ptr + i, end - i);
      w += end - i;
      i = end;
    } else if (c == ' ') {
      out[w++] = ' ';
      while (i < s.len && s.ptr[i] == ' ') ++i;
    } else {
      out[w++] = c;
      ++i;
    }
  }
  return StrMake(out, w);
}

// The two-character escapes of $$ and the characters they stand for, group by group.
constexpr char kEscapeGroups[] = "\\a\\b\\f\\n\\r\\t\\'\\\"\\?";
constexpr char kEscapeChars[] = "\a\b\f\n\r\t'\"?";

}  // namespace

// FN#SLEN(text): its length in bytes.
RuntimeError FnStrLen(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 1)) return e;
  StrDesc text;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  return FnReturnInt(call, text.len);
}

// FN#PARM(list; [value]; [list2 or mode]): the item count of the list; the index of
// the value in it; with a text third argument, the item of list2 at that index read
// as a number; with the number 1, the index of the range that holds the value; with
// another number, the item count with the second argument as the separator's code.
RuntimeError FnParmNum(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 3)) return e;
  StrDesc list;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &list)) return e;
  if (!ArgGiven(call, 3)) {
    if (call.count < 2) return FnReturnInt(call, ItemCount(list, ','));
    StrDesc value;
    if (RuntimeError e = ArgString(call, 2, StrLit(""), &value)) return e;
    return FnReturnInt(call, ItemIndex(list, value, ','));
  }
  if (ArgKind(call, 3) == kKindString) {
    StrDesc value;
    StrDesc list2;
    if (RuntimeError e = ArgString(call, 2, StrLit(""), &value)) return e;
    if (RuntimeError e = ArgString(call, 3, StrLit(""), &list2)) return e;
    const StrDesc item = ItemGet(list2, ',', ItemIndex(list, value, ','));
    return FnReturnNumber(call, TextToNumber(item));
  }
  FixedNumber mode = 0;
  if (RuntimeError e = ArgNumber(call, 3, 0, &mode)) return e;
  if (mode == FixedScale()) {
    int64_t value = 0;
    if (RuntimeError e = ArgWhole(call, 2, 0, &value)) return e;
    return FnReturnInt(call, RangeListIndex(list, value));
  }
  int16_t code = 0;
  if (RuntimeError e = ArgInt(call, 2, ',', &code)) return e;
  return FnReturnInt(call, ItemCount(list, static_cast<char>(code)));
}

// FN$CHNG(text; word; [third]; [fourth]): UCASE, LCASE and TCASE change the case;
// CLEAN collapses blanks outside quotes; FILTER keeps the characters of the third
// argument, or with a fourth replaces its groups by the fourth's. Any other word is
// searched for and replaced by the third argument (raw when the fourth is non-zero).
// The words are taken as written, so any other text can be searched for.
RuntimeError FnChng(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 2, 4)) return e;
  StrDesc text;
  StrDesc word;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  if (RuntimeError e = ArgString(call, 2, StrLit(""), &word)) return e;
  ScratchScope scope;
  switch (ItemIndex(StrLit("UCASE,LCASE,TCASE,CLEAN,FILTER"), word, ',')) {
    case 1:
      return ReturnString(call, scope, StrCase(text, 1));
    case 2:
      return ReturnString(call, scope, StrCase(text, 2));
    case 3:
      return ReturnString(call, scope, StrCase(text, 3));
    case 4:
      return ReturnString(call, scope, CollapseBlanks(text));
    case 5: {
      if (call.count < 3) return kErrSyntax;
      StrDesc set;
      if (RuntimeError e = ArgString(call, 3, StrLit(""), &set)) return e;
      if (call.count == 3) return ReturnString(call, scope, StrFilter(text, set, false));
      StrDesc target;
      if (RuntimeError e = ArgString(call, 4, StrLit(""), &target)) return e;
      return ReturnString(call, scope, StrTranslateGroups(text, set, target));
    }
    default:
      break;
  }
  StrDesc replacement;
  FixedNumber raw = 0;
  if (RuntimeError e = ArgString(call, 3, StrLit(""), &replacement)) return e;
  if (RuntimeError e = ArgNumber(call, 4, 0, &raw)) return e;
  return ReturnString(call, scope, StrReplace(text, word, replacement, raw != 0));
}

// FN$CHRS(code or text; [count 1]): the character of a byte code, or the text,
// repeated count times; a count of 0 or below gives the empty string, a result past
// 65,535 bytes 146.
RuntimeError FnChrs(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  int64_t count = 1;
  if (RuntimeError e = ArgWhole(call, 2, 1, &count)) return e;
  char code = 0;
  StrDesc unit;
  if (ArgGiven(call, 1) && ArgKind(call, 1) == kKindNumber) {
    int16_t c = 0;
    if (RuntimeError e = ArgInt(call, 1, 0, &c)) return e;
    code = static_cast<char>(c);
    unit = StrMake(&code, 1);
  } else if (RuntimeError e = ArgString(call, 1, StrLit(""), &unit)) {
    return e;
  }
  ScratchScope scope;
  if (count <= 0 || unit.len == 0) return ReturnString(call, scope, StrLit(""));
  if (count > static_cast<int64_t>(kMaxStrLen)) return kErrTooLong;
  return ReturnString(call, scope, StrRepeat(unit, static_cast<uint16_t>(count)));
}

// FN$MIDS(text; start; [count: the rest]): a start of 1 or more counts from 1, a
// negative one from the end (-1 the last character, clamped at the first), and 0
// gives the last character.
RuntimeError FnMids(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 2, 3)) return e;
  StrDesc text;
  int64_t start = 0;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  if (RuntimeError e = ArgWhole(call, 2, 1, &start)) return e;
  const int64_t len = text.len;
  int64_t pos = 0;
  if (start >= 1) {
    pos = start - 1;
  } else if (start == 0) {
    pos = len - 1;
  } else {
    pos = len + start < 0 ? 0 : len + start;
  }
  int64_t count = len;
  if (RuntimeError e = ArgWhole(call, 3, len, &count)) return e;
  if (pos < 0 || pos >= len || count <= 0) return FnReturnString(call, StrLit(""));
  if (count > len - pos) count = len - pos;
  return FnReturnString(call, StrMake(text.ptr + pos, static_cast<size_t>(count)));
}

// FN$PARM(list; [n: the last]; [separator code 44]): item n; a negative n counts from
// the end (-1 the last item). An item that does not exist is the empty string.
RuntimeError FnParmStr(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 3)) return e;
  StrDesc list;
  int16_t code = ',';
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &list)) return e;
  if (RuntimeError e = ArgInt(call, 3, ',', &code)) return e;
  const char sep = static_cast<char>(code);
  const int32_t count = ItemCount(list, sep);
  int16_t n = 0;
  if (RuntimeError e = ArgInt(call, 2, static_cast<int16_t>(-1), &n)) return e;
  const int32_t item = n < 0 ? count + 1 + n : n;
  if (item <= 0) return FnReturnString(call, StrLit(""));
  return FnReturnString(call, ItemGet(list, sep, static_cast<uint16_t>(item)));
}

// FN$TRIM(text or number; [mode "BOTHTRIM"]): LEFTTRIM, RIGHTRIM and BOTHTRIM trim
// blanks and tabs, FIT normalises the word (StrNormWord), CHOP drops the final line
// ends; any other word is 147. A number is first written with _PRECIS decimals.
RuntimeError FnTrim(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  StrDesc mode;
  if (RuntimeError e = ArgString(call, 2, StrLit("BOTHTRIM"), &mode)) return e;
  if (mode.len == 0) mode = StrLit("BOTHTRIM");  // written empty: the default
  const uint16_t which = KeywordIndex(mode, "LEFTTRIM,RIGHTRIM,BOTHTRIM,FIT,CHOP");
  if (which == 0) return kErrSyntax;
  ScratchScope scope;
  StrDesc text;
  if (RuntimeError e = ArgAsText(call, 1, StrLit(""), &text)) return e;
  switch (which) {
    case 1: return ReturnString(call, scope, StrTrim(text, 1));
    case 2: return ReturnString(call, scope, StrTrim(text, 2));
    case 3: return ReturnString(call, scope, StrTrim(text, 3));
    case 4: return ReturnString(call, scope, StrNormWord(text));
    default: return ReturnString(call, scope, StrTrimEol(text));
  }
}

// ENVELOP$(text; [opening character code: the single quote]): the text between the
// opening character and its partner ("[](){}<>" pair up, others close themselves).
RuntimeError FnEnvelop(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 2)) return e;
  StrDesc text;
  int16_t open = '\'';
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  if (RuntimeError e = ArgInt(call, 2, '\'', &open)) return e;
  ScratchScope scope;
  return ReturnString(call, scope, StrWrap(text, static_cast<char>(open)));
}

// $$(text; ...): each text with the escapes \a \b \f \n \r \t \' \" \? decoded, the
// texts joined with a NUL byte between them.
RuntimeError FnEscapes(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, kArgsMax)) return e;
  const StrDesc groups = StrMake(kEscapeGroups, sizeof kEscapeGroups - 1);
  const StrDesc chars = StrMake(kEscapeChars, sizeof kEscapeChars - 1);
  const char nul = '\0';
  ScratchScope scope;
  StrDesc joined = StrLit("");
  for (uint16_t n = 1; n <= call.count; ++n) {
    StrDesc text;
    if (RuntimeError e = ArgString(call, n, StrLit(""), &text)) return e;
    StrDesc next = StrTranslateGroups(text, groups, chars);
    if (n > 1) next = StrConcat(StrConcat(joined, StrMake(&nul, 1)), next);
    // Only the text joined so far stays on the stack.
    joined = ScratchReturn(scope.mark(), next);
    if (!joined.ok()) return StrErrorOf(joined);
  }
  return ReturnString(call, scope, joined);
}

// INDEXOF(text; what; [raw 0]; [last 0]): the 0-based position of the first (or with
// last, the last) occurrence of a character or substring, -1 when there is none;
// quotes hide their contents unless raw is non-zero.
RuntimeError FnIndexOf(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 2, 4)) return e;
  StrDesc text;
  StrDesc what;
  int16_t raw = 0;
  int16_t last = 0;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &text)) return e;
  if (RuntimeError e = ArgString(call, 2, StrLit(""), &what)) return e;
  if (RuntimeError e = ArgInt(call, 3, 0, &raw)) return e;
  if (RuntimeError e = ArgInt(call, 4, 0, &last)) return e;
  uint16_t at = kNotFound;
  if (what.len == 1) {
    at = last != 0 ? StrFindLast(text, what.ptr[0], raw != 0) : StrFind(text, what.ptr[0], 0, raw != 0);
  } else {
    at = last != 0 ? StrFindLastSub(text, what, raw != 0) : StrFindSub(text, what, raw != 0);
  }
  return FnReturnInt(call, at == kNotFound ? -1 : at);
}

}  // namespace velora
