// The folder every configuration test works in: a temporary default folder, the
// application code whose prefix "KZ" names the configuration files, and the one user
// variable file that must exist.
#ifndef VELORA_TESTS_APP_CONFIG_TEST_SUPPORT_H_
#define VELORA_TESTS_APP_CONFIG_TEST_SUPPORT_H_

#include <unistd.h>

#include <string>

#include "app/config_store.h"
#include "runtime/catalog.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora::testing {

class ConfigTest : public RuntimeTest {
 protected:
  static constexpr char kConfig[] = "KZDorazAzev.cfg";

  void SetUp() override {
    RuntimeTest::SetUp();
    folder_ = InternalPath(dir_.path());
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, S(folder_)), 0);
    ASSERT_EQ(RegWrite(kRegSession, kSlotAppCode, S("KZPLMN58E:DedezOrovIvuv")), 0);
    dir_.Write("KZCLCFIX.DAT", "");
  }
  void TearDown() override {
    while (ConfigLoaded()) UnloadConfiguration();
    RuntimeTest::TearDown();
  }

  void WriteConfig(const std::string& text) const { dir_.Write(kConfig, text); }
  bool Exists(const std::string& name) const {
    return ::access((dir_.path() + "/" + name).c_str(), F_OK) == 0;
  }
  // The value as the configuration on the stack holds it.
  static std::string Value(const char* name) {
    ScratchScope scope;
    return Str(ConfigValue(StrLit(name)));
  }
  static std::string Message(const char* code) {
    ScratchScope scope;
    return Str(MessageText(StrLit(code)));
  }

  TempFolder dir_;
  // Terminal passwords are sealed with a per-user key; keep it inside the test folder.
  ScopedEnv key_home_{"XDG_CONFIG_HOME", dir_.path().c_str()};
  std::string folder_;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_APP_CONFIG_TEST_SUPPORT_H_
