// Text at the boundary between the runtime (cp1252 bytes) and Qt (UTF-16).
#ifndef VELORA_UI_QT_QT_TEXT_H_
#define VELORA_UI_QT_QT_TEXT_H_

#include <QFont>
#include <QString>

#include <string>
#include <string_view>

#include "runtime/fonts.h"
#include "runtime/str_desc.h"

namespace velora {

// Every cp1252 byte as its character: the labels, lists and texts of forms and of the
// progress window, with their accents.
QString QtText(std::string_view bytes);
inline QString QtText(StrDesc text) { return QtText(text.view()); }
// A message box text: every character with its accent, and Windows line ends as one
// line end.
QString QtDisplayText(StrDesc text);
// What the user typed, as cp1252 bytes; a character cp1252 lacks becomes '?'.
std::string QtBytes(const QString& text);
// The font of a font-table entry: its face, its height in pixels, bold from weight 600.
QFont QtFont(const FontSpec& spec);

}  // namespace velora

#endif  // VELORA_UI_QT_QT_TEXT_H_
