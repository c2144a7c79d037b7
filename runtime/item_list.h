// ItemList: text items separated by one byte (a comma unless named), numbered from 1.
//
// Separators inside single or double quotes do not count, unless the separator is the
// NUL byte. An empty string has 0 items; otherwise there is one more item than there
// are separators outside quotes («a,b,» has three items, the last empty).
#ifndef VELORA_RUNTIME_ITEM_LIST_H_
#define VELORA_RUNTIME_ITEM_LIST_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// View of item n; an empty view at the end when n is 0 or past the last item.
StrDesc ItemGet(StrDesc list, char sep, uint16_t n);
uint16_t ItemCount(StrDesc list, char sep = ',');
// 1-based number of the first item equal to `item`; 0 when absent, when the list is
// shorter than item, or when either is an error.
uint16_t ItemIndex(StrDesc list, StrDesc item, char sep = ',');
// Copy of the list: n > 0 replaces item n (padding with empty items), n = 0 appends,
// n < 0 removes item -n with one separator. Errors are recorded with subsystem 0.
StrDesc ItemSet(StrDesc list, StrDesc value, char sep, int32_t n);
// a followed by every item of b not already in the result, joined with sep_a.
StrDesc ItemUnion(StrDesc a, char sep_a, StrDesc b, char sep_b);
// The items of a that are not items of b, without duplicates, joined with sep_a.
StrDesc ItemMinus(StrDesc a, char sep_a, StrDesc b, char sep_b);
// An array of one StrDesc per item, on the scratch stack; read it with ItemSplitAt.
StrDesc ItemSplit(StrDesc list, char sep);
// Element n (1-based) of an ItemSplit array; empty when out of range.
StrDesc ItemSplitAt(StrDesc array, uint16_t n);
// StrToInt of StrNormWord of item n.
int16_t ItemValue(StrDesc list, char sep, uint16_t n);
uint16_t ItemLongest(StrDesc list, char sep = ',');
uint16_t ItemShortest(StrDesc list, char sep = ',');

// RangeList: comma items that are one integer or "from-to" («1,3-5,8»).
// True when value equals an item or lies within a range; an empty list matches all.
bool RangeListMatch(StrDesc list, int64_t value);
// 1-based number of the first matching item, 0 when none.
uint16_t RangeListIndex(StrDesc list, int64_t value);

}  // namespace velora

#endif  // VELORA_RUNTIME_ITEM_LIST_H_
