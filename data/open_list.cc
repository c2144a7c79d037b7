#include "data/open_list.h"

#include <cstring>

#include "data/data_file.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr char kRestoreWord[] = "RESTORE";

bool IsRestore(StrDesc list) {
  ScratchScope scope;
  return StrEqual(StrCase(StrTrim(list), 1), StrLit(kRestoreWord));
}

// Opens (non-zero byte) or closes (zero byte, or past the string's end) every defined
// file, the highest first. The first failure of 128 or above ends the walk with the
// file's name, joined to the current folder, appended to the detail; otherwise the
// last notice an opening gave is the result.
RuntimeError Apply(StrDesc modes) {
  // The string may be a view into the register store, which opening files writes.
  uint8_t bytes[kMaxFiles] = {};
  const uint16_t known = modes.len < kMaxFiles ? modes.len : kMaxFiles;
  if (known > 0) std::memcpy(bytes, modes.ptr, known);
  RuntimeError rc = kOk;
  for (uint8_t f = FileCount(); f >= 1; --f) {
    const uint8_t mode = f <= known ? bytes[f - 1] : 0;
    const RuntimeError r = mode != 0 ? DataFileOpen(f, mode) : DataFileClose(f);
    if (r >= kFirstError) {
      ScratchScope scope;
      ErrorDetail(r, PathJoin(CurrentFolder(), FileName(f, 1)), true);
      return r;
    }
    if (r != kOk) rc = r;
  }
  return rc;
}

RuntimeError Restore() {
  if (RegCount(kRegOpenLists) == 0) return ErrorDetail(kErrInternal, StrLit(kRestoreWord));
  if (RuntimeError rc = RegDrop(kRegOpenLists)) return rc;
  if (RegCount(kRegOpenLists) == 0) return Apply(StrLit(""));
  return Apply(RegPeek(kRegOpenLists));
}

// The mode string of a list: one byte per defined file. 166 with the item as detail
// for an item that names no defined file.
RuntimeError Modes(StrDesc list, uint8_t* bytes) {
  const uint16_t items = ItemCount(list, ',');
  for (uint16_t i = 1; i <= items; ++i) {
    ScratchScope scope;
    const StrDesc item = ItemGet(list, ',', i);
    const StrDesc file = StrTrim(ItemGet(item, ';', 1));
    const uint8_t f = FileByRef(file);
    if (f == 0 || f > FileCount()) return ErrorDetail(kErrFilesOpen, item);
    const StrDesc mode = StrTrim(ItemGet(item, ';', 2));
    // A mode is one byte of the level: anything else is no mode the files know.
    const int16_t given = StrToInt(mode);
    if (mode.len > 0 && (mode.len > 3 || !StrOnlyOf(mode, StrLit("0123456789")) || given > 0xFF)) {
      return ErrorDetail(kErrFilesOpen, item);
    }
    uint8_t m = mode.len > 0 ? static_cast<uint8_t>(given) : (i < items ? 1 : 0);
    if (i == items) m |= kOpenListReadFirst;
    bytes[f - 1] = m;
  }
  return kOk;
}

}  // namespace

RuntimeError OpenList(StrDesc list) {
  if (!list.ok()) return StrErrorOf(list);
  if (IsRestore(list)) return Restore();
  uint8_t bytes[kMaxFiles] = {};
  if (RuntimeError rc = Modes(list, bytes)) return rc;
  const StrDesc modes = StrMake(reinterpret_cast<const char*>(bytes), FileCount());
  const RuntimeError rc = Apply(modes);
  // Pushed even after a failed walk: "RESTORE" then closes what the walk opened.
  if (RuntimeError pushed = RegPush(kRegOpenLists, modes); pushed != kOk && rc < kFirstError) return pushed;
  return rc;
}

}  // namespace velora
