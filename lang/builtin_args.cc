// Argument and result helpers shared by the built-in functions.
#include <cstring>

#include "lang/builtin_impls.h"
#include "lang/numbers.h"
#include "runtime/fixed_number.h"
#include "runtime/item_list.h"
#include "runtime/wildcard.h"

namespace velora::builtin_internal {

// Argument n as a whole number: the fixed-point value is divided by FixedScale with RoundDiv; an
// absent argument gives dflt unchanged.
RuntimeError ArgWhole(const FnCall& call, uint16_t n, int64_t dflt, int64_t* out) {
  if (!ArgGiven(call, n)) {
    *out = dflt;
    return 0;
  }
  FixedNumber v = 0;
  if (RuntimeError e = ArgNumber(call, n, 0, &v)) return e;
  *out = RoundDiv(v, FixedScale());
  return 0;
}

// A number argument is turned into text at the current FixedPrecision; anything else, or an absent
// argument, goes to ArgString with dflt.
RuntimeError ArgAsText(const FnCall& call, uint16_t n, StrDesc dflt, StrDesc* out) {
  if (ArgGiven(call, n) && ArgKind(call, n) == kKindNumber) {
    FixedNumber v = 0;
    if (RuntimeError e = ArgNumber(call, n, 0, &v)) return e;
    *out = NumberToText(v, static_cast<uint16_t>(FixedPrecision()));
    return StrErrorOf(*out);
  }
  return ArgString(call, n, dflt, out);
}

// An error descriptor passes its code through and leaves result_kind as it was.
RuntimeError ReturnString(FnCall& call, ScratchScope& scope, StrDesc s) {
  if (!s.ok()) return StrErrorOf(s);
  call.result_kind = kKindString;
  return StrErrorOf(scope.Return(s));
}

RuntimeError ReturnNumber(FnCall& call, ScratchScope& scope, FixedNumber value) {
  char bytes[kFixedLen];
  FixedStore(value, bytes);
  call.result_kind = kKindNumber;
  return StrErrorOf(scope.Return(StrMake(bytes, kFixedLen)));
}

// Only s is upper-cased, so `word` must already be upper-case to ever match.
bool KeywordIs(StrDesc s, const char* word) {
  const size_t n = std::strlen(word);
  if (!s.ok() || s.len != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Cp1252Upper(s[i]) != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// The 1-based position of s in the comma list, or 0 for no match or a bad s; "move" in
// "NEW,ADD,MOVE,GET,KILL" gives 3.
uint16_t KeywordIndex(StrDesc s, const char* words) {
  const StrDesc list = StrLit(words);
  const uint16_t count = ItemCount(list, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc item = ItemGet(list, ',', i);
    if (s.ok() && s.len == item.len) {
      bool same = true;
      for (uint16_t k = 0; k < s.len && same; ++k) same = Cp1252Upper(s[k]) == item[k];
      if (same) return i;
    }
  }
  return 0;
}

}  // namespace velora::builtin_internal
