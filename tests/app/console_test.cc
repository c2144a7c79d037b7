/*
 * Tests the console dialog logic against `PlainView`, a view that only stores lists, enabled
 * flags, selections and the two counter edits. `Open` loads the configuration and fills the
 * source, process and terminal lists. The terminal list follows the selected process and the
 * counters follow the selected terminal. `Pick` stands in for the operator, selecting an entry and
 * calling the matching change handler. `Run` executes the selected process, through an injected
 * runner when one is given. `Close` ends the dialog, clears the main window and pops the
 * configuration.
 */
#include "app/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/config_store.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/window.h"
#include "tests/app/config_test_support.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

// A view that only keeps what the console puts into it, as the dialog's controls do.
class PlainView : public ConsoleView {
 public:
  // `selected` is -1 when nothing is selected.
  struct List {
    std::vector<std::string> entries;
    bool enabled = true;
    int selected = -1;
  };

  // Refilling a list drops its selection, so the console must select again after every fill.
  void SetEntries(ConsoleList list, const std::vector<std::string>& entries) override {
    At(list).entries = entries;
    At(list).selected = -1;
  }
  std::vector<std::string> Entries(ConsoleList list) const override { return At(list).entries; }
  void SetEnabled(ConsoleList list, bool enabled) override { At(list).enabled = enabled; }
  int Selected(ConsoleList list) const override { return At(list).selected; }
  // Out-of-range positions select nothing, so a stale index shows up as -1.
  void Select(ConsoleList list, int position) override {
    At(list).selected = position >= 0 && position < static_cast<int>(At(list).entries.size()) ? position : -1;
  }
  std::string Counter(int edit) const override { return counters[edit]; }
  void SetCounter(int edit, const std::string& text) override { counters[edit] = text; }
  // Returns the view itself, so a test can compare `WindowTableMain()` with `&view_`.
  void* WindowHandle() override { return this; }

  List& At(ConsoleList list) { return lists[static_cast<int>(list)]; }
  const List& At(ConsoleList list) const { return lists[static_cast<int>(list)]; }
  std::string SelectedText(ConsoleList list) const {
    const List& l = At(list);
    return l.selected < 0 ? "" : l.entries[l.selected];
  }

  // Indexed by the ConsoleList value cast to int; `counters` holds the two counter edits.
  List lists[3];
  std::string counters[2];
};

class ConsoleTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // Errors shown go to the session log of the current folder.
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    // Each terminal's counters differ (11/12, 21/22, 31/32), so a check tells which file was read.
    for (const char* t : {"t1", "t2", "t3"}) ASSERT_EQ(mkdir((dir_.path() + "/" + t).c_str(), 0700), 0);
    dir_.Write("t1/LASTNUMS.DAT", "    11    12");
    dir_.Write("t2/LASTNUMS.DAT", "    21    22");
    dir_.Write("t3/LASTNUMS.DAT", "    31    32");
  }
  void TearDown() override {
    // Closes the console before the window table is reset and the base fixture pops any
    // configurations still loaded.
    console_.Close();
    WindowTableReset();
    ConfigTest::TearDown();
  }

  // Three terminals; P1 and P2 offer Norte and Sur, P3 Sur and "Este, 3", P4 only
  // "Este, 3" (the third), P5 all three. Every process deletes "x" from its terminal.
  void WriteStandard() {
    WriteConfig("TARGETPATH_TEXT$='Central,Almac\xE9n'\r\n"
                "TARGETPATH_VALUE$='" + folder_ + "," + folder_ + "'\r\n"
                "PROCESS_TEXT$='P1,P2,P3,P4,P5'\r\n"
                "PROCESS_VALUE$=\"'DELETE x','DELETE x','DELETE x','DELETE x','DELETE x'\"\r\n"
                "TERMINAL_TEXT$='Norte,Sur,\"Este, 3\"'\r\n"
                "TERMINAL_VALUE$='" + folder_ + "\\t1," + folder_ + "\\t2," + folder_ + "\\t3'\r\n"
                "TERMINAL_OPTIONS$=\"1;2;5,1;2;3;5,3;4;5\"\r\n");
  }
  // The operator picks `position` of `list`, which calls the list's handler.
  void Pick(ConsoleList list, int position) {
    // Only the process and terminal lists have handlers; picking a source only changes its
    // selection.
    view_.Select(list, position);
    if (list == ConsoleList::kProcess) console_.ProcessChanged();
    if (list == ConsoleList::kTerminal) console_.TerminalChanged();
  }
  std::vector<std::string> Shown(ConsoleList list) const { return view_.Entries(list); }
  std::string BoxesText() const {
    std::string all;
    for (const auto& box : window_.boxes()) all += box.text + "|";
    return all;
  }

  testing::ScopedCurrentFolder cwd_;
  PlainView view_;
  // Declared after `view_`, so the view is built before the console that holds it.
  Console console_{view_};
};

using Entries = std::vector<std::string>;

TEST_F(ConsoleTest, OpenFillsTheListsAndOwnsTheBoxes) {
  WriteStandard();
  console_.Open();
  EXPECT_EQ(Shown(ConsoleList::kSource), (Entries{"Central", "Almac\xE9n"}));
  EXPECT_TRUE(view_.At(ConsoleList::kSource).enabled);
  EXPECT_EQ(view_.Selected(ConsoleList::kSource), 0);
  EXPECT_EQ(Shown(ConsoleList::kProcess).size(), 5u);
  EXPECT_EQ(view_.Selected(ConsoleList::kProcess), 0);
  // Only Norte and Sur list process 1 in their options.
  EXPECT_EQ(Shown(ConsoleList::kTerminal), (Entries{"Norte", "Sur"})) << "the terminals of process 1";
  EXPECT_EQ(view_.Selected(ConsoleList::kTerminal), 0);
  EXPECT_EQ(view_.counters[0], "11");
  EXPECT_EQ(view_.counters[1], "12");
  // Open makes the view the main window, and Close must clear it again.
  EXPECT_EQ(WindowTableMain(), &view_);
  EXPECT_TRUE(window_.boxes().empty()) << BoxesText();

  console_.Close();
  EXPECT_EQ(WindowTableMain(), nullptr);
  EXPECT_FALSE(ConfigLoaded()) << "the dialog ending pops the configuration";
}

TEST_F(ConsoleTest, OneProcessIsShownSelectedInADisabledList) {
  WriteConfig("PROCESS_TEXT$='Solo'\r\nTERMINAL_TEXT$='Norte'\r\nTERMINAL_VALUE$='" + folder_ + "\\t1'\r\n");
  console_.Open();
  EXPECT_EQ(Shown(ConsoleList::kProcess), Entries{"Solo"});
  EXPECT_EQ(view_.Selected(ConsoleList::kProcess), 0);
  // With one process, the process list is disabled. The single terminal's list is disabled too,
  // and t1's counters are read.
  EXPECT_FALSE(view_.At(ConsoleList::kProcess).enabled);
  EXPECT_FALSE(view_.At(ConsoleList::kTerminal).enabled);
  EXPECT_EQ(view_.counters[0], "11");
}

// A process change keeps the selected terminal when the new list offers it; otherwise
// the first terminal is selected and its counters read. Edits the operator typed show
// whether the counters were read again.
TEST_F(ConsoleTest, ProcessChangeKeepsOrReplacesTheTerminal) {
  const struct {
    const char* row;
    int terminal;  // picked under P1
    int process;   // then picked
    Entries list;
    const char* selected;
    const char* first_counter;
  } cases[] = {
      {"same_list_keeps_selection_and_edits", 1, 1, {"Norte", "Sur"}, "Sur", "typed"},
      {"offered_at_another_place_is_kept", 1, 2, {"Sur", "Este, 3"}, "Sur", "typed"},
      {"not_offered_selects_first_and_rereads", 0, 3, {"Este, 3"}, "Este, 3", "31"},
      {"not_offered_among_many_selects_first", 0, 2, {"Sur", "Este, 3"}, "Sur", "21"},
  };
  WriteStandard();
  for (const auto& c : cases) {
    console_.Open();
    Pick(ConsoleList::kTerminal, c.terminal);
    // A marker: it survives only when the console does not read the counters again.
    view_.counters[0] = "typed";
    Pick(ConsoleList::kProcess, c.process);
    EXPECT_EQ(Shown(ConsoleList::kTerminal), c.list) << c.row;
    EXPECT_EQ(view_.SelectedText(ConsoleList::kTerminal), c.selected) << c.row;
    EXPECT_EQ(view_.counters[0], c.first_counter) << c.row;
    console_.Close();
  }
  EXPECT_TRUE(window_.boxes().empty()) << BoxesText();
}

TEST_F(ConsoleTest, TheLastTerminalPositionReturnsToTheFirstProcess) {
  WriteStandard();
  console_.Open();
  // Position 4 is P5, whose list offers all three terminals.
  Pick(ConsoleList::kProcess, 4);
  ASSERT_EQ(Shown(ConsoleList::kTerminal).size(), 3u);
  EXPECT_TRUE(view_.At(ConsoleList::kTerminal).enabled);
  // Selecting the last position reads t3's counters, moves the process selection back to 0 and
  // disables the terminal list.
  Pick(ConsoleList::kTerminal, 2);
  EXPECT_EQ(view_.counters[0], "31");
  EXPECT_EQ(view_.Selected(ConsoleList::kProcess), 0);
  EXPECT_FALSE(view_.At(ConsoleList::kTerminal).enabled);
}

TEST_F(ConsoleTest, AHeldConnectionIsTheOneDataSource) {
  const struct {
    const char* row;
    const char* description;
    const char* shown;
  } cases[] = {
      {"quoted_items_keep_their_case", "'pg.example','ventas','velora'", "ventas@pg.example"},
      {"plain_items_are_upper_cased", "pg.example,ventas,velora", "VENTAS@PG.EXAMPLE"},
  };
  WriteStandard();
  for (const auto& c : cases) {
    ASSERT_EQ(RegWrite(kRegSession, kSlotDatabaseValues, S(c.description)), 0);
    console_.Open();
    EXPECT_EQ(Shown(ConsoleList::kSource), Entries{c.shown}) << c.row;
    EXPECT_EQ(view_.Selected(ConsoleList::kSource), 0) << c.row;
    // The single source is selected and its list disabled.
    EXPECT_FALSE(view_.At(ConsoleList::kSource).enabled) << c.row;
    console_.Close();
  }
}

TEST_F(ConsoleTest, RunNeedsAProcessAndATerminal) {
  const struct {
    const char* row;
    std::string config;
    const char* message;
  } cases[] = {
      {"no_process", "TARGETPATH_TEXT$=Central\r\nTARGETPATH_VALUE$='" + folder_ + "'\r\nTERMINAL_TEXT$=Norte\r\nTERMINAL_VALUE$='" +
                         folder_ + "\\t1'\r\n",
       "1003"},
      {"no_terminal", "TARGETPATH_TEXT$=Central\r\nTARGETPATH_VALUE$='" + folder_ + "'\r\nPROCESS_TEXT$=P1\r\nPROCESS_VALUE$='DELETE x'\r\n",
       "1004"},
  };
  for (const auto& c : cases) {
    WriteConfig(c.config);
    window_.Clear();
    console_.Open();
    console_.Run();
    ASSERT_EQ(window_.boxes().size(), 1u) << c.row << ": " << BoxesText();
    EXPECT_NE(window_.boxes()[0].text.find(Message(c.message)), std::string::npos) << c.row << ": " << BoxesText();
    EXPECT_TRUE(window_.boxes()[0].had_main_window) << c.row;
    console_.Close();
  }
}

TEST_F(ConsoleTest, ARunGoesToTheTerminalsNumberAmongAll) {
  WriteStandard();
  for (const char* t : {"t1", "t2", "t3"}) dir_.Write(std::string(t) + "/x", "x");
  console_.Open();
  // Entry 0 of P4's list is "Este, 3", third among all terminals. `TerminalNumber()` gives 3, so
  // the run deletes x only in t3.
  Pick(ConsoleList::kProcess, 3);  // P4: only "Este, 3", the first entry of its list
  ASSERT_EQ(view_.Selected(ConsoleList::kTerminal), 0);
  EXPECT_EQ(console_.TerminalNumber(), 3);
  console_.Run();
  EXPECT_FALSE(Exists("t3/x"));
  EXPECT_TRUE(Exists("t1/x"));
  EXPECT_TRUE(Exists("t2/x"));
  ASSERT_EQ(window_.boxes().size(), 1u) << "the run's success message only: " << BoxesText();
  // The run's success is one warning box.
  EXPECT_EQ(window_.boxes()[0].kind, kBoxWarning);
}

TEST_F(ConsoleTest, RunPassesPositionsAsNumbers) {
  // Statics, because the runner lambda captures nothing and still has to record its arguments.
  static uint16_t seen[3];
  static int runs;
  runs = 0;
  Console console(view_, [](uint16_t source, uint16_t process, uint16_t terminal) -> RuntimeError {
    seen[0] = source;
    seen[1] = process;
    seen[2] = terminal;
    ++runs;
    return 0;
  });
  WriteStandard();
  console.Open();
  Pick(ConsoleList::kSource, 1);
  view_.Select(ConsoleList::kProcess, 2);
  console.ProcessChanged();  // P3: Sur, "Este, 3"
  view_.Select(ConsoleList::kTerminal, 1);
  console.Run();
  EXPECT_EQ(runs, 1);
  // All three arguments are 1-based: source pick 1 gives 2, process pick 2 gives 3, and pick 1 in
  // P3's list ("Sur", "Este, 3") is "Este, 3", terminal 3.
  EXPECT_EQ(seen[0], 2);
  EXPECT_EQ(seen[1], 3);
  EXPECT_EQ(seen[2], 3);
  EXPECT_TRUE(window_.boxes().empty()) << "0 is not shown by the console: " << BoxesText();
  console.Close();
}

TEST_F(ConsoleTest, StoreCountersWritesShowsAndReadsBack) {
  WriteStandard();
  console_.Open();
  Pick(ConsoleList::kTerminal, 1);  // Sur, t2
  view_.counters[0] = "7";
  view_.counters[1] = "123";
  console_.StoreCounters();
  // Each edit is written right-aligned in six characters into t2 only. The edits are then read
  // back from the file.
  EXPECT_EQ(dir_.Read("t2/LASTNUMS.DAT"), "     7   123");
  EXPECT_EQ(dir_.Read("t1/LASTNUMS.DAT"), "    11    12");
  ASSERT_EQ(window_.boxes().size(), 1u) << BoxesText();
  EXPECT_EQ(window_.boxes()[0].kind, kBoxWarning) << "the success message";
  EXPECT_EQ(view_.counters[0], "7");
  EXPECT_EQ(view_.counters[1], "123");

  // An empty first edit stays the first field (written as 0): the second does not move up.
  view_.counters[0] = "";
  view_.counters[1] = "5";
  console_.StoreCounters();
  // The empty edit is written as 0 and read back as "0".
  EXPECT_EQ(view_.counters[0], "0");
  EXPECT_EQ(view_.counters[1], "5");
}

// The configuration commands reload the configuration when they end, whatever their
// answer; the reset leaves the lists as they are.
TEST_F(ConsoleTest, ConfigurationCommandsRefreshExceptTheReset) {
  WriteStandard();
  const struct {
    const char* row;
    uint16_t command;
    bool refreshed;
  } cases[] = {
      {"general", kConsoleMenuGeneral, true},
      {"terminals", kConsoleMenuTerminals, true},
      {"reset_declined", kConsoleMenuReset, false},
  };
  for (const auto& c : cases) {
    WriteStandard();
    console_.Open();
    // The file changes after Open, so a refreshed process list shows one entry and an unrefreshed
    // one still shows five.
    WriteConfig("PROCESS_TEXT$='Nuevo'\r\n");
    console_.Command(c.command);  // every form and question takes its default: cancel, no
    EXPECT_EQ(Shown(ConsoleList::kProcess).size(), c.refreshed ? 1u : 5u) << c.row;
    console_.Close();
  }
  // Only the reset asks a question; the general and terminal forms close without a box.
  EXPECT_EQ(window_.boxes().size(), 1u) << "the reset's question only: " << BoxesText();
}

TEST_F(ConsoleTest, AConfigurationThatCannotLoadLeavesTheLists) {
  WriteStandard();
  console_.Open();
  // The single quote never closes, so the load fails and the refresh keeps the lists filled from
  // the earlier configuration.
  WriteConfig("PROCESS_TEXT$='open\r\n");
  console_.Refresh();
  EXPECT_EQ(Shown(ConsoleList::kProcess).size(), 5u);
  EXPECT_EQ(Shown(ConsoleList::kTerminal), (Entries{"Norte", "Sur"}));
}

}  // namespace
}  // namespace velora
