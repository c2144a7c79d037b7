// ScriptTest: a language session with a folder for script files and a command handler
// that records every command it gets.
#ifndef VELORA_TESTS_LANG_SCRIPT_FIXTURE_H_
#define VELORA_TESTS_LANG_SCRIPT_FIXTURE_H_

#include <string>
#include <vector>

#include "lang/functions.h"
#include "lang/numbers.h"
#include "lang/script.h"
#include "runtime/fixed_number.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "tests/lang/lang_fixture.h"

namespace velora::testing {

class ScriptTest : public LangTest {
 protected:
  void SetUp() override {
    LangTest::SetUp();
    commands().clear();
    command_result() = 0;
    ScriptInstall();
  }

  // Writes `text` to `name` in the folder and gives its path in the runtime's form.
  std::string WriteScript(const std::string& name, const std::string& text) {
    return InternalPath(dir_.Write(name, text));
  }
  // Loads `text` as a script file; the index or the load error.
  uint16_t LoadText(const std::string& text, const std::string& name = "test.prx") {
    const std::string path = WriteScript(name, text);
    return ScriptLoad(StrLit(path));
  }

  // Every command as "KEYWORD a|b|..." (numbers as text).
  static std::vector<std::string>& commands() {
    static std::vector<std::string> list;
    return list;
  }
  // What the recording handler answers.
  static RuntimeError& command_result() {
    static RuntimeError rc = 0;
    return rc;
  }
  static RuntimeError Record(uint16_t code, const CommandArgs& args) {
    std::string line(ScriptKeyword(code).view());
    for (uint16_t i = 0; i < args.count; ++i) {
      line += i == 0 ? " " : "|";
      if (args.kinds[i] == kKindString) {
        line += std::string(args.values[i].view());
      } else {
        ScratchScope scope;
        line += std::string(NumberToText(FixedRead(args.values[i]), 2).view());
      }
    }
    commands().push_back(line);
    return command_result();
  }
  static void InstallRecorder() { ScriptSetCommandHandler(0, Record); }

  TempFolder dir_;
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_LANG_SCRIPT_FIXTURE_H_
