#include "runtime/param_form.h"

#include <cstdio>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/form_fields.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/window.h"

namespace velora {
namespace {

// A field never refuses a value for its length: values are whole item lists.
constexpr uint16_t kValueWidth = 0xFFFF;

// Names that hold a password show what is typed as dots.
bool HoldsPassword(StrDesc name) {
  const StrDesc upper = StrCase(name, 1);
  return StrFindSub(upper, StrLit("PSW"), true) != kNotFound ||
         StrFindSub(upper, StrLit("PASSW"), true) != kNotFound;
}

// The item that entry `entry` shows of `list`: item entry - 1, nothing for a new one.
StrDesc ShownItem(StrDesc list, uint16_t entry) {
  const uint16_t n = static_cast<uint16_t>(entry - 1);
  if (n == 0 || n > ItemCount(list, ',')) return StrLit("");
  return StrUnquote(ItemGet(list, ',', n));
}

// An item holding a separator or a quote is quoted inside its list.
bool NeedsQuotes(StrDesc item) { return StrFindAny(item, StrLit(",'\""), 0, true) != kNotFound; }

// The new value of a variable: the edited text itself, or `list` with the edited item
// put in place (appended for a new entry or one past the end).
StrDesc NewValue(StrDesc list, StrDesc edited, uint16_t entry) {
  if (entry == 0) return StrCopy(edited);
  StrDesc item = edited;
  if (NeedsQuotes(edited)) item = StrQuote(edited, '\'');
  if (!item.ok()) return item;
  const uint16_t n = static_cast<uint16_t>(entry - 1);
  return ItemSet(list, item, ',', n == 0 || n > ItemCount(list, ',') ? 0 : n);
}

// `list` with `fn` applied to each of its comma items (unquoted, and quoted again when
// the result needs it); an item `fn` gives back unchanged keeps its spelling. The list
// itself when there is no `fn`; the first error of `fn`.
StrDesc CodecItems(StrDesc name, StrDesc list, StrDesc (*fn)(StrDesc, StrDesc)) {
  if (fn == nullptr || !list.ok()) return list;
  const ScratchMark base = ScratchGetMark();
  StrDesc out = StrLit("");
  const uint16_t count = ItemCount(list, ',');
  for (uint16_t i = 1; i <= count && out.ok(); ++i) {
    const StrDesc raw = ItemGet(list, ',', i);
    const StrDesc plain = StrUnquote(raw);
    StrDesc item = fn(name, plain);
    if (item.ok() && StrEqual(item, plain)) {
      item = raw;
    } else if (item.ok() && NeedsQuotes(item)) {
      item = StrQuote(item, '\'');
    }
    // Only the list built so far stays on the stack between items.
    out = ScratchReturn(base, i == 1 ? item : StrConcatList({out, StrLit(","), item}));
  }
  return out;
}

// Where the file is written: where it was read from, else the name as given.
StrDesc TargetOf(StrDesc file) {
  const StrDesc found = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), file);
  return found.ok() && found.len > 0 ? found : file;
}

// The name of a line "NAME=value" or "NAME:value"; a line without either (a comment
// such as a template's ";title" line) has none that a form edits.
StrDesc LineName(StrDesc line) {
  const uint16_t at = StrFindAny(line, StrLit("=:"), 0, true);
  return at == kNotFound ? StrLit("") : StrTrim(StrSub(line, 0, at));
}

// Writes the file's lines again, line by line as they were read (so a comment line
// never merges with the entry after it), the edited entries replaced by `lines`
// (first occurrence only, later ones dropped) and those it lacks appended.
RuntimeError WriteEntries(StrDesc file, StrDesc names, const StrDesc* lines, uint16_t count) {
  ScratchScope scope;
  const uint16_t first = RegCount(kRegLineQueue);
  uint16_t read = 0;
  RuntimeError rc = ReadLinesChecked(file, kLinePlain, 0, &read);
  if (rc == 164) {  // a file not written yet
    ErrorDetailClear();
    rc = 0;
    read = 0;
  }
  if (rc != 0) return rc;
  const StrDesc target = TargetOf(file);
  std::FILE* out = std::fopen(NativePath(target).c_str(), "wb");
  if (out == nullptr) {
    while (RegCount(kRegLineQueue) > first) RegDelete(kRegLineQueue, first);
    return ErrorDetail(131, target);
  }
  bool written[kFormMaxFields] = {};
  bool ok = true;
  auto put = [&](StrDesc text) {
    ok = ok && std::fwrite(text.ptr, 1, text.len, out) == text.len && std::fwrite("\r\n", 1, 2, out) == 2;
  };
  for (uint16_t i = 0; i < read; ++i) {
    const StrDesc line = RegRead(kRegLineQueue, static_cast<uint16_t>(first + i));
    if (StrTrim(line).len == 0) continue;
    const StrDesc name = LineName(line);
    const uint16_t at = name.len > 0 ? ItemIndex(names, name, ',') : 0;
    if (at == 0 || at > count) {
      put(line);
    } else if (!written[at - 1]) {
      put(lines[at - 1]);
      written[at - 1] = true;
    }
  }
  while (RegCount(kRegLineQueue) > first) RegDelete(kRegLineQueue, first);
  for (uint16_t i = 0; i < count; ++i) {
    if (!written[i]) put(lines[i]);
  }
  ok = std::fclose(out) == 0 && ok;
  return ok ? 0 : ErrorDetail(131, target);
}

}  // namespace

RuntimeError ParamFormEdit(StrDesc file, StrDesc names, uint16_t entry, StrDesc title, StrDesc help,
                           const ParamFormCodec* codec) {
  RuntimeError rc = LoadParameters(file, kLinePlain, 0);
  if (rc == 164) {  // a file not written yet starts empty
    ErrorDetailClear();
    rc = RegPush(kRegParameters, StrLit(""));
  }
  if (rc != 0) return rc;

  ScratchScope scope;
  const StrDesc params = StrCopy(RegPeek(kRegParameters));
  const uint16_t count = ItemCount(names, ',');
  if (!params.ok()) rc = StrErrorOf(params);
  if (rc == 0 && count > kFormMaxFields) rc = 168;

  StrDesc (*const shown)(StrDesc, StrDesc) = codec != nullptr ? codec->shown : nullptr;
  StrDesc (*const stored)(StrDesc, StrDesc) = codec != nullptr ? codec->stored : nullptr;
  FormAnswer answer;
  if (rc == 0) {
    ScratchScope values;
    FormSpec spec;
    spec.count = count;
    for (uint16_t i = 0; i < count && rc == 0; ++i) {
      FormField& f = spec.fields[i];
      f.label = StrTrim(ItemGet(names, ',', static_cast<uint16_t>(i + 1)));
      f.type = HoldsPassword(f.label) ? 'P' : 'A';
      f.width = kValueWidth;
      const StrDesc value = StrParam(params, f.label, kParamUnquote);
      if (entry == 0) {
        f.initial = CodecItems(f.label, value, shown);
      } else {
        f.initial = ShownItem(value, entry);
        if (shown != nullptr && f.initial.ok()) f.initial = shown(f.label, f.initial);
      }
      rc = StrErrorOf(f.initial);
      answer.values.emplace_back(f.initial.view());
    }
    if (rc == 0) {
      FormRequest request;
      request.title = title;
      request.spec = &spec;
      request.help = help;
      Window().AcceptForm(request, &answer);
      answer.values.resize(count);
      rc = answer.result;
    }
  }

  StrDesc lines[kFormMaxFields];
  for (uint16_t i = 0; i < count && rc == 0; ++i) {
    ScratchScope line;
    const StrDesc name = StrTrim(ItemGet(names, ',', static_cast<uint16_t>(i + 1)));
    const StrDesc edited = StrMake(answer.values[i].data(), answer.values[i].size());
    // Every item of the value written goes through the codec, not only the edited one,
    // so that items written before in the shown form are stored as they should be.
    const StrDesc value = CodecItems(name, NewValue(StrParam(params, name, kParamUnquote), edited, entry), stored);
    lines[i] = line.Return(StrConcat(StrConcat(name, StrLit("=")), QuoteParamValue(name, value)));
    if (!lines[i].ok()) rc = StrErrorOf(lines[i]);
  }
  if (rc == 0) rc = WriteEntries(file, names, lines, count);
  UnloadParameters();
  return rc;
}

}  // namespace velora
