// The application's own functions of expressions: VAT tables ("VATv", "VAT$"),
// automatic numbering ("AUTONUM") and document series ("DocSer$").
//
// A VAT table is a string of 16-byte entries: bytes 0-7 the key (the rate), bytes
// 8-15 the accumulated total, both FixedNumbers; it lives only in the variables that
// hold it. Counters of automatic numbering live in one counters file shared by every
// program of the application (see CounterRead / CounterSet for its form).
#ifndef VELORA_APP_APP_FUNCTIONS_H_
#define VELORA_APP_APP_FUNCTIONS_H_

#include <cstdint>
#include <string>

#include "runtime/str_desc.h"

namespace velora {

// Registers "VATv", "VAT$", "AUTONUM" and "DocSer$", in that order. Returns 0 or the
// first registration's error (168 when the function table is full); the functions
// registered before the failure stay.
RuntimeError AppFunctionsRegister();

// --- The counters file ----------------------------------------------------------
// Bytes 0-4093 are the directory, a comma list of counter keys padded with blanks,
// followed by CR LF; from byte 4096 on, one 8-byte field per key in directory order
// (key k, 1-based, at 4096 + 8 (k - 1)), the counter right-aligned in 8 characters.
// Readers take a shared lock and writers an exclusive one (open file description
// locks), so a reader sees a counter either as it was or as it became, never a field
// half written or a directory naming a key whose field is not there yet.

inline constexpr uint32_t kCounterDirectory = 4094;
inline constexpr uint32_t kCounterFields = 4096;

// The counter `key` of the counters file `native`: *found tells whether the key is in
// the directory, *field receives its 8-byte field as stored (shorter when the file
// ends inside it). A missing file is a directory without keys. Returns 0, or 131 when
// the file exists and cannot be read. Changes nothing.
RuntimeError CounterRead(const std::string& native, std::string_view key, bool* found,
                         std::string* field);
// Sets counter `key` to `value`: a key not in the directory is appended to it (168,
// nothing written, when the directory and CR LF would pass 4,096 bytes), the file is
// padded with blanks up to the key's field, and the field is written. Returns 0, 168,
// 146 for a value that does not fit in 8 characters, or 131 when the file cannot be
// opened or written.
RuntimeError CounterSet(const std::string& native, std::string_view key, int64_t value);

// The counters file of this session: "%APPPATH_DATA%\%APNAME%COUNT.DAT" expanded, or
// only its name and extension (the current folder) when the integer variable CCO is
// 0. A scratch copy.
StrDesc CounterFilePath();

}  // namespace velora

#endif  // VELORA_APP_APP_FUNCTIONS_H_
