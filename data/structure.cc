/*
 * Keeps the definition store of files, fields and keys that later code reads by number. Files are
 * appended one at a time, and each file's fields and keys sit in one shared sequence in file
 * order, so an entry's index is found by summing the counts of the files before it (FieldBase,
 * KeyBase). Keys are settled file by file: a file that gets no key line receives a one-segment
 * default key when a later file's key line, or DefaultKeys, moves past it. StructSave and
 * StructRestore push and pop the counts, and Unwind cuts the registers and value tables back to
 * them.
 */
#include "data/structure.h"

#include <cstdio>
#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// Running totals for the whole store; `settled` is the number of leading files whose keys are
// final, and no key may be added before them.
struct Counters {
  uint8_t files = 0;
  uint8_t settled = 0;
  uint16_t fields = 0;
  uint16_t keys = 0;
};

// A save-stack entry: the counts at StructSave plus the current-file system integer, all restored
// by StructRestore.
struct SavedLevel {
  uint8_t files = 0;
  uint16_t fields = 0;
  uint16_t keys = 0;
  int16_t current = 0;
};

// The interactive thread's store; every context call resolves to it.
Counters g_count;
// Indexed by file number minus one.
FileControlBlock g_control[kMaxFiles];
// The save stack is per process.
SavedLevel g_saved[kStructSaveLevels];
int g_saved_depth = 0;

void WatchClose() { RuntimeOnClose(&StructReset); }

template <class T>
bool ReadEntry(uint16_t table, uint16_t n, T* out) {
  const char* p = ValueElement(table, n);
  if (p == nullptr || ValueTableAt(table)->elem_size != sizeof(T)) return false;
  std::memcpy(out, p, sizeof(T));
  return true;
}

template <class T>
RuntimeError WriteEntry(uint16_t table, uint16_t n, const T& in) {
  RuntimeError err = 0;
  char* p = ValueElementWrite(table, n, sizeof(T), &err);
  // A write that fails without giving a code is reported as kErrStructMem.
  if (p == nullptr) return err != 0 ? err : kErrStructMem;
  std::memcpy(p, &in, sizeof(T));
  return 0;
}

// Index in the field table of field 1 of file f.
uint16_t FieldBase(uint8_t f) {
  uint16_t base = 0;
  FileEntry e;
  // Stops at the first file that cannot be read, so the sum covers only the files read before it.
  for (uint8_t i = 1; i < f && ReadEntry(kTableFiles, i - 1, &e); ++i) base += e.field_count;
  return base;
}

uint16_t KeyBase(uint8_t f) {
  uint16_t base = 0;
  FileEntry e;
  for (uint8_t i = 1; i < f && ReadEntry(kTableFiles, i - 1, &e); ++i) base += e.key_count;
  return base;
}

RuntimeError OutOfBounds(int f, int field) {
  char text[48];
  std::snprintf(text, sizeof text, "(File:%d, Field:%d)", f, field);
  // The error is raised first, then returned with the text "(File:f, Field:field)" as its detail.
  ErrorRaise(kErrDataBounds, kSubStructFuncs);
  return ErrorDetail(kErrDataBounds, StrFromC(text));
}

RuntimeError DefaultKey(uint8_t f) {
  FileEntry e;
  if (!ReadEntry(kTableFiles, f - 1, &e)) return OutOfBounds(f, 0);
  KeySegments seg{};
  seg.pair[0].start = 0;
  // The key runs from offset 0 to the end of the N_LINE field, or of field 1 when there is none;
  // if that field cannot be read the length stays 0.
  int line = FieldByName(f, StrLit("N_LINE"));
  FieldEntry field;
  if (FieldEntryOf(f, line > 0 ? line : 1, &field)) seg.pair[0].length = field.offset + field.length;
  // Keys of all files lie in one sequence: a key for file f goes after file f's keys.
  const uint16_t at = KeyBase(f) + e.key_count;
  // at equals the total only when no later file has keys: with file 1 holding 2 keys and file 2
  // none, file 2's key goes at 2 == 2.
  if (at != g_count.keys) return kErrStructMem;  // only the newest file may take a key
  if (RuntimeError rc = WriteEntry(kTableKeys, at, KeyEntry{1})) return rc;
  if (RuntimeError rc = WriteEntry(kTableKeySegments, at, seg)) return rc;
  ++e.key_count;
  ++g_count.keys;
  return WriteEntry(kTableFiles, f - 1, e);
}

// Cuts the store back to the given counts.
void Unwind(uint8_t files, uint16_t fields, uint16_t keys) {
  // Registers and tables are cut only when longer than the target, and settled is clamped so it
  // never counts a file that is gone.
  if (RegCount(kRegFileNames) > files) RegTruncate(kRegFileNames, files);
  if (RegCount(kRegFileFolders) > files) RegTruncate(kRegFileFolders, files);
  if (RegCount(kRegFieldNames) > fields) RegTruncate(kRegFieldNames, fields);
  // Shrinking a table takes no memory, so it cannot fail.
  if (ValueCount(kTableFiles) > files) (void)ValueShrink(kTableFiles, files);
  if (ValueCount(kTableFields) > fields) (void)ValueShrink(kTableFields, fields);
  if (ValueCount(kTableKeys) > keys) (void)ValueShrink(kTableKeys, keys);
  if (ValueCount(kTableKeySegments) > keys) (void)ValueShrink(kTableKeySegments, keys);
  g_count.files = files;
  g_count.fields = fields;
  g_count.keys = keys;
  if (g_count.settled > files) g_count.settled = files;
}

}  // namespace

uint8_t FileCount() { return g_count.files; }
uint16_t FieldTotal() { return g_count.fields; }
uint16_t KeyTotal() { return g_count.keys; }
uint8_t KeysSettled() { return g_count.settled; }

bool FileEntryOf(uint8_t f, FileEntry* out) {
  if (f < 1 || f > g_count.files) return false;
  return ReadEntry(kTableFiles, f - 1, out);
}

bool FieldEntryOf(uint8_t f, uint16_t j, FieldEntry* out) {
  FileEntry e;
  if (!FileEntryOf(f, &e) || j < 1 || j > e.field_count) return false;
  return ReadEntry(kTableFields, FieldBase(f) + j - 1, out);
}

bool KeyOf(uint8_t f, uint16_t k, uint16_t* segment_count, KeySegments* segments) {
  FileEntry e;
  if (!FileEntryOf(f, &e) || k < 1 || k > e.key_count) return false;
  const uint16_t at = KeyBase(f) + k - 1;
  KeyEntry key;
  if (!ReadEntry(kTableKeys, at, &key) || !ReadEntry(kTableKeySegments, at, segments)) return false;
  *segment_count = key.segment_count > kMaxKeySegments ? kMaxKeySegments : key.segment_count;
  return true;
}

// f is not checked here and must be 1 to kMaxFiles.
FileControlBlock& FileControl(uint8_t f) { return g_control[f - 1]; }

void FileControlReset(uint8_t f) {
  if (f >= 1 && f <= kMaxFiles) g_control[f - 1] = FileControlBlock{};
}

// The type-0 test is needed because strchr would match the string's terminating NUL.
bool FieldIsNumeric(char type) { return type != 0 && std::strchr("NLO123456789", type) != nullptr; }

RuntimeError FileDefine(uint8_t dictionary_number, StrDesc name, StrDesc folder) {
  WatchClose();
  if (g_count.files >= kMaxFiles) return ErrorRaise(kErrFileBounds, kSubStructFuncs);
  if (g_count.files == 0) g_count.settled = 0;
  const uint8_t f = g_count.files + 1;
  ScratchScope scope;
  // The name is stored through StrCase(name, 1) unless the kAuxKeepCase bit of _AUXSTAT is set.
  const StrDesc stored = VarIntTest(kSysAuxStat, kAuxKeepCase) ? name : StrCase(name, 1);
  if (!stored.ok()) return StrErrorOf(stored);
  FileEntry e;
  e.number = f;
  e.dictionary_number = dictionary_number;
  if (RuntimeError rc = RegWrite(kRegFileNames, f - 1, stored)) return rc;
  if (RuntimeError rc = RegWrite(kRegFileFolders, f - 1, folder)) return rc;
  if (RuntimeError rc = WriteEntry(kTableFiles, f - 1, e)) return rc;
  // The count grows only after the name, folder and entry were all stored, so a failed write
  // leaves the file undefined.
  g_count.files = f;
  FileControlReset(f);
  return 0;
}

RuntimeError FieldDefine(StrDesc name, uint16_t length, char type) {
  // Fields always go to the newest file, which keeps the shared field sequence in file order.
  if (g_count.files == 0 || g_count.files >= kMaxFiles) return ErrorRaise(kErrFileBounds, kSubStructFuncs);
  const uint8_t f = g_count.files;
  FileEntry e;
  if (!ReadEntry(kTableFiles, f - 1, &e)) return kErrStructMem;
  // The record may not exceed 0xFFFF bytes: 65000 + 600 = 65600 is refused with kErrTooLong.
  if (uint32_t{e.record_length} + length > 0xFFFF) return ErrorRaise(kErrTooLong, kSubStructFuncs);
  FieldEntry field;
  field.file = f;
  field.number = e.field_count + 1;
  // Fields are laid end to end: each starts where the record so far ends.
  field.offset = e.record_length;
  field.length = length;
  field.type = static_cast<uint8_t>(type);
  const uint16_t at = g_count.fields;
  if (RuntimeError rc = RegWrite(kRegFieldNames, at, name)) return rc;
  if (RuntimeError rc = WriteEntry(kTableFields, at, field)) return rc;
  ++e.field_count;
  e.record_length += length;
  ++g_count.fields;
  return WriteEntry(kTableFiles, f - 1, e);
}

RuntimeError FileSetOrigin(uint8_t f, uint8_t origin) {
  FileEntry e;
  if (!FileEntryOf(f, &e)) return kErrData;
  e.origin = origin;
  return WriteEntry(kTableFiles, f - 1, e);
}

RuntimeError FieldSetFlags(uint8_t f, uint16_t j, uint16_t flags) {
  FieldEntry field;
  if (!FieldEntryOf(f, j, &field)) return kErrSyntax;
  field.flags = flags;
  return WriteEntry(kTableFields, FieldBase(f) + j - 1, field);
}

RuntimeError DefaultKeys(uint8_t f) {
  // f is clamped to the files defined; settled rises one file at a time, so a failure leaves it at
  // the last file settled.
  if (f > g_count.files) f = g_count.files;
  while (g_count.settled < f) {
    const uint8_t next = g_count.settled + 1;
    FileEntry e;
    if (!ReadEntry(kTableFiles, next - 1, &e)) return kErrStructMem;
    // A file whose keys came from key lines keeps them.
    if (e.key_count == 0) {
      if (RuntimeError rc = DefaultKey(next)) return rc;
    }
    g_count.settled = next;
  }
  return 0;
}

RuntimeError KeyDefine(uint8_t f, uint16_t segment_count, const KeySegment* segments) {
  if (f < 1 || f > g_count.files) return ErrorRaise(kErrData, kSubStructFuncs);
  if (segment_count > kMaxKeySegments) return OutOfBounds(f, 0);
  // Keys lie in file order: a key line for a file left behind would have to go
  // between keys already stored.
  if (f < g_count.settled) return ErrorRaise(kErrData, kSubStructFuncs);
  // Files before f are settled first, so their default keys precede this key in the sequence.
  if (RuntimeError rc = DefaultKeys(f - 1)) return rc;
  FileEntry e;
  if (!ReadEntry(kTableFiles, f - 1, &e)) return kErrStructMem;
  KeySegments seg{};
  // Segment pairs beyond segment_count stay zero.
  for (uint16_t i = 0; i < segment_count; ++i) seg.pair[i] = segments[i];
  const uint16_t at = g_count.keys;
  if (RuntimeError rc = WriteEntry(kTableKeys, at, KeyEntry{segment_count})) return rc;
  if (RuntimeError rc = WriteEntry(kTableKeySegments, at, seg)) return rc;
  ++e.key_count;
  ++g_count.keys;
  g_count.settled = f;
  return WriteEntry(kTableFiles, f - 1, e);
}

RuntimeError RelationAppend(uint8_t f, StrDesc text) {
  if (f < 1 || f > g_count.files) return ErrorRaise(kErrFileNumber, kSubStructFuncs);
  ScratchScope scope;
  // The old text is copied into scratch before being joined and written back; an empty old text
  // takes `text` alone, otherwise ':' separates the parts.
  const StrDesc old = StrCopy(RegRead(kRegRelations, f - 1));
  const StrDesc joined = old.len == 0 ? text : StrJoin(old, StrLit(":"), text);
  if (!joined.ok()) return StrErrorOf(joined);
  return RegWrite(kRegRelations, f - 1, joined);
}

RuntimeError StructSave() {
  WatchClose();
  // A full save stack is reported as an out-of-bounds error for the current file count.
  if (g_saved_depth >= kStructSaveLevels) return OutOfBounds(g_count.files, 0);
  g_saved[g_saved_depth++] = SavedLevel{g_count.files, g_count.fields, g_count.keys, VarIntRead(kSysCurFil)};
  return 0;
}

RuntimeError StructRestore() {
  if (g_saved_depth == 0) {
    // Restoring with nothing saved empties the whole store.
    Unwind(0, 0, 0);
    return 0;
  }
  const SavedLevel level = g_saved[--g_saved_depth];
  (void)VarIntWrite(kSysCurFil, level.current);  // a system integer always takes a value
  Unwind(level.files, level.fields, level.keys);
  return 0;
}

// Only the counts, control blocks and save stack are reset; the registers and value tables keep
// their contents until they are overwritten or cut.
void StructReset() {
  g_count = Counters{};
  for (auto& block : g_control) block = FileControlBlock{};
  g_saved_depth = 0;
}

}  // namespace velora
