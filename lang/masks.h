// Masks: pictures of placeholders through which values are shown («##,###.##»,
// «(\\\) \\\\\\»).
//
// Placeholders: '\' takes the next character of the value, '?' the value's character
// at the same position, '#' a digit (a blank when there is none), '0' a digit ('0'
// when there is none). In a numeric mask '.' marks the decimal separator and ',' the
// thousands separator, written with the locale's characters (FormatParams). Every
// other character is copied as it stands.
//
// Results are copies on the calling thread's scratch stack. A mask never fails on a
// value that does not fit: see NumericMask.
#ifndef VELORA_LANG_MASKS_H_
#define VELORA_LANG_MASKS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Decimals of MaskApply when the caller gave none.
inline constexpr uint16_t kMaskNoDecimals = 255;

// The value formatted through the mask (the function FN$MASK):
// - without a placeholder outside quotes, the mask itself;
// - NumericMask of the trimmed value when decimals is 1 (the point written as '.'), or
//   when decimals is not 0, the first placeholder is '#' or '0' and the value holds
//   only characters of ".-1234567890,D " (the locale's separators);
// - otherwise the mask itself when its first placeholder is '#' or '0' and it holds
//   no '\' or '?', else TextMask.
StrDesc MaskApply(StrDesc mask, StrDesc value, uint16_t decimals = kMaskNoDecimals);

// Text masks. kind 0: every '\' takes the next unused character of the value, '?' is
// kept. kind 1: every '?' also takes the value's character at its own position (and
// that character counts as used). A placeholder with no character left becomes a
// blank. A group of '\', blanks and '\' first has its blanks turned into '\'.
StrDesc TextMask(StrDesc mask, StrDesc value, int kind);

// A number through a numeric mask. The value is decimal text ('.' as its point, a
// leading '-' when negative), trimmed and cut after its last digit. Its fraction is
// rounded half away from zero, or padded with '0', to the mask's decimal places; a
// mask too narrow for the integer part first turns its ',' marks into places, then
// gives up decimal places one by one; characters that still find no place are dropped
// from the left. Unused '#' places are blanks, '0' places stay '0'. `point_is_dot`
// writes the neutral separators ('.' and ',') instead of the locale's.
StrDesc NumericMask(StrDesc mask, StrDesc value, bool point_is_dot);

// The default mask of a field: '\' repeated `width` times for the letters A, B, D, L;
// '#' for N and the digits 1 to 9, where a digit d puts a decimal point d places from
// the right (the locale's separator, or '.' with `point_is_dot`) when d is below the
// width. So "A30" is thirty '\' and letter '2' in a width of 8 is «#####.##». Any
// other letter has no mask (the empty string). Masks given to NumericMask or MaskApply
// need `point_is_dot`: there '.' marks the point and ',' a thousands separator.
StrDesc FieldMask(char letter, uint16_t width, bool point_is_dot = false);

}  // namespace velora

#endif  // VELORA_LANG_MASKS_H_
