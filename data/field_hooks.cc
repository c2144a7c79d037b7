/*
 * Connects the expression evaluator to record fields. Resolve turns a reference into a field
 * entry: a bare name is tried against the current file first, and anything else goes to
 * FieldByRef. FieldHookRead and FieldHookAssign then read and write through FieldGet and FieldPut.
 * FieldHookClassify decides whether an integer operand name stands for a field. FieldHooksInstall
 * must run before the evaluator can reach any of these hooks.
 */
#include "data/field_hooks.h"

#include "data/structure.h"
#include "lang/expr.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// A reference with neither '{' nor '.' is a bare field name of the current file.
bool IsBare(StrDesc reference) {
  return StrFind(reference, '{', 0, true) == kNotFound && StrFind(reference, '.', 0, true) == kNotFound;
}

// A bare name that is no field of the current file, or whose entry cannot be read, still goes to
// FieldByRef, which then raises its own syntax error because the name has neither '{' nor '.'.
RuntimeError Resolve(StrDesc reference, FieldEntry* out) {
  if (!IsBare(reference)) return FieldByRef(reference, out);
  const uint8_t f = CurrentFile(0);
  const int j = FieldByName(f, reference);
  if (j < 0 || !FieldEntryOf(f, static_cast<uint16_t>(j), out)) return FieldByRef(reference, out);
  return 0;
}

}  // namespace

RuntimeError FieldHookRead(StrDesc reference, uint16_t /*occurrence*/) {
  FieldEntry field;
  // Resolve errors below 122 are reported as kErrData; higher codes pass through unchanged.
  if (RuntimeError rc = Resolve(reference, &field)) return rc < 122 ? kErrData : rc;
  const StrDesc value = FieldGet(field.file, field.number, 1);
  if (!value.ok()) return StrErrorOf(value);
  if (FieldIsNumeric(static_cast<char>(field.type))) {
    // The stored text is trimmed before TextToNumber converts it; on success the returned kind
    // tells the evaluator that a number was pushed.
    const RuntimeError rc = FixedPush(TextToNumber(StrTrim(value)));
    return rc != 0 ? rc : kExprNumber;
  }
  const RuntimeError rc = ScratchPush(value);
  return rc != 0 ? rc : kExprString;
}

RuntimeError FieldHookAssign(StrDesc reference, StrDesc value, uint8_t kind) {
  FieldEntry field;
  if (RuntimeError rc = Resolve(reference, &field)) return rc < 122 ? kErrData : rc;
  ScratchScope scope;
  // Kind 1 stores the string as given; any other kind reads the value as a fixed number and
  // formats it at the current FixedPrecision.
  const StrDesc text = kind == 1 ? value : NumberToText(FixedRead(value), static_cast<uint16_t>(FixedPrecision()));
  return FieldPut(field.file, field.number, text);
}

uint16_t FieldHookClassify(StrDesc name, uint16_t kind) {
  if (kind != kOperandInteger) return kind;
  // A variable of that name takes precedence over any field.
  if (VarLookup(name).number != kNotFound) return kind;
  // "FIELD.FILE": a field of a defined file, by name or number.
  const uint16_t dot = StrFindLast(name, '.', true);
  if (dot != kNotFound) {
    const uint8_t f = FileByRef(StrSub(name, dot + 1));
    if (f == 0 || f > FileCount()) return kind;
    const StrDesc field = StrSub(name, 0, dot);
    FieldEntry entry;
    const int16_t n = StrToInt(field);
    // The text before the last dot is tried first as a field name, then as a field number that
    // FieldEntryOf confirms; for example "3.CLIENTES" counts as a field only when file CLIENTES
    // has a third field.
    return FieldByName(f, field) > 0 || (n > 0 && FieldEntryOf(f, n, &entry)) ? kOperandField : kind;
  }
  const uint8_t f = CurrentFile(0);
  return f != 0 && FieldByName(f, name) > 0 ? kOperandField : kind;
}

void FieldHooksInstall() { ExprSetFieldHooks(&FieldHookRead, &FieldHookAssign, &FieldHookClassify); }

RuntimeError FileNumberVariables() {
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    ScratchScope scope;
    // Each file's registered name is case-converted before it names the variable; the scratch
    // scope releases each name before the next file is handled.
    const StrDesc name = StrCase(RegRead(kRegFileNames, f - 1), 0);
    if (!name.ok()) return StrErrorOf(name);
    if (RuntimeError rc = VarAssignInt(name, f)) return rc;
  }
  return 0;
}

}  // namespace velora
