// The expression evaluator's view of record fields: references such as "CODE{}",
// "CODE{2}" or "CODE.CLIENTES" are read and assigned through FieldGet and FieldPut,
// and a bare name that is a field of the current file is taken for a field.
#ifndef VELORA_DATA_FIELD_HOOKS_H_
#define VELORA_DATA_FIELD_HOOKS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// Pushes the field's current value: a number for the numeric letters, else the text.
// Returns the value kind, or an error with nothing pushed.
RuntimeError FieldHookRead(StrDesc reference, uint16_t occurrence);
// Formats value (of kind 0 number, 1 string) into the field's current half.
RuntimeError FieldHookAssign(StrDesc reference, StrDesc value, uint8_t kind);
// Field kind for a bare name that is a field of the current file and no variable.
uint16_t FieldHookClassify(StrDesc name, uint16_t kind);

// Installs the three hooks in the evaluator's slots.
void FieldHooksInstall();

// Gives every defined file an integer variable named by its lower-cased name and
// holding its number.
RuntimeError FileNumberVariables();

}  // namespace velora

#endif  // VELORA_DATA_FIELD_HOOKS_H_
