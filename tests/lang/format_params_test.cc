/*
 * Checks the locale parameters that the getters read from session register slot 0: separators,
 * number characters, logical letters and words, month names and the date template. With the slot
 * empty, the getters give neutral values, and the month names and template come from the catalog.
 * FormatParamsInit writes the Spanish text into the slot, after which the getters parse it, and
 * passing true asks for the neutral form instead. A language set after Init does not change what
 * the getters read. A first section too short to hold the separators falls back to '.', while
 * later sections still parse.
 */
#include "lang/format_params.h"

#include <string>

#include "runtime/catalog.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"

namespace velora {
namespace {

using testing::LangTest;

class FormatParamsTest : public LangTest {
 protected:
  static std::string View(StrDesc s) { return std::string(s.view()); }
};

TEST_F(FormatParamsTest, EmptySlotIsNeutral) {
  EXPECT_EQ(RegRead(kRegSession, 0).len, 0);
  const NumberSeparators sep = FormatSeparators();
  EXPECT_EQ(sep.point, '.');
  EXPECT_EQ(sep.thousands, ',');
  EXPECT_EQ(View(FormatNumberChars()), "0123456789.-D");
  EXPECT_EQ(View(FormatLogicalLetters()), " NY");
  EXPECT_EQ(View(FormatLogicalWords()), "  ,NO,YES");
  // The long-date section comes from the catalog until start-up writes the slot.
  EXPECT_EQ(View(FormatMonthNames()),
            "Enero,Febrero,Marzo,Abril,Mayo,Junio,Julio,Agosto,Septiembre,Octubre,Noviembre,Diciembre");
  EXPECT_EQ(View(FormatDateTemplate()), "[D] de [M] de [Y]");
}

TEST_F(FormatParamsTest, InitWritesTheSpanishMessages) {
  ASSERT_EQ(FormatParamsInit(), 0);
  // The slot text has two NUL-ended sections. The first holds the point, the thousands separator
  // and the quoted number characters, logical letters and logical words. The second holds the
  // quoted month names and the date template.
  const std::string expected = std::string(",.'0123456789,-D',' NS','  ,NO,SI'") + '\0' +
                               "'Enero,Febrero,Marzo,Abril,Mayo,Junio,Julio,Agosto,Septiembre,Octubre,"
                               "Noviembre,Diciembre','[D] de [M] de [Y]'" + '\0';
  EXPECT_EQ(View(RegRead(kRegSession, 0)), expected);
  const NumberSeparators sep = FormatSeparators();
  EXPECT_EQ(sep.point, ',');
  EXPECT_EQ(sep.thousands, '.');
  EXPECT_EQ(View(FormatNumberChars()), "0123456789,-D");
  EXPECT_EQ(View(FormatLogicalLetters()), " NS");
  EXPECT_EQ(View(FormatLogicalWords()), "  ,NO,SI");
  EXPECT_EQ(View(FormatDateTemplate()), "[D] de [M] de [Y]");
  // Init must release any scratch it used, leaving the mark at zero.
  EXPECT_EQ(ScratchGetMark(), 0) << "nothing left on the scratch stack";
}

TEST_F(FormatParamsTest, NeutralFormOnRequest) {
  ASSERT_EQ(FormatParamsInit(), 0);
  EXPECT_EQ(View(FormatNumberSection(true)), kNeutralNumberChars);
  EXPECT_EQ(FormatSeparators(true).point, '.');
  EXPECT_EQ(View(FormatNumberChars(true)), "0123456789.-D");
  EXPECT_EQ(View(FormatLogicalWords(true)), "  ,NO,YES");
}

TEST_F(FormatParamsTest, ALaterLanguageDoesNotRewriteTheSlot) {
  ASSERT_EQ(FormatParamsInit(), 0);
  SetLanguage("EN");
  EXPECT_EQ(FormatSeparators().point, ',');
}

TEST_F(FormatParamsTest, ShortFirstSectionFallsBack) {
  // sizeof minus 1 drops only the literal's final NUL and keeps the embedded one, and StrMake
  // keeps that length. The first section is just ",", too short for both separators.
  const char kShort[] = ",\0'A,B','[M]'";
  ASSERT_EQ(RegWrite(kRegSession, 0, StrMake(kShort, sizeof kShort - 1)), 0);
  EXPECT_EQ(FormatSeparators().point, '.');
  EXPECT_EQ(View(FormatMonthNames()), "A,B");
  EXPECT_EQ(View(FormatDateTemplate()), "[M]");
}

}  // namespace
}  // namespace velora
