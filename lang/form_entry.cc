/*
 * Fits the values confirmed in a form to their fields. FormFieldFitted picks a rule by binding and
 * type letter. FormAcceptFitted runs the form, parses its spec again and fits each value in field
 * order. The fitted values are kept as std::string copies and replace the typed ones only once
 * every field and the bound condition succeed, so no scratch entry outlives a call.
 */
#include "lang/form_entry.h"

#include <cstring>
#include <string>
#include <vector>

#include "lang/dates.h"
#include "lang/field_values.h"
#include "lang/masks.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

bool KnownLetter(char c) {
  return std::strchr("ABCDFLNOPRSV", c) != nullptr || (c >= '1' && c <= '9');
}

StrDesc FitNumber(const FormField& field, StrDesc typed) {
  ScratchScope scope;
  const StrDesc plain = NumberUnformat(typed);
  if (!plain.ok()) return plain;
  // The mask would drop the digits that find no place; a form says so instead.
  const uint16_t point = StrFind(plain, '.', 0, /*raw=*/true);
  const uint16_t integer = point == kNotFound ? plain.len : point;
  // An empty number, or an integer part wider than the field, is refused with the typed text as
  // detail: "1234.5" in a width of 3 fails here.
  if (plain.len == 0 || integer > field.width) return StrError(ErrorDetail(kErrDataBounds, typed));
  // A field of a non-numeric letter is masked as N.
  const StrDesc mask = FieldMask(FormTypeNumeric(field.type) ? field.type : 'N', field.width, /*point_is_dot=*/true);
  return scope.Return(FieldFit('N', NumericMask(mask, plain, /*point_is_dot=*/true), field.width));
}

}  // namespace

StrDesc FormFieldFitted(const FormField& field, StrDesc typed) {
  if (!typed.ok()) return typed;
  if (field.bound_index != 0) return StrCopy(StrLit(FormBoundValue(field, std::string(typed.view()))));
  // L is tested before the blank check, so a blank L value still becomes "1" or "0" by
  // FormFieldYes.
  if (field.type == 'L') return FieldFit('L', StrLit(FormFieldYes(typed) ? "1" : "0"), field.width);
  if (StrTrim(typed).len == 0) return FieldFit('A', StrLit(""), field.width);
  if (FormTypeNumeric(field.type)) return FitNumber(field, typed);
  if (field.type == 'D' || field.type == 'F') {
    ScratchScope scope;
    const StrDesc date = DateNormalize(StrTrim(typed));
    if (!date.ok()) return date;
    if (!DateValid(date)) return StrError(ErrorDetail(kErrData, typed));
    return scope.Return(FieldFit(field.type, date, field.width));
  }
  return FieldStore(KnownLetter(field.type) ? field.type : 'A', typed, field.width);
}

RuntimeError FormAcceptFitted(StrDesc spec_text, StrDesc title, FormAnswer* answer, std::string* condition,
                              StrDesc letters) {
  if (condition != nullptr) condition->clear();
  const RuntimeError rc = FormAccept(spec_text, title, answer);
  if (rc != kOk) return rc;
  ScratchScope scope;
  FormSpec spec;
  RuntimeError err = FormSpecParse(spec_text, &spec);
  std::vector<std::string> fitted;
  // Fitting stops at the first error. When there are more values than fields, the extra values
  // stay as typed.
  for (uint16_t i = 0; err == kOk && i < spec.count && i < answer->values.size(); ++i) {
    ScratchScope field_scope;
    const StrDesc v = FormFieldFitted(spec.fields[i], StrLit(answer->values[i]));
    if (v.ok()) {
      fitted.emplace_back(v.view());
    } else {
      err = StrErrorOf(v);
    }
  }
  // The condition is built from the values as typed, since they are replaced only afterwards.
  if (err == kOk && condition != nullptr) err = FormBoundCondition(spec, answer->values, letters, condition);
  if (err != kOk) {
    answer->result = err;
    return err;
  }
  for (size_t i = 0; i < fitted.size(); ++i) answer->values[i] = std::move(fitted[i]);
  return kOk;
}

}  // namespace velora
