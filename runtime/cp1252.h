// Code page 1252 <-> UTF-8, used only at the boundaries: file names handed to the
// operating system and text printed on a terminal. File contents are never converted.
#ifndef VELORA_RUNTIME_CP1252_H_
#define VELORA_RUNTIME_CP1252_H_

#include <string>
#include <string_view>

namespace velora {

// Each cp1252 byte as UTF-8; the five undefined bytes map to U+0081 etc. as Windows does.
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 to cp1252; a character cp1252 lacks becomes '?'. Malformed UTF-8 bytes are
// taken as cp1252 bytes as they are.
std::string Utf8ToCp1252(std::string_view text);
// The Unicode code point of a cp1252 byte.
char32_t Cp1252CodePoint(unsigned char b);

}  // namespace velora

#endif  // VELORA_RUNTIME_CP1252_H_
