#include "app/console.h"

#include "app/about.h"
#include "app/config_commands.h"
#include "app/config_store.h"
#include "app/run_driver.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/window.h"

namespace velora {
namespace {

// Position p (-1 for nothing) as the run driver counts: 1-based, 0 for nothing.
uint16_t Ordinal(int position) { return position < 0 ? 0 : static_cast<uint16_t>(position + 1); }

std::vector<std::string> AllTerminals() {
  ScratchScope scope;
  return ConsoleEntries(TerminalList(0));
}

// A command's result: the operator's cancel is no news; anything else is shown.
void ShowResult(RuntimeError rc) {
  if (rc != 0 && rc != kErrCancelled) ShowError(rc);
}

}  // namespace

std::vector<std::string> ConsoleEntries(StrDesc list) {
  std::vector<std::string> entries;
  if (!list.ok()) return entries;
  ScratchScope scope;
  const uint16_t count = ItemCount(list, ',');
  entries.reserve(count);
  for (uint16_t i = 1; i <= count; ++i) entries.emplace_back(StrUnquote(ItemGet(list, ',', i)).view());
  return entries;
}

Console::Console(ConsoleView& view, RunFn run) : view_(view), run_(run != nullptr ? run : &RunProcess) {}

void Console::Fill(ConsoleList list, const std::vector<std::string>& entries) {
  view_.SetEntries(list, entries);
  view_.SetEnabled(list, entries.size() > 1);
  view_.Select(list, entries.empty() ? -1 : 0);
}

void Console::Open() {
  Refresh();
  // A full table leaves the boxes without this owner; the console works all the same.
  WindowTableAdd(view_.WindowHandle(), kOpenWindowDialog);
  open_ = true;
}

void Console::Close() {
  // Once only: the view may go after the session has closed.
  if (!open_) return;
  open_ = false;
  WindowTableRemove(view_.WindowHandle());
  if (ConfigLoaded()) UnloadConfiguration();
}

void Console::Refresh() {
  if (LoadConfiguration() != 0) return;
  ScratchScope scope;
  const StrDesc database = RegRead(kRegSession, kSlotDatabaseValues);
  if (database.ok() && database.len > 0) {
    // The database's own tables are the one data source while a connection is held.
    const StrDesc held = StrCopy(database);
    const StrDesc name =
        StrConcatList({StrNormWord(ItemGet(held, ',', 2)), StrLit("@"), StrNormWord(ItemGet(held, ',', 1))});
    view_.SetEntries(ConsoleList::kSource, {std::string(name.view())});
    view_.Select(ConsoleList::kSource, 0);
    view_.SetEnabled(ConsoleList::kSource, false);
  } else {
    Fill(ConsoleList::kSource, ConsoleEntries(ConfigValue(StrLit("TARGETPATH_TEXT$"))));
  }
  Fill(ConsoleList::kProcess, ConsoleEntries(ConfigValue(StrLit("PROCESS_TEXT$"))));
  Fill(ConsoleList::kTerminal, ConsoleEntries(TerminalList(1)));
  TerminalChanged();
}

void Console::ProcessChanged() {
  const std::vector<std::string> shown = view_.Entries(ConsoleList::kTerminal);
  std::vector<std::string> offered;
  {
    ScratchScope scope;
    offered = ConsoleEntries(TerminalList(Ordinal(view_.Selected(ConsoleList::kProcess))));
  }
  if (offered == shown) return;  // same terminals: selection and counters stay
  const int selected = view_.Selected(ConsoleList::kTerminal);
  const std::string remembered = selected >= 0 && selected < static_cast<int>(shown.size()) ? shown[selected] : "";
  Fill(ConsoleList::kTerminal, offered);
  for (size_t i = 0; selected >= 0 && i < offered.size(); ++i) {
    if (offered[i] == remembered) {
      view_.Select(ConsoleList::kTerminal, static_cast<int>(i));
      return;
    }
  }
  TerminalChanged();
}

uint16_t Console::TerminalNumber() const {
  const int selected = view_.Selected(ConsoleList::kTerminal);
  const std::vector<std::string> shown = view_.Entries(ConsoleList::kTerminal);
  if (selected < 0 || selected >= static_cast<int>(shown.size())) return 0;
  const std::vector<std::string> all = AllTerminals();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == shown[selected]) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

void Console::TerminalChanged() {
  std::vector<std::string> counters;
  const uint16_t terminal = TerminalNumber();
  if (terminal != 0) {  // no terminal: no counters file to read
    ScratchScope scope;
    const StrDesc read = ReadCounters(terminal);
    if (read.ok()) {
      counters = ConsoleEntries(read);
    } else {
      ShowError(StrErrorOf(read));
    }
  }
  counters.resize(2);
  // Selecting the position of the configuration's last terminal puts the console back
  // on the first process with the terminal list closed; a process change opens it.
  int last;
  {
    ScratchScope scope;
    last = static_cast<int>(ItemCount(ConfigValue(StrLit("TERMINAL_VALUE$")), ',')) - 1;
  }
  if (view_.Selected(ConsoleList::kTerminal) == last) {
    view_.Select(ConsoleList::kProcess, view_.Entries(ConsoleList::kProcess).empty() ? -1 : 0);
    view_.SetEnabled(ConsoleList::kTerminal, false);
  }
  view_.SetCounter(kConsoleFirstCounter, counters[0]);
  view_.SetCounter(kConsoleSecondCounter, counters[1]);
}

void Console::StoreCounters() {
  RuntimeError rc;
  {
    ScratchScope scope;
    const std::string first = view_.Counter(kConsoleFirstCounter);
    const std::string second = view_.Counter(kConsoleSecondCounter);
    // An edit left empty stays an empty item: the second counter never moves up.
    const StrDesc counters = StrConcatList({StrLit(first), StrLit(","), StrLit(second)});
    rc = counters.ok() ? WriteCounters(TerminalNumber(), counters) : StrErrorOf(counters);
  }
  ShowError(rc);
  TerminalChanged();
}

void Console::Run() {
  if (running_) return;
  const uint16_t source = Ordinal(view_.Selected(ConsoleList::kSource));
  const uint16_t process = Ordinal(view_.Selected(ConsoleList::kProcess));
  const uint16_t terminal = TerminalNumber();
  running_ = true;
  const RuntimeError rc = run_(source, process, terminal);
  running_ = false;
  if (rc != 0) ShowError(rc);
}

void Console::Command(uint16_t id) {
  switch (id) {
    case kConsoleMenuGeneral:
      ShowResult(ConfigEditGeneral());
      Refresh();
      break;
    case kConsoleMenuStructures:
      ShowResult(ConfigEditStructures());
      Refresh();
      break;
    case kConsoleMenuTerminals:
      ShowResult(ConfigEditTerminals());
      Refresh();
      break;
    case kConsoleMenuReset:
      // The lists keep showing the old configuration until the next refresh.
      ShowResult(ResetConfiguration());
      break;
    case kConsoleMenuAbout:
      ShowAbout(StrLit(""));
      break;
    case kConsoleMenuHelp:
      ShowResult(OpenHelp());
      break;
    default:
      break;
  }
}

}  // namespace velora
