// Checks shared by the string layer's tests: where a copy result lands on the scratch
// stack, and how an operation fails when the stack is full.
#ifndef VELORA_TESTS_RUNTIME_STR_CHECKS_H_
#define VELORA_TESTS_RUNTIME_STR_CHECKS_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/scratch.h"
#include "runtime/str_desc.h"

namespace velora::testing {

// An operation returning a copy, with the text it must give (at least 5 bytes, so
// that it cannot fit in the 4 bytes left by FillScratchBytes).
struct CopyCase {
  const char* name;
  std::function<StrDesc()> op;
  std::string expected;
};

inline std::string Text(StrDesc d) {
  return d.ok() ? std::string(d.ptr, d.len) : "<error " + std::to_string(StrErrorOf(d)) + ">";
}

// Each result is a copy at the next free byte of the stack, and the only entry above
// the caller's mark; a temporary entry sits below the mark so that the mark is not 0.
inline void ExpectCopiesAtMark(const std::vector<CopyCase>& cases) {
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchScope scope;
    ASSERT_EQ(ScratchPush(StrLit("below the mark")), 0);
    const ScratchMark mark = ScratchGetMark();
    char* const next = ScratchFree().ptr;
    const StrDesc r = c.op();
    EXPECT_EQ(Text(r), c.expected);
    EXPECT_EQ(ScratchGetMark(), mark + 1) << "one entry above the mark";
    EXPECT_EQ(r.ptr, next) << "the copy starts just above the mark";
  }
}

// Takes every scratch entry but the last `left`.
inline void FillScratchEntries(int left) {
  while (ScratchGetMark() < kScratchEntries - 1 - left) ASSERT_EQ(ScratchPush(StrLit("x")), 0);
}

// Leaves 4 free bytes (ScratchFree) and plenty of entries.
inline void FillScratchBytes() {
  ASSERT_EQ(ScratchAlloc(65535, 0xFF), 0);
  ASSERT_EQ(ScratchAlloc(65528, 0xFF), 0);
  ASSERT_EQ(ScratchFree().len, 4u);
}

// Under a full stack (no entry left, then no bytes left) every operation gives 145
// and leaves the stack's top where it was.
inline void ExpectFullScratchGives145(const std::vector<CopyCase>& cases) {
  for (bool bytes : {false, true}) {
    for (const CopyCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bytes ? " (no bytes left)" : " (no entry left)"));
      ASSERT_GE(c.expected.size(), 5u);
      ScratchScope scope;
      if (bytes) {
        FillScratchBytes();
      } else {
        FillScratchEntries(0);
      }
      const ScratchMark mark = ScratchGetMark();
      const StrDesc r = c.op();
      EXPECT_EQ(StrErrorOf(r), 145);
      EXPECT_EQ(ScratchGetMark(), mark);
    }
  }
}

}  // namespace velora::testing

#endif  // VELORA_TESTS_RUNTIME_STR_CHECKS_H_
