// libFuzzer target for the script compiler: every input is a script text compiled in
// a fresh runtime session. A script that loads must have every jump inside its own
// table, and unloading it and closing the session must leave no live memory block; a
// script that does not load must leave nothing behind.
//
// The input is split into lines at LF (a CR before it dropped), as the line reader
// does. Built and run by scripts/fuzz.sh script_compile.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lang/script.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"

namespace {

using namespace velora;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "script compile fuzz: %s\n", what);
    std::abort();
  }
}

StrDesc LineAt(const void* source, uint16_t i) {
  return (*static_cast<const std::vector<StrDesc>*>(source))[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<StrDesc> lines;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && text[i] != '\n') continue;
    if (i == size && start == size) break;
    size_t end = i;
    if (end > start && text[end - 1] == '\r') --end;
    if (end - start > kMaxStrLen) return 0;  // the line reader refuses such lines
    lines.push_back(StrMake(text + start, end - start));
    start = i + 1;
  }
  if (lines.size() >= 0xFFFF) return 0;

  Check(RuntimeOpen() == 0, "session did not open");
  ScriptInstall();
  const ScratchMark mark = ScratchGetMark();
  const uint16_t index = ScriptCompile(LineAt, &lines, static_cast<uint16_t>(lines.size()));
  Check(ScratchGetMark() == mark, "scratch stack not restored");
  if (index < kScriptMaxLoaded) {
    const uint16_t count = ScriptInstructionCount(index);
    Check(count <= lines.size(), "more instructions than lines");
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t code = 0;
      uint16_t target = 0;
      Check(ScriptInstruction(index, i, &code, &target), "instruction missing");
      Check(code <= kScriptKeywords && code != kScriptDefFn, "impossible instruction code");
      Check(target <= count, "jump target outside the script");
      if (code >= kScriptEndif && code <= kScriptLoopUntil) Check(target < i, "closer pointing forward");
    }
    Check(ScriptUnload(index) == 0, "unload failed");
  } else {
    Check(index == 145 || index == 146 || index == 147, "unexpected compile error");
    Check(ScriptLoadedCount() == 0, "a failed compile left a script");
  }
  Check(RuntimeClose() == 0, "memory blocks left live");
  return 0;
}
