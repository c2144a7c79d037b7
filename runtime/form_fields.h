// FormSpec: the field specification text of a data-entry form, parsed.
//
// A field specification is a comma list of fields, each a quoted label, ':', a quoted type
// letter with a width and, optionally, "::" and a default value:
//   'Servidor:':'A30'::'localhost','Contraseña:':'P30','Recordar (S/N):':'L1'
// Options may follow after a blank and a slash, each "/NAME=value":
//   /NOEDIT$="_SCRF1$"      the named screen fields are shown but cannot be edited
//   /FLDBUTTONS$=',PATH'    item n gives field n a button: PATH a folder, FILE a file
//   /TITLE$='...'           the title of a window described by its text
// A field written as a number and braces ("1{}", "1{2020}") is a bound on that field of
// the current data file (the field reference "1{}"); bound fields alternate between the
// lower bound ("Desde", from) and the upper one ("Hasta", to), and the braces hold the
// default. A confirmed form's filled bounds select records by a condition (forms.h).
//
// Every parser in this system shares this one, so all window backends agree on what a
// field specification means. Labels and defaults are views into the form text or
// copies on the scratch stack above the caller's mark: a FormSpec must not outlive
// either. Parsing allocates nothing else.
#ifndef VELORA_RUNTIME_FORM_FIELDS_H_
#define VELORA_RUNTIME_FORM_FIELDS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kFormMaxFields = 64;

enum class FieldButton : uint8_t { kNone, kFolder, kFile };

struct FormField {
  StrDesc label;             // without its quotes
  char type = 'A';           // 'A' text, 'P' hidden text, 'N' integer, '1'-'9' decimals, 'L' yes/no, 'D' date
  uint16_t width = 0;        // characters; a default by type when the text gives none
  uint8_t decimals = 0;      // for a digit type letter
  StrDesc initial;           // default value, without its quotes
  bool read_only = false;
  FieldButton button = FieldButton::kNone;
  uint16_t bound_index = 0;  // the field number of a bound field ("n{}"), 0 for any other field
};

struct FormSpec {
  FormField fields[kFormMaxFields];
  uint16_t count = 0;
  StrDesc options;           // the text after the blank and slash, empty when none
};

// Parses `text` into `spec`. Returns 0; 147 for a text without any field (with the
// text as pending detail); 168 for more than kFormMaxFields fields; 145 when a label
// copy finds the scratch stack full.
RuntimeError FormSpecParse(StrDesc text, FormSpec* spec);

// The value of option `name` (such as "NOEDIT$") without its quotes; empty when absent.
StrDesc FormSpecOption(const FormSpec& spec, StrDesc name);

// True when `value` reads as yes for a yes/no field: it starts with 1, S, Y or T.
bool FormFieldYes(StrDesc value);

// Whether `c` is a type letter whose field holds a number.
inline bool FormTypeNumeric(char c) { return c == 'N' || (c >= '1' && c <= '9'); }

}  // namespace velora

#endif  // VELORA_RUNTIME_FORM_FIELDS_H_
