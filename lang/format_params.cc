/*
 * Reads and writes the locale format texts kept as NUL-separated sections in register 0 slot 0,
 * falling back to the built-in number section or message "0117" when the slot lacks one.
 */
#include "lang/format_params.h"

#include "runtime/catalog.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr uint16_t kSlotFormatParams = 0;
constexpr char kNumberMessage[] = "0019";
constexpr char kDateMessage[] = "0117";

StrDesc Slot() { return RegRead(kRegSession, kSlotFormatParams); }

// Item n of the list after the two separators, without its quotes.
StrDesc NumberItem(bool neutral, uint16_t n) {
  // StrSub skips the two separator characters; in the neutral form item 2 is "' NY'", unquoted to
  // " NY".
  return StrUnquote(ItemGet(StrSub(FormatNumberSection(neutral), 2), ',', n));
}

StrDesc DateItem(uint16_t n) { return StrUnquote(ItemGet(FormatDateSection(), ',', n)); }

}  // namespace

RuntimeError FormatParamsInit() {
  ScratchScope scope;
  const StrDesc nul = StrMake("\0", 1);
  StrDesc text = StrConcat(MessageText(StrLit(kNumberMessage)), nul);
  text = StrConcat(StrConcat(text, MessageText(StrLit(kDateMessage))), nul);
  if (!text.ok()) return StrErrorOf(text);
  return RegWrite(kRegSession, kSlotFormatParams, text);
}

StrDesc FormatNumberSection(bool neutral) {
  if (!neutral) {
    const StrDesc slot = Slot();
    const StrDesc first = ItemGet(slot, '\0', 1);
    // Two characters are needed so that FormatSeparators can read both separators.
    if (first.len >= 2) return first;
  }
  return StrLit(kNeutralNumberChars);
}

StrDesc FormatDateSection() {
  const StrDesc slot = Slot();
  // A slot with only one section, or an empty second one, falls back to the message.
  if (ItemCount(slot, '\0') >= 2) {
    const StrDesc second = ItemGet(slot, '\0', 2);
    if (second.len > 0) return second;
  }
  return MessageText(StrLit(kDateMessage));
}

NumberSeparators FormatSeparators(bool neutral) {
  const StrDesc section = FormatNumberSection(neutral);
  // Indexing 0 and 1 relies on FormatNumberSection never returning fewer than two characters.
  return NumberSeparators{static_cast<char>(section[0]), static_cast<char>(section[1])};
}

StrDesc FormatNumberChars(bool neutral) { return NumberItem(neutral, 1); }
StrDesc FormatLogicalLetters(bool neutral) { return NumberItem(neutral, 2); }
StrDesc FormatLogicalWords(bool neutral) { return NumberItem(neutral, 3); }

StrDesc FormatMonthNames() { return DateItem(1); }
StrDesc FormatDateTemplate() { return DateItem(2); }

}  // namespace velora
