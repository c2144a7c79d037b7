// The forms whose values go into fields: an Accept form whose confirmed values come back
// fitted to their fields by the type letter and width each field was given, the same
// way whichever window backend showed it (runtime/window.h).
//
// Results are std::string copies in the FormAnswer; nothing stays on the scratch stack.
#ifndef VELORA_LANG_FORM_ENTRY_H_
#define VELORA_LANG_FORM_ENTRY_H_

#include <string>

#include "runtime/form_fields.h"
#include "runtime/forms.h"
#include "runtime/str_desc.h"

namespace velora {

// `typed` as field `field` keeps it, a copy on the scratch stack:
// - a bound field: cut to its width, blanks around it removed (FormBoundValue);
// - a blank value: blanks of the field's width (nothing typed stays nothing);
// - L: "1" when the value reads as yes, else "0", right-aligned;
// - N and the digits 1 to 9: the number read in the locale's form, written with the
//   field's decimals and right-aligned; 168 with the value as detail when its integer
//   part does not fit the width;
// - D and F: the typed date as DateText (DateNormalize), left-aligned; 163 with the
//   value as detail when it is no valid date;
// - the other letters of lang/field_values.h by their stored form; a letter unknown
//   there as text (A): left-aligned, padded with blanks or cut.
StrDesc FormFieldFitted(const FormField& field, StrDesc typed);

// FormAccept of `spec`, then every value of a confirmed form fitted to its field
// (FormFieldFitted) and, when `condition` is given, the condition of its filled bound
// fields (FormBoundCondition, with the data file's field letters `letters`). Returns
// FormAccept's result, or the first error of the fitting or the condition: the
// answer's result then holds it too, the values are left as typed and the condition
// empty.
RuntimeError FormAcceptFitted(StrDesc spec, StrDesc title, FormAnswer* answer, std::string* condition = nullptr,
                              StrDesc letters = StrDesc{"", 0});

}  // namespace velora

#endif  // VELORA_LANG_FORM_ENTRY_H_
