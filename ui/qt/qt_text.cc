#include "ui/qt/qt_text.h"

#include "runtime/cp1252.h"

namespace velora {

QString QtText(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes) out.append(QChar(static_cast<char16_t>(Cp1252CodePoint(static_cast<unsigned char>(c)))));
  return out;
}

QString QtDisplayText(StrDesc text) {
  // The full cp1252 text, accents included: the plain-letter form of DisplayText was
  // for displays that could not draw them, and Qt can ("A\xF1o" must not read "Ano").
  QString out = QtText(text.view());
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(QChar('\r'), QChar('\n'));
  return out;
}

std::string QtBytes(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return Utf8ToCp1252(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QFont QtFont(const FontSpec& spec) {
  QFont font(QtText(std::string_view(spec.face, spec.face_len)));
  if (spec.height > 0) font.setPixelSize(spec.height);
  font.setWeight(spec.weight >= 600 ? QFont::Bold : QFont::Normal);
  return font;
}

}  // namespace velora
