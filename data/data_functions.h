// The language's data-access functions, which the data layer adds to expressions at
// its one-time set-up, in this order (numbers 31 to 36):
//
//   IER([file])                      the read status the file's block holds
//   FILEFIND(value; [file]; [key]; [mode])   finds a record
//   FILELOCATE(word; [file])         one navigation command (DEL deletes)
//   FILEREL(file; relation; mode; [data])   reads and updates a related record
//   FILESEL(list | handle | name; [mode])    open lists and expression file handles
//   KEY$([file]; [key]; [half]; [n]) the key value of a record half
//
// A file argument is a number or a file name; when it is not given the current file
// (_CURFIL) is meant. Codes below 128 are the functions' numeric results (FILESEL:
// below 122); higher codes are errors. Records are reached only through the data-file
// operations (data/data_file.h).
#ifndef VELORA_DATA_DATA_FUNCTIONS_H_
#define VELORA_DATA_DATA_FUNCTIONS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

struct FnCall;

// FILEFIND mode bits.
inline constexpr uint16_t kFindInsert = 0x4;     // not found: write the key and insert
inline constexpr uint16_t kFindCondition = 0x8;  // the value is a condition over fields

// The one-time set-up of the language's data access: registers the six functions
// (once per session; a second call does nothing), installs the sort lists behind
// SORT$ (hook slot 32) and gives the script interpreter the data file count,
// StructRestore and the open-list "RESTORE", so that a procedure that returns takes
// back the files it defined and opened. Returns 0 or the registration's error.
RuntimeError DataFunctionsInstall();

// File argument n of a call: a number names the file by number (0 stays 0), a text by
// name (empty: the current file); not written or left empty: the current file. 151
// for a number above the file count or a name that is no file's (name as detail).
RuntimeError DataArgFile(const FnCall& call, uint16_t n, uint8_t* f);

// The functions, for the registration and tests.
RuntimeError FnIer(FnCall& call);
RuntimeError FnFileFind(FnCall& call);
RuntimeError FnFileLocate(FnCall& call);
RuntimeError FnFileRel(FnCall& call);
RuntimeError FnFileSel(FnCall& call);
RuntimeError FnKey(FnCall& call);

}  // namespace velora

#endif  // VELORA_DATA_DATA_FUNCTIONS_H_
