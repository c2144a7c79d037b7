// File-name wildcards and case-insensitive names, as file names are matched on the
// operating system the runtime's configurations come from.
//
// Names and patterns are cp1252 bytes. Letters compare without regard to case
// (ASCII and the cp1252 accented letters). A pattern holds '*' (any run of
// characters) and '?' (one character), with the rules of that system's file search:
// "*.*" and "x.*" also match names without an extension, "*." matches only names
// without one, "*" before the last '.' of a pattern does not pass the last '.' of
// the name, and a '?' at the end of a name or before a '.' may match nothing
// ("a??" matches "a" and "ab").
#ifndef VELORA_RUNTIME_WILDCARD_H_
#define VELORA_RUNTIME_WILDCARD_H_

#include <string_view>

namespace velora {

// The upper-case form of a cp1252 byte (itself when it is no lower-case letter).
unsigned char Cp1252Upper(unsigned char c);
// True when a and b are the same name without regard to case.
bool NameEqualNoCase(std::string_view a, std::string_view b);
bool HasWildcards(std::string_view name);
// True when `name` (one folder entry, no separator) matches `pattern`.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace velora

#endif  // VELORA_RUNTIME_WILDCARD_H_
