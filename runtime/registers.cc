#include "runtime/registers.h"

#include <cstring>
#include <functional>

#include "runtime/context.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/memory.h"
#include "runtime/reg_internal.h"
#include "runtime/sanitizer.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

RegisterStore& R() { return ContextCurrent()->regs; }

// Changes per register (reg_internal::ChangeCount).
thread_local uint32_t g_changes[kRegisters] = {};

void Changed(uint16_t r) {
  if (r < kRegisters) ++g_changes[r];
}
void ChangedAll() {
  for (uint32_t& c : g_changes) ++c;
}

uint32_t BlockSize(uint16_t regs, uint32_t slots, uint32_t bytes) {
  return uint32_t{regs} * 2 + slots * 2 + bytes;
}

// Lays the three parts of the store out inside `block`.
void Place(RegisterStore& st, char* block) {
  st.block = block;
  st.counts = reinterpret_cast<uint16_t*>(block);
  st.lengths = st.counts + st.reg_count;
  st.text = reinterpret_cast<char*>(st.lengths + st.slot_cap);
}

// Global number of slot 0 of register r.
uint32_t FirstSlot(const RegisterStore& st, uint16_t r) {
  uint32_t g = 0;
  for (uint16_t i = 0; i < r; ++i) g += st.counts[i];
  return g;
}

uint32_t TextOffset(const RegisterStore& st, uint32_t g) {
  uint32_t off = 0;
  for (uint32_t i = 0; i < g; ++i) off += st.lengths[i];
  return off;
}

// Moves the store into a new block with the given limits. Returns 0, kErrData for a
// limit below the current one, or kErrOutOfMemory (recorded) when the block cannot be
// had. `fill` is what the unused part of the new block holds.
RuntimeError Regrow(uint16_t reg_count, uint32_t slot_cap, uint32_t byte_cap, uint8_t fill = 0) {
  RegisterStore& st = R();
  if (reg_count < st.reg_count || slot_cap < st.slot_cap || byte_cap < st.byte_cap) return kErrData;
  const uint16_t index = MemAllocEntry(kTagRegisters, BlockSize(reg_count, slot_cap, byte_cap), fill);
  if (index == kNoEntry) return ErrorRaise(kErrOutOfMemory, kSubStringInit);
  RegisterStore old = st;
  st.reg_count = reg_count;
  st.slot_cap = slot_cap;
  st.byte_cap = byte_cap;
  Place(st, MemEntryData(index));
  std::memcpy(st.counts, old.counts, sizeof(uint16_t) * old.reg_count);
  std::memcpy(st.lengths, old.lengths, sizeof(uint16_t) * old.slots_used);
  std::memcpy(st.text, old.text, old.bytes_used);
  MemFree(kTagRegisters, old.block);
  return 0;
}

// The sanitizer build moves the store to a new block before every write and delete,
// so that a view taken before it points to freed memory and is reported when read.
// Returns 0 or kErrOutOfMemory; the other builds do nothing.
RuntimeError MoveForSanitizer() {
  if constexpr (kAsanBuild) {
    const RegisterStore& st = R();
    if (st.block != nullptr) return Regrow(st.reg_count, st.slot_cap, st.byte_cap, kNoFill);
  }
  return 0;
}

// Whether `text` lies in the store's block.
bool InStore(const RegisterStore& st, StrDesc text) {
  if (st.block == nullptr || text.len == 0) return false;
  const std::less_equal<const char*> le;
  const char* end = st.text + st.byte_cap;
  return le(st.block, text.ptr) && le(text.ptr, end);
}

// The write proper; `t` must not point into the store.
RuntimeError WriteSlot(uint16_t r, uint16_t s, StrDesc t) {
  if (RuntimeError e = MoveForSanitizer()) return e;
  Changed(r);
  RegisterStore& st = R();
  if (r >= st.reg_count) return kErrStrBounds;
  const uint32_t first = FirstSlot(st, r);
  const uint32_t g = first + s;
  if (g >= st.slot_cap) return kErrStrBounds;
  const uint16_t count = st.counts[r];
  const uint32_t add = s >= count ? uint32_t{s} + 1 - count : 0;
  const uint32_t old_len = add > 0 ? 0 : st.lengths[g];
  if (st.slots_used + add >= st.slot_cap) return kErrOutOfMemory;
  if (uint64_t{st.bytes_used} + t.len - old_len >= st.byte_cap) return kErrOutOfMemory;

  // New slots are empty and open at the register's end, so the text goes where the
  // register's text ends.
  const uint32_t off = TextOffset(st, add > 0 ? first + count : g);
  if (add > 0) {
    // Open empty slot entries behind the register's last slot.
    const uint32_t at = first + count;
    std::memmove(st.lengths + at + add, st.lengths + at, sizeof(uint16_t) * (st.slots_used - at));
    std::memset(st.lengths + at, 0, sizeof(uint16_t) * add);
    st.slots_used += add;
    st.counts[r] = static_cast<uint16_t>(s + 1);
  }
  // Everything behind the slot's text shifts by the change in length.
  const uint32_t tail = st.bytes_used - off - old_len;
  if (t.len != old_len) std::memmove(st.text + off + t.len, st.text + off + old_len, tail);
  if (t.len > 0) std::memcpy(st.text + off, t.ptr, t.len);
  st.lengths[g] = t.len;
  st.bytes_used = st.bytes_used - old_len + t.len;
  if (st.bytes_used > st.bytes_high) st.bytes_high = st.bytes_used;
  return 0;
}

}  // namespace

RuntimeError RegInit() {
  ChangedAll();
  RegisterStore& st = R();
  st = RegisterStore{};
  const uint16_t index = MemAllocEntry(kTagRegisters, BlockSize(st.reg_count, st.slot_cap, st.byte_cap), 0);
  if (index == kNoEntry) return ErrorRaise(kErrOutOfMemory, kSubStringInit);
  Place(st, MemEntryData(index));
  return 0;
}

void RegRelease() {
  ChangedAll();
  RegisterStore& st = R();
  if (st.block != nullptr) MemFree(kTagRegisters, st.block);
  st = RegisterStore{};
}

StrDesc RegRead(uint16_t r, uint16_t s) {
  const RegisterStore& st = R();
  if (st.block == nullptr || r >= st.reg_count || s >= st.counts[r]) return StrLit("");
  const uint32_t g = FirstSlot(st, r) + s;
  return StrDesc{st.text + TextOffset(st, g), st.lengths[g]};
}

RuntimeError RegWrite(uint16_t r, uint16_t s, StrDesc text) {
  if (RuntimeError e = StrErrorOf(text)) return ErrorRaise(e, kSubStringAssign);
  ScratchScope scope;
  // A view of a register moves with the write: such a text is copied first. Any other
  // is written from where it lies, so that a long one (a record area) is not held
  // twice on the scratch stack.
  StrDesc t = text;
  if (InStore(R(), text)) {
    if (RuntimeError e = ScratchPush(text)) return ErrorRaise(e, kSubStringAssign);
    t = ScratchTop();
  }
  RuntimeError rc = WriteSlot(r, s, t);
  if (rc != 0 && r < R().reg_count) {
    // Full: grow once to room for this write, then try again. The doubling and
    // byte-step rules are applied until the write fits, so one growth is enough.
    RegisterStore& st = R();
    const uint16_t count = st.counts[r];
    const uint32_t add = s >= count ? uint32_t{s} + 1 - count : 0;
    uint32_t slots = st.slot_cap;
    while (slots <= st.slots_used + add) slots *= 2;
    uint32_t bytes = st.byte_cap;
    while (bytes <= uint64_t{st.bytes_used} + t.len) bytes = bytes < 2048 ? 4096 : (bytes / 2048) * 4096;
    const RuntimeError grown = Regrow(st.reg_count, slots, bytes);
    rc = grown != 0 ? grown : WriteSlot(r, s, t);
  }
  if (rc == kErrStrBounds) ErrorRaise(rc, kSubDynStrings);
  return ErrorRaise(rc, kSubStringAssign);
}

RuntimeError RegDelete(uint16_t r, uint16_t s) {
  if (r >= R().reg_count || s >= R().counts[r]) return kErrStrBounds;
  if (RuntimeError e = MoveForSanitizer()) return e;
  Changed(r);
  RegisterStore& st = R();
  const uint32_t g = FirstSlot(st, r) + s;
  const uint32_t off = TextOffset(st, g);
  const uint16_t len = st.lengths[g];
  std::memmove(st.text + off, st.text + off + len, st.bytes_used - off - len);
  std::memmove(st.lengths + g, st.lengths + g + 1, sizeof(uint16_t) * (st.slots_used - g - 1));
  st.bytes_used -= len;
  --st.slots_used;
  --st.counts[r];
  return 0;
}

RuntimeError RegPush(uint16_t r, StrDesc text) { return RegWrite(r, RegCount(r), text); }

namespace {
uint16_t EndSlot(uint16_t r) {
  const uint16_t n = RegCount(r);
  return r >= 37 ? 0 : static_cast<uint16_t>(n - 1);
}
}  // namespace

StrDesc RegPeek(uint16_t r) {
  if (RegCount(r) == 0) return StrLit("");
  return RegRead(r, EndSlot(r));
}

RuntimeError RegDrop(uint16_t r) {
  if (RegCount(r) == 0) return kErrStrBounds;
  return RegDelete(r, EndSlot(r));
}

StrDesc RegPop(uint16_t r) {
  const RuntimeError e = ScratchPush(RegPeek(r));
  if (e != 0) return StrError(e);
  const StrDesc copy = ScratchTop();
  if (RuntimeError d = RegDrop(r)) {
    ScratchRestore(static_cast<ScratchMark>(ScratchGetMark() - 1));
    return StrError(d);
  }
  return copy;
}

RuntimeError RegTruncate(uint16_t r, uint16_t n) {
  while (RegCount(r) > n) {
    if (RuntimeError e = RegDrop(r)) return e;
  }
  return 0;
}

uint16_t RegCount(uint16_t r) {
  const RegisterStore& st = R();
  if (st.block == nullptr) return 0;
  if (r == kRegisters) {
    uint32_t total = 0;
    for (uint16_t i = 30; i < kRegisters && i < st.reg_count; ++i) total += st.counts[i];
    return static_cast<uint16_t>(total);
  }
  return r < st.reg_count ? st.counts[r] : 0;
}

RuntimeError RegResize(uint16_t reg_count, uint32_t slot_cap, uint32_t byte_cap) {
  return Regrow(reg_count, slot_cap, byte_cap);
}

namespace reg_internal {
uint32_t ChangeCount(uint16_t r) { return r < kRegisters ? g_changes[r] : 0; }
}  // namespace reg_internal

uint32_t RegSlotCapacity() { return R().slot_cap; }
uint32_t RegByteCapacity() { return R().byte_cap; }
uint32_t RegBytesInUse() { return R().bytes_used; }

StrDesc SessionName(StrDesc name) {
  static const StrDesc kSessionNames =
      StrLit("COMMANDLINE,APNAME,APDESCRIP,LANGMODULE,DOCPATH,DATAPATH,HELPPATH");
  static const StrDesc kDatabaseNames =
      StrLit("DATABASE_HOST,DATABASE_DBNAME,DATABASE_USER,DATABASE_PASSW");
  if (const uint16_t k = ItemIndex(kSessionNames, name, ',')) {
    if (k == 2) {
      const StrDesc code = ItemGet(RegRead(kRegSession, kSlotAppCode), ':', 1);
      return StrSub(code, 0, 2);
    }
    return RegRead(kRegSession, k);
  }
  if (const uint16_t k = ItemIndex(kDatabaseNames, name, ',')) {
    return StrNormWord(ItemGet(RegRead(kRegSession, kSlotDatabaseValues), ',', k));
  }
  return StrLit("");
}

}  // namespace velora
