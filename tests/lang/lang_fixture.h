// LangTest: a runtime session for the language layer's tests, with the locale and
// language chosen per test and the clock fixed.
//
// A fresh session has an empty FormatParams slot (the neutral locale) and no language.
// UseSpanish() fills the slot as start-up does, from the built-in Spanish messages.
// The clock stands at 2024-12-24 12:00:00 UTC: the same date in every time zone
// within eleven hours of UTC; tests of times of day also set TZ.
#ifndef VELORA_TESTS_LANG_LANG_FIXTURE_H_
#define VELORA_TESTS_LANG_LANG_FIXTURE_H_

#include <cstdint>
#include <string>

#include "lang/format_params.h"
#include "runtime/os_env.h"
#include "runtime/registers.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"

namespace velora::testing {

inline constexpr int64_t kFixedNow = 1735041600;  // 2024-12-24 12:00:00 UTC

class LangTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    OsSetClock([]() -> int64_t { return kFixedNow; });
  }
  void TearDown() override {
    OsSetClock(nullptr);
    RuntimeTest::TearDown();
  }

  static void SetLanguage(const char* code) { ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, StrLit(code)), 0); }
  static void UseSpanish() { ASSERT_EQ(FormatParamsInit(), 0); }
  static void SetPrecision(int16_t p) { ASSERT_EQ(VarIntWrite(kSysPrecis, p), 0); }
  static void SetAuxStat(int16_t bits) { ASSERT_EQ(VarIntWrite(kSysAuxStat, bits), 0); }
};

// The two locales that table rows are checked under.
enum class Locale { kNeutral, kSpanish };
inline const char* LocaleName(Locale l) { return l == Locale::kNeutral ? "neutral" : "Spanish"; }

}  // namespace velora::testing

#endif  // VELORA_TESTS_LANG_LANG_FIXTURE_H_
