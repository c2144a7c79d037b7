// The parameter form: a parameter file edited in a data-entry form.
//
// The file is loaded onto the parameter stack (an empty parameter string when it is
// missing); the form shows one field per variable name, labelled with the name and
// holding its current value; when the user confirms, the values go back into the
// file, one "NAME=value" entry per line, each value as QuoteParamValue writes it. The
// parameter string is popped in every case.
//
// The file is written back over its text as read when the form opened: its other lines
// and its "#include" lines stay as they are, and an entry that an included file
// supplies is copied into the file only when its value was changed (then in front of
// the includes, so that it wins). The new text replaces the file whole
// (runtime/file_replace.h): on any failure the file is left as it was.
//
// Parallel lists: with an entry number, each variable is an ItemList and the form
// edits one item of every list at once. Entries are numbered as the selection list in
// front of the form shows them, with a new entry first: entry 1 appends a new item to
// every list, entry n (n >= 2) edits item n - 1, and an entry past the last item also
// appends. Entry 0 edits the values whole.
#ifndef VELORA_RUNTIME_PARAM_FORM_H_
#define VELORA_RUNTIME_PARAM_FORM_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Edits the variables of the comma list `names` in the parameter file `file` (a name
// with its %NAME% references already expanded; one without a folder is read and
// written where the runtime finds it: the current folder, else the default one), in a
// form titled `title` offering the help file `help`. Returns 0 when the user confirmed
// and the file was written; 122 when the form was left without confirming (nothing
// is written); the load error of a file that exists but cannot be read whole (an
// include missing: 164; unreadable or a symbolic link: 131), before the form is
// shown; 131 with the file as detail when it cannot be written; 163 for a value QuoteParamValue cannot
// write; 168 for more names than a form holds. Only a 0 changes the file.
//
// A codec keeps some values in another form in the file than in the form (terminal
// passwords are sealed at rest): `shown` turns one stored item into the text the user
// edits, `stored` one edited item into the text written. Both work item by item over
// the comma list of a variable's value, return scratch copies or an error descriptor,
// and may be null; `stored` must leave an item already in stored form as it is.
struct ParamFormCodec {
  StrDesc (*shown)(StrDesc name, StrDesc item) = nullptr;
  StrDesc (*stored)(StrDesc name, StrDesc item) = nullptr;
};
RuntimeError ParamFormEdit(StrDesc file, StrDesc names, uint16_t entry, StrDesc title, StrDesc help,
                           const ParamFormCodec* codec = nullptr);

}  // namespace velora

#endif  // VELORA_RUNTIME_PARAM_FORM_H_
