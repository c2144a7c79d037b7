// ItemList and RangeList operations.
#include "runtime/item_list.h"

#include <cstring>

#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/str_build.h"
#include "runtime/strings.h"

namespace velora {

using str_internal::PushCopy;
using str_internal::ScratchBuilder;
using str_internal::TooLong;

namespace {

// Walks the items of a list in order; an empty list has none.
class ItemWalker {
 public:
  ItemWalker(StrDesc list, char sep) : list_(list), sep_(sep), done_(!list.ok() || list.len == 0) {}

  bool Next(StrDesc* item) {
    if (done_) return false;
    const uint16_t next = StrFind(list_, sep_, static_cast<uint16_t>(pos_), sep_ == '\0');
    const uint32_t end = next == kNotFound ? list_.len : next;
    *item = StrDesc{list_.ptr + pos_, static_cast<uint16_t>(end - pos_)};
    if (next == kNotFound) {
      done_ = true;
    } else {
      pos_ = uint32_t{next} + 1;
    }
    return true;
  }

 private:
  StrDesc list_;
  char sep_;
  bool done_;
  uint32_t pos_ = 0;
};

// Finds item n (n >= 1): true with its bounds; false when the list ends first, with
// the number of items it has in *items.
bool Locate(StrDesc list, char sep, int64_t n, uint32_t* begin, uint32_t* end, int64_t* items) {
  const bool raw = sep == '\0';
  uint32_t pos = 0;
  for (int64_t i = 1; i < n; ++i) {
    const uint16_t next = StrFind(list, sep, static_cast<uint16_t>(pos), raw);
    if (next == kNotFound) {
      *items = list.len == 0 ? 0 : i;
      return false;
    }
    pos = uint32_t{next} + 1;
  }
  const uint16_t next = StrFind(list, sep, static_cast<uint16_t>(pos), raw);
  *begin = pos;
  *end = next == kNotFound ? list.len : next;
  return true;
}

// Whether `item` is among the `count` items built so far in `built`.
bool Holds(StrDesc built, uint32_t count, StrDesc item, char sep) {
  if (count == 0) return false;
  if (built.len == 0) return item.len == 0;  // one empty item
  return ItemIndex(built, item, sep) != 0;
}

// prefix + middle + suffix as a copy.
StrDesc Splice(StrDesc prefix, StrDesc middle, char fill, uint32_t fills, StrDesc suffix) {
  const uint64_t len = uint64_t{prefix.len} + fills + middle.len + suffix.len;
  if (len > kMaxStrLen) return TooLong(kSubNone);
  RuntimeError err = 0;
  char* out = ScratchReserve(static_cast<uint32_t>(len), &err);
  if (out == nullptr) return StrError(err);
  char* w = out;
  if (prefix.len > 0) w = static_cast<char*>(std::memcpy(w, prefix.ptr, prefix.len)) + prefix.len;
  if (fills > 0) w = static_cast<char*>(std::memset(w, fill, fills)) + fills;
  if (middle.len > 0) w = static_cast<char*>(std::memcpy(w, middle.ptr, middle.len)) + middle.len;
  if (suffix.len > 0) std::memcpy(w, suffix.ptr, suffix.len);
  return StrDesc{out, static_cast<uint16_t>(len)};
}

StrDesc Set(StrDesc list, StrDesc value, char sep, int32_t n) {
  if (!list.ok()) return list;
  if (!value.ok()) return value;
  const StrDesc none{list.ptr, 0};
  uint32_t begin = 0;
  uint32_t end = 0;
  int64_t items = 0;
  if (n == 0) {  // append
    return Splice(list, value, sep, list.len > 0 ? 1 : 0, none);
  }
  if (n > 0) {
    if (Locate(list, sep, n, &begin, &end, &items)) {
      return Splice(StrSub(list, 0, static_cast<uint16_t>(begin)), value, sep, 0,
                    StrSub(list, static_cast<int32_t>(end)));
    }
    // Pad with empty items up to n.
    const int64_t fills = items == 0 ? n - 1 : n - items;
    return Splice(list, value, sep, static_cast<uint32_t>(fills), none);
  }
  const int64_t k = -int64_t{n};
  if (!Locate(list, sep, k, &begin, &end, &items)) return PushCopy(list);
  if (k == 1) {
    // The first item goes with the separator after it.
    if (end < list.len) ++end;
  } else {
    --begin;  // the separator before it
  }
  return Splice(StrSub(list, 0, static_cast<uint16_t>(begin)), none, sep, 0,
                StrSub(list, static_cast<int32_t>(end)));
}

// Whether value is the number of a single-number item or lies within a "from-to"
// item; an item that does not start with a number matches nothing.
bool ItemMatches(StrDesc item, int64_t value) {
  uint32_t end = 0;
  const int64_t from = str_internal::ParseLong(item, &end);
  if (end == 0) return false;
  const StrDesc rest = StrTrim(StrSub(item, static_cast<int32_t>(end)), 1);
  if (rest.len == 0 || rest[0] != '-') return value == from;
  const int64_t to = str_internal::ParseLong(StrSub(rest, 1), nullptr);
  return value >= from && value <= to;
}

}  // namespace

StrDesc ItemGet(StrDesc list, char sep, uint16_t n) {
  if (!list.ok()) return list;
  const StrDesc none{list.ptr + list.len, 0};
  if (n == 0) return none;
  uint32_t begin = 0;
  uint32_t end = 0;
  int64_t items = 0;
  if (!Locate(list, sep, n, &begin, &end, &items)) return none;
  return StrDesc{list.ptr + begin, static_cast<uint16_t>(end - begin)};
}

uint16_t ItemCount(StrDesc list, char sep) {
  if (!list.ok() || list.len == 0) return 0;
  const bool raw = sep == '\0';
  // A final separator adds the empty item after it; then each item is skipped
  // until nothing is left.
  uint32_t count = list.ptr[list.len - 1] == sep ? 1 : 0;
  uint32_t pos = 0;
  while (pos < list.len) {
    const uint16_t next = StrFind(list, sep, static_cast<uint16_t>(pos), raw);
    pos = next == kNotFound ? list.len : uint32_t{next} + 1;
    ++count;
  }
  return static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
}

uint16_t ItemIndex(StrDesc list, StrDesc item, char sep) {
  if (!list.ok() || !item.ok() || list.len < item.len) return 0;
  ItemWalker walk(list, sep);
  StrDesc each;
  for (uint32_t i = 1; walk.Next(&each); ++i) {
    if (StrEqual(each, item)) return static_cast<uint16_t>(i);
  }
  return 0;
}

StrDesc ItemSet(StrDesc list, StrDesc value, char sep, int32_t n) {
  const StrDesc r = Set(list, value, sep, n);
  ErrorCheck(StrErrorOf(r), kSubNone);
  return r;
}

StrDesc ItemUnion(StrDesc a, char sep_a, StrDesc b, char sep_b) {
  if (!a.ok()) return a;
  if (!b.ok()) return b;
  ScratchBuilder out;
  out.Append(a);
  uint32_t count = ItemCount(a, sep_a);
  ItemWalker walk(b, sep_b);
  StrDesc item;
  while (!out.overflowed() && walk.Next(&item)) {
    if (Holds(out.view(), count, item, sep_a)) continue;
    if (count > 0) out.Put(sep_a);
    out.Append(item);
    ++count;
  }
  return out.Finish(kMaxStrLen, kSubStrConcat);
}

StrDesc ItemMinus(StrDesc a, char sep_a, StrDesc b, char sep_b) {
  if (!a.ok()) return a;
  if (!b.ok()) return b;
  ScratchBuilder out;
  uint32_t count = 0;
  ItemWalker walk(a, sep_a);
  StrDesc item;
  while (!out.overflowed() && walk.Next(&item)) {
    if (ItemIndex(b, item, sep_b) != 0 || Holds(out.view(), count, item, sep_a)) continue;
    if (count > 0) out.Put(sep_a);
    out.Append(item);
    ++count;
  }
  return out.Finish(kMaxStrLen, kSubStrConcat);
}

StrDesc ItemSplit(StrDesc list, char sep) {
  if (!list.ok()) return list;
  uint32_t count = 0;
  StrDesc item;
  for (ItemWalker walk(list, sep); walk.Next(&item);) ++count;
  const uint64_t len = uint64_t{count} * sizeof(StrDesc);
  if (len > kMaxStrLen) return TooLong(kSubStrConcat);
  RuntimeError err = 0;
  char* out = ScratchReserve(static_cast<uint32_t>(len), &err);
  if (out == nullptr) return StrError(err);
  // Scratch entries are only 4-byte aligned: store each element bytewise.
  char* w = out;
  for (ItemWalker walk(list, sep); walk.Next(&item); w += sizeof item) std::memcpy(w, &item, sizeof item);
  return StrDesc{out, static_cast<uint16_t>(len)};
}

StrDesc ItemSplitAt(StrDesc array, uint16_t n) {
  const StrDesc item = n > 0 ? StrDescAt(array, static_cast<uint16_t>(n - 1)) : StrDesc{};
  return item.ok() ? item : StrDesc{"", 0};
}

int16_t ItemValue(StrDesc list, char sep, uint16_t n) {
  // StrNormWord's upper-casing cannot change the value (yes/no words are compared
  // without regard to case), so the item is normalised in place, with no copy.
  return StrToInt(StrUnquote(StrTrim(ItemGet(list, sep, n), 3)));
}

uint16_t ItemLongest(StrDesc list, char sep) {
  uint16_t longest = 0;
  StrDesc item;
  for (ItemWalker walk(list, sep); walk.Next(&item);) {
    if (item.len > longest) longest = item.len;
  }
  return longest;
}

uint16_t ItemShortest(StrDesc list, char sep) {
  uint32_t shortest = 0x10000;  // above any length: no item yet
  StrDesc item;
  for (ItemWalker walk(list, sep); walk.Next(&item);) {
    if (item.len < shortest) shortest = item.len;
  }
  return shortest > 0xFFFF ? 0 : static_cast<uint16_t>(shortest);
}

bool RangeListMatch(StrDesc list, int64_t value) {
  if (list.ok() && list.len == 0) return true;
  return RangeListIndex(list, value) != 0;
}

uint16_t RangeListIndex(StrDesc list, int64_t value) {
  StrDesc item;
  uint32_t i = 1;
  for (ItemWalker walk(list, ','); walk.Next(&item); ++i) {
    if (ItemMatches(item, value)) return static_cast<uint16_t>(i);
  }
  return 0;
}

}  // namespace velora
