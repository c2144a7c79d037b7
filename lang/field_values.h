// Field values by type letter: how a value is fitted into a record field of a given
// letter and width, how typed-in text becomes the stored form, and how a stored value
// is shown.
//
// Letters: A B C P S text; D F dates (DateText); N whole numbers and the digits 1 to 9
// numbers with that many decimals; L logical (stored " ", "0" or "1"); O a flag
// (stored "1" or empty); R a link ("text;target"); V always blank.
//
// Results are copies on the calling thread's scratch stack.
#ifndef VELORA_LANG_FIELD_VALUES_H_
#define VELORA_LANG_FIELD_VALUES_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The value fitted to a field of `width`:
// - V, and any letter not named here: width blanks;
// - A B C P S: left-aligned, padded with blanks or cut;
// - D F: an 8-character value in a width of 6 keeps its last six characters
//   (yymmdd); otherwise as A;
// - N L O and the digits: the trimmed value right-aligned; when it is longer than the
//   width, 168 if its integer part alone is, otherwise the number with as many
//   decimals as fit, rounded half away from zero.
StrDesc FieldFit(char letter, StrDesc value, uint16_t width);

// Typed-in text converted to the stored form and fitted:
// - B C: only digits and blanks kept; C then turns the blanks of a non-blank fitted
//   value into '0';
// - D F: DateNormalize;
// - L: the first character, upper-cased, looked up in the locale's logical letters
//   (blank, no, yes) and stored as " ", "0" or "1"; an unknown letter as a blank;
// - N: NumberUnformat, then NumericMask with the field's mask and '.' as point;
// - O: "V" is stored as "1", anything else as the empty string;
// - R: kept as given, not fitted.
// Other letters are only fitted. Errors as FieldFit.
StrDesc FieldStore(char letter, StrDesc text, uint16_t width);

// A stored value as it is shown:
// - D F: DateFormat mode 1 in a width of 8, mode 2 in a width of 10; width blanks in
//   any other width and for an empty F value;
// - L: " ", "0", "1" (the trimmed value's first character) select the locale's
//   logical words 1, 2, 3 (any other character the word for no), fitted as A;
// - N and the digits: MaskApply of the field's mask to the trimmed value, with the
//   locale's separators;
// - O: "V" when the first character is above '0', else "X";
// - R: "text;target" as a rich-text hyperlink field, with '\' in the target written
//   as '/';
// - any other letter: the value fitted as A when its length differs from the width.
StrDesc FieldShow(char letter, StrDesc value, uint16_t width);

}  // namespace velora

#endif  // VELORA_LANG_FIELD_VALUES_H_
