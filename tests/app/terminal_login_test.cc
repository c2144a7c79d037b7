#include "app/terminal_login.h"

#include <sys/stat.h>

#include <string>

#include "app/config_store.h"
#include "data/sql_dialogue.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/param_form.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::ScopedEnv;
using testing::TempFolder;

constexpr char kTerminalNames[] = "TERMINAL_TEXT$,TERMINAL_USRPSW$";

class TerminalLoginTest : public RuntimeTest {
 protected:
  std::string Path(const char* name) const { return InternalPath(work_.path() + "/" + name); }

  // Runs `check` with the configuration file `name` on the parameter stack.
  template <typename Check>
  void WithConfiguration(const char* name, Check check) {
    ScratchScope scope;
    ASSERT_EQ(LoadParameters(S(Path(name)), 0, 0), 0);
    check();
    UnloadParameters();
  }

  // Item n of TERMINAL_USRPSW$ as the file holds it.
  std::string StoredItem(const char* name, uint16_t n) {
    std::string item;
    WithConfiguration(name, [&] { item = Str(ConfigItem(kCfgTerminalUsrPsw, n)); });
    return item;
  }

  // Edits terminal entry `entry` (1 new, n + 1 item n) of `name`, the form answered with
  // `text` and `login`.
  RuntimeError EditTerminal(const char* name, uint16_t entry, const std::string& text, const std::string& login) {
    window_.Clear();
    window_.QueueFormValues({text, login});
    return ParamFormEdit(S(Path(name)), S(kTerminalNames), entry, S("t"), S(""), &kTerminalLoginCodec);
  }

  TempFolder config_, work_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

TEST_F(TerminalLoginTest, ClearLoginsWrittenEarlierRead) {
  work_.Write("t.cfg", "TERMINAL_TEXT$='A,B,C'\r\nTERMINAL_USRPSW$='ana;clave,luis;,bob;a;b'\r\n");
  WithConfiguration("t.cfg", [&] {
    EXPECT_EQ(Str(TerminalUser(1)), "ana");
    EXPECT_EQ(Str(TerminalPassword(1)), "clave");
    EXPECT_EQ(Str(TerminalUser(2)), "luis");
    EXPECT_EQ(Str(TerminalPassword(2)), "");
    EXPECT_EQ(Str(TerminalPassword(3)), "a;b") << "the password is all after the first ';'";
    EXPECT_EQ(Str(TerminalUser(4)), "");
    EXPECT_EQ(Str(TerminalPassword(4)), "");
  });
}

TEST_F(TerminalLoginTest, AFormWriteSealsEveryPassword) {
  work_.Write("t.cfg", "TERMINAL_TEXT$='A,B'\r\nTERMINAL_USRPSW$='ana;clave,luis;otra'\r\n");
  ASSERT_EQ(EditTerminal("t.cfg", 3, "B", "luis;nueva"), 0);
  EXPECT_EQ(window_.forms().at(0).fields.at(1).initial, "luis;otra");

  const std::string file = work_.Read("t.cfg");
  EXPECT_NE(file.find(std::string("ana;") + kSealedPrefix), std::string::npos) << file;
  EXPECT_NE(file.find(std::string("luis;") + kSealedPrefix), std::string::npos) << file;
  for (const char* clear : {"clave", "otra", "nueva"}) {
    EXPECT_EQ(file.find(clear), std::string::npos) << clear << " in " << file;
  }
  WithConfiguration("t.cfg", [&] {
    EXPECT_EQ(Str(TerminalUser(1)), "ana");
    EXPECT_EQ(Str(TerminalPassword(1)), "clave") << "an item not edited is sealed too";
    EXPECT_EQ(Str(TerminalPassword(2)), "nueva");
  });
  struct stat st;
  ASSERT_EQ(::stat((config_.path() + "/veloratrans/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next form shows the password opened.
  ASSERT_EQ(EditTerminal("t.cfg", 2, "A", "ana;clave"), 0);
  EXPECT_EQ(window_.forms().at(0).fields.at(1).initial, "ana;clave");
}

TEST_F(TerminalLoginTest, ASealedItemIsNotSealedTwice) {
  work_.Write("t.cfg", "TERMINAL_TEXT$='A,B'\r\nTERMINAL_USRPSW$='ana;clave,luis;otra'\r\n");
  ASSERT_EQ(EditTerminal("t.cfg", 2, "A", "ana;clave"), 0);
  const std::string sealed_b = StoredItem("t.cfg", 2);
  ASSERT_EQ(sealed_b.rfind(std::string("luis;") + kSealedPrefix, 0), 0u) << sealed_b;

  ASSERT_EQ(EditTerminal("t.cfg", 2, "A", "ana;cambiada"), 0);
  EXPECT_EQ(StoredItem("t.cfg", 2), sealed_b) << "terminal B was not edited: its item keeps its bytes";
  // An item typed in its sealed form (as shown when this key cannot open it) stays.
  ASSERT_EQ(EditTerminal("t.cfg", 1, "C", "eva;" + sealed_b.substr(5)), 0);
  EXPECT_EQ(StoredItem("t.cfg", 3), "eva;" + sealed_b.substr(5));
  WithConfiguration("t.cfg", [&] {
    EXPECT_EQ(Str(TerminalPassword(1)), "cambiada");
    EXPECT_EQ(Str(TerminalPassword(2)), "otra");
    EXPECT_EQ(Str(TerminalPassword(3)), "otra");
  });
}

TEST_F(TerminalLoginTest, ASealThatDoesNotOpen) {
  work_.Write("t.cfg", "TERMINAL_TEXT$='A'\r\nTERMINAL_USRPSW$='ana;clave'\r\n");
  ASSERT_EQ(EditTerminal("t.cfg", 2, "A", "ana;clave"), 0);
  const std::string sealed = StoredItem("t.cfg", 1);
  // Another account's key: the password does not open, and the form shows the item as
  // stored so that the administrator may type a new one.
  TempFolder other;
  xdg_.Set(other.path().c_str());
  WithConfiguration("t.cfg", [&] {
    EXPECT_EQ(Str(TerminalUser(1)), "ana");
    EXPECT_EQ(StrErrorOf(TerminalPassword(1)), 163);
  });
  ASSERT_EQ(EditTerminal("t.cfg", 2, "A", sealed), 0);
  EXPECT_EQ(window_.forms().at(0).fields.at(1).initial, sealed);
  EXPECT_EQ(StoredItem("t.cfg", 1), sealed);
}

TEST_F(TerminalLoginTest, NoKeyNoWrite) {
  // The key folder cannot be made under a plain file: the password cannot be sealed,
  // and the form writes nothing rather than the clear text.
  const std::string blocker = work_.Write("blocker", "");
  xdg_.Set(blocker.c_str());
  EXPECT_EQ(EditTerminal("nuevo.cfg", 1, "A", "ana;clave"), 131);
  EXPECT_EQ(work_.Read("nuevo.cfg"), "");
  work_.Write("t.cfg", "TERMINAL_TEXT$='A'\r\nTERMINAL_USRPSW$='ana;'\r\n");
  EXPECT_EQ(EditTerminal("t.cfg", 2, "A", "ana;"), 0) << "no password, nothing to seal";
}

TEST_F(TerminalLoginTest, PasswordsStayOutOfTheLog) {
  const std::string log = work_.path() + "/log.txt";
  LogSetFile(S(InternalPath(log)));
  TraceLevelSet(0xFFFF);
  work_.Write("t.cfg", "TERMINAL_TEXT$='A,B'\r\nTERMINAL_USRPSW$='ana;clave,luis;otra'\r\n");
  ASSERT_EQ(EditTerminal("t.cfg", 3, "B", "luis;nueva"), 0);
  WithConfiguration("t.cfg", [&] {
    EXPECT_EQ(Str(TerminalPassword(2)), "nueva");
    EXPECT_EQ(Str(TerminalPassword(1)), "clave");
  });
  // A failed write, shown and logged as the console does.
  const std::string blocker = work_.Write("blocker", "");
  xdg_.Set(blocker.c_str());
  EXPECT_EQ(ShowError(EditTerminal("t.cfg", 3, "B", "luis;ultima")), 131);
  TraceLevelSet(0);

  const std::string text = work_.Read("log.txt");
  EXPECT_FALSE(text.empty()) << "the failure is logged";
  for (const char* clear : {"clave", "otra", "nueva", "ultima"}) {
    EXPECT_EQ(text.find(clear), std::string::npos) << clear << " in the log: " << text;
  }
}

}  // namespace
}  // namespace velora
