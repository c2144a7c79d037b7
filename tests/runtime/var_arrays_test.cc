/*
 * Tests the runtime's array variables, whose names end in '('. The first read or assign of an
 * array creates its record, sizing each dimension one past the index used, and later uses must
 * stay inside those dimensions. The mark before '(' picks the element type: '$' string, '#'
 * number, none integer. A string array takes its element size and first contents from the value on
 * top of the argument stack when it is created. Get and Put wrap VarArrayRead and VarArrayAssign
 * in a ScratchScope, and numbers cross the interface as the 8-byte fixed values built by Fixed.
 */
#include "runtime/var_arrays.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/fixed_number.h"
#include "runtime/memory.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/value_table.h"
#include "runtime/variables.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

// FixedStore writes the 8-byte fixed form of `v`; at two decimals Fixed(100) stands for 1 and
// Fixed(250) for 2.5.
std::string Fixed(int64_t v) {
  std::string s(8, '\0');
  FixedStore(v, s.data());
  return s;
}

class VarArraysTest : public RuntimeTest {
 protected:
  // Element `index` of `name` as bytes, or "<error N>".
  static std::string Get(const char* name, std::vector<int32_t> index) {
    ScratchScope scope;
    const RuntimeError e = VarArrayRead(S(name), index.data(), static_cast<uint16_t>(index.size()));
    if (e != 0) return "<error " + std::to_string(e) + ">";
    // A successful read leaves the element on top of the scratch stack, and it is copied out
    // before the scope pops it.
    return Str(ScratchTop());
  }
  static RuntimeError Put(const char* name, std::vector<int32_t> index, const std::string& value) {
    ScratchScope scope;
    return VarArrayAssign(S(name), index.data(), static_cast<uint16_t>(index.size()), S(value));
  }
  // Sets the value on top of the argument stack, which sizes new string arrays.
  static void ArgTop(const std::string& value) {
    // Truncating to 0 first makes the pushed value the only entry, and so the top.
    RegTruncate(kRegArgStack, 0);
    ASSERT_EQ(RegPush(kRegArgStack, S(value)), 0);
  }
};

// A( at (3,4) gives dims 4 and 5, unused dims 1, and count 4*5 = 20. Elements are 2 bytes for
// integers, 8 for numbers, and the argument top's length for strings, here 4 from "abcd". Z( at
// (0,3) gives a 1x4 array.
TEST_F(VarArraysTest, FirstUseSizesEachDimensionOnePastItsIndex) {
  struct Case {
    const char* name;
    std::vector<int32_t> index;
    uint16_t type, elem_size;
    std::vector<uint16_t> dims;
    uint32_t count;
  } cases[] = {
      {"A(", {3, 4}, kVarInteger, 2, {4, 5, 1, 1}, 20},
      {"N#(", {2}, kVarNumber, 8, {3, 1, 1, 1}, 3},
      {"_#(", {9}, kVarNumber, 8, {10, 1, 1, 1}, 10},
      {"S$(", {1, 1}, kVarString, 4, {2, 2, 1, 1}, 4},
      {"Q(", {1, 1, 1, 1}, kVarInteger, 2, {2, 2, 2, 2}, 16},
      {"Z(", {0, 3}, kVarInteger, 2, {1, 4, 1, 1}, 4},
      {"X((", {1}, kVarInteger, 2, {2, 1, 1, 1}, 2},
  };
  ArgTop("abcd");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(VarArrayFind(S(c.name)), nullptr);
    ScratchScope scope;
    ASSERT_EQ(VarArrayRead(S(c.name), c.index.data(), static_cast<uint16_t>(c.index.size())), 0);
    const ArrayRecord* rec = VarArrayFind(S(c.name));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, c.type);
    EXPECT_EQ(VarArrayElemType(S(c.name)), c.type);
    EXPECT_EQ(rec->elem_size, c.elem_size);
    EXPECT_EQ(std::vector<uint16_t>(rec->dims, rec->dims + kArrayMaxIndexes), c.dims);
    EXPECT_EQ(rec->count, c.count);
    // New elements: zero for integers and numbers, the argument-stack value for strings.
    const std::string element = c.type == kVarString ? "abcd" : Fixed(0);
    EXPECT_EQ(Str(ScratchTop()), element);
    const ArrayRecord copy = *rec;
    for (uint32_t i = 0; i < copy.count; ++i) {
      const std::string bytes(copy.data + i * copy.elem_size, copy.elem_size);
      ASSERT_EQ(bytes, c.type == kVarString ? "abcd" : std::string(copy.elem_size, '\0')) << i;
    }
  }
  // A( was the first array created and N#( the second, so N#( has number 1 in the array list.
  EXPECT_EQ(VarLookup(S("N#(")).number, 1) << "numbered in the array list";
}

// A first use that makes a single element is refused with 147, as are an empty argument top for a
// string array and a name without '(' or with '@'. Five indexes give 149, a negative index or
// 65535 (dimension 65536) gives 168, and a too large total gives 145.
TEST_F(VarArraysTest, CreationRefusals) {
  struct Case {
    const char* name;
    std::vector<int32_t> index;
    std::string arg_top;
    RuntimeError code;
  } cases[] = {
      {"ONE(", {0}, "x", 147},
      {"ONE2(", {0, 0, 0, 0}, "x", 147},
      {"NOINDEX(", {}, "x", 147},
      {"EMPTY$(", {3}, "", 147},
      {"FIVE(", {1, 1, 1, 1, 1}, "x", 149},
      {"NEG(", {-1}, "x", 168},
      {"HUGEIDX(", {65535}, "x", 168},
      {"NEG2(", {2, -3}, "x", 168},
      {"TOOBIG(", {65534, 65534, 2}, "x", 145},
      {"PLAIN", {3}, "x", 147},
      {"BAD@(", {3}, "x", 147},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArgTop(c.arg_top);
    const ScratchMark mark = ScratchGetMark();
    const uint16_t live = MemLiveBlocks();
    EXPECT_EQ(Get(c.name, c.index), "<error " + std::to_string(c.code) + ">");
    EXPECT_EQ(Put(c.name, c.index, Fixed(100)), c.code);
    // A refusal must leave the scratch stack at its mark, make no record, list no name and
    // allocate no block.
    EXPECT_EQ(ScratchGetMark(), mark);
    EXPECT_EQ(VarArrayFind(S(c.name)), nullptr);
    EXPECT_EQ(VarLookup(S(c.name)).number, kNotFound) << "a refused array is not listed";
    EXPECT_EQ(MemLiveBlocks(), live);
  }
}

TEST_F(VarArraysTest, ElementsLieRowMajor) {
  // The first use fixes the size, so it names the last element.
  EXPECT_EQ(Put("M(", {0, 0}, Fixed(0)), 147) << "a first use at (0,0) makes one element";
  ASSERT_EQ(Put("M(", {2, 3}, Fixed(0)), 0);
  for (int32_t i = 0; i <= 2; ++i) {
    for (int32_t j = 0; j <= 3; ++j) ASSERT_EQ(Put("M(", {i, j}, Fixed((i * 10 + j) * 100)), 0);
  }
  const ArrayRecord* rec = VarArrayFind(S("M("));
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->count, 12u);
  for (int32_t i = 0; i <= 2; ++i) {
    for (int32_t j = 0; j <= 3; ++j) {
      int16_t v = 0;
      // Element (i,j) of the 3x4 integer array sits at (i*4 + j) * 2 bytes; for example (2,1) is
      // at byte 18. Fixed(x*100) is stored there as the integer x.
      std::memcpy(&v, rec->data + (i * 4 + j) * 2, 2);
      EXPECT_EQ(v, i * 10 + j) << i << "," << j;
      EXPECT_EQ(Get("M(", {i, j}), Fixed((i * 10 + j) * 100)) << "an integer element reads as a number";
    }
  }
  EXPECT_EQ(Get("M(", {2}), Get("M(", {2, 0})) << "a missing index is 0";
}

// M( is 3x4 with an unused third dimension of size 1, so rows 0..2, columns 0..3 and only index 0
// in the third dimension pass. The same code comes from Get and Put.
TEST_F(VarArraysTest, IndexesOutsideTheDimensionsGive168) {
  ASSERT_EQ(Put("M(", {2, 3}, Fixed(100)), 0);
  struct Case {
    const char* name;
    std::vector<int32_t> index;
    RuntimeError code;
  } cases[] = {
      {"last element", {2, 3}, 0},          {"first row past", {3, 0}, 168},
      {"second past", {0, 4}, 168},         {"negative", {-1, 0}, 168},
      {"third dimension 0", {1, 1, 0}, 0},  {"third dimension 1", {1, 1, 1}, 168},
      {"five indexes", {0, 0, 0, 0, 0}, 149}, {"no index", {}, 0},
  };
  for (const Case& c : cases) {
    const std::string expected = c.code == 0 ? "" : "<error " + std::to_string(c.code) + ">";
    const std::string got = Get("M(", c.index);
    if (c.code == 0) {
      EXPECT_EQ(got.size(), 8u) << c.name;
    } else {
      EXPECT_EQ(got, expected) << c.name;
    }
    EXPECT_EQ(Put("M(", c.index, Fixed(700)), c.code) << c.name;
  }
  EXPECT_EQ(VarArrayFind(S("M("))->count, 12u) << "an existing array never grows";
}

// I( holds integers, N#( numbers, and S$( strings of size 4 taken from the "...." argument top. A
// shorter string overwrites only its own bytes, and an empty one changes nothing, so "wxyz" from
// the case before remains.
TEST_F(VarArraysTest, AssignmentByElementType) {
  ArgTop("....");
  struct Case {
    const char* name;
    std::string value;
    std::string reads;
  } cases[] = {
      {"I(", Fixed(250), Fixed(300)},           // 2.5 stored as the integer 3
      {"I(", Fixed(-250), Fixed(-300)},
      {"N#(", Fixed(123456789), Fixed(123456789)},
      {"S$(", "ab", "ab.."},                    // bytes past the value keep theirs
      {"S$(", "wxyz-cut", "wxyz"},              // cut to the element size
      {"S$(", "", "wxyz"},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    const ScratchMark mark = ScratchGetMark();
    const int32_t index[] = {1};
    ASSERT_EQ(VarArrayAssign(S(c.name), index, 1, S(c.value)), 0) << c.name;
    // An assignment leaves exactly one entry, the value as given, above the mark.
    EXPECT_EQ(ScratchGetMark(), mark + 1) << c.name;
    EXPECT_EQ(Str(ScratchTop()), c.value) << c.name << ": the value as given stays";
    EXPECT_EQ(Get(c.name, {1}), c.reads) << c.name;
    EXPECT_EQ(Get(c.name, {0}), c.name[0] == 'S' ? "...." : Fixed(0)) << c.name << ": neighbour untouched";
  }
}

// T$( is created under "12345" and keeps size 5. U$( is created under "zz" with size 2, so
// assigning "q" replaces only the first byte.
TEST_F(VarArraysTest, StringArraysTakeTheArgumentTopAtCreationOnly) {
  ArgTop("12345");
  ASSERT_EQ(Get("T$(", {2}), "12345");
  ArgTop("zz");
  EXPECT_EQ(Get("T$(", {1}), "12345") << "later uses do not resize";
  ASSERT_EQ(Put("U$(", {1}, "q"), 0);
  EXPECT_EQ(Get("U$(", {1}), "qz") << "sized by the argument top, not by the value";
}

// The scalar functions refuse an array name with 147 and leave the array's contents alone.
TEST_F(VarArraysTest, VarReadAndAssignRefuseArrays) {
  ASSERT_EQ(Put("A(", {3}, Fixed(100)), 0);
  ScratchScope scope;
  EXPECT_EQ(VarRead(S("A(")), 147);
  EXPECT_EQ(VarAssign(S("A("), S(Fixed(100))), 147);
  EXPECT_EQ(Get("A(", {3}), Fixed(100));
}

// A(, B$( and C#( become arrays 0, 1 and 2. Dropping from 1 frees two data blocks and forgets
// those records, but their names stay listed.
TEST_F(VarArraysTest, DropReleasesDataFromTheEnd) {
  ArgTop("x");
  ASSERT_EQ(Put("A(", {3}, Fixed(100)), 0);
  ASSERT_EQ(Put("B$(", {3}, "y"), 0);
  ASSERT_EQ(Put("C#(", {3}, Fixed(100)), 0);
  const uint16_t live = MemLiveBlocks();
  VarArraysDrop(1);
  EXPECT_EQ(MemLiveBlocks(), live - 2);
  EXPECT_EQ(VarArrayFind(S("B$(")), nullptr);
  EXPECT_EQ(VarArrayFind(S("C#(")), nullptr);
  EXPECT_EQ(Get("A(", {3}), Fixed(100));
  // A dropped record whose name is still listed is created afresh on its next use.
  EXPECT_EQ(Get("B$(", {5}), "x");
  // Recreated at index 5, B$( has 6 one-byte elements filled from the argument top "x".
  EXPECT_EQ(VarArrayFind(S("B$("))->count, 6u);
  EXPECT_EQ(VarLookup(S("B$(")).number, 1) << "keeps its number";
}

}  // namespace
}  // namespace velora
