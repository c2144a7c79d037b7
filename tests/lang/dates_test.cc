/*
 * Checks the text side of dates: eight-digit validity, month lengths, and the day-first choice
 * taken from the language. It also covers the two-digit year pivot read from kSysBYear and
 * kSysBkYear, DateNormalize for typed dates, the output modes of DateFormat and DateFromSystem for
 * counts of seconds. Language and pivot are set before each check because normalising and
 * formatting read them. Results are built on the scratch stack, so each runs inside a
 * ScratchScope. Empty text stands for today's date, the one DateToday returns.
 */
#include "lang/dates.h"

#include <string>

#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"
#include "tests/runtime/str_checks.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::LangTest;

class DatesTest : public LangTest {};

TEST_F(DatesTest, DateValid) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"20240229", true},  {"20230229", false}, {"21000229", true},  {"19000229", true},
      {"20230228", true},  {"00000101", true},  {"99991231", true},  {"20241301", false},
      {"20240001", false}, {"20240100", false}, {"20240431", false}, {"20240430", true},
      {"20240131", true},  {"20240132", false}, {"2024123", false},  {"2024-1-1", false},
      {"", false},         {"2024122a", false}, {"20241224xyz", true}, {" 2024122", false},
  };
  // Only the first eight characters are read. Trailing text is allowed, but a leading blank, a
  // shorter text or a non-digit among the eight fails, and an error descriptor is refused.
  for (const Case& c : cases) EXPECT_EQ(DateValid(S(c.text)), c.valid) << "«" << c.text << "»";
  EXPECT_FALSE(DateValid(StrError(163)));
}

TEST_F(DatesTest, MonthLength) {
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonthLength(2023, m), lengths[m - 1]) << m;
  EXPECT_EQ(MonthLength(2024, 2), 29);
  EXPECT_EQ(MonthLength(2100, 2), 29) << "every fourth year";
  // Year 0 divides by four and is leap; year -1 does not.
  EXPECT_EQ(MonthLength(0, 2), 29);
  EXPECT_EQ(MonthLength(-1, 2), 28);
  EXPECT_EQ(MonthLength(2024, 0), 31) << "numbers outside the year count 31";
  EXPECT_EQ(MonthLength(2024, 13), 31);
}

TEST_F(DatesTest, DayFirstFollowsTheLanguage) {
  struct Case {
    const char* language;
    bool day_first;
  } cases[] = {{"", false}, {"EN", false}, {"US", false}, {"ES", true}, {"FR", true}, {"en", true}, {"EN,US", true}};
  // Only empty text and exactly "EN" or "US" give month first. Lower case or a list counts as any
  // other language.
  for (const Case& c : cases) {
    SetLanguage(c.language);
    EXPECT_EQ(DayFirst(), c.day_first) << "«" << c.language << "»";
  }
}

TEST_F(DatesTest, YearPivot) {
  struct Case {
    const char* name;
    int16_t base, pivot;
    int yy, year;
  } cases[] = {
      {"default, low", 2000, 80, 0, 2000},     {"default, 24", 2000, 80, 24, 2024},
      {"default, below pivot", 2000, 80, 79, 2079}, {"default, at pivot", 2000, 80, 80, 1980},
      {"default, 85", 2000, 80, 85, 1985},     {"default, 99", 2000, 80, 99, 1999},
      {"other century", 1900, 50, 49, 1949},   {"other century, at pivot", 1900, 50, 50, 1850},
      {"pivot 0", 2000, 0, 0, 1900},           {"pivot 100", 2000, 100, 99, 2099},
  };
  // Two-digit years below the pivot fall in the base year's century and the rest one century
  // earlier. With base 2000 and pivot 80, 79 gives 2079 and 80 gives 1980. Pivot 0 sends every
  // year back, and pivot 100 sends none back.
  for (const Case& c : cases) {
    ASSERT_EQ(VarIntWrite(kSysBYear, c.base), 0);
    ASSERT_EQ(VarIntWrite(kSysBkYear, c.pivot), 0);
    EXPECT_EQ(YearPivot(c.yy), c.year) << c.name;
  }
}

TEST_F(DatesTest, DateNormalize) {
  struct Case {
    const char* name;
    const char* text;
    const char* es;
    const char* en;
  } cases[] = {
      {"day first", "24/12/24", "20241224", ""},
      {"month first", "12/24/24", "", "20241224"},
      {"six digits are DDMMYY", "311299", "19991231", "19991231"},
      {"six digits, leap day", "290224", "20240229", "20240229"},
      {"six digits, no leap day", "290223", "", ""},
      {"dots, four-digit year", "1.2.2024", "20240201", "20240102"},
      {"dashes", "24-12-2024", "20241224", ""},
      {"first separator splits", "24/12.24", "", ""},
      {"year 00", "24/12/00", "20001224", ""},
      {"one-digit year is not pivoted", "24/12/5", "00051224", ""},
      {"year 0", "24/12/0", "", ""},
      {"day 0", "0/12/24", "", ""},
      {"no third item", "24/12", "", ""},
      {"day past the month", "31/04/24", "", ""},
      {"year past 9999", "24/12/10000", "", ""},
      {"leap day of 2100", "29/02/2100", "21000229", ""},
      {"eight digits as they are", "20241224", "20241224", "20241224"},
      {"other text as it is", "abc", "abc", "abc"},
      {"empty is today", "", "20241224", "20241224"},
  };
  // Six digits are read as day, month, year under both languages, while separated dates follow
  // DayFirst. The first separator must also split the second pair, and a one-digit year is kept as
  // written. An empty expectation means the text was refused.
  for (const char* language : {"ES", "EN"}) {
    SetLanguage(language);
    for (const Case& c : cases) {
      ScratchScope scope;
      EXPECT_EQ(Str(DateNormalize(S(c.text))), language[0] == 'E' && language[1] == 'S' ? c.es : c.en)
          << c.name << " (" << language << ")";
    }
  }
}

TEST_F(DatesTest, EmptyDateWithoutToday) {
  SetAuxStat(kAuxNoToday);
  ScratchScope scope;
  // Without a today, the empty date comes back as blanks as wide as each output: eight for the
  // normalised form and mode 1, ten for mode 2, none for mode 0.
  EXPECT_EQ(Str(DateNormalize(S(""))), "        ");
  EXPECT_EQ(Str(DateFormat(S(""), 0)), "");
  EXPECT_EQ(Str(DateFormat(S(""), 1)), "        ");
  EXPECT_EQ(Str(DateFormat(S(""), 2)), "          ");
}

TEST_F(DatesTest, DateNormalizeFollowsThePivot) {
  SetLanguage("ES");
  // With pivot 30, 29 lands in 2029 and 30 in 1930, for the six-digit and the separated form
  // alike.
  ASSERT_EQ(VarIntWrite(kSysBkYear, 30), 0);
  ScratchScope scope;
  EXPECT_EQ(Str(DateNormalize(S("010129"))), "20290101");
  EXPECT_EQ(Str(DateNormalize(S("01/01/30"))), "19300101");
}

TEST_F(DatesTest, DateFormatModes) {
  struct Case {
    const char* name;
    const char* text;
    uint16_t mode;
    const char* es;
    const char* en;
  } cases[] = {
      {"mode 0", "20241224", 0, "20241224", "20241224"},
      {"mode 1", "20241224", 1, "24-12-24", "12-24-24"},
      {"mode 2", "20241224", 2, "24-12-2024", "12-24-2024"},
      {"mode 3", "20241224", 3, "Dic 2024", "Dic 2024"},
      {"mode 4", "20241224", 4, "24 de Diciembre de 2024", "24 de Diciembre de 2024"},
      {"mode 4, January", "20240105", 4, "05 de Enero de 2024", "05 de Enero de 2024"},
      {"mode 3, May is short", "20240501", 3, "May 2024", "May 2024"},
      {"mode 5", "20241224", 5, "", ""},
      {"year 0", "00000101", 2, "01-01-0000", "01-01-0000"},
      {"typed date", "24/12/24", 2, "24-12-2024", "          "},
      {"typed date, month first", "12/24/24", 1, "        ", "12-24-24"},
      {"six digits are not typed dates", "241224", 1, "        ", "        "},
      {"invalid, mode 0", "20241301", 0, "", ""},
      {"invalid, mode 1", "20241301", 1, "        ", "        "},
      {"invalid, mode 2", "20240230", 2, "          ", "          "},
      {"invalid, mode 3", "20241301", 3, "", ""},
      {"invalid, mode 4", "2024", 4, "", ""},
      {"typed date that is not a date is not today", "32/13/24", 0, "", ""},
      {"empty is today", "", 2, "24-12-2024", "12-24-2024"},
      {"mode 0 keeps the text", "20241224  ", 0, "20241224  ", "20241224  "},
      {"system form", "1735041600", 0x81, "24-12-24", "12-24-24"},
      {"system form, empty", "", 0x82, "24-12-2024", "12-24-2024"},
      {"system form, not a count", "20241224x", 0x80, "20241224x", "20241224x"},
  };
  UseSpanish();
  for (const char* language : {"ES", "EN"}) {
    SetLanguage(language);
    for (const Case& c : cases) {
      ScratchScope scope;
      // A refused date gives blanks of the output width in modes 1 and 2 and empty text in the
      // others. The 0x80 bit reads the text as a count of seconds and keeps the low bits as the
      // mode, so 0x81 prints like mode 1. Text that is no count stays as it is.
      EXPECT_EQ(Str(DateFormat(S(c.text), c.mode)), language[1] == 'S' ? c.es : c.en)
          << c.name << " (" << language << ")";
    }
  }
}

TEST_F(DatesTest, LongDatesFollowTheSlot) {
  // Without start-up's texts the long form comes from the message catalog.
  {
    ScratchScope scope;
    EXPECT_EQ(Str(DateFormat(S("20241224"), 4)), "24 de Diciembre de 2024");
  }
  const char kEnglish[] =
      ".,'0123456789.-D',' NY','  ,NO,YES'\0"
      "'January,February,March,April,May,June,July,August,September,October,November,December',"
      "'[M] [D], [Y]'\0";
  // The text holds parts divided by NUL bytes, so its length is sizeof minus only the closing NUL.
  // Once it sits in slot 0, mode 4 follows its pattern and mode 3 takes the first three letters of
  // its month names.
  ASSERT_EQ(RegWrite(kRegSession, 0, StrMake(kEnglish, sizeof kEnglish - 1)), 0);
  ScratchScope scope;
  EXPECT_EQ(Str(DateFormat(S("20241224"), 4)), "December 24, 2024");
  EXPECT_EQ(Str(DateFormat(S("20240905"), 3)), "Sep 2024");
}

TEST_F(DatesTest, DateFromSystem) {
  // With TZ fixed to UTC, each count of seconds lands on one calendar day whatever the host's
  // zone. Text that is no count of seconds comes back unchanged.
  testing::ScopedEnv tz("TZ", "UTC");
  ScratchScope scope;
  EXPECT_EQ(Str(DateFromSystem(S("1735041600"))), "20241224");
  EXPECT_EQ(Str(DateFromSystem(S("0"))), "19700101");
  EXPECT_EQ(Str(DateFromSystem(S("1709164800"))), "20240229");
  EXPECT_EQ(Str(DateFromSystem(S(" "))), "20241224") << "empty is today";
  EXPECT_EQ(Str(DateFromSystem(S("24/12/24"))), "24/12/24");
  EXPECT_EQ(DateToday(), 20241224u);
}

TEST_F(DatesTest, ResultsLandAtTheMark) {
  SetLanguage("ES");
  UseSpanish();
  // Each producer builds its result on the scratch stack, and the shared checks compare that text
  // under their own scratch conditions.
  const std::vector<testing::CopyCase> cases = {
      {"normalize", [] { return DateNormalize(StrLit("24/12/24")); }, "20241224"},
      {"format", [] { return DateFormat(StrLit("20241224"), 4); }, "24 de Diciembre de 2024"},
      {"invalid", [] { return DateFormat(StrLit("2024"), 2); }, "          "},
  };
  testing::ExpectCopiesAtMark(cases);
  testing::ExpectFullScratchGives145(cases);
}

}  // namespace
}  // namespace velora
