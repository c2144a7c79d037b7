// File and field references, file names and keys of the structure store.
#include <cstring>

#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// A first character from 65 to 127 starts a name; anything else a number.
bool StartsName(StrDesc s) { return s.len > 0 && s[0] >= 65 && s[0] <= 127; }

// Records a syntax error whose detail is "Field:" followed by the reference exactly as given.
RuntimeError InvalidRef(StrDesc ref) {
  ErrorRaise(kErrSyntax, kSubStructFuncs);
  ScratchScope scope;
  return ErrorDetail(kErrSyntax, StrConcat(StrLit("Field:"), ref));
}

}  // namespace

// An empty reference means the current file held in kSysCurFil; text that does not start with a
// name character is read as a file number; anything else is matched against each file-name
// register. A value outside 0..255 gives 0. A number above FileCount is returned unchanged.
uint8_t FileByRef(StrDesc ref) {
  if (ref.len == 0) {
    const int16_t cur = VarIntRead(kSysCurFil);
    return cur >= 0 && cur <= 255 ? static_cast<uint8_t>(cur) : 0;
  }
  if (!StartsName(ref)) {
    const int16_t n = StrToInt(ref);
    return n >= 0 && n <= 255 ? static_cast<uint8_t>(n) : 0;
  }
  ScratchScope scope;
  // Unless kAuxKeepCase is set, the name is case-converted (StrCase mode 1) before the exact
  // comparison.
  const StrDesc name = VarIntTest(kSysAuxStat, kAuxKeepCase) ? ref : StrCase(ref, 1);
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    if (StrCompare(RegRead(kRegFileNames, f - 1), name) == 0) return f;
  }
  return 0;
}

// An f in 1..FileCount is returned and, with make_current, also stored as the current file. Any
// other f returns the current file, or 0 when that value is out of range.
uint8_t CurrentFile(int f, bool make_current) {
  if (f >= 1 && f <= FileCount()) {
    if (make_current) (void)VarIntWrite(kSysCurFil, static_cast<int16_t>(f));  // a system integer always takes a value
    return static_cast<uint8_t>(f);
  }
  const int16_t cur = VarIntRead(kSysCurFil);
  return cur >= 0 && cur <= 255 ? static_cast<uint8_t>(cur) : 0;
}

namespace {

// Index in register 3 of the first field of file f.
uint16_t FieldNameBase(uint8_t f) {
  // The field names of all files sit one after another in kRegFieldNames, so file f's names start
  // after the field counts of files 1..f-1; with counts 5 and 3, file 3 starts at index 8.
  uint16_t base = 0;
  for (uint8_t i = 1; i < f; ++i) {
    FileEntry before;
    FileEntryOf(i, &before);
    base += before.field_count;
  }
  return base;
}

}  // namespace

StrDesc FieldNameOf(uint8_t f, uint16_t j) {
  FileEntry e;
  // An out-of-range f or j gives an empty name rather than an error.
  if (!FileEntryOf(f, &e) || j < 1 || j > e.field_count) return StrLit("");
  return RegRead(kRegFieldNames, FieldNameBase(f) + j - 1);
}

// Returns the 1-based number of the first exact name match, or -1; 0 is never returned.
int FieldByName(uint8_t f, StrDesc name) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) return -1;
  const uint16_t base = FieldNameBase(f);
  for (uint16_t j = 0; j < e.field_count; ++j) {
    if (StrCompare(RegRead(kRegFieldNames, base + j), name) == 0) return j + 1;
  }
  return -1;
}

// Accepts "FIELD{FILE}", where '}' must be the last character, or "FIELD.FILE", split at the last
// dot. An empty file part means the current file. For example, "CODE{}" is CODE of the current
// file and "2{3}" is field 2 of file 3.
RuntimeError FieldByRef(StrDesc ref, FieldEntry* out) {
  if (!ref.ok()) return StrErrorOf(ref);
  uint16_t split = StrFind(ref, '{', 0, true);
  StrDesc file_part;
  if (split != kNotFound) {
    const uint16_t close = StrFind(ref, '}', split, true);
    if (close == kNotFound || close != ref.len - 1) return InvalidRef(ref);
    file_part = StrSub(ref, split + 1, close - split - 1);
  } else {
    split = StrFindLast(ref, '.', true);
    if (split == kNotFound) return InvalidRef(ref);
    file_part = StrSub(ref, split + 1);
  }
  const StrDesc field_part = StrSub(ref, 0, split);
  uint8_t f;
  if (file_part.len > 0 && !StartsName(file_part)) {
    const int16_t n = StrToInt(file_part);
    f = n >= 0 && n <= 255 ? static_cast<uint8_t>(n) : 0;
  } else {
    f = FileByRef(file_part);
  }
  if (f == 0 || f > FileCount()) return ErrorRaise(kErrFileBounds, kSubStructFuncs);
  int j = FieldByName(f, field_part);
  // A field part that matches no field name is read as a field number.
  if (j < 0) j = StrToInt(field_part);
  // A number past the file's fields would read another file's entry.
  if (j <= 0 || !FieldEntryOf(f, static_cast<uint16_t>(j), out)) return InvalidRef(ref);
  return 0;
}

// Kind 1 gives a copy of the bare registered name. Other kinds append the extension that
// FileKindExt gives (none when it is empty) and join the result onto the file's folder register.
StrDesc FileName(uint8_t f, uint16_t kind) {
  if (f < 1 || f > FileCount()) return StrError(kErrDataBounds);
  const StrDesc name = RegRead(kRegFileNames, f - 1);
  if (kind == 1) return StrCopy(name);
  // When compatibility bit 0x2 is set, kind 3 is served as kind 4.
  if (kind == 3 && VarIntTest(kSysCompat, 0x2)) kind = 4;
  ScratchScope scope;
  const StrDesc ext = FileKindExt(kind);
  const StrDesc with_ext = ext.len == 0 ? name : StrConcatList({name, StrLit("."), ext});
  return scope.Return(PathJoin(RegRead(kRegFileFolders, f - 1), with_ext));
}

StrDesc FileNames(uint16_t kind) {
  ScratchScope scope;
  StrDesc list = StrLit("");
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    const StrDesc name = FileName(f, kind);
    if (!name.ok()) return name;
    // The names are joined with commas; the first error from any file's name is returned on its
    // own.
    list = f == 1 ? name : StrJoin(list, StrLit(","), name);
    if (!list.ok()) return list;
  }
  return scope.Return(list);
}

// A k of -1 only reads the stored key; any other k is stored first. A stored key of 0 or less
// becomes 1. The range check uses kMaxFiles, not FileCount.
int CurrentKey(uint8_t f, int k) {
  if (f < 1 || f > kMaxFiles) return -1;
  FileControlBlock& block = FileControl(f);
  if (k != -1) block.key = static_cast<int16_t>(k);
  if (block.key <= 0) block.key = 1;
  return block.key;
}

// Keys whose fields cannot be resolved are passed over.
int DateKey(uint8_t f) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) return -1;
  for (uint16_t k = 1; k <= e.key_count; ++k) {
    uint16_t count = 0;
    uint16_t fields[kMaxKeySegments];
    if (KeyFields(f, k, &count, fields) != 0 || count == 0) continue;
    FieldEntry field;
    if (FieldEntryOf(f, fields[0], &field) && field.type == 'D') return k;
  }
  return -1;
}

// Maps each segment to the lowest-numbered field that ends after the segment's start. For fields
// at offset 0 length 4 and offset 4 length 6, a segment starting at 5 maps to field 2, because 0+4
// is not above 5 but 4+6 is.
RuntimeError KeyFields(uint8_t f, uint16_t k, uint16_t* count, uint16_t* fields) {
  uint16_t segments = 0;
  KeySegments seg;
  if (!KeyOf(f, k, &segments, &seg)) return ErrorRaise(kErrDataBounds, kSubStructFuncs);
  FileEntry e;
  FileEntryOf(f, &e);
  // A key without segments is taken to be field 1.
  if (segments == 0) {
    *count = 1;
    fields[0] = 1;
    return 0;
  }
  for (uint16_t i = 0; i < segments; ++i) {
    uint16_t found = 0;
    for (uint16_t j = 1; j <= e.field_count && found == 0; ++j) {
      FieldEntry field;
      FieldEntryOf(f, j, &field);
      if (field.offset + field.length > seg.pair[i].start) found = j;
    }
    // No field reaches the segment's start, so the key lies beyond every field.
    if (found == 0) return kErrInternal;
    fields[i] = found;
  }
  *count = segments;
  return 0;
}

uint16_t KeyLength(uint8_t f, uint16_t k, int n) {
  uint16_t segments = 0;
  KeySegments seg;
  if (!KeyOf(f, k, &segments, &seg)) return 0;
  // Only an n from 1 to one less than the segment count limits the sum to the first n segments;
  // any other n sums them all. An unknown key gives 0, and the total is capped at 0xFFFF.
  if (n > 0 && n < segments) segments = static_cast<uint16_t>(n);
  uint32_t total = 0;
  for (uint16_t i = 0; i < segments; ++i) total += seg.pair[i].length;
  return static_cast<uint16_t>(total > 0xFFFF ? 0xFFFF : total);
}

// Joins the record's bytes for each segment in order; StrSub cuts segments that run past the
// record's end.
StrDesc KeyValue(uint8_t f, uint16_t k, StrDesc record) {
  if (!record.ok()) return record;
  uint16_t segments = 0;
  KeySegments seg;
  if (!KeyOf(f, k, &segments, &seg)) return StrError(kErrDataBounds);
  ScratchScope scope;
  StrDesc value = StrLit("");
  for (uint16_t i = 0; i < segments; ++i) {
    value = StrConcat(value, StrSub(record, seg.pair[i].start, seg.pair[i].length));
    if (!value.ok()) return value;
  }
  return scope.Return(value);
}

RuntimeError KeyPut(uint8_t f, uint16_t k, StrDesc value) {
  if (!value.ok()) return StrErrorOf(value);
  uint16_t count = 0;
  uint16_t fields[kMaxKeySegments];
  if (RuntimeError rc = KeyFields(f, k, &count, fields)) return rc;
  uint16_t segments = 0;
  KeySegments seg;
  KeyOf(f, k, &segments, &seg);
  uint16_t used = 0;
  // A segment may span several fields: each gets its piece in turn.
  for (uint16_t i = 0; i < count && used < value.len; ++i) {
    // A key without segments has no end, so value is spread over field 1 and the fields after it.
    const uint32_t end = segments == 0 ? 0xFFFF : uint32_t{seg.pair[i].start} + seg.pair[i].length;
    FieldEntry field;
    // Fields after the segment's first field keep taking length-sized pieces while they begin
    // before the segment ends; with field lengths 3 and 4, "ABCDEFG" puts "ABC" into the first
    // field and "DEFG" into the second.
    for (uint16_t j = fields[i]; used < value.len && FieldEntryOf(f, j, &field) && field.offset < end; ++j) {
      if (RuntimeError rc = FieldPut(f, j, StrSub(value, used, field.length))) return rc;
      used += field.length;
    }
  }
  return 0;
}

}  // namespace velora
