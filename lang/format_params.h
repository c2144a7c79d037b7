// FormatParams: the locale texts that numbers, masks, logical values and long dates
// are written and read with.
//
// They live in register 0 slot 0 as sections separated by NUL bytes:
//   1. number characters: the decimal separator, the thousands separator, then a
//      comma ItemList of three quoted items: the characters accepted in numeric input,
//      the letters of the logical values (blank, no, yes) and their words;
//   2. long dates: the quoted comma list of the twelve month names and the quoted
//      template ("[D] de [M] de [Y]");
//   3. a further section, empty here.
// Start-up writes the slot once from messages "0019" and "0117"; a later change of
// language leaves it as it is. While the slot is empty, and whenever a caller asks
// for the neutral form, section 1 is the built-in ".,'0123456789.-D',' NY','  ,NO,YES'";
// section 2 then comes from message "0117".
//
// Views returned here point into the register store (or into static text) and are
// valid until the next write or delete in any register.
#ifndef VELORA_LANG_FORMAT_PARAMS_H_
#define VELORA_LANG_FORMAT_PARAMS_H_

#include "runtime/str_desc.h"

namespace velora {

inline constexpr char kNeutralNumberChars[] = ".,'0123456789.-D',' NY','  ,NO,YES'";

// Writes register 0 slot 0 from the current message texts: "0019", NUL, "0117", NUL.
// Start-up calls it once the language and the default folder are known (the message
// catalog loads its language file on first use). Returns 0 or the register's error.
RuntimeError FormatParamsInit();

// Section 1: the slot's, or the built-in one when `neutral` is set, when the slot is
// empty or when its first section is too short to hold both separators.
StrDesc FormatNumberSection(bool neutral = false);
// Section 2: the slot's, or message "0117" when the slot has none.
StrDesc FormatDateSection();

struct NumberSeparators {
  char point = '.';
  char thousands = ',';
};
NumberSeparators FormatSeparators(bool neutral = false);

// The unquoted items of section 1: characters accepted in numeric input ("0123456789.-D"),
// the logical letters for blank, no and yes (" NY") and the comma list of their words
// ("  ,NO,YES").
StrDesc FormatNumberChars(bool neutral = false);
StrDesc FormatLogicalLetters(bool neutral = false);
StrDesc FormatLogicalWords(bool neutral = false);

// The unquoted items of section 2: the comma list of month names and the long-date
// template.
StrDesc FormatMonthNames();
StrDesc FormatDateTemplate();

}  // namespace velora

#endif  // VELORA_LANG_FORMAT_PARAMS_H_
