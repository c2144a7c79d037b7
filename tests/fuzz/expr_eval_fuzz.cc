// libFuzzer target for the expression evaluator: every input is evaluated in a fresh
// runtime session, which must then close without a live memory block, with the
// scratch stack and the ArgStack back where they were.
//
// The first byte chooses the entry point (ExprEval, ExprCondition, ExprString,
// BracketSubst with the second byte as flags); the rest is the text, as cp1252 bytes.
// Built and run by scripts/fuzz.sh.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lang/expr.h"
#include "lang/functions.h"
#include "runtime/hooks.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/variables.h"

namespace {

using namespace velora;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "expr fuzz: %s\n", what);
    std::abort();
  }
}

// _SAFE stays as set below whatever the input assigns: an input may name any file.
StrDesc GuardSafe(StrDesc name, uint16_t mode) {
  if (mode == kVarHookAssign && name.view() == "_SAFE") return StrError(175);
  return StrError(kVarHookDeclined);
}

// Values for the input to work with, and file writes refused (_SAFE without the write
// bit), so that nothing is written anywhere.
void SetUpSession() {
  Check(RuntimeOpen() == 0, "session did not open");
  Check(VarIntWrite(kSysSafe, 0x100) == 0, "_SAFE");
  HookInstall(kHookSystemVariable, GuardSafe);
  for (const char* set : {"A=1", "N#=2.5", "S$='Ana'", "T(3)=7", "L$(2)='abc'", "W$='*n*'"}) {
    Check(ExprRun(StrLit(set)) == 0, set);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + kMaxStrLen) return 0;
  SetUpSession();
  const uint8_t mode = data[0] % 4;
  uint16_t flags = 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t len = size - 1;
  if (mode == 3 && len > 0) {
    flags = static_cast<uint16_t>(data[1]) << 1 | (data[1] & 1);
    ++text;
    --len;
  }
  const StrDesc input = StrMake(text, len);
  const ScratchMark mark = ScratchGetMark();
  switch (mode) {
    case 0: {
      const RuntimeError kind = ExprEval(input);
      if (kind <= kExprString) {
        Check(ScratchGetMark() == mark + 1, "ExprEval left other than one value");
        ScratchRestore(mark);
      }
      break;
    }
    case 1: {
      const RuntimeError r = ExprCondition(input);
      Check(r <= 1 || r >= 122, "ExprCondition gave an impossible result");
      break;
    }
    case 2: {
      const StrDesc s = ExprString(input);
      if (s.ok()) ScratchRestore(mark);
      break;
    }
    default: {
      StrDesc out;
      (void)BracketSubst(input, flags, StrLit("P:1 Q:'x'"), &out);  // any code is a fine outcome
      ScratchRestore(mark);
      break;
    }
  }
  Check(ScratchGetMark() == mark, "scratch stack not restored");
  Check(RegCount(kRegArgs) == 0, "ArgStack not restored");
  Check(RuntimeClose() == 0, "memory blocks left live");
  return 0;
}
