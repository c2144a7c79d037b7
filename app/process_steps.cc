/*
 * Reads one step of a process's step list: WordAt splits it into blank-separated words,
 * StepClassify makes it a record transfer or a keyword with an optional channel, and
 * StepTransferName takes the transfer file name from it. StepTransferNames runs StepTransferName
 * over every step of every quoted step list and joins the names that are not empty.
 */
#include "app/process_steps.h"

#include "runtime/item_list.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Where word n (1-based) begins and how long it is; an empty view at the end when
// there is none.
StrDesc WordAt(StrDesc s, uint16_t n, uint16_t* count) {
  // The fallback is an empty view at the end of s, so n of 0 or past the last word returns it.
  StrDesc found{s.ptr + s.len, 0};
  uint16_t words = 0;
  uint32_t i = 0;
  while (i < s.len) {
    while (i < s.len && s[i] == ' ') ++i;
    if (i >= s.len) break;
    const uint32_t start = i;
    while (i < s.len && s[i] != ' ') ++i;
    // The scan goes on after a match so the count covers every word; for "DOWNLOAD  a;b" and n 2,
    // found spans the 3 bytes "a;b".
    if (++words == n) found = StrDesc{s.ptr + start, static_cast<uint16_t>(i - start)};
  }
  if (count != nullptr) *count = words;
  return found;
}

// A record transfer: one word holding exactly one ';'.
bool IsTransferStep(StrDesc step) {
  // "orders;3" is a transfer; "a;b;c" or any text with a blank between words is not.
  return StepWordCount(step) == 1 && StrCount(step, StrLit(";"), true) == 1;
}

}  // namespace

uint16_t StepWordCount(StrDesc step) {
  if (!step.ok()) return 0;
  uint16_t count = 0;
  // Word 0 never matches, so this call only counts.
  WordAt(step, 0, &count);
  return count;
}

StrDesc StepWord(StrDesc step, uint16_t n) {
  if (!step.ok()) return step;
  return WordAt(step, n, nullptr);
}

StepClass StepClassify(StrDesc step) {
  StepClass c;
  if (!step.ok()) return c;
  const StrDesc text = StrTrim(step);
  // This test comes before the keyword lookup, so a one-word step with one ';' is kind 0 whatever
  // word it begins with.
  if (IsTransferStep(text)) {
    c.kind = kStepTransfer;
    return c;
  }
  ScratchScope scope;
  StrDesc keyword = StepWord(text, 1);
  const uint16_t open = StrFind(keyword, '(', 0, true);
  // The keyword is cut at '(' so that "DOWNLOAD(NET)" compares as DOWNLOAD.
  if (open != kNotFound) keyword = StrSub(keyword, 0, open);
  const uint16_t k = ItemIndex(StrLit(kStepKeywords), StrCase(keyword, 1), ',');
  if (k == 0) return c;
  c.kind = k;
  const StrDesc inside = StrTrim(StrBracketed(text, '(', true));
  if (inside.len > 0) {
    // An unknown kind gives index 0, which is StepChannel::kNone.
    c.channel = static_cast<StepChannel>(ItemIndex(StrLit(kChannelKinds), StrCase(inside, 1), ','));
  }
  const bool moves_files = c.kind == kStepDownload || c.kind == kStepUpload;
  if (c.channel == StepChannel::kNone && moves_files) c.channel = StepChannel::kFtp;
  return c;
}

RpcKind StepChannelKind(StepChannel channel) {
  switch (channel) {
    case StepChannel::kNet:
      return RpcKind::kTcp;
    case StepChannel::kCom:
      return RpcKind::kSerial;
    case StepChannel::kNone:
    case StepChannel::kFtp:
      break;
  }
  return RpcKind::kClosed;
}

StrDesc StepArgument(StrDesc step) {
  if (!step.ok()) return step;
  const StrDesc text = StrTrim(step);
  return StepWordCount(text) == 2 ? StepWord(text, 2) : text;
}

StrDesc StepTransferName(StrDesc step) {
  if (!step.ok()) return step;
  const uint16_t kind = StepClassify(step).kind;
  // Kinds other than 0, 1 and 2 have no transfer name.
  if (kind != kStepTransfer && kind != kStepDownload && kind != kStepUpload) return StrCopy(StrLit(""));
  StrDesc name = StepArgument(step);
  const uint16_t semicolon = StrFind(name, ';', 0, true);
  if (semicolon != kNotFound) name = StrSub(name, 0, semicolon);
  ScratchScope scope;
  // An expression in brackets picks files at run time; the definition is kept under
  // the name without it.
  for (;;) {
    const StrDesc inside = StrBracketed(name, '[', true);
    // An empty view at the end of name means there is no complete bracketed part left.
    if (inside.ptr == name.ptr + name.len) break;  // no complete bracketed part left
    // from is the '[' position and after is one past ']': "ord[x]s" gives 3 and 6, leaving "ords".
    const uint16_t from = static_cast<uint16_t>(inside.ptr - 1 - name.ptr);
    const uint16_t after = static_cast<uint16_t>(from + inside.len + 2);
    name = StrConcat(StrSub(name, 0, from), StrSub(name, after));
    if (!name.ok()) break;
  }
  return scope.Return(StrTrim(name));
}

StrDesc StepTransferNames(StrDesc process_values) {
  if (!process_values.ok()) return process_values;
  ScratchScope scope;
  StrDesc names = StrLit("");
  const uint16_t lists = ItemCount(process_values, ',');
  for (uint16_t p = 1; p <= lists && names.ok(); ++p) {
    const StrDesc steps = StrUnquote(StrTrim(ItemGet(process_values, ',', p)));
    const uint16_t count = ItemCount(steps, ',');
    for (uint16_t s = 1; s <= count && names.ok(); ++s) {
      const StrDesc name = StepTransferName(ItemGet(steps, ',', s));
      // A failing name ends the whole list with that error.
      if (!name.ok()) return scope.Return(name);
      if (name.len > 0) names = StrJoin(names, StrLit(","), name);
    }
  }
  return scope.Return(names);
}

}  // namespace velora
