/*
 * Checks FormAcceptFitted, which runs a form spec through the scripted window backend and returns
 * the typed values in a FormAnswer, fitted to their fields, optionally together with a condition
 * built from bound fields. SetUp sets the session language to ES and runs FormatParamsInit, so ','
 * is read as the decimal separator and dates are day first; every expectation below depends on
 * that. Each case queues the typed values on window_ before the call, because the backend answers
 * the form from that queue. The cases cover fitting, refusal of values a field cannot hold, a
 * cancelled form, and the condition built from pairs of bound fields.
 */
#include "lang/form_entry.h"

#include <string>
#include <vector>

#include "lang/format_params.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using Strings = std::vector<std::string>;

// The session as start-up leaves it in Spanish: ',' is the decimal separator, dates are
// day first.
class FormEntryTest : public RuntimeTest {
 protected:
  // The base setup runs first, then the language slot is written, then the format slot is filled.
  // Both writes are asserted, so a failed setup stops the test before any form runs.
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, StrLit("ES")), 0);
    ASSERT_EQ(FormatParamsInit(), 0);
  }
};

// One field per row, typed through the scripted backend.
TEST_F(FormEntryTest, ValuesComeBackFittedToTheirFields) {
  // The spec holds a quoted label and a quoted letter-and-width, or "1{}" for a bound field. For
  // example, "'Importe:':'28'" is letter '2' at width 8: "12,5" typed with the Spanish comma is
  // stored as "   12.50", with '.', two decimals and right alignment. At width 7, "3,456" rounds
  // to "   3.46". A bound field drops the blanks around its value.
  struct Case {
    const char* name;
    const char* spec;
    const char* typed;
    const char* fitted;
  } cases[] = {
      {"text padded", "'Nombre:':'A6'", "Ana", "Ana   "},
      {"text too long is cut", "'Nombre:':'A5'", "abcdefgh", "abcde"},
      {"hidden text as text", "'Clave:':'P4'", "s3", "s3  "},
      {"integer right-aligned", "'Cantidad:':'N5'", "12", "   12"},
      {"negative integer", "'Cantidad:':'N5'", "-12", "  -12"},
      {"whole number rounded", "'Cantidad:':'N6'", "2,5", "     3"},
      {"decimals in the locale's form", "'Importe:':'28'", "12,5", "   12.50"},
      {"decimals rounded to the field", "'Importe:':'27'", "3,456", "   3.46"},
      {"blank number stays blank", "'Cantidad:':'N4'", "  ", "    "},
      {"date day first", "'Fecha:':'D8'", "31/12/2024", "20241231"},
      {"date with a two-digit year", "'Fecha:':'D8'", "5-1-24", "20240105"},
      {"yes", "'Recordar:':'L1'", "S", "1"},
      {"no", "'Recordar:':'L1'", "n", "0"},
      {"digits and blanks only", "'Cuenta:':'B6'", "12-34", "1234  "},
      {"unknown letter as text", "'Otro:':'X4'", "ab", "ab  "},
      {"bound: cut, no blanks around", "1{}", "  K0012  ", "K0012"},
  };
  // A fresh queue entry and FormAnswer are used for each case, and a failing call prints the
  // pending error detail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.QueueFormValues({c.typed});
    FormAnswer answer;
    ASSERT_EQ(FormAcceptFitted(S(c.spec), S("t"), &answer), 0) << Str(ErrorDetailText());
    EXPECT_EQ(answer.values, (Strings{c.fitted}));
  }
}

// A value its field cannot hold is refused with the value named, never cut.
TEST_F(FormEntryTest, ValuesTheFieldCannotHold) {
  // Each refused case expects the error code both returned and stored in the answer, the typed
  // text as the error detail, values[0] left unfitted, and the condition emptied.
  struct Case {
    const char* name;
    const char* spec;
    const char* typed;
    RuntimeError error;
  } cases[] = {
      {"integer part too long", "'Cantidad:':'N3'", "12345", kErrDataBounds},
      {"no date", "'Fecha:':'D8'", "31/02/2024", kErrData},
      {"bound with both quotes", "1{},1{}", "a'b\"c", kErrData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears any error left pending by the previous case, so the detail checked below comes only
    // from this call.
    ErrorClear();
    window_.QueueFormValues({c.typed});
    FormAnswer answer;
    // The condition starts as "old" to show that the call overwrites it even when it fails.
    std::string condition = "old";
    EXPECT_EQ(FormAcceptFitted(S(c.spec), S("t"), &answer, &condition), c.error);
    EXPECT_EQ(answer.result, c.error);
    EXPECT_EQ(Str(ErrorDetailText()), c.typed);
    EXPECT_EQ(answer.values[0], c.typed) << "left as typed";
    EXPECT_EQ(condition, "");
  }
}

// On cancel, the values come back as typed ("7", not right-aligned in N5), the bound field is
// empty, and the call returns kErrCancelled with an emptied condition.
TEST_F(FormEntryTest, CancelledFormIsNotFitted) {
  window_.QueueFormExit(kErrCancelled, kFormExitCancel, {"7"});
  FormAnswer answer;
  std::string condition;
  EXPECT_EQ(FormAcceptFitted(S("'Cantidad:':'N5'::'3',1{}"), S("t"), &answer, &condition), kErrCancelled);
  EXPECT_EQ(answer.values, (Strings{"7", ""}));
  EXPECT_EQ(condition, "");
}

// The condition of the bounds: the lower bound as it is, the upper one as the start of
// a key (every key beginning with it is in), a number's upper bound as a number.
TEST_F(FormEntryTest, BoundsGiveTheirCondition) {
  // Two bound fields with the same number give a lower and an upper bound. The upper bound is
  // turned into an exclusive limit by raising its last byte: "B2" gives <"B3". A last byte of 0xFF
  // cannot rise, so it is dropped and the byte before it is raised: "A\xFF" gives <"B". A value of
  // only 0xFF bytes gives no upper bound. A blank or empty lower bound adds nothing. A value
  // holding a double quote is wrapped in single quotes. The fifth argument, S("AAN"), is the same
  // in every case.
  struct Case {
    const char* name;
    const char* spec;
    Strings typed;
    const char* condition;
  } cases[] = {
      {"both", "1{},1{}", {"B", "M"}, "1{}>=\"B\"&&1{}<\"N\""},
      {"upper only", "1{},1{}", {"", "B2"}, "1{}<\"B3\""},
      {"none", "1{},1{}", {" ", ""}, ""},
      {"apostrophe", "1{},1{}", {"O'Brien", ""}, "1{}>=\"O'Brien\""},
      {"double quote", "1{},1{}", {"say \"hi\"", ""}, "1{}>='say \"hi\"'"},
      {"last byte cannot rise", "1{},1{}", {"", "A\xFF"}, "1{}<\"B\""},
      {"only 0xFF: no upper", "1{},1{}", {"", "\xFF\xFF"}, ""},
      {"numeric field", "1{},1{},3{},3{}", {"A", "", "-2", "4"}, "1{}>=\"A\"&&3{}>=\"-2\"&&3{}<=\"4\""},
      {"other fields do not count", "'Nota:':'A5',2{},2{}", {"x", "", "Z"}, "2{}<\"[\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.QueueFormValues(c.typed);
    FormAnswer answer;
    std::string condition = "old";
    ASSERT_EQ(FormAcceptFitted(S(c.spec), S("t"), &answer, &condition, S("AAN")), 0);
    EXPECT_EQ(condition, c.condition);
  }
}

}  // namespace
}  // namespace velora
