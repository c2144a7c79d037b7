/*
 * Keeps in-memory sort lists for the SORT$ hook. Each list is a multimap from a key cut out of the
 * record to the record itself, so equal keys keep their insertion order, plus an iterator and a
 * Place that together make up the current position. Lists live in g_lists and are reached only
 * through their text handle, which Find parses back into a serial number. SortListNew must succeed
 * before a list can be used; Add, Move and Get then work on it until Kill or SortListReset removes
 * it. SortListHookEntry decodes the script's arguments and dispatches to these functions by op
 * number.
 */
#include "data/sort_list.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/data_functions.h"
#include "data/structure.h"
#include "lang/functions.h"
#include "runtime/error_codes.h"
#include "runtime/hooks.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

constexpr char kHandlePrefix[] = "SORTLIST";
// sizeof counts the terminating NUL, which the handle text does not carry, so the length is that
// of the visible prefix.
constexpr size_t kHandlePrefixLength = sizeof kHandlePrefix - 1;

enum SortOp : uint16_t { kSortNew = 1, kSortAdd = 2, kSortMove = 3, kSortGet = 4, kSortKill = 5 };

using Records = std::multimap<std::string, std::string>;

// Where the current place is: on a record, before the first record, in the gap a
// removed record left (before `at`, which may be the end), or past the last record.
enum class Place : uint8_t { kOn, kStart, kGap, kEnd };

struct SortList {
  // Taken from g_next_serial, which only counts up and is never reset here, so the handle of a
  // killed list never names a later list.
  uint64_t serial = 0;
  bool whole = true;  // ordered by the whole record
  // Used entries of segments; read only when whole is false.
  uint16_t segment_count = 0;
  KeySegment segments[kMaxKeySegments] = {};
  uint16_t key_length = 0;  // the key is cut to this length
  Records records;
  // Read only for kOn and kGap; for kGap it is the record that followed the removed one, possibly
  // records.end().
  Records::iterator at;
  Place place = Place::kStart;
};

// The lists of the interactive thread, in creation order.
std::vector<std::unique_ptr<SortList>> g_lists;
uint64_t g_next_serial = 1;

// The record's key: its segments one after the other, blanks where the record is too
// short, cut to the list's key length.
std::string KeyOf(const SortList& list, StrDesc record) {
  if (list.whole) return std::string(record.view());
  std::string key;
  for (uint16_t i = 0; i < list.segment_count; ++i) {
    const KeySegment& s = list.segments[i];
    // Bytes count from zero. For example, a segment at start 2 of length 3 on the record "ABCD"
    // gives "CD ": the third byte lies past the end and becomes a blank.
    for (uint32_t b = s.start; b < static_cast<uint32_t>(s.start) + s.length; ++b) {
      key.push_back(b < record.len ? record.ptr[b] : ' ');
    }
  }
  // This only cuts; a key shorter than key_length is not padded.
  if (key.size() > list.key_length) key.resize(list.key_length);
  return key;
}

// Accepts only a 24-byte text that begins with the prefix and goes on with uppercase hexadecimal
// digits; lowercase is refused. For example, "SORTLIST000000000000001A" reads as 1×16+10, serial
// 26. A well-formed handle with no live list of that serial also gives null.
SortList* Find(StrDesc handle) {
  if (!handle.ok() || handle.len != kSortHandleLength ||
      std::memcmp(handle.ptr, kHandlePrefix, kHandlePrefixLength) != 0) {
    return nullptr;
  }
  uint64_t serial = 0;
  for (uint16_t i = kHandlePrefixLength; i < handle.len; ++i) {
    const char c = handle.ptr[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return nullptr;
    serial = serial * 16 + static_cast<uint64_t>(digit);
  }
  for (const auto& list : g_lists) {
    if (list->serial == serial) return list.get();
  }
  return nullptr;
}

// On an empty list the place goes back to kStart and the end-of-file notice is returned, so a
// later Next starts from the first record.
RuntimeError First(SortList& l) {
  if (l.records.empty()) {
    l.place = Place::kStart;
    return kNoticeEndOfFile;
  }
  l.at = l.records.begin();
  l.place = Place::kOn;
  return kOk;
}

RuntimeError Last(SortList& l) {
  if (l.records.empty()) {
    l.place = Place::kStart;
    return kNoticeEndOfFile;
  }
  l.at = std::prev(l.records.end());
  l.place = Place::kOn;
  return kOk;
}

// kOn steps past the current record, and kGap lands on the record that followed a removed one.
// Reaching the end leaves kEnd, from which Next keeps returning the notice until the list is
// positioned again.
RuntimeError Next(SortList& l) {
  Records::iterator it;
  switch (l.place) {
    case Place::kStart: return First(l);
    case Place::kOn: it = std::next(l.at); break;
    case Place::kGap: it = l.at; break;
    case Place::kEnd: return kNoticeEndOfFile;
  }
  if (it == l.records.end()) {
    l.place = Place::kEnd;
    return kNoticeEndOfFile;
  }
  l.at = it;
  l.place = Place::kOn;
  return kOk;
}

// From kGap the step goes to the record before the removed one, because `at` already points past
// it. Stepping back from the first record, or from kStart, leaves kStart with the key-not-found
// notice.
RuntimeError Previous(SortList& l) {
  Records::iterator it;
  switch (l.place) {
    case Place::kStart: return kNoticeKeyNotFound;
    case Place::kEnd: return Last(l);  // a step back after running past the end
    case Place::kOn:
    case Place::kGap: it = l.at; break;
  }
  if (it == l.records.begin()) {
    l.place = Place::kStart;
    return kNoticeKeyNotFound;
  }
  l.at = std::prev(it);
  l.place = Place::kOn;
  return kOk;
}

// A read by the current record's key value: the first record of that key, or with
// kNavBackward the last. Without a current record the key value is empty, which every
// record matches: the first record.
RuntimeError ByKey(SortList& l, uint16_t flags) {
  if (l.place != Place::kOn) return First(l);
  const std::string key = l.at->first;
  // The current record has this key, so upper_bound lies past it and its predecessor exists. For
  // example, with keys A,B,B,C and the place on the second B, forward goes to the first B and
  // backward to the second.
  l.at = (flags & kNavBackward) != 0 ? std::prev(l.records.upper_bound(key)) : l.records.lower_bound(key);
  return kOk;
}

}  // namespace

RuntimeError SortListNew(uint8_t f, uint16_t k, uint16_t n, StrDesc* handle) {
  // The limit and the file are checked before anything is registered, so a refusal leaves g_lists
  // unchanged.
  if (static_cast<int>(g_lists.size()) >= kSortListsMax) return kErrDataBounds;
  auto list = std::make_unique<SortList>();
  if (f != 0) {
    if (f > FileCount()) return kErrFileNumber;
    const uint16_t key = k != 0 ? k : static_cast<uint16_t>(CurrentKey(f, -1));
    KeySegments segments;
    if (!KeyOf(f, key, &list->segment_count, &segments)) return kErrDataBounds;
    std::memcpy(list->segments, segments.pair, sizeof list->segments);
    list->key_length = KeyLength(f, key, n);
    list->whole = false;
  }
  list->serial = g_next_serial++;
  // Gives `at` a valid value for this list; with the place at kStart it is not read yet.
  list->at = list->records.end();
  char text[kSortHandleLength + 1];
  // The serial as 16 zero-padded uppercase hexadecimal digits, the form Find parses back; the
  // buffer holds the 24 bytes and the NUL that snprintf writes.
  std::snprintf(text, sizeof text, "%s%016" PRIX64, kHandlePrefix, list->serial);
  *handle = StrCopy(StrMake(text, kSortHandleLength));
  if (!handle->ok()) return StrErrorOf(*handle);
  // The list is registered only once its handle was made.
  g_lists.push_back(std::move(list));
  return kOk;
}

RuntimeError SortListAdd(StrDesc handle, StrDesc record) {
  SortList* l = Find(handle);
  if (l == nullptr) return kErrVarHandle;
  if (!record.ok()) return StrErrorOf(record);
  if (l->records.size() >= kSortRecordsMax) return kErrDataBounds;
  // A multimap puts an equal key after those already there, and its iterators
  // survive the insertion: the current place stays where it was.
  l->records.emplace(KeyOf(*l, record), std::string(record.view()));
  return kOk;
}

RuntimeError SortListMove(StrDesc handle, uint16_t flags) {
  SortList* l = Find(handle);
  if (l == nullptr) return kErrVarHandle;
  // DEL is matched against the whole flag word, ahead of the navigation bits.
  if (flags == kCmdDel) {
    if (l->place != Place::kOn) return kNoticeEndOfFile;
    // erase returns the following record's iterator. kGap keeps it, so Next lands on that record
    // and Previous on the one before the removed record.
    l->at = l->records.erase(l->at);
    l->place = Place::kGap;
    return kOk;
  }
  if ((flags & kNavNew) != 0) {
    // NEW only forgets the place; the records stay.
    l->place = Place::kStart;
    return kNoticeCleared;
  }
  switch (flags & (kNavStep | kNavEnd | kNavBackward)) {
    case kNavEnd | kNavBackward: return First(*l);
    case kNavEnd: return Last(*l);
    case kNavStep: return Next(*l);
    case kNavStep | kNavBackward: return Previous(*l);
    default: return ByKey(*l, flags);
  }
}

StrDesc SortListGet(StrDesc handle) {
  SortList* l = Find(handle);
  if (l == nullptr) return StrError(kErrVarHandle);
  if (l->place != Place::kOn) return StrLit("");
  // A view into the string stored in the multimap: an Add leaves it valid, while a DEL of this
  // record or a Kill ends it.
  return StrMake(l->at->second.data(), l->at->second.size());
}

RuntimeError SortListKill(StrDesc handle) {
  SortList* l = Find(handle);
  if (l == nullptr) return kErrVarHandle;
  // Erasing the unique_ptr destroys the list together with its records.
  for (auto it = g_lists.begin(); it != g_lists.end(); ++it) {
    if (it->get() == l) {
      g_lists.erase(it);
      break;
    }
  }
  return kOk;
}

int SortListCount() { return static_cast<int>(g_lists.size()); }

RuntimeError SortListHookEntry(uint16_t op, FnCall& call) {
  if (op == kSortNew) {
    uint8_t f = 0;
    int16_t k = 0;
    int16_t n = 0;
    if (RuntimeError rc = DataArgFile(call, 2, &f)) return rc;
    if (RuntimeError rc = ArgInt(call, 3, 0, &k)) return rc;
    if (RuntimeError rc = ArgInt(call, 4, 0, &n)) return rc;
    if (k < 0 || n < 0) return kErrDataBounds;
    char text[kSortHandleLength];
    {
      // The handle comes back in scratch space that this block releases, so its bytes are copied
      // to the local buffer before the scope ends.
      ScratchScope scope;
      StrDesc handle;
      if (RuntimeError rc = SortListNew(f, static_cast<uint16_t>(k), static_cast<uint16_t>(n), &handle)) return rc;
      std::memcpy(text, handle.ptr, kSortHandleLength);
    }
    return FnReturnString(call, StrMake(text, kSortHandleLength));
  }
  // The handle is a view into the argument stack, which the result push may move.
  StrDesc handle;
  if (RuntimeError rc = ArgString(call, 2, StrLit(""), &handle)) return rc;
  char key[kSortHandleLength];
  std::memcpy(key, handle.ptr, kSortHandleLength);
  handle = StrMake(key, kSortHandleLength);
  switch (op) {
    case kSortAdd: {
      StrDesc record;
      if (RuntimeError rc = ArgString(call, 3, StrLit(""), &record)) return rc;
      if (RuntimeError rc = SortListAdd(handle, record)) return rc;
      break;
    }
    case kSortMove: {
      StrDesc word;
      if (RuntimeError rc = ArgString(call, 3, StrLit(""), &word)) return rc;
      const RuntimeError status = SortListMove(handle, NavCommandFlags(word));
      // Only errors end the call. Notices such as end of file are the read status, which goes to
      // _IER, and the result is then the empty string.
      if (status >= kFirstError) return status;
      if (RuntimeError rc = VarIntWrite(kSysIer, static_cast<int16_t>(status))) return rc;
      break;
    }
    case kSortGet: {
      const StrDesc record = SortListGet(handle);
      if (!record.ok()) return StrErrorOf(record);
      return FnReturnString(call, record);
    }
    case kSortKill:
      if (RuntimeError rc = SortListKill(handle)) return rc;
      break;
    default:
      return kErrSyntax;
  }
  return FnReturnString(call, StrLit(""));
}

// g_next_serial is left as it is, so handles given out before the reset are refused afterwards.
void SortListReset() { g_lists.clear(); }

void SortListInstall() {
  HookInstall(kHookSortList, &SortListHookEntry);
  RuntimeOnClose(SortListReset);
}

}  // namespace velora
