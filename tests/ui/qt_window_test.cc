/*
 * Checks the QtWindow parts outside dialogs. These are the font table limit and how its entries
 * map to QFont, the file dialog's choice turned into an internal path, and closing the windows
 * that a run added to the window table.
 */
#include "ui/qt/qt_window.h"

#include <QFileDialog>
#include <QFontInfo>
#include <QTest>

#include <string>

#include "runtime/forms.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/ui/qt_test_support.h"

namespace velora {
namespace {

using testing::OnNextModal;
using testing::QtRuntimeTest;
using testing::TempFolder;

class QtWindowTest : public QtRuntimeTest {};

TEST_F(QtWindowTest, FontTableHoldsSixAndRefusesTheSeventh) {
  ASSERT_EQ(FontAdd(18, 8, kFontWeightNormal, S("Courier New")), 0);
  ASSERT_EQ(FontAddDescription(S("14;7;BOLD;DejaVu Sans Mono")), 0);
  for (int i = 2; i < kFontsMax; ++i) ASSERT_EQ(FontAdd(12, 0, 400, S("DejaVu Sans")), 0);
  // With the table full, the seventh entry returns 168 and the count stays at kFontsMax.
  EXPECT_EQ(FontAddDescription(S("20;9;BOLD;DejaVu Serif")), 168);
  EXPECT_EQ(FontCount(), kFontsMax);

  const QFont first = QtWindow::Font(0);
  EXPECT_EQ(first.family(), "Courier New");
  EXPECT_EQ(first.pixelSize(), 18);
  EXPECT_FALSE(first.bold());
  const QFont second = QtWindow::Font(1);
  EXPECT_EQ(second.family(), "DejaVu Sans Mono");
  EXPECT_EQ(second.pixelSize(), 14);
  EXPECT_TRUE(second.bold());
  // An index past the table yields the application font.
  EXPECT_EQ(QtWindow::Font(kFontsMax), QApplication::font()) << "the refused font is nowhere";
}

TEST_F(QtWindowTest, FileSelectionGivesAnInternalPath) {
  TempFolder folder;
  folder.Write("pedidos.txt", "x");
  ScratchScope scope;
  const std::string internal = InternalPath(folder.path());
  QString title;
  bool save = true;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    save = dialog->acceptMode() == QFileDialog::AcceptSave;
    dialog->selectFile(QString::fromStdString(folder.path() + "/pedidos.txt"));
    static_cast<QDialog*>(dialog)->accept();  // as the Open button does
  });
  // Passing false opens the dialog for reading, as the acceptMode check shows. The native choice
  // comes back as the internal folder, a backslash and the file name.
  const StrDesc chosen = FileSelect(S("Selecci\xF3n de Tabla"), false, S("*.*"), S(internal));
  EXPECT_EQ(Str(chosen), internal + "\\pedidos.txt");
  EXPECT_EQ(title, QString::fromUtf8("Selecci\xC3\xB3n de Tabla"));
  EXPECT_FALSE(save);

  OnNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  // Rejecting the dialog gives an empty string.
  EXPECT_EQ(Str(FileSelect(S("t"), true, S("*.txt"), S(internal))), "");
}

TEST_F(QtWindowTest, ClosingWindowsLeftOpenByARun) {
  QWidget console, screen;
  console.show();
  screen.show();
  ASSERT_EQ(WindowTableAdd(&console), 0);
  const uint16_t before = WindowTableCount();
  ASSERT_EQ(WindowTableAdd(&screen, kOpenWindowScreen), 0);
  // Windows added after the count taken earlier are closed; the console, added before it, stays
  // visible and remains the owner.
  WindowTableCloseTo(before);
  EXPECT_FALSE(screen.isVisible());
  EXPECT_TRUE(console.isVisible());
  EXPECT_EQ(QtWindow::Owner(), &console);
}

}  // namespace
}  // namespace velora
