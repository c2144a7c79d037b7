/*
 * Looks up a transfer's options in the current configuration and moves them into the transfer
 * register. TransferOption is the single lookup: it tries the entry under the transfer name before
 * the bare option. TransferModes uses it for the flags and LoadTransferDefinition for the 23
 * slots, which the slot accessors then read and write. TransferOptionNames and TransferFlagText
 * build comma lists on the scratch stack.
 */
#include "transfer/transfer_def.h"

#include "runtime/item_list.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {

StrDesc TransferNameOf(StrDesc path) { return PathPart(path, kPartName | kPartExt); }

StrDesc TransferOption(StrDesc transfer, StrDesc option, OptionOrigin* origin) {
  ScratchScope scope;
  if (origin != nullptr) *origin = OptionOrigin::kEmpty;
  // Example: "C:\DATOS\PEDIDOS.TXT" with "COND$" tries "PEDIDOS.TXT.COND$" and then "COND$".
  const StrDesc name = TransferNameOf(transfer);
  if (!name.ok()) return scope.Return(name);
  if (name.len > 0) {
    const StrDesc named = ParamValue(StrConcatList({name, StrLit("."), option}), kParamUnquote);
    // A lookup error is returned at once, without falling back to the bare entry, and origin stays
    // kEmpty. Only a successful empty value falls through.
    if (!named.ok() || named.len > 0) {
      if (origin != nullptr && named.ok()) *origin = OptionOrigin::kNamed;
      return scope.Return(named);
    }
  }
  const StrDesc bare = ParamValue(option, kParamUnquote);
  if (origin != nullptr && bare.ok() && bare.len > 0) *origin = OptionOrigin::kBare;
  return scope.Return(bare);
}

uint16_t TransferModes(StrDesc transfer, uint16_t fixed, uint16_t flags) {
  const StrDesc names = StrLit(kTransferFlagNames);
  // Item n of the flag names is bit 2^(n-1): n = 5, STREAM, gives 0x0010. Bit 0x8000 has no name
  // and is never set here.
  for (uint16_t n = 1; n <= kTransferFlagCount; ++n) {
    const uint16_t bit = static_cast<uint16_t>(1u << (n - 1));
    if ((fixed & bit) != 0) continue;
    // Each flag's lookup is released before the next one.
    ScratchScope scope;
    const StrDesc value = TransferOption(transfer, ItemGet(names, ',', n));
    // Bits are only ORed in, so a flag the caller passed survives a configured 0.
    if (value.ok() && StrToInt(StrTrim(value)) == 1) flags |= bit;
  }
  return flags;
}

RuntimeError LoadTransferDefinition(StrDesc transfer, uint16_t flags, TransferOrigins* origins) {
  ScratchScope scope;
  if (origins != nullptr) origins->fill(OptionOrigin::kEmpty);
  // Slot 0 is written first. If that write fails, the rc == 0 test skips the whole loop.
  RuntimeError rc = RegWrite(kRegTransfer, kOptName, transfer);
  const StrDesc names = StrLit(kTransferOptionNames);
  const StrDesc defaults = StrLit(kTransferOptionDefaults);
  const bool batch = (flags & kTransferBatchMode) != 0;
  // From the last slot down.
  for (uint16_t slot = kTransferOptions; slot >= 1 && rc == 0; --slot) {
    ScratchScope slot_scope;
    // A slot that already holds a value is kept and marked kPreset, so a value set by the caller
    // wins over the configuration.
    if (RegRead(kRegTransfer, slot).len > 0) {
      if (origins != nullptr) (*origins)[slot] = OptionOrigin::kPreset;
      continue;
    }
    OptionOrigin origin = OptionOrigin::kEmpty;
    StrDesc value = TransferOption(transfer, ItemGet(names, ',', slot), &origin);
    if (!value.ok()) {
      rc = StrErrorOf(value);
      break;
    }
    // Defaults apply only when the configuration gave nothing and BATCHMODE is off. Only slot 17
    // (ACBOUND$) has a non-empty default item, so it becomes 1{},1{} and every other slot stays
    // empty.
    if (value.len == 0 && !batch) {
      value = StrUnquote(ItemGet(defaults, ',', slot));
      if (value.len > 0) origin = OptionOrigin::kDefault;
    }
    if (origins != nullptr) (*origins)[slot] = origin;
    // Empty values are not written, so an unset option leaves its slot empty.
    if (value.len > 0) rc = RegWrite(kRegTransfer, slot, value);
  }
  return rc;
}

StrDesc TransferSlot(uint16_t slot) { return StrCopy(RegRead(kRegTransfer, slot)); }

RuntimeError TransferSlotSet(uint16_t slot, StrDesc value) { return RegWrite(kRegTransfer, slot, value); }

void TransferRegisterClear() { RegTruncate(kRegTransfer, 0); }

StrDesc TransferOptionNames(StrDesc transfer, bool with_flags) {
  ScratchScope scope;
  const StrDesc options = StrLit(kTransferOptionNames);
  const StrDesc all = with_flags ? StrConcatList({StrLit(kTransferFlagNames), StrLit(","), options}) : options;
  // Without a transfer name, or when building the list failed, the list is returned as it is,
  // unprefixed.
  if (transfer.len == 0 || !all.ok()) return scope.Return(all);
  const StrDesc prefix = StrConcat(transfer, StrLit("."));
  const ScratchMark base = ScratchGetMark();
  StrDesc names = StrLit("");
  const uint16_t count = ItemCount(all, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc next = StrJoin(names, StrLit(","), StrConcat(prefix, ItemGet(all, ',', i)));
    if (!next.ok()) return scope.Return(next);
    // ScratchReturn moves the grown list down to base. This drops each pass's temporaries, so the
    // scratch stack holds only one list at a time.
    names = ScratchReturn(base, next);
  }
  return scope.Return(names);
}

StrDesc TransferFlagText(uint16_t flags) {
  ScratchScope scope;
  const ScratchMark base = ScratchGetMark();
  StrDesc text = StrLit("");
  for (uint16_t n = 1; n <= 16; ++n) {
    const uint16_t bit = static_cast<uint16_t>(1u << (n - 1));
    if ((flags & bit) == 0) continue;
    // The 16th bit has no name in the list, so "0x8000" stands in its place. Example: 0x8011 gives
    // "IMPORT,STREAM,0x8000".
    const StrDesc name = n <= kTransferFlagCount ? ItemGet(StrLit(kTransferFlagNames), ',', n) : StrLit("0x8000");
    // The first name is copied without a separator in front of it.
    const StrDesc next = text.len == 0 ? StrCopy(name) : StrJoin(text, StrLit(","), name);
    if (!next.ok()) return scope.Return(next);
    text = ScratchReturn(base, next);
  }
  return scope.Return(text);
}

}  // namespace velora
