// StructureStore: the file structures every record layer sees records through.
//
// A file is an ordered list of fixed-width fields inside a record of fixed length, one
// or more keys made of byte ranges of that record, and a relation text. Files are
// numbered 1 to 30 in definition order. The entries are fixed-size records in value
// tables 0 (files), 1 (fields of all files, by file then field), 2 (keys) and 3 (key
// segments), so a field is found by adding counts; names live in string registers 1
// (file names), 2 (folders), 3 (field names, at the field's global index) and 4
// (relation texts). The counters and the per-file control blocks belong to the
// interactive thread and are reset when the runtime session closes.
//
// Views returned here point into registers and are valid until the next register
// write; copies are on the scratch stack.
#ifndef VELORA_DATA_STRUCTURE_H_
#define VELORA_DATA_STRUCTURE_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint8_t kMaxFiles = 30;
inline constexpr uint16_t kMaxKeySegments = 5;
inline constexpr int kStructSaveLevels = 7;

// Value tables and registers of the store.
inline constexpr uint16_t kTableFiles = 0;
inline constexpr uint16_t kTableFields = 1;
inline constexpr uint16_t kTableKeys = 2;
inline constexpr uint16_t kTableKeySegments = 3;
inline constexpr uint16_t kRegFileNames = 1;
inline constexpr uint16_t kRegFileFolders = 2;
inline constexpr uint16_t kRegFieldNames = 3;
inline constexpr uint16_t kRegRelations = 4;
inline constexpr uint16_t kRegRecordAreas = 6;

// Where a file's records live: a local indexed file, or a table of the connected
// database (files defined by the schema loader).
inline constexpr uint8_t kFileLocal = 0;
inline constexpr uint8_t kFileTable = 1;
// Field flags: the table's column can hold no null (the null branches of key
// conditions and orders can then be left out without changing a result).
inline constexpr uint16_t kFieldNotNull = 0x1;
// The column alone is a unique key of the table (a unique index of this one column over
// every row, the primary key for one): with kFieldNotNull no two rows share its value,
// so an order by it needs no other column to be the same from one read to the next.
inline constexpr uint16_t kFieldUnique = 0x2;

// Bits of _AUXSTAT that the data layer reads.
inline constexpr uint16_t kAuxKeepCase = 0x8;

struct FileEntry {
  uint8_t number = 0;
  uint8_t dictionary_number = 0;
  uint16_t field_count = 0;
  uint16_t record_length = 0;
  uint16_t key_count = 0;
  uint8_t origin = 0;  // kFileLocal or kFileTable
};
struct FieldEntry {
  uint8_t file = 0;
  uint16_t number = 0;
  uint16_t offset = 0;
  uint16_t length = 0;
  uint8_t type = 0;
  uint16_t flags = 0;  // kField* bits
};
struct KeyEntry {
  uint16_t segment_count = 0;
};
struct KeySegment {
  uint16_t start = 0;
  uint16_t length = 0;
};
struct KeySegments {
  KeySegment pair[kMaxKeySegments];
};

// The state a record layer keeps per file; reset whenever the file is defined, opened
// or closed.
struct DataFileOps;
struct FileControlBlock {
  int16_t key = 1;
  int16_t status = 2;
  int handle = -1;  // descriptor of the local data file
  int16_t group_slot = -1;
  int16_t group_row = -1;
  int16_t update_base = -1;
  int16_t scan_slots[3] = {0, 0, 0};
  uint8_t open_mode = 0;
  // The operations the file was opened with (data/data_file.h); null while closed.
  const DataFileOps* ops = nullptr;
};

// --- Counters and entries ----------------------------------------------------

uint8_t FileCount();
uint16_t FieldTotal();
uint16_t KeyTotal();
// The last file whose keys are settled.
uint8_t KeysSettled();
// Copy of the entry of file f (1-based); false when there is none.
bool FileEntryOf(uint8_t f, FileEntry* out);
// Copy of field j of file f; false when either is out of range.
bool FieldEntryOf(uint8_t f, uint16_t j, FieldEntry* out);
// Key k of file f: segment count and segments; false when out of range.
bool KeyOf(uint8_t f, uint16_t k, uint16_t* segment_count, KeySegments* segments);
// The file's control block. REQUIRES: 1 <= f <= 30.
FileControlBlock& FileControl(uint8_t f);
void FileControlReset(uint8_t f);
// True for the numeric type letters "NLO123456789".
bool FieldIsNumeric(char type);

// --- Defining ---------------------------------------------------------------

// Appends a file with no fields and no keys. 161 when 30 files exist.
RuntimeError FileDefine(uint8_t dictionary_number, StrDesc name, StrDesc folder);
// Appends a field to the file defined last. 161 without a file or with 30 files.
RuntimeError FieldDefine(StrDesc name, uint16_t length, char type);
// Gives the files before f that still lack keys their default key, then appends the
// key. 163 when f is above the file count, 168 with more than five segments.
RuntimeError KeyDefine(uint8_t f, uint16_t segment_count, const KeySegment* segments);
// Marks file f as a table of the connected database. 163 for f above the file count.
RuntimeError FileSetOrigin(uint8_t f, uint8_t origin);
// Sets the flags of field j of file f. 147 when there is no such field.
RuntimeError FieldSetFlags(uint8_t f, uint16_t j, uint16_t flags);
// Default keys for the files after the last settled one, up to f.
RuntimeError DefaultKeys(uint8_t f);
// Appends text to the relation text of file f, ':' between texts. 151 for f above the
// file count.
RuntimeError RelationAppend(uint8_t f, StrDesc text);

// --- Saving levels -----------------------------------------------------------

// 168 when seven levels are saved.
RuntimeError StructSave();
// Unwinds the newest level (or everything when none is saved).
RuntimeError StructRestore();

// --- References ----------------------------------------------------------------

// The file number a reference names: empty the current file (_CURFIL), a text
// starting with a code from 65 to 127 a file name, else a number. 0 when unknown.
uint8_t FileByRef(StrDesc ref);
// f when it is 1 to the file count, else _CURFIL; `make_current` stores a valid f.
uint8_t CurrentFile(int f, bool make_current = false);
// Resolves "FIELD{FILE}" or "FIELD.FILE". 147 (detail "Field:" + ref) for an invalid
// reference or a field number above the file's field count, 161 for a bad file.
RuntimeError FieldByRef(StrDesc ref, FieldEntry* out);
// First field of file f named `name`, or -1.
int FieldByName(uint8_t f, StrDesc name);
// The name of field j of file f (a view into register 3); empty when out of range.
StrDesc FieldNameOf(uint8_t f, uint16_t j);
// kind 1 the file's name; other kinds the name with the kind's extension joined to
// the folder. Scratch copy, or an error descriptor (168).
StrDesc FileName(uint8_t f, uint16_t kind);
StrDesc FileNames(uint16_t kind);

// --- Keys ------------------------------------------------------------------------

// Reads (k = -1) or sets the current key of file f.
int CurrentKey(uint8_t f, int k);
// First key whose first field has type "D", or -1.
int DateKey(uint8_t f);
// The field in which each segment starts; `fields` holds at least five. 141 when a
// segment lies past every field, 168 for a bad file or key.
RuntimeError KeyFields(uint8_t f, uint16_t k, uint16_t* count, uint16_t* fields);
// Sum of the first n segment lengths (all when n is 0 or -1); 0 for a bad key.
uint16_t KeyLength(uint8_t f, uint16_t k, int n);
// The key's segments cut from `record`, concatenated; scratch copy.
StrDesc KeyValue(uint8_t f, uint16_t k, StrDesc record);
// Writes consecutive pieces of value into the key's fields.
RuntimeError KeyPut(uint8_t f, uint16_t k, StrDesc value);

// --- Record areas ------------------------------------------------------------------

// Creates the file's area, both halves blank (done when a file is opened).
RuntimeError RecordAreaCreate(uint8_t f);
// half 1 current, 2 saved, 3 the whole area. 169 when the area is not set up.
StrDesc RecordView(uint8_t f, int half);
StrDesc FieldGet(uint8_t f, uint16_t field, int half);
RuntimeError FieldPut(uint8_t f, uint16_t field, StrDesc value);
bool FieldChanged(uint8_t f, uint16_t field);
bool RecordChanged(uint8_t f);
RuntimeError RecordClear(uint8_t f);
// direction 1: current over saved; 2: saved over current.
RuntimeError RecordCopy(uint8_t f, int direction);

// Empties the counters, control blocks and save stack (session close and tests).
void StructReset();

}  // namespace velora

#endif  // VELORA_DATA_STRUCTURE_H_
