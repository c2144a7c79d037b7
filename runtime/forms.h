// The data-entry side of the window runtime, as the rest of the system calls it:
// Accept forms, selection lists, file selection, windows described by a text and the
// screen structures a run prepares.
//
// Each operation parses or prepares what it needs here and hands the showing to the
// installed backend (runtime/window.h), so every backend shows the same form for the
// same text. Results that are strings are copies on the scratch stack.
#ifndef VELORA_RUNTIME_FORMS_H_
#define VELORA_RUNTIME_FORMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/form_fields.h"
#include "runtime/str_desc.h"
#include "runtime/window.h"

namespace velora {

// Shows the Accept form of the field specification `spec` with `title`. Returns 0 when
// the user confirms, 122 when the form was left any other way, or the parse error of
// the form text (nothing is shown). `answer` receives the values in field order
// and the exit class.
RuntimeError FormAccept(StrDesc spec, StrDesc title, FormAnswer* answer);
// The value a bound field gives for `typed`: cut to the field's width, blanks around
// it removed (a bound is the start of a key, so blanks after it would narrow it).
std::string FormBoundValue(const FormField& field, const std::string& typed);

// The condition that the filled bound fields among `values` (one per field of `spec`)
// select, as the language writes it, the terms joined by "&&". A bound is the start of
// a key, as the transfer engine compares bounds: field n at or above a lower bound
// ("n{}>=" the value), and for an upper one every text that begins with it, so below
// the value with its last byte raised ("n{}<"; "B" gives 'n{}<"C"'). `letters` holds
// the type letters of the data file's fields in order; a field of a numeric letter is
// compared as a number, at or below its upper bound ("n{}<="). Each value is a text
// literal in '"', or in '\'' when it holds '"'. Empty when no bound is filled. 163 with
// the value as detail for a value holding both quote characters, 146 for a condition
// over 65,535 bytes; `*condition` is then empty.
RuntimeError FormBoundCondition(const FormSpec& spec, const std::vector<std::string>& values, StrDesc letters,
                                std::string* condition);

// The values of `answer` as a comma ItemList copy; a value holding a comma or a quote
// is enclosed in quotes (single ones unless it holds one). 163 for a value holding
// both quote characters, 146 when the list would pass 65,535 bytes.
StrDesc FormValueList(const FormAnswer& answer);

// Shows `heading` and the items of the ItemList `items`; the 1-based position chosen,
// 0 when nothing was chosen.
uint16_t ListSelect(StrDesc heading, StrDesc items, char separator = ',');

// A file-selection window over `folder` (internal path) listing `pattern`, for opening
// or, with `save`, for saving. The chosen path (internal form) as a copy; empty when
// nothing was chosen.
StrDesc FileSelect(StrDesc title, bool save, StrDesc pattern, StrDesc folder);

// Shows the window that `description` describes, for reading, and returns when the
// user closes it: 0, or the form text's error. The description is a field
// specification whose option TITLE$ gives the caption; options alone ("/TITLE$='Caja'")
// describe a window without fields.
RuntimeError FormShowText(StrDesc description);

// Screen structures a run prepares by name and releases when done; up to eight at a
// time. The name is kept (copied, up to 255 bytes) for the window runtime.
inline constexpr uint16_t kScreensMax = 8;
// The handle (1-based) goes to `*handle`. 177 with the name as detail for an empty
// name, a name over 255 bytes or a full table.
RuntimeError ScreenPrepare(StrDesc name, uint16_t* handle);
// 0, or 177 for a handle that is not prepared.
RuntimeError ScreenRelease(uint16_t handle);
// The name of a prepared structure, empty for any other handle.
StrDesc ScreenName(uint16_t handle);
uint16_t ScreenCount();
void ScreenReset();

}  // namespace velora

#endif  // VELORA_RUNTIME_FORMS_H_
