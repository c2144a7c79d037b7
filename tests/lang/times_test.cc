/*
 * Tests the clock-time functions: TimeFormat turns a count of milliseconds into text under a flags
 * word, and TimeParse reads text back. Empty or blank text stands for the current time, and system
 * counts of seconds are reduced to a time of day. Calls that return a string run inside a
 * ScratchScope, and Str copies the result out before the scope closes.
 */
#include "lang/times.h"

#include <cstdint>
#include <limits>

#include "lang/dates.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"
#include "tests/runtime/str_checks.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::LangTest;

class TimesTest : public LangTest {};

// 3723004 ms is 1 h 2 min 3 s 4 ms. Per the cases, bit 1 adds colons, bit 2 the seconds and bit 4
// the milliseconds, while 0x80 changes nothing. Negatives give zero, and hours run past 24.
TEST_F(TimesTest, TimeFormat) {
  struct Case {
    int32_t ms;
    uint16_t flags;
    const char* text;
  } cases[] = {
      {3723004, 3, "01:02:03"},
      {3723004, 0, "0102"},
      {3723004, 1, "01:02"},
      {3723004, 2, "010203"},
      {3723004, 7, "01:02:03.004"},
      {3723004, 5, "01:02.004"},
      {3723004, 6, "010203.004"},
      {3723004, 0x80 | 3, "01:02:03"},
      {0, 7, "00:00:00.000"},
      {86399999, 7, "23:59:59.999"},
      {86400000, 3, "24:00:00"},
      {-1, 3, "00:00:00"},
      {std::numeric_limits<int32_t>::max(), 7, "596:31:23.647"},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(TimeFormat(c.ms, c.flags)), c.text) << c.ms << " flags " << c.flags;
  }
}

// Two fields read as minutes and seconds, so 02:03 is 123000, but four or six bare digits read as
// HHMM or HHMMSS. Other digit runs count seconds, fraction digits past three are dropped, and
// unreadable text gives 0.
TEST_F(TimesTest, TimeParse) {
  struct Case {
    const char* text;
    int32_t ms;
  } cases[] = {
      {"01:02:03", 3723000},   {"01:02:03.004", 3723004}, {"01:02:03.5", 3723500}, {"01:02:03.1234", 3723123},
      {"02:03", 123000},       {"0102", 3720000},         {"010203", 3723000},     {"010203.25", 3723250},
      {"90", 90000},           {"12345", 12345000},       {" 01:02 ", 62000},      {".25", 250},
      {"1:2:3:4", 3723000},    {"23:59:59.999", 86399999}, {"abc", 0},            {"1:-30", 30000},
      {"596:31:23.647", std::numeric_limits<int32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeParse(StrLit(c.text)), c.ms) << "«" << c.text << "»";
}

TEST_F(TimesTest, EmptyIsNow) {
  testing::ScopedEnv tz("TZ", "UTC");
  EXPECT_EQ(TimeNow(), 12 * 3600000);
  EXPECT_EQ(TimeParse(StrLit("")), 12 * 3600000);
  EXPECT_EQ(TimeParse(StrLit("  ")), 12 * 3600000);
  ScratchScope scope;
  EXPECT_EQ(Str(TimeText(S(""), 3)), "12:00:00");
}

TEST_F(TimesTest, SystemForm) {
  testing::ScopedEnv tz("TZ", "UTC");
  // 1735045385 s leaves 46985 s past midnight, which is 13:03:05.
  EXPECT_EQ(TimeFromSystem(StrLit("1735045385")), 13 * 3600000 + 3 * 60000 + 5 * 1000);
  EXPECT_EQ(TimeFromSystem(StrLit("")), 12 * 3600000);
  EXPECT_EQ(TimeFromSystem(StrLit("01:02")), 62000) << "not a count: read as a time";
  ScratchScope scope;
  EXPECT_EQ(Str(TimeText(S("1735045385"), kFromSystemForm | 3)), "13:03:05");
  EXPECT_EQ(Str(TimeText(S("12185"), 3)), "03:23:05") << "without the bit: a count of seconds";
}

TEST_F(TimesTest, TimeTextRoundTrips) {
  for (const char* text : {"00:00:00.000", "01:02:03.004", "23:59:59.999", "12:30:00.500"}) {
    ScratchScope scope;
    EXPECT_EQ(Str(TimeText(StrLit(text), 7)), text);
  }
  testing::ExpectCopiesAtMark({{"TimeText", [] { return TimeText(StrLit("010203"), 3); }, "01:02:03"}});
  testing::ExpectFullScratchGives145({{"TimeFormat", [] { return TimeFormat(3723004, 3); }, "01:02:03"}});
}

}  // namespace
}  // namespace velora
