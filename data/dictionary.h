// Loading file structures from the dictionary text files of an application prefix:
// "<prefix>DICC.DAT" (files, fields, keys, includes of other prefixes) and
// "<prefix>REL.DAT" (relations), from one folder.
#ifndef VELORA_DATA_DICTIONARY_H_
#define VELORA_DATA_DICTIONARY_H_

#include "runtime/str_desc.h"

namespace velora {

// The dictionary file names, item by item: structures, relations, the two
// relational-update files and the window runtime's menu file.
inline constexpr const char kDictionaryFiles[] = "DICC.DAT,REL.DAT,RELUP.DAT,RELUPSQL.DAT,MENU.PPN";
// Includes nested deeper than this are taken for a cycle.
inline constexpr int kDictionaryMaxDepth = 8;

// Loads the prefix's structures from `folder`; files without a folder of their own
// get `default_folder`. Returns 0, or the first error: 164 (detail "<name> [<folder>]")
// when the structure dictionary cannot be opened, the error of a line (161 a 31st file
// or a field without a file, 163 a key line for a file not yet defined or out of
// file order, or a malformed key segment), whose detail ends with the line
// "<file>:<line>" of the dictionary line (an included dictionary's own). Entries added
// before an error stay. Lines too short for their kind are skipped and logged.
RuntimeError StructLoad(StrDesc folder, StrDesc prefix, StrDesc default_folder);

}  // namespace velora

#endif  // VELORA_DATA_DICTIONARY_H_
