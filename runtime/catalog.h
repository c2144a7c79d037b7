// MessageCatalog: numbered texts in Spanish, replaceable by a language file.
//
// A message code is a string whose first four characters are the decimal code
// ("0012"). The built-in texts are four blocks compiled into the program; a language
// file "QV_LANG_<code>.MSJ" in the default folder replaces them once loaded. Texts are
// cp1252 bytes.
#ifndef VELORA_RUNTIME_CATALOG_H_
#define VELORA_RUNTIME_CATALOG_H_

#include <cstdint>
#include <string>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr int kLanguageUntried = 0;
inline constexpr int kLanguageMissing = 1;
inline constexpr int kLanguageLoaded = 2;

// The text of a code; a code followed by a blank and a default text gives the default
// when no language file is loaded; an empty string for an unknown code.
StrDesc MessageText(StrDesc code);
// 1-based position of the current language (register 0 slot 4) in "EN,ES,FR,DE,IT".
uint16_t LanguageIndex();
inline constexpr uint16_t kCurrentLanguage = 0xFFFF;
// `name` with the language suffix ("_es") before its last extension; language 0
// inserts nothing, kCurrentLanguage takes the current one.
StrDesc LanguageFileName(StrDesc name, uint16_t language);
// Loads the language file of the current language, when there is one.
RuntimeError LoadLanguage();
int LanguageState();
// Forgets the loaded language (session close and tests).
void CatalogReset();

// The text for the window system: "áéíóúñÑ" become "aeiounN", every byte widens to
// one UTF-16 unit. NUL-terminated.
std::u16string DisplayText(StrDesc text);

}  // namespace velora

#endif  // VELORA_RUNTIME_CATALOG_H_
