// The script interpreter: process scripts loaded once, compiled into an instruction
// table with every jump resolved, and run by entry point.
//
// A script is a text file of the business language, one statement per line: remarks
// (empty, or a keyword beginning with ';', '#' or '/'), jump labels (":NAME"), entry
// points ("DEF_FN NAME"), control words and commands of the keyword list, and any
// other line as an expression. Loaded scripts are kept in value table 10, one
// CompiledScript record each, with their instructions, texts and entry points in one
// memory block of owner tag 9; they stay loaded until ScriptUnload or session close.
//
// Line numbers in messages count instructions only, from 1: remarks, labels and
// DEF_FN lines are left out (the messages say "(+ remmarks)" for that reason).
//
// Commands (codes 19 and above) are carried out by the application's command handler;
// without one every run ends with 148 before its first instruction.
#ifndef VELORA_LANG_SCRIPT_H_
#define VELORA_LANG_SCRIPT_H_

#include <cstdint>
#include <vector>

#include "lang/builtin_system.h"
#include "runtime/str_desc.h"

namespace velora {

// Instruction codes: the position in the keyword list; 0 is a statement.
enum ScriptCode : uint16_t {
  kScriptStatement = 0,
  kScriptGoto = 1,
  kScriptGosub = 2,
  kScriptCall = 3,
  kScriptReturn = 4,
  kScriptEndif = 5,
  kScriptLoop = 6,
  kScriptLoopWhile = 7,
  kScriptLoopUntil = 8,
  kScriptElse = 9,
  kScriptIf = 10,
  kScriptIfTrue = 11,
  kScriptDoWhile = 12,
  kScriptIfFalse = 13,
  kScriptDoUntil = 14,
  kScriptDo = 15,
  kScriptDefFn = 16,
  kScriptLocalVars = 17,
  kScriptEnd = 18,
  kScriptFirstCommand = 19,  // ACCEPT
  kScriptMessage = 33,
  kScriptWait = 40,
  kScriptSystem = 53,
};
inline constexpr uint16_t kScriptKeywords = 53;

// Limits of one script.
inline constexpr uint16_t kScriptMaxLabels = 128;
inline constexpr uint16_t kScriptLabelBytes = 1024;
inline constexpr uint16_t kScriptMaxEntries = 128;
inline constexpr uint16_t kScriptMaxBlocks = 16;
inline constexpr uint16_t kScriptMaxReturns = 64;
// Indexes above this are error codes (ScriptUnload takes them so).
inline constexpr uint16_t kScriptMaxLoaded = 122;
// Runs started from runs (CALL, EXEC$) nest on the machine stack.
inline constexpr uint16_t kScriptMaxNesting = 32;

inline constexpr uint16_t kTagScript = 9;
inline constexpr uint16_t kTableScripts = 10;
// The session log and the trace file.
inline constexpr char kScriptTraceFile[] = "PrcLog.txt";

// The keyword of instruction code `code` (empty for 0 and unknown codes); a view of
// static text.
StrDesc ScriptKeyword(uint16_t code);
// The code of `keyword` (as written, then upper-cased); 0 when it is none.
uint16_t ScriptKeywordCode(StrDesc keyword);

// Compiles `count` lines and returns the index of the new record in value table 10, or a
// code of 122 and above: 145 for too many labels, entry points, open blocks or
// loaded scripts, 147 for an unknown label or a closer without an opener (the detail
// names the line). Raised with subsystem EXEC_COMPILER.
// Line i (0-based) of the text being compiled is line_at(source, i).
// `lines`, when given, receives where the instructions came from (below).
struct ScriptSourceLines;
using ScriptLineAt = StrDesc (*)(const void* source, uint16_t i);
uint16_t ScriptCompile(ScriptLineAt line_at, const void* source, uint16_t count,
                       ScriptSourceLines* lines = nullptr);

// Where a compiled script's instructions lie in the lines it was compiled from, for
// messages that point at a line of a file.
struct ScriptSourceLines {
  std::vector<uint16_t> instruction;  // the 0-based line of each instruction
  int32_t failed = -1;                // the line a compile error is about; -1 when none
};

// Reads `name` (joined with the default folder when it has no folder) through the
// line reader, so "#include" lines work, and compiles it. Returns the index, or 164
// with the name as detail when it cannot be read, or a compile error, whose detail
// ends with the line "<file>:<line>" of the line it is about (an included file's own
// name and line when it lies there).
uint16_t ScriptLoad(StrDesc name);
// Releases script `index`. An index of 122 and above is an error code and is
// returned unchanged; 141 when no script has that index.
RuntimeError ScriptUnload(uint16_t index);
// Unloads and gives the run's result, unless that is below 128 and unloading failed
// with 128 or more.
RuntimeError ScriptUnloadAfter(uint16_t index, RuntimeError run_result);
// Loaded scripts now.
uint16_t ScriptLoadedCount();
// Instruction count of script `index` (0 for none).
uint16_t ScriptInstructionCount(uint16_t index);
// Code and jump target of instruction `i` (0-based) of script `index`; false when
// there is none.
bool ScriptInstruction(uint16_t index, uint16_t i, uint16_t* code, uint16_t* target);
// The argument text of instruction `i` (0-based); a view into the loaded script.
StrDesc ScriptText(uint16_t index, uint16_t i);
// The comma list of entry-point names.
StrDesc ScriptEntries(uint16_t index);

// Runs entry point `entry` of `file` (loaded for the run and unloaded after it), or,
// with an empty file, of the newest loaded script that declares it (the newest
// script when `entry` is empty). Flags kScriptRestoreVars and kScriptKeepResult.
// Returns 0 or the code that ended the run, raised with subsystem 10 and the line
// detail "Line: n (+ remmarks):\r\nCOMMAND text".
RuntimeError ScriptRun(StrDesc entry, StrDesc file, uint16_t flags);
// The CALL statement: "entry,file[,restore] arguments".
RuntimeError ScriptCall(StrDesc text);

// Installs ScriptRun as application hook slot 1 and the release of the loaded
// scripts at session close. Start-up calls it once a session is open.
void ScriptInstall();

// --- Commands ------------------------------------------------------------------

inline constexpr uint16_t kCommandHandlers = 16;
inline constexpr uint16_t kCommandArgsMax = 64;

// The evaluated arguments of one command: values on the scratch stack (a string, or an
// 8-byte FixedNumber), valid for the handler's call.
struct CommandArgs {
  uint16_t count = 0;
  StrDesc values[kCommandArgsMax];
  uint8_t kinds[kCommandArgsMax] = {};  // kKindNumber or kKindString
};
// Carries out command `code` (19 and above); 0 lets the run go on.
using CommandHandler = RuntimeError(uint16_t code, const CommandArgs& args);
// Sets slot `slot` (null empties it) and returns what it held. The first non-empty
// slot from 0 upwards is the handler. Session close empties the table.
CommandHandler* ScriptSetCommandHandler(uint16_t slot, CommandHandler* handler);

// What a run notes and puts back of the data layer, which this layer cannot reach
// itself: the count of defined data files, the removal of the newest structure level
// and the open-list command "RESTORE". Session close forgets them.
struct ScriptStateHooks {
  uint16_t (*data_files)() = nullptr;
  RuntimeError (*struct_restore)() = nullptr;
  RuntimeError (*open_list_restore)() = nullptr;
};
void ScriptSetStateHooks(const ScriptStateHooks& hooks);

}  // namespace velora

#endif  // VELORA_LANG_SCRIPT_H_
