/*
 * Tests the configuration commands that edit terminals, general settings and file structures by
 * driving them through the scripted window. Each test queues selections and form values before the
 * command runs. It then checks the selections and forms the window recorded, and the values of the
 * configuration as it stands afterwards. SetUp loads a two-terminal configuration that a test may
 * overwrite. `RegCount(kRegParameters)` staying at 1 shows that each command left exactly one
 * configuration on the stack.
 */
#include "app/config_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/terminal_login.h"
#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/app/config_test_support.h"

namespace velora {
namespace {

// Item n of every TERMINAL_* list belongs to terminal n. TERMINAL_USRPSW$ pairs user and password
// with ';', and the second TERMINAL_OPTIONS$ item is empty. PROCESS_VALUE$ names the transfers
// PED.TXT, CLI.TXT and ART.TXT, in the order the structures selection lists them.
constexpr char kTwoTerminals[] =
    "TARGETPATH_TEXT$='Central'\r\n"
    "TARGETPATH_VALUE$='C:\\data'\r\n"
    "PROCESS_TEXT$='Pedidos'\r\n"
    "PROCESS_VALUE$=\"'CONNECT,DOWNLOAD(NET) PED.TXT;1,CLI.TXT;3,UPLOAD ART.TXT;2,NETCLOSE'\"\r\n"
    "TERMINAL_TEXT$='T1,T2'\r\n"
    "TERMINAL_VALUE$='C:\\t1,C:\\t2'\r\n"
    "TERMINAL_DATAPATH$='\\r1,\\r2'\r\n"
    "TERMINAL_SERVER$='h1,h2:6000'\r\n"
    "TERMINAL_USRPSW$='u1;p1,u2;p2'\r\n"
    "TERMINAL_OPTIONS$='1,'\r\n";

class ConfigCommandsTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    WriteConfig(kTwoTerminals);
    // A failed load stops the test here, before any selection or form value is queued.
    ASSERT_EQ(LoadConfiguration(), 0);
  }
  // Gives the field labels in form order, so a whole form layout compares as one vector.
  static std::vector<std::string> Labels(const ScriptedWindow::Form& form) {
    std::vector<std::string> labels;
    for (const auto& f : form.fields) labels.push_back(f.label);
    return labels;
  }
  // The scratch result of `TerminalUser` is turned into a std::string inside the scope, before the
  // scope ends.
  static std::string User(uint16_t terminal) {
    ScratchScope scope;
    return Str(TerminalUser(terminal));
  }
  static std::string Password(uint16_t terminal) {
    ScratchScope scope;
    return Str(TerminalPassword(terminal));
  }
};

TEST_F(ConfigCommandsTest, NewTerminalIsAppendedToEveryList) {
  // Selections are 1-based: 1 is the first entry, "Nuevo", so a new terminal is added rather than
  // an existing one edited.
  window_.QueueSelection(1);  // "Nuevo"
  // One value per field, in the label order checked below. "u3;p3" is split and stored as the user
  // and password of terminal 3.
  window_.QueueFormValues({"T3", "C:\\t3", "\\r3", "h3", "u3;p3", "2"});
  ASSERT_EQ(ConfigEditTerminals(), 0);

  ASSERT_EQ(window_.selections().size(), 1u);
  EXPECT_EQ(window_.selections()[0].heading, Message("0049"));
  EXPECT_EQ(window_.selections()[0].items, (std::vector<std::string>{"Nuevo", "T1", "T2"}));
  ASSERT_EQ(window_.forms().size(), 1u);
  const auto& form = window_.forms()[0];
  EXPECT_EQ(form.title, Message("1002"));
  EXPECT_EQ(form.help, "Trans.hlp");
  EXPECT_EQ(Labels(form),
            (std::vector<std::string>{"TERMINAL_TEXT$", "TERMINAL_VALUE$", "TERMINAL_DATAPATH$", "TERMINAL_SERVER$",
                                      "TERMINAL_USRPSW$", "TERMINAL_OPTIONS$"}));
  EXPECT_EQ(form.fields[0].initial, "");  // a new entry starts empty

  // The reloaded configuration holds the new terminal as item 3 of each list.
  EXPECT_EQ(Value("TERMINAL_TEXT$"), "T1,T2,T3");
  EXPECT_EQ(Value("TERMINAL_VALUE$"), "C:\\t1,C:\\t2,C:\\t3");
  EXPECT_EQ(Value("TERMINAL_DATAPATH$"), "\\r1,\\r2,\\r3");
  EXPECT_EQ(Value("TERMINAL_SERVER$"), "h1,h2:6000,h3");
  // Appending to "1," gives "1,,2": terminal 2's empty item stays in place, so the positions still
  // line up.
  EXPECT_EQ(Value("TERMINAL_OPTIONS$"), "1,,2");
  EXPECT_EQ(User(3), "u3");
  EXPECT_EQ(Password(3), "p3");
  // Lists the form does not show come through the rewrite unchanged.
  EXPECT_EQ(Value("TARGETPATH_TEXT$"), "Central");
}

TEST_F(ConfigCommandsTest, EditingTerminalTwoChangesItemTwoOnly) {
  window_.QueueSelection(3);  // "Nuevo", T1, T2: the third entry is terminal 2
  // Only the first field gets a value. The other fields keep the initial values read from item 2,
  // so every list but TERMINAL_TEXT$ is rewritten as it was.
  window_.QueueFormValues({"T2b"});
  ASSERT_EQ(ConfigEditTerminals(), 0);
  ASSERT_EQ(window_.forms().size(), 1u);
  EXPECT_EQ(window_.forms()[0].fields[0].initial, "T2");
  EXPECT_EQ(window_.forms()[0].fields[3].initial, "h2:6000");
  EXPECT_EQ(Value("TERMINAL_TEXT$"), "T1,T2b");
  EXPECT_EQ(Value("TERMINAL_SERVER$"), "h1,h2:6000");
  EXPECT_EQ(Value("TERMINAL_VALUE$"), "C:\\t1,C:\\t2");
  EXPECT_EQ(Value("TERMINAL_OPTIONS$"), "1,");
  EXPECT_EQ(User(2), "u2");
  EXPECT_EQ(Password(2), "p2");
}

// The configuration's shared part goes missing after the console loaded it: an edit
// is refused with the load's error and the file stays as it is, its include and all
// the entries the form does not show.
TEST_F(ConfigCommandsTest, AnEditWithAMissingIncludeLeavesTheFileWhole) {
  dir_.Write("shared.cfg", "TERMINAL_OPTIONS$='1,'\r\n");
  const std::string text = std::string(kTwoTerminals) + "#include\t" + folder_ + "\\shared.cfg\r\n";
  WriteConfig(text);
  ASSERT_EQ(LoadConfiguration(), 0);
  // The include is removed after the load succeeded, so the command's own reload fails with 164
  // before any form appears.
  ASSERT_EQ(::remove((dir_.path() + "/shared.cfg").c_str()), 0);
  // Selection 2 is T1. The queued values are never used because no form is shown.
  window_.QueueSelection(2);
  window_.QueueFormValues({"X1", "C:\\x1", "\\x", "hx", "ux;px", ""});
  EXPECT_EQ(ConfigEditTerminals(), 164);
  EXPECT_TRUE(window_.forms().empty());
  EXPECT_EQ(dir_.Read(kConfig), text);
  EXPECT_EQ(Value("PROCESS_TEXT$"), "Pedidos") << "the configuration loaded before stays in use";
}

TEST_F(ConfigCommandsTest, NoTerminalChosenShowsNoForm) {
  // With nothing queued the window returns no choice; the command answers 122 and leaves the
  // configuration as loaded.
  EXPECT_EQ(ConfigEditTerminals(), 122);
  EXPECT_TRUE(window_.forms().empty());
  EXPECT_EQ(Value("TERMINAL_TEXT$"), "T1,T2");
  EXPECT_EQ(RegCount(kRegParameters), 1);
}

TEST_F(ConfigCommandsTest, GeneralFormLeavesOutDataSourcesWithADatabase) {
  const struct {
    const char* row;
    const char* connection;  // register 0 slot 11
    size_t fields;
    const char* first;
  } cases[] = {
      {"folders", "", 10, "TARGETPATH_TEXT$"},
      {"database_held", "host=db dbname=velora", 8, "PROCESS_TEXT$"},
  };
  // The connection slot decides the form. Empty gives 10 fields starting at TARGETPATH_TEXT$; a
  // held connection gives 8 starting at PROCESS_TEXT$. TERMINAL_OPTIONS$ is last either way.
  for (const auto& c : cases) {
    // Clears what the window recorded, so each case sees only its own form.
    window_.Clear();
    ASSERT_EQ(RegWrite(kRegSession, kSlotDatabaseValues, S(c.connection)), 0);
    // "Edited" fills only the first field, which differs per case, and that field's value is then
    // checked.
    window_.QueueFormValues({"Edited"});
    ASSERT_EQ(ConfigEditGeneral(), 0) << c.row;
    ASSERT_EQ(window_.forms().size(), 1u) << c.row;
    const auto& form = window_.forms()[0];
    EXPECT_EQ(form.fields.size(), c.fields) << c.row;
    EXPECT_EQ(form.fields[0].label, c.first) << c.row;
    EXPECT_EQ(form.fields.back().label, "TERMINAL_OPTIONS$") << c.row;
    EXPECT_EQ(Value(c.first), "Edited") << c.row;
  }
  // The first case edited TARGETPATH_TEXT$ only, so TARGETPATH_VALUE$ is still the value from
  // kTwoTerminals.
  EXPECT_EQ(Value("TARGETPATH_VALUE$"), "C:\\data");
  EXPECT_EQ(RegCount(kRegParameters), 1);
}

TEST_F(ConfigCommandsTest, FileStructuresEditTheChosenTransfer) {
  // Picks the second transfer, CLI.TXT, from the list the process steps yield.
  window_.QueueSelection(2);
  // Five values for the first five fields. Empty strings clear fields two to four, and the fifth
  // lands in CLI.TXT.COND$.
  window_.QueueFormValues({"3", "", "", "", "TOTAL#>0"});
  ASSERT_EQ(ConfigEditStructures(), 0);

  ASSERT_EQ(window_.selections().size(), 1u);
  EXPECT_EQ(window_.selections()[0].heading, Message("1002"));
  EXPECT_EQ(window_.selections()[0].items, (std::vector<std::string>{"PED.TXT", "CLI.TXT", "ART.TXT"}));
  ASSERT_EQ(window_.forms().size(), 1u);
  const std::vector<std::string> labels = Labels(window_.forms()[0]);
  // All 23 labels are the chosen transfer's name followed by a suffix, from .FILE first to .INDEX$
  // last.
  ASSERT_EQ(labels.size(), 23u);
  EXPECT_EQ(labels.front(), "CLI.TXT.FILE");
  EXPECT_EQ(labels[7], "CLI.TXT.STRUCT$");
  EXPECT_EQ(labels.back(), "CLI.TXT.INDEX$");
  EXPECT_EQ(Value("CLI.TXT.FILE"), "3");
  EXPECT_EQ(Value("CLI.TXT.COND$"), "TOTAL#>0");
  EXPECT_EQ(Value("TERMINAL_TEXT$"), "T1,T2");
  EXPECT_EQ(RegCount(kRegParameters), 1);
}

TEST_F(ConfigCommandsTest, FileStructuresWithoutTransfersShowNoData) {
  // The only step besides CONNECT and NETCLOSE is a DELETE, so there is no transfer to choose. The
  // command still returns 0, after a single message box.
  WriteConfig("PROCESS_VALUE$=\"'CONNECT,DELETE X.TXT,NETCLOSE'\"\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_EQ(ConfigEditStructures(), 0);
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].text, Message("0007"));
  EXPECT_TRUE(window_.selections().empty());
  EXPECT_TRUE(window_.forms().empty());
}

}  // namespace
}  // namespace velora
