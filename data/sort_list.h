// Sort lists: records kept in the order of their key, behind the language's SORT$.
//
// A list is made for the records of one data file and orders them by one of its keys
// (cut to its first n fields), or, for file 0, by the whole record. Records with equal
// keys stay in the order they were added. A list has a current place that moves with
// the navigation commands of data/data_file.h, as a data file's current record does.
//
// A list is named by a 24-byte handle text ("SORTLIST" and 16 hexadecimal digits of
// its serial number), so a script keeps it in a string variable; a handle of a list
// that was killed, or one never given out, is refused with 135. The lists are kept in
// ordinary memory outside the runtime's blocks and belong to the interactive thread;
// session close releases the ones left.
#ifndef VELORA_DATA_SORT_LIST_H_
#define VELORA_DATA_SORT_LIST_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

struct FnCall;

inline constexpr uint16_t kSortHandleLength = 24;
// Lists alive at one time, and records in one list.
inline constexpr int kSortListsMax = 64;
inline constexpr uint32_t kSortRecordsMax = 1u << 20;

// Makes a list for file f ordered by its key k (0: the file's current key) cut to the
// total length of its first n fields (0: all), or by the whole record when f is 0.
// `*handle` receives the handle (scratch). 151 for a file that is not defined, 168
// for a key it does not have or when 64 lists exist.
RuntimeError SortListNew(uint8_t f, uint16_t k, uint16_t n, StrDesc* handle);
// Adds a copy of `record` after the records of an equal key; the current place stays
// on the record it was on. 168 when the list is full.
RuntimeError SortListAdd(StrDesc handle, StrDesc record);
// Moves the current place by the flag word of a navigation command and gives the read
// status: 0 on a record, 1 for a step back from the first record, 2 when there is no
// such record (past the end, or an empty list), 3 for NEW (no current record). DEL
// removes the current record (2 when there is none) and leaves the place just before
// the record that followed it.
RuntimeError SortListMove(StrDesc handle, uint16_t flags);
// The current record (a view valid until the list changes); empty when there is none.
// An error descriptor (135) for an unknown handle.
StrDesc SortListGet(StrDesc handle);
// Releases the list. 135 for an unknown handle.
RuntimeError SortListKill(StrDesc handle);
// Number of lists alive (for tests and the session's end).
int SortListCount();

// SORT$'s entry in hook slot 32: op 1 NEW (file; [key]; [n]), 2 ADD (handle; record),
// 3 MOVE (handle; command word, the status stored in _IER), 4 GET (handle), 5 KILL
// (handle). NEW gives the handle, GET the record, the others the empty string.
RuntimeError SortListHookEntry(uint16_t op, FnCall& call);
// Installs it, and the release of every list at session close.
void SortListInstall();
// Releases every list.
void SortListReset();

}  // namespace velora

#endif  // VELORA_DATA_SORT_LIST_H_
