// velora dict PREFIX: the file structures a dictionary defines, for a person or, with
// --json, as one JSON document for tools.
#include <string>

#include "data/dictionary.h"
#include "data/sql_dialogue.h"
#include "data/sql_schema.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

std::string Bytes(StrDesc s) { return std::string(s.view()); }

// Writes a piece of text of any length through the output, 60,000 bytes at a time.
void Emit(Output& out, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += 60000) out.Text(StrLit(std::string_view(text).substr(at, 60000)));
}

// Builds one JSON object for file f, whose entries are numbered from 1 while the name, folder and
// relations registers are indexed from 0 (slot f-1). Text goes through JsonText; numbers are
// written bare.
std::string FileJson(uint8_t f) {
  FileEntry file;
  FileEntryOf(f, &file);
  std::string out = "{\"number\":" + std::to_string(f) + ",\"name\":" + JsonText(RegRead(kRegFileNames, f - 1)) +
                    ",\"folder\":" + JsonText(RegRead(kRegFileFolders, f - 1)) +
                    ",\"dictionary_number\":" + std::to_string(file.dictionary_number) +
                    ",\"record_length\":" + std::to_string(file.record_length) + ",\"fields\":[";
  for (uint16_t j = 1; j <= file.field_count; ++j) {
    FieldEntry field;
    FieldEntryOf(f, j, &field);
    // Field names of every file share one register in file order, so this file's names start after
    // the field counts of files 1 to f-1. For example, with files 1 and 2 holding 3 and 5 fields,
    // field 2 of file 3 is at slot 3+5+2-1 = 9.
    uint16_t global = 0;
    for (uint8_t i = 1; i < f; ++i) {
      FileEntry before;
      FileEntryOf(i, &before);
      global += before.field_count;
    }
    if (j > 1) out += ',';
    out += "{\"number\":" + std::to_string(j) + ",\"name\":" + JsonText(RegRead(kRegFieldNames, global + j - 1)) +
           ",\"offset\":" + std::to_string(field.offset) + ",\"length\":" + std::to_string(field.length) +
           ",\"type\":" + JsonText(StrMake(reinterpret_cast<const char*>(&field.type), 1)) +
           ((field.flags & kFieldNotNull) != 0 ? ",\"not_null\":true}" : "}");
  }
  out += "],\"keys\":[";
  for (uint16_t k = 1; k <= file.key_count; ++k) {
    uint16_t count = 0;
    KeySegments seg;
    // KeyOf fills in the number of segments and their start/length pairs; only the first count
    // pairs are read.
    KeyOf(f, k, &count, &seg);
    if (k > 1) out += ',';
    out += "{\"number\":" + std::to_string(k) + ",\"segments\":[";
    for (uint16_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      out += "{\"start\":" + std::to_string(seg.pair[i].start) + ",\"length\":" + std::to_string(seg.pair[i].length) +
             "}";
    }
    out += "]}";
  }
  // relations is always present, as an empty string when the file has none, while note is added
  // only when it is non-empty.
  out += "],\"relations\":" + JsonText(RegRead(kRegRelations, f - 1));
  const StrDesc note = SchemaNote(f);
  if (note.len > 0) out += ",\"note\":" + JsonText(note);
  return out + "}";
}

// The same data as FileJson as lines for a person: a heading line, one line per field and per key,
// then relations and note lines only when they are non-empty.
std::string FileText(uint8_t f) {
  FileEntry file;
  FileEntryOf(f, &file);
  std::string out = "File " + std::to_string(f) + " " + Bytes(RegRead(kRegFileNames, f - 1)) + "  folder: " +
                    Bytes(RegRead(kRegFileFolders, f - 1)) + "  dictionary number: " +
                    std::to_string(file.dictionary_number) + "  record length: " +
                    std::to_string(file.record_length) + "\n";
  // Same offset into the shared field-name register as in FileJson, summed once before the field
  // loop.
  uint16_t global = 0;
  for (uint8_t i = 1; i < f; ++i) {
    FileEntry before;
    FileEntryOf(i, &before);
    global += before.field_count;
  }
  for (uint16_t j = 1; j <= file.field_count; ++j) {
    FieldEntry field;
    FieldEntryOf(f, j, &field);
    out += "  field " + std::to_string(j) + " " + Bytes(RegRead(kRegFieldNames, global + j - 1)) + "  offset " +
           std::to_string(field.offset) + "  length " + std::to_string(field.length) + "  type " +
           static_cast<char>(field.type) + ((field.flags & kFieldNotNull) != 0 ? "  not null\n" : "\n");
  }
  for (uint16_t k = 1; k <= file.key_count; ++k) {
    uint16_t count = 0;
    KeySegments seg;
    KeyOf(f, k, &count, &seg);
    out += "  key " + std::to_string(k) + ":";
    for (uint16_t i = 0; i < count; ++i) {
      out += " start " + std::to_string(seg.pair[i].start) + " length " + std::to_string(seg.pair[i].length);
      // Segments are separated by commas, with none after the last.
      if (i + 1 < count) out += ',';
    }
    out += "\n";
  }
  const StrDesc relations = RegRead(kRegRelations, f - 1);
  if (relations.len > 0) out += "  relations: " + Bytes(relations) + "\n";
  const StrDesc note = SchemaNote(f);
  if (note.len > 0) out += "  note: " + Bytes(note) + "\n";
  return out;
}

// Either --sql or one dictionary prefix must be given, never both. Both paths load the file
// structures that the listing then reads through FileCount and FileEntryOf.
RuntimeError RunDict(const Args& args, Output& out) {
  const std::string* sql = args.Option("sql");
  if (sql != nullptr) {
    if (!args.positional.empty()) return UsageError("dict takes a prefix or --sql, not both");
    const StrDesc description = ArgText(*sql);
    if (!description.ok()) return StrErrorOf(description);
    // Columns and keys too; the connection closes with the session.
    RuntimeError rc = SqlConnectDescription(description, kSqlLoadTables | kSqlLoadColumns | kSqlNoRemembered);
    // SqlClose runs before rc is checked, so it is called whether or not the connection succeeded;
    // the listing after it reads only the loaded structures.
    SqlClose();
    if (rc != kOk) return rc;
  } else {
    if (args.positional.size() != 1) return UsageError("dict needs a dictionary prefix or --sql");
    const StrDesc prefix = ArgText(args.positional[0]);
    if (!prefix.ok()) return StrErrorOf(prefix);
    // The default folder is copied out of the session register and passed twice, as the folder of
    // the dictionary and as the folder given for its files.
    const std::string folder = Bytes(RegRead(kRegSession, kSlotDefaultFolder));
    if (RuntimeError rc = StructLoad(StrLit(folder), prefix, StrLit(folder))) return rc;
  }
  const bool json = args.Option("json") != nullptr;
  // In JSON mode the files are wrapped in one object and separated by commas. In text mode each
  // file's lines are simply concatenated.
  std::string text = json ? "{\"files\":[" : "";
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    if (json && f > 1) text += ',';
    text += json ? FileJson(f) : FileText(f);
  }
  if (json) text += "]}\n";
  Emit(out, text);
  return kOk;
}

}  // namespace

// Accepts zero or one positional argument; RunDict itself requires exactly one unless --sql is
// given.
const Subcommand kDictCommand = {
    "dict",
    "[PREFIX]",
    "print the file structures of the dictionary PREFIX (PREFIXDICC.DAT, PREFIXREL.DAT in the default folder), "
    "or of a PostgreSQL schema",
    {{"json", nullptr, "print one JSON document"},
     {"sql", "DESCRIPTION", "load the tables of a database: 'server','database','user','password' or a parameter file"}},
    0,
    1,
    RunDict,
};

}  // namespace velora::cli
