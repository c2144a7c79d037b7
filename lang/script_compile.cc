// Compiling a script: its lines become one instruction table in which every jump
// target is resolved, so that running never searches for a label or a block end.
#include <cstring>
#include <string>

#include "lang/script.h"
#include "lang/script_internal.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/memory.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {

using script_internal::CompiledScript;

namespace {

// The keyword list: the position of a keyword is its instruction code.
constexpr char kKeywordList[] =
    "GOTO\0GOSUB\0CALL\0RETURN\0ENDIF\0LOOP\0LOOP_WHILE\0LOOP_UNTIL\0ELSE\0IF\0IF_TRUE\0"
    "DO_WHILE\0IF_FALSE\0DO_UNTIL\0DO\0DEF_FN\0LOCALVARS\0END\0ACCEPT\0BOUNDS\0COLOR\0CONNECT\0"
    "DEVICE\0DLOCATE\0DPRINT\0ENDDEVICE\0EXPORT\0FILESELECT\0IMPORT\0KILL\0LOADSTRUCT\0LOCATE\0"
    "MESSAGE\0PRINT\0SHELL\0READ\0REMOTE\0REPORT\0DOCPRINT\0WAIT\0WINMENU\0WINOPEN\0WINCLOSE\0"
    "WINSELECT\0WINPROG\0RC_DELETE\0RC_INSERT\0RC_UPDATE\0RC_WRITE\0FILESTRUCT\0FILESCAN\0"
    "STATSTEPS\0SYSTEM";

StrDesc KeywordList() { return StrMake(kKeywordList, sizeof(kKeywordList) - 1); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

StrDesc TrimBlanks(StrDesc s) {
  uint16_t begin = 0;
  uint16_t end = s.len;
  while (begin < end && IsBlank(s.ptr[begin])) ++begin;
  while (end > begin && IsBlank(s.ptr[end - 1])) --end;
  return StrMake(s.ptr + begin, end - begin);
}

enum class LineKind { kRemark, kLabel, kEntry, kInstruction };

struct Line {
  LineKind kind = LineKind::kRemark;
  uint16_t code = 0;
  StrDesc name;  // label or entry-point name
  StrDesc text;  // argument text of an instruction
};

// Classifies one line. The keyword ends at the first blank (or tab).
Line Classify(StrDesc raw) {
  Line line;
  const StrDesc trimmed = TrimBlanks(raw);
  if (trimmed.len == 0) return line;
  uint16_t cut = 0;
  while (cut < trimmed.len && !IsBlank(trimmed.ptr[cut])) ++cut;
  const StrDesc keyword = StrMake(trimmed.ptr, cut);
  const StrDesc args = TrimBlanks(StrSub(trimmed, cut));
  const char first = keyword.ptr[0];
  if (first == ';' || first == '#' || first == '/') return line;
  if (first == ':') {
    line.kind = LineKind::kLabel;
    line.name = StrSub(keyword, 1);
    return line;
  }
  line.code = ScriptKeywordCode(keyword);
  if (line.code == kScriptDefFn) {
    line.kind = LineKind::kEntry;
    line.name = args;
    return line;
  }
  line.kind = LineKind::kInstruction;
  line.text = line.code == kScriptStatement ? trimmed : args;
  return line;
}

bool IsCloser(uint16_t code) { return code >= kScriptEndif && code <= kScriptElse; }
bool IsOpener(uint16_t code) { return code >= kScriptElse && code <= kScriptDo; }

// A compile error: raised with the compiler's subsystem, the detail filled with the
// label (when given) and the line number.
RuntimeError CompileError(RuntimeError code, const char* format, StrDesc label, uint32_t line) {
  ScratchScope scope;
  const std::string number = std::to_string(line);
  const StrDesc detail = label.ok() ? StrFormat(kMaxStrLen, StrFromC(format), {label, StrLit(number)})
                                    : StrFormat(kMaxStrLen, StrFromC(format), {StrLit(number)});
  ErrorDetail(code, detail.ok() ? detail : StrLit(""));
  return ErrorRaise(code, kSubExecCompiler);
}

// Whether `name` can be an item of a comma list: a comma or a quote in it would move
// every later item away from its instruction index. Such a name is not listed, so a
// jump to it or a run of it finds nothing.
bool Listable(StrDesc name) {
  for (uint16_t i = 0; i < name.len; ++i) {
    if (name.ptr[i] == ',' || name.ptr[i] == '\'' || name.ptr[i] == '"') return false;
  }
  return true;
}

// Appends `name` as item `items` + 1 of a comma list held in `buf` (capacity `room`);
// false when full.
bool ListAppend(char* buf, uint32_t* used, uint32_t room, uint16_t items, StrDesc name) {
  const uint32_t need = name.len + (items > 0 ? 1 : 0);
  if (*used + need > room) return false;
  if (items > 0) buf[(*used)++] = ',';
  std::memcpy(buf + *used, name.ptr, name.len);
  *used += name.len;
  return true;
}

uint32_t Align4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

StrDesc ScriptKeyword(uint16_t code) {
  if (code == 0 || code > kScriptKeywords) return StrLit("");
  return ItemGet(KeywordList(), '\0', code);
}

uint16_t ScriptKeywordCode(StrDesc keyword) {
  if (!keyword.ok() || keyword.len == 0) return 0;
  const uint16_t exact = ItemIndex(KeywordList(), keyword, '\0');
  if (exact != 0) return exact;
  ScratchScope scope;
  return ItemIndex(KeywordList(), StrCase(keyword, 1), '\0');
}

uint16_t ScriptCompile(ScriptLineAt line_at, const void* source, uint16_t count, ScriptSourceLines* lines) {
  if (lines != nullptr) *lines = ScriptSourceLines{};
  // Sizing: instructions, their texts and the entry-point list.
  uint32_t instructions = 0;
  uint32_t text_bytes = 0;
  uint32_t entry_bytes = 0;
  uint32_t entries = 0;
  for (uint16_t i = 0; i < count; ++i) {
    ScratchScope scope;
    const Line line = Classify(line_at(source, i));
    if (line.kind == LineKind::kInstruction) {
      ++instructions;
      text_bytes += line.text.len + 1u;
    } else if (line.kind == LineKind::kEntry && Listable(line.name)) {
      if (++entries > kScriptMaxEntries) {
        if (lines != nullptr) lines->failed = i;
        return ErrorRaise(kErrOutOfMemory, kSubExecCompiler);
      }
      entry_bytes += line.name.len + 1u;
    }
  }
  if (instructions >= 0xFFFF) return ErrorRaise(kErrOutOfMemory, kSubExecCompiler);
  if (entry_bytes > kMaxStrLen + 1u) return ErrorRaise(kErrTooLong, kSubExecCompiler);

  const uint32_t code_at = 0;
  const uint32_t offsets_at = code_at + 4 * instructions;
  const uint32_t index_at = offsets_at + 4 * (instructions + 1);
  const uint32_t entries_at = index_at + Align4(2 * entries);
  const uint32_t texts_at = entries_at + Align4(entry_bytes);
  const uint32_t size = texts_at + text_bytes + 1;
  const uint16_t entry = MemAllocEntry(kTagScript, size, 0);
  if (entry == kNoEntry) return ErrorRaise(kErrOutOfMemory, kSubExecCompiler);
  char* block = MemEntryData(entry);
  auto* code = reinterpret_cast<uint32_t*>(block + code_at);
  auto* text_at = reinterpret_cast<uint32_t*>(block + offsets_at);
  auto* entry_index = reinterpret_cast<uint16_t*>(block + index_at);
  char* entry_list = block + entries_at;
  char* texts = block + texts_at;
  if (lines != nullptr) lines->instruction.reserve(instructions);

  // First pass: instructions with their texts; labels and entry points name the next
  // instruction.
  char labels[kScriptLabelBytes];
  uint32_t labels_used = 0;
  uint16_t label_index[kScriptMaxLabels];
  uint16_t label_count = 0;
  uint32_t entries_used = 0;
  uint16_t entry_count = 0;
  uint16_t n = 0;
  uint32_t text_used = 0;
  RuntimeError rc = 0;
  for (uint16_t i = 0; i < count && rc == 0; ++i) {
    ScratchScope scope;
    const Line line = Classify(line_at(source, i));
    switch (line.kind) {
      case LineKind::kRemark:
        break;
      case LineKind::kLabel:
        if (!Listable(line.name)) break;
        if (label_count == kScriptMaxLabels ||
            !ListAppend(labels, &labels_used, kScriptLabelBytes, label_count, line.name)) {
          rc = ErrorRaise(kErrOutOfMemory, kSubExecCompiler);
          if (lines != nullptr) lines->failed = i;
          break;
        }
        label_index[label_count++] = n;
        break;
      case LineKind::kEntry:
        if (!Listable(line.name)) break;
        ListAppend(entry_list, &entries_used, entry_bytes, entry_count, line.name);
        entry_index[entry_count++] = n;
        break;
      case LineKind::kInstruction:
        code[n] = line.code;
        text_at[n] = text_used;
        std::memcpy(texts + text_used, line.text.ptr, line.text.len);
        text_used += line.text.len;
        texts[text_used++] = '\0';
        if (lines != nullptr) lines->instruction.push_back(i);
        ++n;
        break;
    }
  }
  text_at[n] = text_used;

  // Second pass: jump targets from the labels, block ends from a stack of openers.
  const StrDesc label_list = StrMake(labels, labels_used);
  uint16_t open[kScriptMaxBlocks];
  uint16_t depth = 0;
  uint32_t failed_at = UINT32_MAX;  // the instruction a second-pass error is about
  for (uint16_t i = 0; i < n && rc == 0; ++i) {
    const uint16_t c = static_cast<uint16_t>(code[i] & 0xFFFF);
    failed_at = i;
    const uint32_t line = i + 1u;
    if (c == kScriptGoto || c == kScriptGosub) {
      const StrDesc name = StrMake(texts + text_at[i], text_at[i + 1] - text_at[i] - 1);
      const uint16_t at = ItemIndex(label_list, name, ',');
      if (at == 0 || at > label_count) {
        rc = CompileError(kErrSyntax, "\r\nLabel '%s' in line %s (+ remmarks) not found", name, line);
        break;
      }
      code[i] |= static_cast<uint32_t>(label_index[at - 1]) << 16;
      continue;
    }
    if (IsCloser(c)) {
      if (depth == 0) {
        rc = CompileError(kErrSyntax,
                          "\r\nFinal of Conditional or loop without \r\nBegin (Loop, Endif...) in line "
                          "%s (+ remmarks)",
                          StrError(0), line);
        break;
      }
      const uint16_t opener = open[--depth];
      code[opener] = (code[opener] & 0xFFFF) | (static_cast<uint32_t>(i + 1) << 16);
      code[i] = (code[i] & 0xFFFF) | (static_cast<uint32_t>(opener) << 16);
    }
    if (IsOpener(c)) {
      if (depth == kScriptMaxBlocks) {
        rc = ErrorRaise(kErrOutOfMemory, kSubExecCompiler);
        break;
      }
      open[depth++] = i;
    }
  }
  if (rc != 0) {
    MemFree(kTagScript, block);
    if (lines != nullptr) {
      if (lines->failed < 0 && failed_at < lines->instruction.size()) lines->failed = lines->instruction[failed_at];
      lines->instruction.clear();
    }
    return rc;
  }

  CompiledScript record;
  record.block = block;
  record.code = code;
  record.text_at = text_at;
  record.texts = texts;
  record.entries = entry_list;
  record.entries_len = static_cast<uint16_t>(entries_used);
  record.entry_index = entry_index;
  record.entry_count = entry_count;
  record.count = n;
  return script_internal::ScriptStore(record);
}

}  // namespace velora
