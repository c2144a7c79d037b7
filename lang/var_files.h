// Variable files: texts of assignment expressions ("TOTAL#=12.5", "NAME$='x'",
// "_$(9;7;'text')") separated by ';' or line ends. Loading one runs it (ExprFile), so
// every assignment takes effect; saving writes the current values of a list of
// variables into it and keeps the other entries it held.
#ifndef VELORA_LANG_VAR_FILES_H_
#define VELORA_LANG_VAR_FILES_H_

#include "runtime/str_desc.h"

namespace velora {

// Runs the variable file (ExprFile); with `must_exist` a missing or empty file is 164.
RuntimeError VarFileLoad(StrDesc path, bool must_exist);

// Saves the variables of the comma list `names` into the variable file `path`
// (%NAME% references expanded, joined with the default folder): the file's old
// entries are read; the listed names are written with their current values, then
// every old entry whose name was not written yet, as it was; entries are separated by
// ';'. A name "_$(r;s)" saves register r slot s. The new text replaces the file whole
// (runtime/file_replace.h), keeping its mode; on any failure the old file stays as it
// was. The file is then loaded again. Returns 0 or the first error (131 when the file
// exists but cannot be read, or cannot be written; 163 for a value holding both quote
// characters).
// This is the function WRITE with position -2; the caller checks _SAFE first.
RuntimeError VarFileSave(StrDesc path, StrDesc names);

}  // namespace velora

#endif  // VELORA_LANG_VAR_FILES_H_
