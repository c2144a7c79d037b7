/*
 * Drives the Qt form dialog through the runtime's form calls and checks both what the dialog shows
 * and what comes back. Each test arms OnNextModal before the blocking call. Once the dialog is
 * modal, the callback types or clicks as a user would and then leaves it; the blocking call then
 * returns a result code and a FormAnswer. Fields are found by the object name "field" plus a
 * position counted from 1, and buttons by names such as okButton and cancelButton. One test builds
 * a QtFormDialog directly, so it can inspect the layout without a modal loop.
 */
#include "ui/qt/qt_form_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <string>
#include <vector>

#include "lang/form_entry.h"
#include "runtime/catalog.h"
#include "runtime/forms.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "tests/ui/qt_test_support.h"

namespace velora {
namespace {

using testing::OnNextModal;
using testing::QtRuntimeTest;
using Strings = std::vector<std::string>;

class QtFormDialogTest : public QtRuntimeTest {
 protected:
  // The database login form with remembered values, the server read-only.
  StrDesc LoginForm() {
    // Four values fill the catalog message's placeholders. The test reads back the first and third
    // in fields 1 and 3, and overwrites fields 2 and 4.
    const StrDesc filled =
        StrFormat(4096, MessageText(StrLit("0091")), {"'db.local'", "ventas", "'admin'", "'clave'"});
    // The appended NOEDIT option is what the first test expects to make field 1 read-only.
    return StrConcat(filled, StrLit(" /NOEDIT$=\"_SCRF1$\""));
  }
};

// Finds a field widget by name, counting from 1; findChild gives null when no widget of that name
// and type exists.
template <typename T>
T* Field(QWidget* form, int n) {
  return form->findChild<T*>(QStringLiteral("field%1").arg(n));
}

TEST_F(QtFormDialogTest, LoginFormIsFilledAndConfirmed) {
  ScratchScope scope;
  QString title;
  QStringList labels;
  // The callback runs from a timer while FormAccept blocks in the modal loop, so it must be armed
  // before the call. What it records is read only after FormAccept returns.
  OnNextModal([&](QWidget* form) {
    EXPECT_EQ(form->objectName(), "acceptForm");
    title = form->windowTitle();
    for (QLabel* l : form->findChildren<QLabel*>()) labels << l->text();
    QLineEdit* server = Field<QLineEdit>(form, 1);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->isReadOnly());
    EXPECT_EQ(server->text(), "db.local");
    EXPECT_EQ(Field<QLineEdit>(form, 4)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Field<QLineEdit>(form, 2)->maxLength(), 30);
    QLineEdit* base = Field<QLineEdit>(form, 2);
    base->clear();
    QTest::keyClicks(base, "compa");
    base->insert(QString::fromUtf8("\xC3\xB1\xC3\xAD"));  // keys without an ASCII code, as an input method types them
    QTest::keyClicks(base, "a");
    QLineEdit* password = Field<QLineEdit>(form, 4);
    password->clear();
    QTest::keyClicks(password, "s3,cr'eto");
    QCheckBox* remember = Field<QCheckBox>(form, 5);
    ASSERT_NE(remember, nullptr);
    EXPECT_FALSE(remember->isChecked());
    QTest::mouseClick(remember, Qt::LeftButton);
    form->findChild<QPushButton*>("okButton")->click();
  });
  FormAnswer answer;
  EXPECT_EQ(FormAccept(LoginForm(), MessageText(StrLit("0090")), &answer), 0);
  EXPECT_EQ(answer.exit, kFormExitConfirm);
  // The two non-ASCII characters inserted as UTF-8 come back as one byte each. The read-only
  // server and the untouched user keep their values, and the checked box gives "1".
  EXPECT_EQ(answer.values, (Strings{"db.local", "compa\xF1\xED" "a", "admin", "s3,cr'eto", "1"}));
  // The joined list separates values with commas and wraps only the password, which holds a comma,
  // in double quotes; its single quote is left as it is.
  EXPECT_EQ(Str(FormValueList(answer)), "db.local,compa\xF1\xED" "a,admin,\"s3,cr'eto\",1");
  EXPECT_EQ(title, "Acceso a Datos");
  EXPECT_TRUE(labels.contains(QString::fromUtf8("Contrase\xC3\xB1" "a:"))) << "labels keep their accents";
}

TEST_F(QtFormDialogTest, WaysOutWithoutConfirming) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> leave;
    uint16_t exit;
  } cases[] = {
      {"cancel button", [](QWidget* f) { f->findChild<QPushButton*>("cancelButton")->click(); }, kFormExitCancel},
      {"escape", [](QWidget* f) { QTest::keyClick(Field<QLineEdit>(f, 1), Qt::Key_Escape); }, kFormExitCancel},
      {"close box", [](QWidget* f) { f->close(); }, kFormExitClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnNextModal([&c](QWidget* form) {
      QTest::keyClicks(Field<QLineEdit>(form, 1), "algo");
      c.leave(form);
    });
    FormAnswer answer;
    // Every way out gives 122 from FormAccept; answer.exit is what tells a cancel apart from the
    // close box.
    EXPECT_EQ(FormAccept(MessageText(StrLit("0056")), S("Datos de Transacci\xF3n necesarios"), &answer), 122);
    EXPECT_EQ(answer.exit, c.exit);
    EXPECT_EQ(answer.values, (Strings{""})) << "a cancelled form keeps its defaults";
  }
}

TEST_F(QtFormDialogTest, EnterConfirms) {
  OnNextModal([](QWidget* form) {
    QTest::keyClicks(Field<QLineEdit>(form, 1), "CLIENTES");
    QTest::keyClick(Field<QLineEdit>(form, 1), Qt::Key_Return);
  });
  FormAnswer answer;
  EXPECT_EQ(FormAccept(MessageText(StrLit("0056")), S("t"), &answer), 0);
  EXPECT_EQ(answer.values, (Strings{"CLIENTES"}));
}

TEST_F(QtFormDialogTest, NumbersAndDatesAcceptOnlyWhatTheyCanHold) {
  struct Case {
    const char* name;
    const char* spec;
    const char* typed;
    std::string kept;
  } cases[] = {
      {"integer", "'Tipo:':'N1'", "x7y8", "7"},
      {"integer sign", "'Cantidad:':'N5'", "-12a34567", "-1234"},
      {"decimals", "'Importe:':'28'", "12,345", "12,34"},
      {"date", "'Fecha:':'D'", "31/12/2024x", "31/12/2024"},
      {"text", "'Nombre:':'A5'", "abcdefgh", "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnNextModal([&c](QWidget* form) {
      QTest::keyClicks(Field<QLineEdit>(form, 1), c.typed);
      form->findChild<QPushButton*>("okButton")->click();
    });
    FormAnswer answer;
    // Each spec has one field, so one value comes back. With N1, "x7y8" keeps only "7": the
    // letters are refused and the width is full after one digit. With N5, the minus sign takes one
    // of the five places, so "-12a34567" stops at "-1234".
    ASSERT_EQ(FormAccept(S(c.spec), S("t"), &answer), 0);
    EXPECT_EQ(answer.values, (Strings{c.kept}));
  }
}

// What was typed in the dialog comes back fitted to each field, and the bounds give
// their condition, as with every backend.
TEST_F(QtFormDialogTest, ValuesComeBackFittedWithTheBoundsCondition) {
  const char* typed[] = {"-12", "3.4", "31/12/2024", "abc", "K07", "K09"};
  OnNextModal([&typed](QWidget* form) {
    for (int i = 0; i < 6; ++i) QTest::keyClicks(Field<QLineEdit>(form, i + 1), typed[i]);
    form->findChild<QPushButton*>("okButton")->click();
  });
  ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, StrLit("ES")), 0);  // dates day first
  FormAnswer answer;
  std::string condition;
  ASSERT_EQ(FormAcceptFitted(S("'Cantidad:':'N5','Importe:':'27','Fecha:':'D8','Nombre:':'A5',1{},1{}"), S("t"),
                             &answer, &condition),
            0);
  // Fitting pads each value to its field. "-12" is right-aligned to five places, "3.4" becomes "
  // 3.40" with two decimals, the date becomes year-month-day digits, and "abc" is padded on the
  // right to five.
  EXPECT_EQ(answer.values, (Strings{"  -12", "   3.40", "20241231", "abc  ", "K07", "K09"}));
  // The two bound fields give a lower bound kept with >= and an upper bound made exclusive by
  // raising its last character by one: "K09" becomes "K0:", since ':' follows '9' in ASCII.
  EXPECT_EQ(condition, "1{}>=\"K07\"&&1{}<\"K0:\"");
}

TEST_F(QtFormDialogTest, FolderButtonOnlyWhereTheSpecificationPutsIt) {
  ScratchScope scope;
  bool first = true, second = false;
  OnNextModal([&](QWidget* form) {
    first = form->findChild<QToolButton*>("fieldButton1") != nullptr;
    second = form->findChild<QToolButton*>("fieldButton2") != nullptr;
    form->findChild<QPushButton*>("cancelButton")->click();
  });
  FormAnswer answer;
  FormAccept(StrFormat(4096, MessageText(StrLit("0118")), {"C:\\sql", "D:\\lan"}), S("t"), &answer);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
}

TEST_F(QtFormDialogTest, LabelsLineUpAndTheHelpButtonAppearsWithAHelpFile) {
  FormSpec spec;
  ASSERT_EQ(FormSpecParse(S("'TERMINAL_TEXT$':'A60'::'Almacen','TERMINAL_SERVER$':'A60'"), &spec), 0);
  FormRequest request;
  request.title = S("Configuracion de Terminal Trans");
  request.spec = &spec;
  request.help = S("Trans.hlp");
  // The dialog is built directly with its initial values, so no modal loop runs and the widgets
  // can be read at once.
  QtFormDialog dialog(request, {"Almacen", ""});
  auto* layout = dialog.findChild<QFormLayout*>();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->labelAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_NE(dialog.findChild<QPushButton*>("helpButton"), nullptr);
  dialog.show();
  EXPECT_EQ(Field<QLineEdit>(&dialog, 1)->x(), Field<QLineEdit>(&dialog, 2)->x()) << "fields start in one column";
  EXPECT_EQ(dialog.Values(), (Strings{"Almacen", ""}));
}

TEST_F(QtFormDialogTest, WindowDescribedByTextIsForReadingOnly) {
  bool editable = true, cancel = true;
  OnNextModal([&](QWidget* form) {
    editable = !Field<QLineEdit>(form, 1)->isReadOnly();
    cancel = form->findChild<QPushButton*>("cancelButton") != nullptr;
    EXPECT_EQ(form->windowTitle(), "Caja");
    QTest::keyClick(form, Qt::Key_Escape);
  });
  // The text window shows its field read-only and offers no cancel button, yet Escape still ends
  // it with 0.
  EXPECT_EQ(FormShowText(S("'Importe:':'210'::'25,00' /TITLE$='Caja'")), 0);
  EXPECT_FALSE(editable);
  EXPECT_FALSE(cancel);
}

}  // namespace
}  // namespace velora
