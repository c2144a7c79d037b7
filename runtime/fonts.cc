/*
 * Keeps the font table in a fixed array filled in order: FontAdd writes the next slot,
 * FontAddDescription turns a ';' line into its arguments, and FontLoadFile feeds that the first
 * line of a file. FontReset only zeroes the count. FontAt checks the index against the count, so
 * old entries are never handed out, and the next FontAdd overwrites them.
 */
#include "runtime/fonts.h"

#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

FontSpec g_fonts[kFontsMax];
uint16_t g_font_count = 0;

// Trims, then compares with BOLD ignoring ASCII case, so " bold " counts and BOLDER does not.
bool IsBold(StrDesc word) {
  static constexpr char kBold[] = "BOLD";
  word = StrTrim(word);
  if (word.len != 4) return false;
  for (int i = 0; i < 4; ++i) {
    char c = word.ptr[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kBold[i]) return false;
  }
  return true;
}

}  // namespace

RuntimeError FontAdd(int16_t height, int16_t width, int16_t weight, StrDesc face, uint16_t* index) {
  if (g_font_count == kFontsMax) return kErrDataBounds;
  FontSpec& f = g_fonts[g_font_count];
  // Clearing the slot zeroes the whole face array, so the copied face stays NUL-terminated even
  // when cut to 31 bytes.
  f = FontSpec{};
  f.height = height;
  f.width = width;
  f.weight = weight;
  const uint16_t n = face.ok() ? (face.len > kFontFaceMax ? kFontFaceMax : face.len) : 0;
  if (n > 0) std::memcpy(f.face, face.ptr, n);
  f.face_len = static_cast<uint8_t>(n);
  if (index != nullptr) *index = g_font_count;
  ++g_font_count;
  return 0;
}

RuntimeError FontAddDescription(StrDesc line, uint16_t* index) {
  const StrDesc text = StrTrim(StrTrimEol(line));
  const int16_t height = StrToInt(StrTrim(ItemGet(text, ';', 1)));
  const int16_t width = StrToInt(StrTrim(ItemGet(text, ';', 2)));
  // Anything but that word in the third item, an empty item included, gives the normal weight.
  const bool bold = IsBold(ItemGet(text, ';', 3));
  const StrDesc face = StrUnquote(StrTrim(ItemGet(text, ';', 4)));
  if (height <= 0 || face.len == 0) return ErrorDetail(kErrSyntax, text);
  return FontAdd(height, width, bold ? kFontWeightBold : kFontWeightNormal, face, index);
}

RuntimeError FontLoadFile(StrDesc name) {
  ScratchScope scope;
  const uint16_t before = RegCount(kRegLineQueue);
  uint16_t count = 0;
  RuntimeError rc = ReadLinesChecked(name, kLinePlain, 0, &count);
  if (rc != 0) return rc;
  // The lines read here start at index `before`, after any entries already queued. The first is
  // copied because those entries are deleted next.
  StrDesc line = StrCopy(RegRead(kRegLineQueue, before));
  for (uint16_t i = 0; i < count; ++i) RegDelete(kRegLineQueue, before);  // only what was read here
  if (count == 0) return ErrorDetail(kErrFileNotFound, name);
  const uint16_t eq = StrFind(line, '=');
  if (eq != kNotFound) line = StrUnquote(StrTrim(StrSub(line, eq + 1)));
  return FontAddDescription(line);
}

const FontSpec* FontAt(uint16_t index) { return index < g_font_count ? &g_fonts[index] : nullptr; }

uint16_t FontCount() { return g_font_count; }

void FontReset() { g_font_count = 0; }

}  // namespace velora
