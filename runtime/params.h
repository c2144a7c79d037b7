// Text files read line by line, and parameter files on the parameter stack.
//
// ReadLines is the one reader of the runtime's own text files (configuration, limit
// files, language files, scripts, relational-update actions): each entry is appended
// to the line queue, register 37, and a line "#include<TAB>name" is replaced by the
// entries of the file it names. Lines end with CR LF or LF; file contents are taken as
// cp1252 bytes, never converted.
//
// A parameter file holds entries "NAME=value" (or "NAME:value"). LoadParameters joins
// the entries of one or more files with ':' into one parameter string and pushes it
// onto the parameter stack, register 31; ParamValue looks a name up in the top string.
// Whoever loads a string unloads it when done. Because the first occurrence of a name
// wins, an earlier line beats a later one and an earlier file a later one.
#ifndef VELORA_RUNTIME_PARAMS_H_
#define VELORA_RUNTIME_PARAMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kRegParameters = 31;

// Line kinds: whether a line carries a level field and where its entry begins.
// Plain: every line has level 0 and is its own entry.
inline constexpr int kLinePlain = 0;
// A two-character level in columns 1-2, the entry from column 3 (relational-update
// action files, level = file number).
inline constexpr int kLineLevel = 1;
// A two-character level, one separator character, the entry from column 4 (the
// per-process limit files).
inline constexpr int kLineLevelSep = 2;

// ReadLines' result when the file could not be read.
inline constexpr uint16_t kReadFailed = 0xFFFF;

// Where the entries of one read came from, for messages that point at a line: entry i
// of the read (0-based, in queue order) is line entries[i].line (1-based) of the file
// files[entries[i].file] (an internal path; included files too).
struct LineOrigins {
  struct Origin {
    uint16_t file = 0;
    uint32_t line = 0;
  };
  std::vector<std::string> files;
  std::vector<Origin> entries;

  // "<native path>:<line>" of entry i as cp1252 text; "" past the last.
  std::string Where(size_t i) const;
};

// "<native path>:<line>" for line `line` (1-based) of the internal path `file` (as the
// file is spelt on disk when it exists), as a
// scratch entry: the form in which errors point at a line of a file.
StrDesc FileLineText(StrDesc file, uint32_t line);
// Appends FileLineText as the last line of the pending detail of `code` (or, when
// `replace`, makes it the whole detail). Returns code.
RuntimeError ErrorAtLine(RuntimeError code, StrDesc file, uint32_t line, bool replace = false);

// Appends the entries of `file` whose level equals `level` to register 37 and returns
// how many (those of included files counted), or kReadFailed. Reading stops after the
// first line whose level is above `level`. A relative name missing from the current
// folder is looked for in the default folder (register 0 slot 5); so are included
// names, after their %NAME% references are expanded.
// On failure the error is recorded and the entries appended so far are removed again:
// 164 missing file or include, 131 a file that cannot be read, kErrProcStack (133) an
// include cycle, 146 a line over 65,535 bytes, 163 an unknown line kind. The pending
// detail names the file (the missing or unreadable one, or the one of the cycle); for
// a failure at a line (an include, a line too long) the detail's last line is that
// line's FileLineText.
uint16_t ReadLines(StrDesc file, int kind, uint16_t level);
// The same, giving the error code itself (0 on success) and the count in `*count`;
// `origins`, when given, receives where each entry came from (left empty on failure).
RuntimeError ReadLinesChecked(StrDesc file, int kind, uint16_t level, uint16_t* count,
                              LineOrigins* origins = nullptr);

// Reads the comma list of files and pushes their entries, joined with ':' and empty
// entries skipped, onto register 31. The first file must be readable, or nothing is
// pushed and its error is returned; a later file that fails is left out. A joined
// string over 65,535 bytes gives 146 and nothing is pushed. Register 37 is left as it
// was found.
RuntimeError LoadParameters(StrDesc files, int kind, uint16_t level);
// Pops the top parameter string.
RuntimeError UnloadParameters();
// StrParam (flags as there) of the top parameter string: a scratch copy of the value,
// empty when the name is absent or nothing is loaded.
StrDesc ParamValue(StrDesc name, int flags = 0);
// The value as written into a parameter file: quoted (double quotes preferred) when
// the name ends in '$' or the value is not made only of ".-1234567890", else as it
// is. A value holding both quote characters cannot be written back: 163, with the
// name as the pending detail.
StrDesc QuoteParamValue(StrDesc name, StrDesc value);

}  // namespace velora

#endif  // VELORA_RUNTIME_PARAMS_H_
