/*
 * Checks the font table. FontAdd appends specifications up to kFontsMax, FontAddDescription parses
 * a "height;width;weight;face" line, and FontLoadFile reads a font file by path and adds the font
 * it names. The table is global, so the fixture empties it with FontReset before and after each
 * test and clears the error detail that failed loads leave.
 */
#include "runtime/fonts.h"

#include <cstdio>
#include <string>

#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class FontsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    FontReset();
  }
  void TearDown() override {
    FontReset();
    ErrorDetailClear();
    RuntimeTest::TearDown();
  }
};

// Indexes follow insertion order, so the first font gets 0. The add past kFontsMax returns 168,
// changes neither the table nor the out-parameter, and FontAt past the count gives nullptr. Font 5
// has height 10+5, set by the loop.
TEST_F(FontsTest, SixFontsAndTheSeventhRefused) {
  uint16_t index = 99;
  ASSERT_EQ(FontAdd(18, 8, kFontWeightNormal, S("Courier New"), &index), 0);
  EXPECT_EQ(index, 0);
  for (int i = 1; i < kFontsMax; ++i) ASSERT_EQ(FontAdd(static_cast<int16_t>(10 + i), 0, 700, S("Arial")), 0);
  index = 77;
  EXPECT_EQ(FontAdd(30, 0, 400, S("Septima"), &index), 168);
  EXPECT_EQ(index, 77) << "untouched by the refusal";
  EXPECT_EQ(FontCount(), kFontsMax);
  EXPECT_EQ(FontAt(kFontsMax), nullptr);
  const FontSpec* first = FontAt(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->height, 18);
  EXPECT_EQ(first->width, 8);
  EXPECT_EQ(first->weight, kFontWeightNormal);
  EXPECT_STREQ(first->face, "Courier New");
  EXPECT_EQ(FontAt(5)->height, 15);
}

// Each field is trimmed of blanks and line ends. Weight words match in any case, and an empty
// weight means 400; an empty width means 0. Quotes around the face are dropped, and a long face is
// cut, here to its first 31 bytes. A non-numeric height or a missing face returns 147 and adds
// nothing.
TEST_F(FontsTest, DescriptionLines) {
  struct Case {
    const char* line;
    RuntimeError result;
    int16_t height, width, weight;
    std::string face;
  } cases[] = {
      {"18;8;BOLD;Courier New", 0, 18, 8, 700, "Courier New"},
      {"12;6;NORMAL;Arial\r\n", 0, 12, 6, 400, "Arial"},
      {" 14 ; 7 ; bold ; 'Lucida Console' ", 0, 14, 7, 700, "Lucida Console"},
      {"16;;;DejaVu Sans Mono", 0, 16, 0, 400, "DejaVu Sans Mono"},
      {"20;9;BOLD;Una fuente con un nombre demasiado largo", 0, 20, 9, 700,
       "Una fuente con un nombre demasi"},
      {"x;8;BOLD;Arial", 147, 0, 0, 0, ""},
      {"18;8;BOLD", 147, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FontReset();
    EXPECT_EQ(FontAddDescription(S(c.line)), c.result);
    if (c.result != 0) {
      EXPECT_EQ(FontCount(), 0);
      continue;
    }
    const FontSpec* f = FontAt(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->height, c.height);
    EXPECT_EQ(f->width, c.width);
    EXPECT_EQ(f->weight, c.weight);
    EXPECT_EQ(std::string(f->face, f->face_len), c.face);
  }
}

// Each case rewrites kFontFile in a temporary folder, or leaves it removed. The font can be given
// as a bare description line or as a quoted FONT= entry. Only one font is added even when the file
// holds two lines. An empty or missing file returns 164, and an unparsable line returns 147.
TEST_F(FontsTest, FontFile) {
  using testing::TempFolder;
  TempFolder folder;
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    RuntimeError result;
    std::string face;
  } cases[] = {
      {"description line", "14;7;BOLD;DejaVu Sans Mono\r\n12;6;;Otra\r\n", 0, "DejaVu Sans Mono"},
      {"named entry", "FONT=\"12;6;;Arial\"\n", 0, "Arial"},
      {"empty file", "", 164, ""},
      {"missing file", nullptr, 164, ""},
      {"bad line", "grande;;;\n", 147, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontReset();
    const std::string path = folder.path() + "/" + std::string(kFontFile);
    std::remove(path.c_str());
    if (c.text != nullptr) folder.Write(kFontFile, c.text);
    // The queue count is taken before the load, so the load must leave the line queue as it found
    // it, on failure as well.
    const uint16_t queued = RegCount(kRegLineQueue);
    EXPECT_EQ(FontLoadFile(S(InternalPath(path))), c.result);
    EXPECT_EQ(RegCount(kRegLineQueue), queued) << "the line queue is left as it was";
    EXPECT_EQ(FontCount(), c.result == 0 ? 1 : 0);
    if (c.result == 0) {
      EXPECT_EQ(std::string(FontAt(0)->face), c.face);
    }
    // Failed loads leave error detail, which is cleared so the next case starts without it.
    ErrorDetailClear();
  }
}

}  // namespace
}  // namespace velora
