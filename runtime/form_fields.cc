/*
 * Parses a field specification in one pass. FormSpecParse splits off the options at the first
 * blank and slash, walks the comma items and fills one FormField per non-empty item, trying
 * ParseBound for the n{default} form and otherwise ParseField. NOEDIT$ and FLDBUTTONS$ are applied
 * only after all fields exist. TakeNumber and TakeToken share a cursor that each advances, so the
 * order of their calls decides which part of an item each one sees.
 */
#include "runtime/form_fields.h"

#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/strings.h"

namespace velora {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(StrDesc a, StrDesc b) {
  if (a.len != b.len) return false;
  for (uint16_t i = 0; i < a.len; ++i) {
    if (Upper(a.ptr[i]) != Upper(b.ptr[i])) return false;
  }
  return true;
}

bool StartsNoCase(StrDesc s, StrDesc prefix) {
  return s.len >= prefix.len && EqualNoCase(StrDesc{s.ptr, prefix.len}, prefix);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at s[*at], advancing past its digits; 0 when none.
uint32_t TakeNumber(StrDesc s, uint16_t* at) {
  uint32_t n = 0;
  while (*at < s.len && IsDigit(s.ptr[*at])) {
    // Once the value reaches 100000, further digits are skipped but not added, so it stays below a
    // million: 1234567 gives 123456.
    if (n < 100000) n = n * 10 + static_cast<uint32_t>(s.ptr[*at] - '0');
    ++*at;
  }
  return n;
}

// A quoted token at s[*at] (the text up to the matching quote) or, unquoted, the text
// up to the next ':'; advances past it.
StrDesc TakeToken(StrDesc s, uint16_t* at) {
  const uint16_t start = *at;
  // A quoted token is not trimmed and may hold ':'; without a closing quote it runs to the end of
  // the item.
  if (start < s.len && (s.ptr[start] == '\'' || s.ptr[start] == '"')) {
    const char quote = s.ptr[start];
    uint16_t end = start + 1;
    while (end < s.len && s.ptr[end] != quote) ++end;
    *at = end < s.len ? end + 1 : end;
    return StrDesc{s.ptr + start + 1, static_cast<uint16_t>(end - start - 1)};
  }
  uint16_t end = start;
  while (end < s.len && s.ptr[end] != ':') ++end;
  *at = end;
  return StrTrim(StrDesc{s.ptr + start, static_cast<uint16_t>(end - start)});
}

uint16_t DefaultWidth(char type) {
  switch (type) {
    case 'N': return 10;
    case 'L': return 1;
    case 'D': return 8;
    default: return FormTypeNumeric(type) ? 12 : 30;
  }
}

void SetType(FormField* f, StrDesc token) {
  token = StrTrim(token);
  if (token.len > 0) f->type = Upper(token.ptr[0]);
  uint16_t at = 1;
  const uint32_t width = token.len > 1 ? TakeNumber(token, &at) : 0;
  // Width 0 or above kMaxStrLen takes the type's default: A30 gives 30, A alone gives 30 and N
  // alone gives 10.
  f->width = width > 0 && width <= kMaxStrLen ? static_cast<uint16_t>(width) : DefaultWidth(f->type);
  // A digit letter is the type and the decimal count at once: 2 is a number field of width 12 with
  // 2 decimals.
  if (f->type >= '1' && f->type <= '9') f->decimals = static_cast<uint8_t>(f->type - '0');
}

// The label of the n-th key bound: "(Desde)" and "(Hasta)" of the catalog's comparison
// words, without the parentheses, followed by ':'.
StrDesc BoundLabel(uint16_t nth) {
  // Odd bounds, the lower ones, take item 4 and even ones item 5. The joined label is a new
  // scratch copy and fails when the stack is full.
  StrDesc word = StrTrim(ItemGet(MessageText(StrLit("0080")), ',', nth % 2 == 1 ? 4 : 5));
  if (word.len >= 2 && word.ptr[0] == '(' && word.ptr[word.len - 1] == ')') {
    word = StrDesc{word.ptr + 1, static_cast<uint16_t>(word.len - 2)};
  }
  return StrConcat(word, StrLit(":"));
}

// "n{default}": a bound of index n.
bool ParseBound(StrDesc item, uint16_t nth, FormField* f) {
  uint16_t at = 0;
  const uint32_t index = TakeNumber(item, &at);
  // Needs digits, then '{' and a final '}': 1{2020} gives index 1 and default 2020, 1{} gives an
  // empty default, and {x} is no bound. The '}' test also keeps the default's length from going
  // below 0.
  if (at == 0 || at >= item.len || item.ptr[at] != '{' || item.ptr[item.len - 1] != '}') return false;
  f->bound_index = static_cast<uint16_t>(index > 0 ? index : 1);
  f->type = 'A';
  f->width = 30;
  f->initial = StrUnquote(StrDesc{item.ptr + at + 1, static_cast<uint16_t>(item.len - at - 2)});
  f->label = BoundLabel(nth);
  return true;
}

void ParseField(StrDesc item, FormField* f) {
  uint16_t at = 0;
  // For 'Servidor:':'A30'::'localhost' the quoted label keeps its colon, one ':' is skipped, A30
  // sets the type, and after the remaining colons localhost is the default.
  f->label = TakeToken(item, &at);
  if (at < item.len && item.ptr[at] == ':') ++at;
  SetType(f, TakeToken(item, &at));
  // Whatever follows the type's colons is the default, quotes removed.
  while (at < item.len && item.ptr[at] == ':') ++at;
  f->initial = StrUnquote(StrTrim(StrDesc{item.ptr + at, static_cast<uint16_t>(item.len - at)}));
}

// Field numbers named by NOEDIT$: "_SCRF<n>$" or plain numbers, separated by ',' or ';'.
void ApplyNoEdit(StrDesc value, FormSpec* spec) {
  const char sep = StrFind(value, ';') != kNotFound ? ';' : ',';
  const uint16_t items = ItemCount(value, sep);
  for (uint16_t i = 1; i <= items; ++i) {
    StrDesc name = StrUnquote(StrTrim(ItemGet(value, sep, i)));
    uint16_t at = 0;
    if (StartsNoCase(name, StrLit("_SCRF"))) at = 5;
    const uint16_t digits_at = at;
    const uint32_t n = TakeNumber(name, &at);
    // The _SCRF prefix is optional but a digit is required, and numbers outside 1..count are
    // ignored. _SCRF2$ marks field 2 without reading the '$'.
    if (at > digits_at && n >= 1 && n <= spec->count) spec->fields[n - 1].read_only = true;
  }
}

void ApplyButtons(StrDesc value, FormSpec* spec) {
  for (uint16_t i = 0; i < spec->count; ++i) {
    // Item n belongs to field n: ,PATH gives field 2 a folder button and leaves field 1 without
    // one, as any other word does.
    const StrDesc kind = StrUnquote(StrTrim(ItemGet(value, ',', static_cast<uint16_t>(i + 1))));
    if (EqualNoCase(kind, StrLit("PATH"))) spec->fields[i].button = FieldButton::kFolder;
    if (EqualNoCase(kind, StrLit("FILE"))) spec->fields[i].button = FieldButton::kFile;
  }
}

}  // namespace

RuntimeError FormSpecParse(StrDesc text, FormSpec* spec) {
  *spec = FormSpec{};
  if (!text.ok()) return StrErrorOf(text);
  StrDesc fields = text;
  // Only the first blank and slash starts the options; a slash without a blank before it stays in
  // the field text.
  const uint16_t slash = StrFindSub(text, StrLit(" /"));
  if (slash != kNotFound) {
    fields = StrDesc{text.ptr, slash};
    spec->options = StrTrim(StrSub(text, slash + 2));
  }
  fields = StrTrim(fields);
  if (fields.len == 0) return ErrorDetail(kErrSyntax, text);

  const uint16_t items = ItemCount(fields, ',');
  uint16_t bounds = 0;
  for (uint16_t i = 1; i <= items; ++i) {
    const StrDesc item = StrTrim(ItemGet(fields, ',', i));
    if (item.len == 0) continue;  // a trailing or doubled comma adds no field
    if (spec->count == kFormMaxFields) return kErrDataBounds;
    FormField& f = spec->fields[spec->count];
    if (!ParseBound(item, static_cast<uint16_t>(bounds + 1), &f)) {
      ParseField(item, &f);
    } else {
      ++bounds;
      // Only a bound's label is a new copy, so only it can carry an error back.
      if (!f.label.ok()) return StrErrorOf(f.label);
    }
    ++spec->count;
  }
  if (spec->count == 0) return ErrorDetail(kErrSyntax, text);

  // Both options address fields by number, so they wait for the final count.
  const StrDesc no_edit = FormSpecOption(*spec, StrLit("NOEDIT$"));
  if (no_edit.len > 0) ApplyNoEdit(no_edit, spec);
  const StrDesc buttons = FormSpecOption(*spec, StrLit("FLDBUTTONS$"));
  if (buttons.len > 0) ApplyButtons(buttons, spec);
  return 0;
}

StrDesc FormSpecOption(const FormSpec& spec, StrDesc name) {
  const StrDesc none = StrLit("");
  const StrDesc options = spec.options;
  if (!options.ok() || options.len == 0) return none;
  const uint16_t count = ItemCount(options, '/');
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc option = StrTrim(ItemGet(options, '/', i));
    const uint16_t eq = StrFind(option, '=');
    if (eq == kNotFound) continue;
    // Names compare trimmed and without ASCII case. Items without '=' are skipped, and the first
    // match wins.
    if (EqualNoCase(StrTrim(StrDesc{option.ptr, eq}), name)) {
      return StrUnquote(StrTrim(StrSub(option, eq + 1)));
    }
  }
  return none;
}

bool FormFieldYes(StrDesc value) {
  const StrDesc v = StrTrim(value);
  if (!v.ok() || v.len == 0) return false;
  const char c = Upper(v.ptr[0]);
  return c == '1' || c == 'S' || c == 'Y' || c == 'T';
}

}  // namespace velora
