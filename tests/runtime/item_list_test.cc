/*
 * Checks the item-list routines. They treat a string as items split by a separator, a comma by
 * default, where a single-quoted stretch hides separators unless the separator is NUL. Items are
 * numbered from 1. ItemCount, ItemGet, ItemIndex and ItemSplitAt give views into the list or plain
 * numbers without touching scratch. ItemSet, ItemUnion, ItemMinus and ItemSplit build their
 * results on the scratch stack within 65535 bytes and pass error strings through.
 */
#include "runtime/item_list.h"

#include <string>

#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/runtime/str_checks.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::CopyCase;
using testing::RuntimeTest;

class ItemListTest : public RuntimeTest {};

// Gives a string of an exact byte count, which a literal with embedded NUL bytes needs.
StrDesc Bytes(const char* p, size_t n) { return StrMake(p, n); }

// The count is one more than the number of unquoted separators, so a final separator adds an empty
// item, while an empty list has none. A quote that never closes hides every separator after it. An
// error string counts as 0.
TEST_F(ItemListTest, Count) {
  struct Case {
    const char* name;
    StrDesc list;
    char sep;
    uint16_t expected;
  } const cases[] = {
      {"empty", S(""), ',', 0},
      {"one", S("a"), ',', 1},
      {"final separator adds an empty item", S("a,b,"), ',', 3},
      {"quoted separator", S("'x,y',z"), ',', 2},
      {"separator alone", S(","), ',', 2},
      {"empty item inside", S("a,,b"), ',', 3},
      {"unclosed quote hides the rest", S("a'b,c"), ',', 1},
      {"other separator", S("a;b,c"), ';', 2},
      {"NUL separator ignores quotes", Bytes("a'\0b'", 5), '\0', 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ItemCount(c.list, c.sep), c.expected);
  }
  EXPECT_EQ(ItemCount(StrError(150)), 0);
}

// ItemGet returns a slice of the list itself, so each result must lie inside the list and the
// scratch mark must not move. n of 0 or past the count gives an empty, non-error view, and a
// quoted item keeps its quotes.
TEST_F(ItemListTest, GetIsAViewAndEmptyOutOfRange) {
  struct Case {
    const char* name;
    StrDesc list;
    char sep;
    uint16_t n;
    const char* expected;
  } const cases[] = {
      {"n = 0", S("a,b"), ',', 0, ""},
      {"past the last", S("a,b"), ',', 3, ""},
      {"last", S("a,b"), ',', 2, "b"},
      {"quoted item whole", S("'x,y',z"), ',', 1, "'x,y'"},
      {"after a quoted item", S("'x,y',z"), ',', 2, "z"},
      {"final empty item", S("a,b,"), ',', 3, ""},
      {"NUL separated", Bytes("a'\0b'", 5), '\0', 2, "b'"},
  };
  const ScratchMark mark = ScratchGetMark();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StrDesc r = ItemGet(c.list, c.sep, c.n);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(Str(r), c.expected);
    EXPECT_GE(r.ptr, c.list.ptr);
    EXPECT_LE(r.ptr + r.len, c.list.ptr + c.list.len);
  }
  const StrDesc list = S("a,b");
  // Even the out-of-range view points into the list, at its end.
  EXPECT_EQ(ItemGet(list, ',', 3).ptr, list.ptr + list.len) << "an empty view at the end";
  EXPECT_EQ(ScratchGetMark(), mark);
  EXPECT_EQ(StrErrorOf(ItemGet(StrError(150), ',', 1)), 150);
}

// A positive n replaces item n, padding with empty items when n is past the end: "a,b" with n=4
// becomes "a,b,,X". 0 appends. A negative n removes item -n along with one separator, the one
// before it, or the one after for the first item. A missing item leaves the list as it was.
TEST_F(ItemListTest, Set) {
  struct Case {
    const char* name;
    const char* list;
    const char* value;
    char sep;
    int32_t n;
    const char* expected;
  } const cases[] = {
      {"pads with empty items", "a,b", "X", ',', 4, "a,b,,X"},
      {"n = 0 appends", "a,b", "X", ',', 0, "a,b,X"},
      {"removes a middle item with the separator before", "a,b,c", "X", ',', -2, "a,c"},
      {"removes the first item with the separator after", "a,b,c", "X", ',', -1, "b,c"},
      {"removes the last item", "a,b,c", "X", ',', -3, "a,b"},
      {"no such item to remove", "a,b,c", "X", ',', -5, "a,b,c"},
      {"removes the only item", "a", "X", ',', -1, ""},
      {"removes a final empty item", "a,b,", "X", ',', -3, "a,b"},
      {"replaces", "a,b,c", "XY", ',', 2, "a,XY,c"},
      {"replaces the first", "a,b,c", "", ',', 1, ",b,c"},
      {"replaces after a quoted item", "'x,y',z", "Q", ',', 2, "'x,y',Q"},
      {"appends to an empty list", "", "X", ',', 0, "X"},
      {"sets item 1 of an empty list", "", "X", ',', 1, "X"},
      {"pads an empty list", "", "X", ',', 3, ",,X"},
      {"one past the last", "a", "X", ',', 2, "a,X"},
      {"other separator", "a;b", "X", ';', 3, "a;b;X"},
  };
  ScratchScope scope;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(ItemSet(S(c.list), S(c.value), c.sep, c.n)), c.expected);
  }
  // None of these cases may record an error.
  EXPECT_EQ(ErrorPending().code, 0);
}

// 65533 bytes of 'a' plus a comma plus "b" is exactly 65535 bytes and fits. One byte more, or
// padding out to item 70000, returns 146, leaves nothing on scratch, and records the error with
// subsystem kSubNone.
TEST_F(ItemListTest, SetStopsAt65535BytesAndRecordsWithSubsystem0) {
  const std::string list(65533, 'a');
  EXPECT_EQ(ItemSet(S(list), S("b"), ',', 0).len, 65535);
  // Discards the successful result, so the final mark check shows that the failing calls added
  // nothing.
  ScratchRestore(0);
  EXPECT_EQ(ErrorPending().code, 0);
  EXPECT_EQ(StrErrorOf(ItemSet(S(list), S("bc"), ',', 0)), 146);
  EXPECT_EQ(StrErrorOf(ItemSet(S("a"), S("b"), ',', 70000)), 146) << "padding counts";
  EXPECT_EQ(ScratchGetMark(), 0);
  EXPECT_EQ(ErrorPending().code, 146);
  EXPECT_EQ(ErrorPending().subsystem, kSubNone);
}

// Items are compared whole, byte for byte, and the first 1-based match is returned, or 0. "ab,a"
// finds "a" at 2 because "ab" differs in length, and a quoted item matches with its quotes. An
// empty list holds no empty item, and an error in either argument gives 0.
TEST_F(ItemListTest, Index) {
  struct Case {
    const char* name;
    StrDesc list;
    StrDesc item;
    uint16_t expected;
  } const cases[] = {
      {"empty item", S("a,,b"), S(""), 2},
      {"final empty item", S("a,b,"), S(""), 3},
      {"found", S("a,b"), S("b"), 2},
      {"same bytes, same length", S("ab,a"), S("a"), 2},
      {"absent", S("a,b"), S("c"), 0},
      {"list shorter than the item", S("ab"), S("abc"), 0},
      {"empty list", S(""), S(""), 0},
      {"quoted item", S("'x,y',z"), S("'x,y'"), 1},
      {"error list", StrError(150), S("a"), 0},
      {"error item", S("a"), StrError(150), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ItemIndex(c.list, c.item), c.expected);
  }
  EXPECT_EQ(ItemIndex(S("a;b"), S("b"), ';'), 2);
}

// Union appends, in the second list's order, each of its items not yet present, joined by the
// first list's separator. Repeats already in the first list remain. Minus keeps each item of the
// first list absent from the second, once only: "a,b,a,c" minus "b" is "a,c", and the two empty
// items of "a,,b," become one.
TEST_F(ItemListTest, UnionAndMinus) {
  struct Case {
    const char* name;
    StrDesc result;
    const char* expected;
  };
  ScratchScope scope;
  const Case cases[] = {
      {"union adds new items with the first separator", ItemUnion(S("a,b"), ',', S("b;c;a;d"), ';'), "a,b,c,d"},
      {"union into an empty list", ItemUnion(S(""), ',', S("x;x"), ';'), "x"},
      {"union keeps duplicates of the first list", ItemUnion(S("a,a"), ',', S("a"), ','), "a,a"},
      {"union with an empty item", ItemUnion(S("a"), ',', S(",b"), ','), "a,,b"},
      {"minus", ItemMinus(S("a,b,a,c"), ',', S("b"), ','), "a,c"},
      {"minus with an empty second list", ItemMinus(S("a,b"), ',', S(""), ','), "a,b"},
      {"minus by the second list's separator", ItemMinus(S("a,b,c"), ',', S("c;a"), ';'), "b"},
      {"minus keeps one empty item", ItemMinus(S("a,,b,"), ',', S("a"), ','), ",b"},
      {"minus of everything", ItemMinus(S("a,b"), ',', S("b,a"), ','), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Str(c.result), c.expected);
  }
  // An error string in either list becomes the result's error.
  EXPECT_EQ(StrErrorOf(ItemUnion(S("a"), ',', StrError(150), ',')), 150);
  EXPECT_EQ(StrErrorOf(ItemMinus(StrError(151), ',', S("a"), ',')), 151);
}

// ItemSplit builds a single scratch entry holding one StrDesc per item, each pointing into the
// original list. ItemSplitAt with 0 or past the end gives an empty, non-error string. An empty
// list gives an empty array. After FillScratchEntries(0) the split returns 145.
TEST_F(ItemListTest, Split) {
  const StrDesc list = S("a,'b,c',,d");
  const StrDesc array = ItemSplit(list, ',');
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(ScratchGetMark(), 1) << "one entry for the whole array";
  EXPECT_EQ(Str(ItemSplitAt(array, 1)), "a");
  EXPECT_EQ(Str(ItemSplitAt(array, 2)), "'b,c'");
  EXPECT_EQ(ItemSplitAt(array, 2).ptr, list.ptr + 2) << "elements are views of the list";
  EXPECT_EQ(Str(ItemSplitAt(array, 3)), "");
  EXPECT_EQ(Str(ItemSplitAt(array, 4)), "d");
  EXPECT_TRUE(ItemSplitAt(array, 0).ok());
  EXPECT_EQ(Str(ItemSplitAt(array, 0)), "");
  EXPECT_EQ(Str(ItemSplitAt(array, 5)), "");
  const StrDesc none = ItemSplit(S(""), ',');
  EXPECT_EQ(none.len, 0);
  EXPECT_EQ(Str(ItemSplitAt(none, 1)), "");
  // Releases the array so the error cases start from mark 0.
  ScratchRestore(0);
  EXPECT_EQ(StrErrorOf(ItemSplit(StrError(150), ',')), 150);
  testing::FillScratchEntries(0);
  EXPECT_EQ(StrErrorOf(ItemSplit(list, ',')), 145);
  ScratchRestore(0);
}

// Each item costs sizeof(StrDesc) bytes of the array. kMaxStrLen / per_item items fit exactly, as
// a list with one separator fewer. One more separator returns 146 and leaves no entry.
TEST_F(ItemListTest, SplitArrayStopsAt65535Bytes) {
  const size_t per_item = sizeof(StrDesc);
  const std::string fits((kMaxStrLen / per_item) - 1, ',');  // one item more than separators
  EXPECT_EQ(ItemSplit(S(fits), ',').len, (kMaxStrLen / per_item) * per_item);
  ScratchRestore(0);
  EXPECT_EQ(StrErrorOf(ItemSplit(S(fits + ","), ',')), 146);
  EXPECT_EQ(ScratchGetMark(), 0);
}

// ItemValue reads item n as a number after trimming blanks and quotes. "yes" reads as 1, and a
// word, an empty item or n past the end gives 0, all without scratch. Lengths count quotes, as
// "'a;b'" is 5, and an empty item or an empty list measures 0.
TEST_F(ItemListTest, ValueLongestShortest) {
  const StrDesc list = S(" '12' ,yes, x,-7,");
  EXPECT_EQ(ItemValue(list, ',', 1), 12);
  EXPECT_EQ(ItemValue(list, ',', 2), 1);
  EXPECT_EQ(ItemValue(list, ',', 3), 0);
  EXPECT_EQ(ItemValue(list, ',', 4), -7);
  EXPECT_EQ(ItemValue(list, ',', 9), 0);
  EXPECT_EQ(ScratchGetMark(), 0);

  EXPECT_EQ(ItemLongest(S("ab,c,,def")), 3);
  EXPECT_EQ(ItemShortest(S("ab,c,,def")), 0);
  EXPECT_EQ(ItemShortest(S("ab,c")), 1);
  EXPECT_EQ(ItemLongest(S("")), 0);
  EXPECT_EQ(ItemShortest(S("")), 0);
  EXPECT_EQ(ItemLongest(S("'a;b';c"), ';'), 5);
}

// Each item is a number or a low-high range, with blanks allowed around both, and the index of the
// first item containing the value is returned. Bounds may be negative, as in "-5--3", and may
// exceed 32 bits. Words and empty items match nothing, not even 0.
TEST_F(ItemListTest, RangeList) {
  struct Case {
    const char* name;
    const char* list;
    int64_t value;
    uint16_t index;
  } const cases[] = {
      {"single item", "1,3-5,8", 1, 1},
      {"between items", "1,3-5,8", 2, 0},
      {"range start", "1,3-5,8", 3, 2},
      {"inside a range", "1,3-5,8", 4, 2},
      {"range end", "1,3-5,8", 5, 2},
      {"past a range", "1,3-5,8", 6, 0},
      {"last item", "1,3-5,8", 8, 3},
      {"first match wins", "1-9,5", 5, 1},
      {"negative bounds", "-5--3", -4, 1},
      {"64-bit values", "5000000000-6000000000", 5500000000, 1},
      {"blanks around", " 2 - 4 ", 3, 1},
      {"a word is no number", "x", 0, 0},
      {"an empty item is no number", "1,,3", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RangeListIndex(S(c.list), c.value), c.index);
    EXPECT_EQ(RangeListMatch(S(c.list), c.value), c.index != 0);
  }
  // An empty list matches any value although its index is 0, and an error list matches nothing.
  EXPECT_TRUE(RangeListMatch(S(""), 42)) << "an empty list matches everything";
  EXPECT_EQ(RangeListIndex(S(""), 42), 0);
  EXPECT_FALSE(RangeListMatch(StrError(150), 1));
}

// The copying operations shared by the two checks below. The unchanged ItemSet case returns its
// input's bytes, and it is held to the same rules as the others.
std::vector<CopyCase> CopyOperations() {
  auto s = [](const char* t) { return StrLit(t); };
  return {
      {"ItemSet", [=] { return ItemSet(s("a,b,c"), s("XY"), ',', 2); }, "a,XY,c"},
      {"ItemSet unchanged", [=] { return ItemSet(s("a,b,c"), s("XY"), ',', -7); }, "a,b,c"},
      {"ItemUnion", [=] { return ItemUnion(s("a,b"), ',', s("c;a"), ';'); }, "a,b,c"},
      {"ItemMinus", [=] { return ItemMinus(s("a,bb,cc"), ',', s("a"), ','); }, "bb,cc"},
  };
}

TEST_F(ItemListTest, CopiesLandJustAboveTheCallersMark) {
  testing::ExpectCopiesAtMark(CopyOperations());
}

TEST_F(ItemListTest, FullScratchGives145) {
  testing::ExpectFullScratchGives145(CopyOperations());
  // ItemSet leaves its 145 pending with subsystem kSubNone, as it does for 146.
  EXPECT_EQ(ErrorPending().code, 145) << "ItemSet records what it gives";
  EXPECT_EQ(ErrorPending().subsystem, kSubNone);
}

}  // namespace
}  // namespace velora
