/*
 * Builds the console window in Qt and serves as the ConsoleView through which Console drives it.
 * The constructor lays out the menu bar, three combo boxes, two counter edits and three buttons in
 * dialog units, and connects each operator action to a Console handler. Each combo item keeps its
 * entry's cp1252 bytes as item data and shows a converted text, so Entries gives back exactly what
 * SetEntries received. Closing runs through done, RunModal and the destructor, each of which calls
 * Console::Close; Close acts only once.
 */
#include "app/console_dialog.h"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/qt/qt_text.h"

namespace velora {
namespace {

// The dialog's size and the controls' places, in dialog units.
constexpr int kWidthDu = 257;
// With the fallback bases of 6 and 13 pixels this is 257*6/4 = 385 by 119*13/8 = 193 pixels.
constexpr int kHeightDu = 119;

// Dialog units of the dialog's font: a horizontal unit is a quarter of the average
// character width, a vertical one an eighth of the character height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString sample = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // The sample has 52 letters, so dividing by 26 gives twice the average width, and (w+1)/2
    // rounds it: an advance of 364 gives 14, then 7.
    base_x_ = (metrics.horizontalAdvance(sample) / 26 + 1) / 2;
    base_y_ = metrics.height();
  }
  // Integer division truncates: with a base of 7, X(257) is 1799/4 = 449.
  int X(int du) const { return du * base_x_ / 4; }
  int Y(int du) const { return du * base_y_ / 8; }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

 private:
  // The constructor always replaces both values from the font's metrics.
  int base_x_ = 6;
  int base_y_ = 13;
};

struct MenuCommand {
  uint16_t id;
  const char* text;  // cp1252
};

// The commands in the order they appear in the menu; QtText converts each text when the action is
// added.
constexpr MenuCommand kConfigureMenu[] = {
    {kConsoleMenuTerminals, "Configuraci\xF3n Terminales"},
    {kConsoleMenuGeneral, "Configuraci\xF3n General"},
    {kConsoleMenuStructures, "Estructura de Ficheros"},
    {kConsoleMenuReset, "Reiniciar Configiguraci\xF3n"},
};
constexpr MenuCommand kHelpMenu[] = {
    {kConsoleMenuAbout, "Acerca de"},
    {kConsoleMenuHelp, "Ayuda"},
};

}  // namespace

QIcon ConsoleDialog::AppIcon() { return QIcon(QStringLiteral(":/velora/veloratrans.png")); }

// console_ receives *this before any widget exists; its constructor only stores the reference, so
// the view is first used in Open.
ConsoleDialog::ConsoleDialog(Console::RunFn run, QWidget* parent) : QDialog(parent), console_(*this, run) {
  setObjectName(QStringLiteral("consoleDialog"));
  setWindowTitle(QStringLiteral("VeloraTrans"));
  setWindowIcon(AppIcon());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QMenuBar(this);
  BuildMenu(bar);
  layout->setMenuBar(bar);

  auto* body = new QWidget(this);
  const DialogUnits du(font());
  // The layout has zero margins, so the dialog is the menu bar plus this fixed body.
  body->setFixedSize(du.X(kWidthDu), du.Y(kHeightDu));
  layout->addWidget(body);

  const struct {
    ConsoleList list;
    const char* name;
    const char* label;
    int label_x;
    int y;
  } lists[] = {
      {ConsoleList::kSource, "sourceList", "Origen Datos:", 0, 10},
      {ConsoleList::kProcess, "processList", "Proceso:", 10, 35},
      {ConsoleList::kTerminal, "terminalList", "Terminal:", 10, 60},
  };
  for (const auto& l : lists) {
    auto* label = new QLabel(QtText(std::string_view(l.label)), body);
    // A label ends at x 55, where its combo starts: "Proceso:" at x 10 is 45 units wide.
    label->setGeometry(du.Rect(l.label_x, l.y + 2, 55 - l.label_x, 9));
    auto* combo = new QComboBox(body);
    combo->setObjectName(QString::fromLatin1(l.name));
    combo->setEditable(false);
    const QRect place = du.Rect(55, l.y, 125, 12);
    // The height is at least the combo's size hint, so a tall font does not clip the box.
    combo->setGeometry(place.x(), place.y(), place.width(), std::max(place.height(), combo->sizeHint().height()));
    label->setBuddy(combo);
    // Stored by enum value, which is how List() finds the combo again.
    lists_[static_cast<int>(l.list)] = combo;
  }
  // Only the operator's choice is a change: filling and selecting from the console is not.
  connect(List(ConsoleList::kProcess), &QComboBox::activated, this, [this] { console_.ProcessChanged(); });
  connect(List(ConsoleList::kTerminal), &QComboBox::activated, this, [this] { console_.TerminalChanged(); });

  auto* counters_label = new QLabel(QStringLiteral("Contadores:"), body);
  counters_label->setGeometry(du.Rect(7, 89, 48, 9));
  const char* counter_names[] = {"firstCounter", "secondCounter"};
  const int counter_x[] = {55, 110};
  // The index i is the edit number kConsoleFirstCounter or kConsoleSecondCounter.
  for (int i = 0; i < 2; ++i) {
    counters_[i] = new QLineEdit(body);
    counters_[i]->setObjectName(QString::fromLatin1(counter_names[i]));
    counters_[i]->setGeometry(du.Rect(counter_x[i], 88, 52, 12));
  }

  const struct {
    const char* name;
    const char* text;
    QRect place;
  } buttons[] = {
      {"storeCounters", "[ X ]", du.Rect(164, 88, 15, 13)},
      {"startButton", "Iniciar", du.Rect(200, 78, 50, 15)},
      {"cancelButton", "Cancel", du.Rect(200, 98, 50, 14)},
  };
  QPushButton* made[3];
  for (int i = 0; i < 3; ++i) {
    made[i] = new QPushButton(QString::fromLatin1(buttons[i].text), body);
    made[i]->setObjectName(QString::fromLatin1(buttons[i].name));
    made[i]->setGeometry(buttons[i].place);
    // Enter must not start a transfer by surprise: no button is the default.
    made[i]->setAutoDefault(false);
  }
  // made[] follows the buttons table: store, start, cancel.
  connect(made[0], &QPushButton::clicked, this, [this] { console_.StoreCounters(); });
  connect(made[1], &QPushButton::clicked, this, [this] { console_.Run(); });
  // reject reaches done, which refuses while a run goes on.
  connect(made[2], &QPushButton::clicked, this, [this] { reject(); });

  // The size hint covers the fixed body and the menu bar; fixing it keeps the layout from
  // stretching.
  setFixedSize(sizeHint());
}

// A no-op when done or RunModal has already closed the console.
ConsoleDialog::~ConsoleDialog() { console_.Close(); }

void ConsoleDialog::BuildMenu(QMenuBar* bar) {
  const struct {
    const char* title;
    const MenuCommand* commands;
    size_t count;
  } menus[] = {
      {"Configurar", kConfigureMenu, std::size(kConfigureMenu)},
      {"Ayuda", kHelpMenu, std::size(kHelpMenu)},
  };
  for (const auto& m : menus) {
    QMenu* menu = bar->addMenu(QString::fromLatin1(m.title));
    for (size_t i = 0; i < m.count; ++i) {
      const uint16_t id = m.commands[i].id;
      QAction* action = menu->addAction(QtText(std::string_view(m.commands[i].text)));
      // For example "command32771" for the general configuration command.
      action->setObjectName(QStringLiteral("command%1").arg(id));
      connect(action, &QAction::triggered, this, [this, id] { console_.Command(id); });
    }
  }
}

void ConsoleDialog::Open() { console_.Open(); }

// Close after exec repeats the one in done, and Close acts only once.
int ConsoleDialog::RunModal() {
  Open();
  const int result = exec();
  console_.Close();
  return result;
}

void ConsoleDialog::done(int result) {
  // A run in progress ends first; its progress window keeps this one from closing.
  if (console_.running()) return;
  console_.Close();
  QDialog::done(result);
}

void ConsoleDialog::SetEntries(ConsoleList list, const std::vector<std::string>& entries) {
  QComboBox* combo = List(list);
  combo->clear();
  for (const std::string& entry : entries) {
    // The item data keeps the original bytes; the shown text is the converted one.
    combo->addItem(QtText(entry), QByteArray(entry.data(), static_cast<qsizetype>(entry.size())));
  }
  // No selection after filling, as ConsoleView requires; Console::Fill selects afterwards.
  combo->setCurrentIndex(-1);
}

std::vector<std::string> ConsoleDialog::Entries(ConsoleList list) const {
  const QComboBox* combo = List(list);
  std::vector<std::string> entries;
  entries.reserve(combo->count());
  // Read from the item data rather than the shown text, so the bytes round-trip unchanged.
  for (int i = 0; i < combo->count(); ++i) entries.push_back(combo->itemData(i).toByteArray().toStdString());
  return entries;
}

void ConsoleDialog::SetEnabled(ConsoleList list, bool enabled) { List(list)->setEnabled(enabled); }

int ConsoleDialog::Selected(ConsoleList list) const { return List(list)->currentIndex(); }

void ConsoleDialog::Select(ConsoleList list, int position) {
  QComboBox* combo = List(list);
  combo->setCurrentIndex(position >= 0 && position < combo->count() ? position : -1);
}

// QtBytes turns the edit's text back into cp1252 bytes for the counters file.
std::string ConsoleDialog::Counter(int edit) const { return QtBytes(counters_[edit]->text()); }

void ConsoleDialog::SetCounter(int edit, const std::string& text) { counters_[edit]->setText(QtText(text)); }

}  // namespace velora
