/*
 * Checks the dialogue layer built on form specifications. FormAccept shows a parsed form and
 * returns its values, and FormValueList joins them back into an item list. ListSelect and
 * FileSelect offer choices, FormShowText shows a form for viewing, and ScreenPrepare and
 * ScreenRelease manage a fixed table of named screens. The fixture's window_ answers from queued
 * replies and records each form, selection and file request, so tests queue answers first and
 * inspect the record afterwards. TearDown calls ScreenReset so the screen table starts empty in
 * the next test.
 */
#include "runtime/forms.h"

#include <string>
#include <vector>

#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using Strings = std::vector<std::string>;

class FormsTest : public RuntimeTest {
 protected:
  void TearDown() override {
    ScreenReset();
    RuntimeTest::TearDown();
  }

  // The login form as the database dialogue shows it, server read-only.
  StrDesc LoginForm() {
    const StrDesc filled =
        StrFormat(4096, MessageText(StrLit("0091")), {"'localhost'", "empresa", "'admin'", "''"});
    return StrConcat(filled, StrLit(" /NOEDIT$=\"_SCRF1$\""));
  }
};

// The reply changes the read-only server, but FormAccept keeps that field's default. FormValueList
// quotes the password because it holds a comma, and uses double quotes because it also holds a
// single quote.
TEST_F(FormsTest, ConfirmedFormGivesTheValuesInFieldOrder) {
  ScratchScope scope;
  window_.QueueFormValues({"otro-servidor", "ventas", "admin", "se,cr'eto", "1"});
  FormAnswer answer;
  EXPECT_EQ(FormAccept(LoginForm(), MessageText(StrLit("0090")), &answer), 0);
  EXPECT_EQ(answer.exit, kFormExitConfirm);
  EXPECT_EQ(answer.values, (Strings{"localhost", "ventas", "admin", "se,cr'eto", "1"}))
      << "the read-only server keeps its default";
  EXPECT_EQ(Str(FormValueList(answer)), "localhost,ventas,admin,\"se,cr'eto\",1");

  ASSERT_EQ(window_.forms().size(), 1u);
  const ScriptedWindow::Form& shown = window_.forms()[0];
  // The title comes from the catalog text passed as the second argument.
  EXPECT_EQ(shown.title, "Acceso a Datos");
  ASSERT_EQ(shown.fields.size(), 5u);
  EXPECT_EQ(shown.fields[3].label, "Contrase\xF1" "a:");
  EXPECT_EQ(shown.fields[3].type, 'P');
  EXPECT_TRUE(shown.fields[0].read_only);
}

// Cancel and the close box return 122 with their own exit code, and kFormExitRepeat returns 0.
// With nothing queued, FormAccept acts as a cancel. The queued values are checked only for results
// other than 122.
TEST_F(FormsTest, FormsLeftWithoutConfirming) {
  struct Case {
    const char* name;
    bool queue;
    RuntimeError result;
    uint16_t exit;
  } cases[] = {
      {"cancel button", true, 122, kFormExitCancel},
      {"close box", true, 122, kFormExitClose},
      {"asked again", true, 0, kFormExitRepeat},
      {"nobody to ask", false, 122, kFormExitCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchScope scope;
    if (c.queue) window_.QueueFormExit(c.result, c.exit, {"x", "y"});
    FormAnswer answer;
    EXPECT_EQ(FormAccept(MessageText(StrLit("0095")), S("Selecci\xF3n de Fichero"), &answer), c.result);
    EXPECT_EQ(answer.exit, c.exit);
    if (c.result == 122) continue;
    EXPECT_EQ(answer.values, (Strings{"x", "y"}));
  }
  // With no reply queued, the answer keeps the form's own initial values: here the unfilled %s and
  // the 1 from the catalog text.
  FormAnswer answer;
  FormAccept(MessageText(StrLit("0095")), S(""), &answer);
  EXPECT_EQ(answer.values, (Strings{"%s", "1"})) << "a form nobody answered keeps its defaults";
}

// A blank specification returns 147 before any window is shown, and the answer's values stay
// empty.
TEST_F(FormsTest, BadSpecificationShowsNothing) {
  FormAnswer answer;
  EXPECT_EQ(FormAccept(S("  "), S("t"), &answer), 147);
  EXPECT_TRUE(answer.values.empty());
  EXPECT_TRUE(window_.forms().empty());
  ErrorDetailClear();
}

// A value is quoted only when it holds a comma or a quote, using the quote it lacks: single quotes
// by default, double quotes when the value has a single quote. A value holding both kinds cannot
// be written, so the whole list becomes error string 163.
TEST_F(FormsTest, ValueListQuoting) {
  struct Case {
    const char* name;
    Strings values;
    std::string list;
  } cases[] = {
      {"plain", {"a", "", "c d"}, "a,,c d"},
      {"comma", {"a,b"}, "'a,b'"},
      {"single quote", {"o'neil"}, "\"o'neil\""},
      {"double quote", {"say \"x\""}, "'say \"x\"'"},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    FormAnswer answer;
    answer.values = c.values;
    EXPECT_EQ(Str(FormValueList(answer)), c.list) << c.name;
  }
  ScratchScope scope;
  FormAnswer both;
  both.values = {"a'b\"c"};
  EXPECT_EQ(Str(FormValueList(both)), "<error 163>");
}

// ListSelect returns the 1-based position chosen, or 0 when the reply is past the last item or
// nothing is queued. A quoted item keeps its comma and loses its quotes, and a third argument
// changes the separator. Each call is recorded, including the one nobody answered, which makes
// four.
TEST_F(FormsTest, SelectionListGivesThePositionOrZero) {
  const StrDesc items = S("Nuevo,'Almacen 1, norte',Tienda");
  window_.QueueSelection(2);
  EXPECT_EQ(ListSelect(MessageText(StrLit("0049")), items), 2);
  window_.QueueSelection(4);  // past the end: nothing chosen
  EXPECT_EQ(ListSelect(S("x"), items), 0);
  EXPECT_EQ(ListSelect(S("x"), items), 0) << "nobody to ask";
  window_.QueueSelection(1);
  EXPECT_EQ(ListSelect(S("x"), S("uno;dos"), ';'), 1);
  ASSERT_EQ(window_.selections().size(), 4u);
  EXPECT_EQ(window_.selections()[0].heading, "Seleccione su opci\xF3n");
  EXPECT_EQ(window_.selections()[0].items, (Strings{"Nuevo", "Almacen 1, norte", "Tienda"}));
  EXPECT_EQ(window_.selections()[3].items, (Strings{"uno", "dos"}));
}

// FileSelect returns the chosen path, or an empty string when nothing is queued. Each request is
// recorded with its save flag, folder and pattern.
TEST_F(FormsTest, FileSelection) {
  ScratchScope scope;
  window_.QueueFile("C:\\datos\\pedidos.txt");
  EXPECT_EQ(Str(FileSelect(S("Selecci\xF3n de Tabla"), true, S("*.*"), S("C:\\datos"))),
            "C:\\datos\\pedidos.txt");
  EXPECT_EQ(Str(FileSelect(S("t"), false, S("*.txt"), S(""))), "");
  ASSERT_EQ(window_.files().size(), 2u);
  EXPECT_TRUE(window_.files()[0].save);
  EXPECT_EQ(window_.files()[0].folder, "C:\\datos");
  EXPECT_EQ(window_.files()[1].pattern, "*.txt");
}

// FormShowText records the form as view_only. Options alone give a titled form with no fields, and
// empty text returns 147 and shows nothing, so two forms are recorded.
TEST_F(FormsTest, WindowDescribedByAText) {
  EXPECT_EQ(FormShowText(S("'Importe:':'210'::'25,00','Cuenta:':'A20'::'Caja' /TITLE$='Caja'")), 0);
  EXPECT_EQ(FormShowText(S("/TITLE$='Solo t\xEDtulo'")), 0);
  EXPECT_EQ(FormShowText(S("")), 147);
  ErrorDetailClear();
  ASSERT_EQ(window_.forms().size(), 2u);
  const ScriptedWindow::Form& first = window_.forms()[0];
  EXPECT_TRUE(first.view_only);
  EXPECT_EQ(first.title, "Caja");
  ASSERT_EQ(first.fields.size(), 2u);
  EXPECT_EQ(first.fields[0].initial, "25,00");
  EXPECT_EQ(window_.forms()[1].title, "Solo t\xEDtulo");
  EXPECT_TRUE(window_.forms()[1].fields.empty());
}

// Leading blanks are trimmed from screen names. A blank name, a full table, releasing the same
// handle twice, and handles 0 and kScreensMax+1 all return 177. A released handle has an empty
// name, and the next prepare reuses its place, so the count is back at kScreensMax.
TEST_F(FormsTest, ScreenStructuresArePreparedAndReleased) {
  uint16_t handles[kScreensMax];
  for (uint16_t i = 0; i < kScreensMax; ++i) {
    ASSERT_EQ(ScreenPrepare(S(" CAJA" + std::to_string(i)), &handles[i]), 0);
  }
  EXPECT_EQ(Str(ScreenName(handles[3])), "CAJA3");
  uint16_t extra = 0;
  EXPECT_EQ(ScreenPrepare(S("OTRA"), &extra), 177) << "table full";
  EXPECT_EQ(Str(ErrorDetailText()), "OTRA");
  EXPECT_EQ(ScreenRelease(handles[3]), 0);
  EXPECT_EQ(ScreenRelease(handles[3]), 177) << "released twice";
  EXPECT_EQ(Str(ScreenName(handles[3])), "");
  EXPECT_EQ(ScreenPrepare(S("OTRA"), &extra), 0);
  EXPECT_EQ(extra, handles[3]) << "a released place is used again";
  EXPECT_EQ(ScreenCount(), kScreensMax);
  EXPECT_EQ(ScreenPrepare(S("  "), &extra), 177);
  EXPECT_EQ(ScreenRelease(0), 177);
  EXPECT_EQ(ScreenRelease(kScreensMax + 1), 177);
  ErrorDetailClear();
}

}  // namespace
}  // namespace velora
