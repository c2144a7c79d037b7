// Open lists: data files opened and closed as a group, a level at a time.
//
// A list "FILE;MODE,FILE;MODE,..." names files by number or name with their open modes
// (data/data_file.h). It becomes a mode string of one byte per defined file (0 for a
// file not listed), which is applied from the highest file down to file 1: a non-zero
// byte opens the file in that mode, a zero byte closes it. Each applied string is
// pushed on register 33 (kRegOpenLists), so "RESTORE" can go back to the level below:
// it pops the newest level and applies the one under it, or closes every file when no
// level is left. A script run and a transfer restore the levels they added.
#ifndef VELORA_DATA_OPEN_LIST_H_
#define VELORA_DATA_OPEN_LIST_H_

#include "runtime/str_desc.h"

namespace velora {

// The mode of an item written without one: 1, but 0 for the last item.
// The last item's mode also gets this bit: its first record is read on opening.
inline constexpr uint8_t kOpenListReadFirst = 0x8;

// Applies the list, or "RESTORE" (any case, blanks around allowed). Returns 0, the
// last notice (below 128) an opening gave, or an error:
// - 166 with the item as detail for an item that names no defined file, or whose mode
//   is not a number from 0 to 255 (nothing is opened or pushed then);
// - an opening or closing that fails with 128 or above ends the walk; the file's name
//   joined to the current folder is appended to the detail. The mode string is pushed
//   all the same, so that "RESTORE" takes back what the walk did open;
// - 141 with the detail "RESTORE" for "RESTORE" with no level saved;
// - a register's error when the level cannot be pushed.
RuntimeError OpenList(StrDesc list);

}  // namespace velora

#endif  // VELORA_DATA_OPEN_LIST_H_
