/*
 * Converts record-field values by type letter. FieldStore turns typed text into the stored form
 * and usually ends in FieldFit, which pads, cuts or right-aligns it to the width. FieldShow turns
 * a stored value back into display text. The helpers FitLeft, FitNumber and Blanks build each
 * result as a fresh scratch entry, and FieldStore and FieldShow return only their final entry
 * through scope.Return.
 */
#include "lang/field_values.h"

#include <cstring>

#include "lang/dates.h"
#include "lang/format_params.h"
#include "lang/masks.h"
#include "lang/numbers.h"
#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Stored forms of the logical values blank, no and yes.
constexpr char kLogicalStored[] = " 01";

bool IsDigitLetter(char c) { return c >= '1' && c <= '9'; }
// L and O count as numeric here, so FieldFit right-aligns their stored "0", "1" or blank the way
// it does numbers.
bool IsNumericLetter(char c) { return c == 'N' || c == 'L' || c == 'O' || IsDigitLetter(c); }

StrDesc Blanks(uint16_t width) {
  RuntimeError err = 0;
  char* out = ScratchReserve(width, &err);
  if (out == nullptr) return StrError(err);
  std::memset(out, ' ', width);
  return StrDesc{out, width};
}

// Left-aligned, padded with blanks or cut.
StrDesc FitLeft(StrDesc value, uint16_t width) {
  if (!value.ok()) return value;
  // n is the shorter of value and width: "AB" in a width of 4 gives "AB  ", and "ABCDEF" in 4
  // gives "ABCD".
  const uint16_t n = value.len < width ? value.len : width;
  RuntimeError err = 0;
  char* out = ScratchReserve(width, &err);
  if (out == nullptr) return StrError(err);
  if (n > 0) std::memcpy(out, value.ptr, n);
  std::memset(out + n, ' ', width - n);
  return StrDesc{out, width};
}

// Right-aligned when it fits; a longer number keeps as many decimals as fit.
StrDesc FitNumber(StrDesc value, uint16_t width) {
  if (!value.ok()) return value;
  const StrDesc t = StrTrim(value);
  // A trimmed value that fits is right-aligned: "12.5" in a width of 6 becomes "  12.5".
  if (t.len <= width) {
    RuntimeError err = 0;
    char* out = ScratchReserve(width, &err);
    if (out == nullptr) return StrError(err);
    std::memset(out, ' ', width - t.len);
    if (t.len > 0) std::memcpy(out + width - t.len, t.ptr, t.len);
    return StrDesc{out, width};
  }
  const uint16_t point = StrFind(t, '.', 0, /*raw=*/true);
  const uint16_t integer = point == kNotFound ? t.len : point;
  // Only decimals can be given up; an integer part wider than the field is refused with 168.
  if (integer > width) return StrError(168);
  ScratchScope scope;
  // «###.##» with the integer part's length before the point, or only places when no
  // decimal fits.
  RuntimeError err = 0;
  char* mask = ScratchReserve(width, &err);
  if (mask == nullptr) return StrError(err);
  std::memset(mask, '#', width);
  // The point goes in only when at least one decimal fits after it: "123.456" in a width of 5 gets
  // the mask "###.#", and in a width of 4 gets "####".
  if (width - integer >= 2) mask[integer] = '.';
  return scope.Return(NumericMask(StrDesc{mask, width}, t, /*point_is_dot=*/true));
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

StrDesc Link(StrDesc value) {
  ScratchScope scope;
  // Split at the first ';'. Without one, the whole value is the shown text and the target is
  // empty.
  const uint16_t semi = StrFind(value, ';', 0, /*raw=*/true);
  const StrDesc text = semi == kNotFound ? value : StrSub(value, 0, semi);
  const StrDesc target = semi == kNotFound ? StrLit("") : StrSub(value, semi + 1);
  const StrDesc slashed = StrTranslate(target, StrLit("\\"), StrLit("/"));
  // The target fills the first %s (the hyperlink) and the text fills the second (what is shown):
  // "Docs;a\b" gives the target "a/b" and the text "Docs".
  return scope.Return(StrFormat(
      0xFFFF, StrLit("{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"%s\" }}{\\fldrslt{%s}}}}"),
      {slashed, text}));
}

}  // namespace

StrDesc FieldFit(char letter, StrDesc value, uint16_t width) {
  if (!value.ok()) return value;
  switch (letter) {
    case 'A':
    case 'B':
    case 'C':
    case 'P':
    case 'S':
      return FitLeft(value, width);
    case 'D':
    case 'F':
      // A date kept in six characters is yymmdd.
      if (width == 6 && value.len == 8) return StrCopy(StrSub(value, 2));
      return FitLeft(value, width);
    default:
      if (IsNumericLetter(letter)) return FitNumber(value, width);
      return Blanks(width);
  }
}

StrDesc FieldStore(char letter, StrDesc text, uint16_t width) {
  if (!text.ok()) return text;
  ScratchScope scope;
  switch (letter) {
    case 'B':
    case 'C': {
      // Characters other than digits and blanks are dropped before fitting, so "1-2 3" keeps "12
      // 3".
      StrDesc fitted = FitLeft(StrFilter(text, StrLit("0123456789 "), false), width);
      // Only a value with some digit left has its blanks turned to zeros, so an all-blank C field
      // stays blank.
      if (letter == 'C' && fitted.ok() && StrTrim(fitted).len > 0) {
        fitted = StrTranslate(fitted, StrLit(" "), StrLit("0"));
      }
      return scope.Return(fitted);
    }
    case 'D':
    case 'F':
      return scope.Return(FieldFit(letter, DateNormalize(text), width));
    case 'L': {
      const StrDesc letters = FormatLogicalLetters();
      const char c = text.len > 0 ? Upper(static_cast<char>(text[0])) : '\0';
      // The letter's position in the logical letters (" NY" in the neutral form) indexes
      // kLogicalStored. "yes" gives 'Y' at 2 and is stored as "1". Empty text or an unknown letter
      // falls to position 0, a blank.
      const void* hit = text.len > 0 && letters.len > 0 ? std::memchr(letters.ptr, c, letters.len) : nullptr;
      const uint16_t at = hit != nullptr ? static_cast<uint16_t>(static_cast<const char*>(hit) - letters.ptr) : 0;
      const char stored = at < 3 ? kLogicalStored[at] : ' ';
      return scope.Return(FieldFit(letter, StrMake(&stored, 1), width));
    }
    case 'N': {
      const StrDesc mask = FieldMask(letter, width, /*point_is_dot=*/true);
      return scope.Return(FieldFit(letter, NumericMask(mask, NumberUnformat(text), true), width));
    }
    case 'O':
      return scope.Return(FieldFit(letter, StrEqual(text, StrLit("V")) ? StrLit("1") : StrLit(""), width));
    case 'R':
      return scope.Return(text);
    default:
      return scope.Return(FieldFit(letter, text, width));
  }
}

StrDesc FieldShow(char letter, StrDesc value, uint16_t width) {
  if (!value.ok()) return value;
  ScratchScope scope;
  switch (letter) {
    case 'D':
    case 'F':
      if ((width != 8 && width != 10) || (letter == 'F' && StrTrim(value).len == 0)) {
        return scope.Return(Blanks(width));
      }
      return scope.Return(DateFormat(value, width == 8 ? 1 : 2));
    case 'L': {
      const StrDesc t = StrTrim(value);
      const char c = t.len > 0 ? static_cast<char>(t[0]) : ' ';
      // strchr also matches the terminating NUL, hence the c != '\0' check. A blank, "0" and "1"
      // select words 1, 2 and 3; any other character selects word 2.
      const char* hit = std::strchr(kLogicalStored, c);
      const uint16_t item = hit != nullptr && c != '\0' ? static_cast<uint16_t>(hit - kLogicalStored + 1) : 2;
      return scope.Return(FitLeft(ItemGet(FormatLogicalWords(), ',', item), width));
    }
    case 'O':
      return scope.Return(StrLit(value.len > 0 && value[0] > '0' ? "V" : "X"));
    case 'R':
      return scope.Return(Link(value));
    default:
      // L and O are handled above, so only N and the digit letters reach the mask here.
      if (letter == 'N' || IsDigitLetter(letter)) {
        const StrDesc mask = FieldMask(letter, width, /*point_is_dot=*/true);
        return scope.Return(MaskApply(mask, StrTrim(value), kMaskNoDecimals));
      }
      if (value.len != width) return scope.Return(FitLeft(value, width));
      return scope.Return(value);
  }
}

}  // namespace velora
