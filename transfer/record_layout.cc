/*
 * Turns a STRUCT$ list into a RecordLayout of widths, targets and kinds. SplitItem cuts each comma
 * item into an optional width and a trimmed target, and marks a target holding '=' as an
 * expression. LayoutParse then resolves field targets against data file f through ResolveField and
 * fills missing widths from the field length. LayoutItems keeps the items unresolved. Each entry
 * point's ScratchScope releases its scratch temporaries.
 */
#include "transfer/record_layout.h"

#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {

namespace {

// The detail reads "STRUCT$: " followed by the item as written, so the message names the item that
// failed.
RuntimeError BadItem(StrDesc item) {
  return ErrorDetail(ErrorRaise(kErrSyntax, 0), StrConcatList({StrLit("STRUCT$: "), item}));
}

bool AllDigits(StrDesc s) {
  // An empty text is not a number, so a leading ';' (";NAME") gives no width and the whole item
  // stays the target.
  if (s.len == 0) return false;
  for (uint16_t i = 0; i < s.len; ++i) {
    if (s.ptr[i] < '0' || s.ptr[i] > '9') return false;
  }
  return true;
}

// A field of data file f: "NAME{}" / "3{}" (the data file itself), a full reference
// ("NAME{FILE}", "NAME.FILE"), or a bare name of one of f's fields.
bool ResolveField(StrDesc target, uint8_t f, FieldEntry* out) {
  // The "{}" form looks the name up as a field name first, and reads it as a field number only
  // when that fails and it is all digits, so "3{}" is field 3 unless a field is named "3".
  if (target.len > 2 && target.ptr[target.len - 2] == '{' && target.ptr[target.len - 1] == '}') {
    const StrDesc name = StrSub(target, 0, target.len - 2);
    int j = FieldByName(f, name);
    if (j < 0 && AllDigits(name)) j = StrToInt(name);
    return j > 0 && FieldEntryOf(f, static_cast<uint16_t>(j), out);
  }
  const int j = FieldByName(f, target);
  if (j > 0) return FieldEntryOf(f, static_cast<uint16_t>(j), out);
  // A bare name that is not one of f's fields can only be a full reference when it holds '{' or
  // '.'. Anything else fails here without a reference lookup.
  if (StrFind(target, '{', 0, true) == kNotFound && StrFind(target, '.', 0, true) == kNotFound) return false;
  const RuntimeError rc = FieldByRef(target, out);
  // The reference lookup's detail is cleared whatever it returned, because the caller reports a
  // failure as BadItem with the item.
  ErrorDetailClear();
  return rc == kOk;
}

// The width and the target of one item, and whether the target is an expression; the
// field of a field target is left for the caller to resolve.
void SplitItem(StrDesc item, LayoutField* field) {
  StrDesc target = item;
  const uint16_t semi = StrFind(item, ';', 0, true);
  // Only a leading run of digits is a width: «X=A;B» has no width.
  if (semi != kNotFound && semi <= 3 && AllDigits(StrSub(item, 0, semi))) {
    // Example: "10;NAME" gives width 10 and target "NAME". In "1234;NAME" the ';' is at 4, past
    // three digits, so the whole item is the target.
    field->width = static_cast<uint16_t>(StrToInt(StrSub(item, 0, semi)));
    target = StrSub(item, semi + 1);
  }
  target = StrTrim(target);
  // Any '=' makes an expression, so a field target never holds one.
  field->kind = StrFind(target, '=', 0, true) != kNotFound ? LayoutTarget::kExpression : LayoutTarget::kField;
  field->target.assign(target.ptr, target.len);
}

}  // namespace

uint32_t RecordLayout::WidthSum() const {
  uint32_t sum = 0;
  for (const LayoutField& field : fields) sum += field.width;
  return sum;
}

RuntimeError LayoutItems(StrDesc spec, RecordLayout* out) {
  out->fields.clear();
  out->from_file = false;
  ScratchScope scope;
  // A blank spec is taken as no items without asking ItemCount.
  const uint16_t count = StrTrim(spec).len == 0 ? 0 : ItemCount(spec, ',');
  out->fields.reserve(count);
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc item = ItemGet(spec, ',', i);
    // A failing item ends the parse with its error, and the items already pushed stay in out.
    if (!item.ok()) return StrErrorOf(item);
    LayoutField field;
    SplitItem(item, &field);
    out->fields.push_back(std::move(field));
  }
  return kOk;
}

RuntimeError LayoutParse(StrDesc spec, uint8_t f, RecordLayout* out) {
  out->fields.clear();
  out->from_file = false;
  FileEntry file;
  // The file is checked before the spec, so a bad f fails even when STRUCT$ has items.
  if (!FileEntryOf(f, &file)) return ErrorRaise(kErrFileBounds, 0);
  ScratchScope scope;
  if (StrTrim(spec).len == 0) {
    out->from_file = true;
    out->fields.reserve(file.field_count);
    for (uint16_t j = 1; j <= file.field_count; ++j) {
      LayoutField field;
      if (!FieldEntryOf(f, j, &field.field)) return ErrorRaise(kErrFileBounds, 0);
      field.width = field.field.length;
      const StrDesc name = FieldNameOf(f, j);
      field.target.assign(name.ptr, name.len);
      out->fields.push_back(std::move(field));
    }
    return kOk;
  }
  const uint16_t count = ItemCount(spec, ',');
  out->fields.reserve(count);
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc item = ItemGet(spec, ',', i);
    LayoutField field;
    SplitItem(item, &field);
    if (field.kind == LayoutTarget::kField) {
      if (!ResolveField(StrLit(field.target), f, &field.field)) return BadItem(item);
      // Only field targets get a default width; an expression without one keeps 0 and adds nothing
      // to WidthSum.
      if (field.width == 0) field.width = field.field.length;
    }
    out->fields.push_back(std::move(field));
  }
  return kOk;
}

}  // namespace velora
