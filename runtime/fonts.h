// The font table of the window runtime: up to six fonts, in the order added.
//
// The application adds its first font before the session starts; start-up adds the one
// described in "QVFONT.PPN". Backends read the table when they build their windows.
// Process-wide, written on the interactive thread only.
#ifndef VELORA_RUNTIME_FONTS_H_
#define VELORA_RUNTIME_FONTS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kFontsMax = 6;
inline constexpr uint16_t kFontFaceMax = 31;
inline constexpr int16_t kFontWeightNormal = 400;
inline constexpr int16_t kFontWeightBold = 700;

struct FontSpec {
  int16_t height = 0;           // pixels
  int16_t width = 0;            // average character width in pixels, 0 for the face's own
  int16_t weight = kFontWeightNormal;
  char face[kFontFaceMax + 1] = {};  // cp1252, NUL-terminated, cut to 31 bytes
  uint8_t face_len = 0;
};

// Adds a font; its 0-based number goes to `*index` when given. 0, or 168 when the
// table already holds six fonts (nothing is added).
RuntimeError FontAdd(int16_t height, int16_t width, int16_t weight, StrDesc face,
                     uint16_t* index = nullptr);
// Adds the font of a description line: height, width, "BOLD" or anything else, and
// the face, separated by ';' (such as "18;8;BOLD;Courier New"). 147 with the line as
// pending detail when the height or the face is missing; otherwise as FontAdd.
RuntimeError FontAddDescription(StrDesc line, uint16_t* index = nullptr);
// Adds the font described by the first line of the font file `name` ("QVFONT.PPN"):
// a description line as above, or "NAME=" followed by one. The file is read as the
// runtime reads its text files (a name without a folder is also looked for in the
// default folder). 164 when the file is missing or empty, else as FontAddDescription.
inline constexpr char kFontFile[] = "QVFONT.PPN";
RuntimeError FontLoadFile(StrDesc name);
// The font numbered `index`, null past the last one.
const FontSpec* FontAt(uint16_t index);
uint16_t FontCount();
// Empties the table (tests).
void FontReset();

}  // namespace velora

#endif  // VELORA_RUNTIME_FONTS_H_
