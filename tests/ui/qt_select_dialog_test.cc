/*
 * Checks ListSelect with the Qt list dialog. The items are split from a comma list in which a
 * quoted item keeps its comma, and they are shown in UTF-8. The call returns the chosen position
 * counted from 1, or 0 when the dialog is cancelled or escaped.
 */
#include "ui/qt/qt_select_dialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "runtime/catalog.h"
#include "runtime/forms.h"
#include "tests/ui/qt_test_support.h"

namespace velora {
namespace {

using testing::OnNextModal;
using testing::QtRuntimeTest;

class QtSelectDialogTest : public QtRuntimeTest {};

TEST_F(QtSelectDialogTest, ChoosingGivesThePosition) {
  const StrDesc items = S("Nuevo,'Almac\xE9n 1, norte',Tienda");
  struct Case {
    const char* name;
    std::function<void(QWidget*)> act;
    uint16_t chosen;
  } cases[] = {
      {"ok on the second", [](QWidget* d) {
         d->findChild<QListWidget*>("items")->setCurrentRow(1);
         d->findChild<QPushButton*>("okButton")->click();
       }, 2},
      {"enter on the first", [](QWidget* d) { QTest::keyClick(d->findChild<QListWidget*>("items"), Qt::Key_Return); }, 1},
      {"cancel", [](QWidget* d) { d->findChild<QPushButton*>("cancelButton")->click(); }, 0},
      {"escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList shown;
    QString heading;
    OnNextModal([&](QWidget* d) {
      EXPECT_EQ(d->objectName(), "selectList");
      heading = d->windowTitle();
      auto* list = d->findChild<QListWidget*>("items");
      for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
      c.act(d);
    });
    // The same items and heading are checked in each case. Enter without moving the selection
    // gives 1, so the first row starts as the current one.
    EXPECT_EQ(ListSelect(MessageText(StrLit("0049")), items), c.chosen);
    EXPECT_EQ(heading, QString::fromUtf8("Seleccione su opci\xC3\xB3n"));
    EXPECT_EQ(shown, (QStringList{"Nuevo", QString::fromUtf8("Almac\xC3\xA9n 1, norte"), "Tienda"}));
  }
}

}  // namespace
}  // namespace velora
