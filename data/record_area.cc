// Record areas: register 6 slot f-1 holds the current record followed by the saved
// copy of the record as it was last read.
#include <cstdio>

#include "data/structure.h"
#include "lang/field_values.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// The area of file f and its record length; 169 when the area does not hold exactly
// two records, 168 for a file out of range.
RuntimeError Area(uint8_t f, StrDesc* area, uint16_t* length) {
  FileEntry e;
  // A file number FileEntryOf cannot resolve gives kErrDataBounds before the register is read, so
  // slot f-1 is only read for a known file.
  if (!FileEntryOf(f, &e)) return kErrDataBounds;
  *area = RegRead(kRegRecordAreas, f - 1);
  *length = e.record_length;
  if (area->len != 2u * e.record_length || e.record_length == 0) return kErrFileNotInit;
  return 0;
}

RuntimeError FieldBounds(uint8_t f, uint16_t field) {
  char text[48];
  // The longest text, "(File:255, Field:65535)", is 23 characters, so 48 bytes always hold it.
  std::snprintf(text, sizeof text, "(File:%d, Field:%d)", f, field);
  ErrorRaise(kErrFileNumber, kSubBufferFld);
  ErrorDetail(kErrDataBounds, StrFromC(text));
  return kErrDataBounds;
}

}  // namespace

// Builds a record area of 2 × record_length spaces in scratch and stores it in register slot f-1,
// so the current record and the saved copy both start blank.
RuntimeError RecordAreaCreate(uint8_t f) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) return kErrDataBounds;
  // The allocation length is 16 bits: a record length of 40000 would need 80000 bytes and gives
  // kErrTooLong instead.
  if (2u * e.record_length > 0xFFFF) return kErrTooLong;
  ScratchScope scope;
  if (RuntimeError rc = ScratchAlloc(static_cast<uint16_t>(2 * e.record_length), ' ')) return rc;
  return RegWrite(kRegRecordAreas, f - 1, ScratchTop());
}

// half 1 is the current record, half 2 the saved copy, and any other value is the whole area; with
// record length 10, half 2 is bytes 10 to 19.
StrDesc RecordView(uint8_t f, int half) {
  StrDesc area;
  uint16_t length = 0;
  if (RuntimeError rc = Area(f, &area, &length)) return StrError(rc);
  if (half == 1) return StrSub(area, 0, length);
  if (half == 2) return StrSub(area, length, length);
  return area;
}

StrDesc FieldGet(uint8_t f, uint16_t field, int half) {
  StrDesc area;
  uint16_t length = 0;
  if (RuntimeError rc = Area(f, &area, &length)) {
    ErrorRaise(kErrFileNumber, kSubBufferFld);
    return StrError(rc);
  }
  FieldEntry entry;
  if (!FieldEntryOf(f, field, &entry)) return StrError(FieldBounds(f, field));
  // For the saved copy the field offset is shifted by the record length: offset 4 in a 30-byte
  // record starts at byte 34.
  return StrSub(area, (half == 2 ? length : 0) + entry.offset, entry.length);
}

RuntimeError FieldPut(uint8_t f, uint16_t field, StrDesc value) {
  if (!value.ok()) return StrErrorOf(value);
  StrDesc area;
  uint16_t length = 0;
  if (RuntimeError rc = Area(f, &area, &length)) return rc;
  FieldEntry entry;
  if (!FieldEntryOf(f, field, &entry)) return FieldBounds(f, field);
  ScratchScope scope;
  // The value is fitted to the field's type and length first; the field's offset, without any
  // shift, writes it into the current record only.
  const StrDesc fitted = FieldFit(static_cast<char>(entry.type), value, entry.length);
  if (!fitted.ok()) {
    ErrorRaise(kErrFileNumber, kSubBufferFld);
    return StrErrorOf(fitted);
  }
  const StrDesc changed = StrOverlay(RegRead(kRegRecordAreas, f - 1), entry.offset, fitted);
  if (!changed.ok()) return StrErrorOf(changed);
  return RegWrite(kRegRecordAreas, f - 1, changed);
}

bool FieldChanged(uint8_t f, uint16_t field) {
  const StrDesc now = FieldGet(f, field, 1);
  const StrDesc saved = FieldGet(f, field, 2);
  // A read error on either half counts as no change.
  return now.ok() && saved.ok() && StrCompare(now, saved) != 0;
}

bool RecordChanged(uint8_t f) {
  const StrDesc now = RecordView(f, 1);
  const StrDesc saved = RecordView(f, 2);
  return now.ok() && saved.ok() && StrCompare(now, saved) != 0;
}

RuntimeError RecordClear(uint8_t f) {
  StrDesc area;
  uint16_t length = 0;
  if (RuntimeError rc = Area(f, &area, &length)) return rc;
  // Area is checked first, so only an area of the right size is reset; both halves come back
  // blank.
  return RecordAreaCreate(f);
}

RuntimeError RecordCopy(uint8_t f, int direction) {
  StrDesc area;
  uint16_t length = 0;
  if (RuntimeError rc = Area(f, &area, &length)) return rc;
  ScratchScope scope;
  // Direction 1 copies the current record over the saved copy; any other value copies the saved
  // copy back over the current record.
  const StrDesc from = StrCopy(StrSub(area, direction == 1 ? 0 : length, length));
  const StrDesc changed = StrOverlay(area, direction == 1 ? length : 0, from);
  if (!changed.ok()) return StrErrorOf(changed);
  return RegWrite(kRegRecordAreas, f - 1, changed);
}

}  // namespace velora
