// Running a loaded script: instruction by instruction on a copy of its record, with
// commands handed to the application's command handler.
#include <cstring>
#include <string>

#include "lang/expr.h"
#include "lang/expr_internal.h"
#include "lang/functions.h"
#include "lang/numbers.h"
#include "lang/script.h"
#include "lang/script_internal.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/fixed_number.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/params.h"
#include "runtime/progress.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"
#include "runtime/variables.h"
#include "runtime/window.h"

namespace velora {

using script_internal::CompiledScript;

namespace {

// Run errors are recorded with this subsystem number.
constexpr uint32_t kSubScriptRun = 10;

// Handlers by slot, set through ScriptSetCommandHandler. Handler() uses the first filled slot, and
// when every slot is empty, Run returns kErrRemoved without executing anything.
CommandHandler* g_handlers[kCommandHandlers] = {};
// Optional hooks that Run uses to take back data files and open lists; a null member skips its
// restore step.
ScriptStateHooks g_state;
// How many ScriptRun calls are running inside one another; ScriptRun refuses to go deeper than
// kScriptMaxNesting.
uint16_t g_nesting = 0;

// Registered on session close by both setters, so handlers, hooks and nesting start empty in the
// next session.
void ResetTables() {
  for (CommandHandler*& h : g_handlers) h = nullptr;
  g_state = ScriptStateHooks{};
  g_nesting = 0;
}

// The lowest filled slot wins: with handlers in slots 2 and 0, slot 0 gets every command.
CommandHandler* Handler() {
  for (CommandHandler* h : g_handlers) {
    if (h != nullptr) return h;
  }
  return nullptr;
}

// The parameters of the running process: the top of the parameter stack.
StrDesc Parameters() {
  // A copy, because bracket substitution and evaluation may write registers that the peeked view
  // points into.
  if (RegCount(kRegParameters) == 0) return StrLit("");
  return StrCopy(RegPeek(kRegParameters));
}

// "n<TAB>KEYWORD text" appended to the trace file.
void Trace(uint32_t number, uint16_t code, StrDesc text) {
  ScratchScope scope;
  const std::string n = std::to_string(number);
  const StrDesc line = StrFormat(kMaxStrLen, StrLit("%s\t%s %s"), {StrLit(n), ScriptKeyword(code), text});
  // If the formatted line cannot be made, the instruction text is logged on its own.
  LogWrite(StrLit(kScriptTraceFile), line.ok() ? line : text);
}

// Evaluates the items of a command's argument text (split at commas outside quotes)
// into `args`; the values stay on the scratch stack.
RuntimeError EvaluateArgs(StrDesc text, CommandArgs* args) {
  // Too many items fail with kErrSyntax before any of them is evaluated.
  const uint16_t items = ItemCount(text, ',');
  if (items > kCommandArgsMax) return kErrSyntax;
  // The items are read from a copy: evaluating moves nothing below it.
  for (uint16_t i = 1; i <= items; ++i) {
    const StrDesc item = StrTrim(ItemGet(text, ',', i), 3);
    RuntimeError kind = ExprEval(item);
    // An empty item counts as an empty string argument.
    if (kind == kExprEmpty) {
      if (RuntimeError e = ScratchPush(StrLit(""))) return e;
      kind = kExprString;
    }
    // Kinds above kExprString are error codes and are returned as they are.
    if (kind > kExprString) return kind;
    // args holds a view of the scratch top, so the values are only valid until the scratch stack
    // is restored below them.
    args->values[args->count] = ScratchTop();
    args->kinds[args->count] = kind == kExprString ? kKindString : kKindNumber;
    ++args->count;
  }
  return 0;
}

// LOCALVARS a, b, ...: the last name takes the top of the ArgStack.
RuntimeError LocalVars(StrDesc names) {
  // Names are taken last to first, matching the stack order: after arguments x then y are pushed,
  // LOCALVARS a, b sets b to y and a to x. With no names the loop does not run.
  for (uint16_t i = ItemCount(names, ','); i >= 1; --i) {
    ScratchScope scope;
    const StrDesc name = StrTrim(ItemGet(names, ',', i), 3);
    const uint16_t type = VarType(name);
    if (name.len == 0 || type == kVarInvalid || type == kVarArray) return kErrTypes;
    // Fewer arguments than names fails here, and variables already assigned in this loop keep
    // their values.
    if (RegCount(kRegArgs) == 0) return kErrSyntax;
    const StrDesc value = StrCopy(RegPeek(kRegArgs));
    if (!value.ok()) return StrErrorOf(value);
    // A non-string variable needs a value exactly the size of a FixedNumber.
    if (type != kVarString && value.len != sizeof(FixedNumber)) return kErrTypes;
    if (RuntimeError e = VarAssign(name, value)) return e;
    // The argument is dropped only after it has been assigned, so a failure leaves it on the
    // stack.
    RegDrop(kRegArgs);
  }
  return 0;
}

// Per-run state. s is a copy of the stored record, so pc and the GOSUB return stack change without
// touching the table entry.
struct RunState {
  CompiledScript s;
  uint16_t flags = 0;
  uint32_t number = 0;       // the instruction that stopped the run (1-based)
  uint16_t stop_code = 0;    // its code
  ScratchMark mark = 0;      // the run's own entries lie above it
  bool value_left = false;   // a statement's value is on top
  uint8_t value_kind = kKindString;
};

// END: with kScriptKeepResult the last statement's value goes on register 30, a
// number as its text.
RuntimeError End(RunState& r) {
  if ((r.flags & kScriptKeepResult) == 0) return 0;
  ScratchScope scope;
  StrDesc value = StrLit("");
  // When no statement has left a value, the result pushed is empty text.
  if (r.value_left) {
    value = ScratchTop();
    if (r.value_kind == kKindNumber) {
      // A number is converted to text at the current precision before it is pushed.
      value = NumberToText(FixedRead(value), static_cast<uint16_t>(FixedPrecision()));
    }
  }
  if (!value.ok()) return StrErrorOf(value);
  return RegPush(kRegScriptResult, value);
}

RuntimeError Jump(RunState& r, uint16_t target) {
  // A target of 0 counts as having no destination and fails with kErrProgramFlow.
  if (target == 0) return kErrProgramFlow;
  r.s.pc = target;
  return 0;
}

// Runs instructions until the program ends, an error occurs or a command has been
// carried out with a non-zero result.
RuntimeError Execute(RunState& r, CommandHandler* handler) {
  CompiledScript& s = r.s;
  for (;;) {
    // Running past the last instruction is handled as END, so a script without END ends normally.
    const bool past = s.pc >= s.count;
    const uint16_t index = s.pc;
    const uint16_t code = past ? uint16_t{kScriptEnd} : script_internal::CodeOf(s, index);
    const StrDesc text = past ? StrLit("") : script_internal::TextOf(s, index);
    // A 1-based number for messages: pc 4 is reported as instruction 5. It is recorded before the
    // instruction runs, so an error points at that instruction.
    r.number = index + 1u;
    r.stop_code = code;
    if (LogEnabled(false, kTraceScript)) Trace(r.number, code, text);
    if (code == kScriptEnd) return End(r);
    if (RuntimeError e = ProgressCancelled()) return e;
    // A RETURN with no pending GOSUB ends the run like END. This guarantees depth > 0 in the
    // kScriptReturn case below.
    if (code == kScriptReturn && s.depth == 0) return End(r);  // RETURN without GOSUB
    // Drops what the previous instruction left above the mark, including any statement value, so
    // value_left must be cleared with it.
    ScratchRestore(r.mark);
    r.value_left = false;
    // pc moves on before dispatch, so GOSUB saves the instruction after itself and a jump
    // overwrites the advanced value.
    ++s.pc;
    const uint16_t target = script_internal::TargetOf(s, index);
    StrDesc arg = text;
    // Only these codes carry text that needs parameter substitution; the ranges rely on the
    // numeric order of the code constants.
    const bool uses_text = code == kScriptStatement || code == kScriptCall ||
                           (code >= kScriptLoopWhile && code <= kScriptLoopUntil) ||
                           (code >= kScriptIf && code <= kScriptDoUntil) || code == kScriptLocalVars ||
                           code >= kScriptFirstCommand;
    if (uses_text) {
      const RuntimeError sub = BracketSubst(text, kBracketParams, Parameters(), &arg);
      // Only results from kErrCancelled up stop the run; a smaller result keeps the substituted
      // text in arg.
      if (sub >= kErrCancelled) return sub;
    }
    RuntimeError rc = 0;
    switch (code) {
      case kScriptStatement: {
        const RuntimeError kind = ExprEval(arg);
        if (kind >= kFirstError) return kind;
        // Kinds at or below kExprString are real values; any other non-error kind leaves nothing
        // for END.
        if (kind <= kExprString) {
          // The value stays on top for END.
          const StrDesc value = ScratchReturn(r.mark, ScratchTop());
          if (!value.ok()) return StrErrorOf(value);
          r.value_left = true;
          r.value_kind = kind == kExprString ? kKindString : kKindNumber;
        }
        break;
      }
      case kScriptGoto:
      case kScriptLoop:
      case kScriptElse:
        rc = Jump(r, target);
        break;
      case kScriptGosub:
        // A full return stack stops the run with kErrOutOfMemory.
        if (s.depth == kScriptMaxReturns) return kErrOutOfMemory;
        s.returns[s.depth++] = s.pc;
        rc = Jump(r, target);
        break;
      case kScriptReturn:
        s.pc = s.returns[--s.depth];
        break;
      case kScriptCall:
        rc = ScriptCall(arg);
        break;
      case kScriptIf:
      case kScriptIfTrue:
      case kScriptDoWhile:
      case kScriptLoopUntil:
      case kScriptIfFalse:
      case kScriptDoUntil:
      case kScriptLoopWhile: {
        // ExprCondition gives 1 for true. Results from kErrCancelled up are errors.
        const RuntimeError cond = ExprCondition(arg);
        if (cond >= kErrCancelled) return cond;
        // IFFALSE, DOUNTIL and LOOPWHILE jump when the condition is true; the other four jump when
        // it is false, so IF with a false condition jumps.
        const bool jump_when = code == kScriptIfFalse || code == kScriptDoUntil || code == kScriptLoopWhile;
        if ((cond == 1) == jump_when) rc = Jump(r, target);
        break;
      }
      case kScriptLocalVars:
        rc = LocalVars(arg);
        break;
      default:
        // Any non-zero result from a command, not only an error, ends Execute and is passed up to
        // Run.
        if (code >= kScriptFirstCommand) {
          CommandArgs args;
          rc = EvaluateArgs(arg, &args);
          if (rc == 0) rc = handler(code, args);
          if (rc != 0) return rc;
        }
        // Any other code below kScriptFirstCommand does nothing.
        break;  // ENDIF, DO: nothing
    }
    // Jump and call results below kErrCancelled let the loop continue.
    if (rc >= kErrCancelled) return rc;
  }
}

// Runs the record copy from its program counter. With `restore` the data files,
// open lists and windows a run left behind are taken back.
RuntimeError Run(RunState& r, bool restore) {
  CommandHandler* handler = Handler();
  RuntimeError rc = kErrRemoved;
  r.number = 0;
  r.stop_code = 0;
  if (handler != nullptr) {
    // Counts taken before the run, so that restoring removes only what the run itself added.
    const uint16_t files = g_state.data_files != nullptr ? g_state.data_files() : 0;
    const uint16_t lists = RegCount(kRegOpenLists);
    const uint16_t windows = WindowTableCount();
    {
      ScratchScope scope;
      // The mark is taken inside the scope, and leaving the scope frees every scratch entry the
      // run made, including its statement values.
      r.mark = scope.mark();
      rc = Execute(r, handler);
    }
    // Restoring happens only when asked and when the result is at most kFirstError.
    if (rc <= kFirstError && restore) {
      while (g_state.open_list_restore != nullptr && RegCount(kRegOpenLists) > lists) {
        const uint16_t before = RegCount(kRegOpenLists);
        g_state.open_list_restore();
        // If the hook did not close a list, the count is cut by one so the loop still ends.
        if (RegCount(kRegOpenLists) >= before) RegTruncate(kRegOpenLists, before - 1);
      }
      while (g_state.data_files != nullptr && g_state.struct_restore != nullptr && g_state.data_files() > files) {
        const uint16_t before = g_state.data_files();
        g_state.struct_restore();
        // If the hook did not reduce the file count, the loop stops rather than spin.
        if (g_state.data_files() >= before) break;
      }
      if (WindowTableCount() > windows) WindowTableCloseTo(windows);
    }
  }
  // Every non-zero result goes to ErrorCheck; only errors also get detail about where the run
  // stopped.
  if (rc != 0) {
    ErrorCheck(rc, kSubScriptRun);
    if (rc >= kFirstError) {
      ScratchScope scope;
      const std::string n = std::to_string(r.number);
      const bool command = r.stop_code >= kScriptFirstCommand;
      const StrDesc text = r.number >= 1 && r.number <= r.s.count
                               ? script_internal::TextOf(r.s, static_cast<uint16_t>(r.number - 1))
                               : StrLit("");
      // The first detail gives the instruction number, the keyword for command codes only, and the
      // instruction text.
      const StrDesc detail = StrFormat(kMaxStrLen, StrLit("Line: %s (+ remmarks):\r\n%s %s"),
                                       {StrLit(n), command ? ScriptKeyword(r.stop_code) : StrLit(""), text});
      if (detail.ok()) ErrorDetail(rc, detail, true);
      // A second detail adds the file position of the instruction, when one was recorded at load
      // time.
      if (r.number >= 1 && r.number <= r.s.count) {
        const std::string where = script_internal::ScriptWhere(r.s, static_cast<uint16_t>(r.number - 1));
        if (!where.empty()) ErrorDetail(rc, StrMake(where.data(), where.size()), true);
      }
    }
  }
  return rc;
}

// The newest loaded script whose entry-point list holds `entry` (the newest script
// for an empty entry); kNotFound when none.
uint16_t FindScript(StrDesc entry) {
  // Counts down from the newest record; the post-decrement test lets i reach 0 without wrapping.
  for (uint16_t i = ValueCount(kTableScripts); i-- > 0;) {
    const CompiledScript* s = script_internal::ScriptRecord(i);
    if (s == nullptr) continue;
    // A non-zero ItemIndex means the entry appears in the script's comma-separated entry list.
    if (entry.len == 0 || ItemIndex(script_internal::EntriesOf(*s), entry, ',') != 0) return i;
  }
  return kNotFound;
}

// Writes one formatted value to the event log; nothing is logged if formatting fails.
void LogScript(const char* format, StrDesc value) {
  ScratchScope scope;
  const StrDesc line = StrFormat(kMaxStrLen, StrFromC(format), {value});
  if (line.ok()) LogEvent(line);
}

}  // namespace

RuntimeError ScriptRun(StrDesc entry, StrDesc file, uint16_t flags) {
  if (!entry.ok()) return StrErrorOf(entry);
  if (!file.ok()) return StrErrorOf(file);
  // The nesting cap is checked before anything else is done.
  if (g_nesting >= kScriptMaxNesting) return ErrorRaise(kErrOutOfMemory, kSubScriptRun);
  ScratchScope scope;
  // Copies: the names may be views of registers that running moves.
  entry = StrCopy(entry);
  file = StrCopy(file);
  if (!entry.ok() || !file.ok()) return kErrOutOfMemory;
  // Given a file, the script is loaded for this run only and unloaded afterwards; without one, an
  // already loaded script is searched by entry.
  const bool own = file.len > 0;
  uint16_t index = kNotFound;
  if (own) {
    LogScript("Script %s begin", file);
    index = ScriptLoad(file);
    // An index of kScriptMaxLoaded or above is the load's error code.
    if (index >= kScriptMaxLoaded) {
      LogScript("Script ends with errorcode %s", StrLit(std::to_string(index)));
      return index;
    }
  }
  // Saved before the run, but restored only when kScriptRestoreVars is set.
  const VarScope saved = VarScopeSave();
  RuntimeError rc = 0;
  if (!own) index = FindScript(entry);
  const CompiledScript* found = index != kNotFound ? script_internal::ScriptRecord(index) : nullptr;
  // Neither a loaded file nor a matching entry point: kErrSyntax, with the entry name as detail.
  if (found == nullptr) {
    ErrorDetail(kErrSyntax, entry);
    rc = ErrorRaise(kErrSyntax, kSubScriptRun);
  } else {
    RunState r;
    r.s = *found;
    r.s.depth = 0;
    r.flags = flags;
    // at is the 1-based position of the entry in the list, and 0 for an empty or unlisted entry. A
    // position beyond entry_count also falls back to instruction 0.
    uint16_t at = entry.len > 0 ? ItemIndex(script_internal::EntriesOf(r.s), entry, ',') : 0;
    if (at > r.s.entry_count) at = 0;
    r.s.pc = at != 0 ? r.s.entry_index[at - 1] : 0;
    ++g_nesting;
    // Left-behind state is restored only for a run from the start, not for one that begins at a
    // named entry point.
    rc = Run(r, at == 0);
    --g_nesting;
    // The stored record keeps the flags and the result of its last run.
    if (CompiledScript* stored = script_internal::ScriptRecord(index)) {
      stored->flags = flags;
      stored->last_error = rc;
    }
  }
  if (own) {
    const RuntimeError unloaded = ScriptUnload(index);
    // An unload failure is reported only when the run itself returned 0.
    if (rc == 0) rc = unloaded;
  }
  if ((flags & kScriptRestoreVars) != 0) {
    const RuntimeError restored = VarScopeRestore(saved);
    if (rc == 0) rc = restored;
  }
  if (own) LogScript("Script ends with errorcode %s", StrLit(std::to_string(rc)));
  return rc;
}

// Runs another script from text of the form «entry,file[,restore] args». The head ends at the
// first space, and the rest is the argument list.
RuntimeError ScriptCall(StrDesc text) {
  ScratchScope scope;
  text = StrTrim(text, 3);
  uint16_t cut = StrFind(text, ' ');
  if (cut == kNotFound) cut = text.len;
  const StrDesc head = StrMake(text.ptr, cut);
  StrDesc list = StrTrim(StrSub(text, cut), 3);
  const StrDesc entry = StrTrim(ItemGet(head, ',', 1), 3);
  const StrDesc file = StrTrim(ItemGet(head, ',', 2), 3);
  // Restoring variables defaults to on; a third item that evaluates to 0 turns it off.
  const bool restore = ItemCount(head, ',') < 3 || ExprInt(ItemGet(head, ',', 3)) != 0;

  // The argument stack depth before the call; everything pushed here is removed again at the end.
  const uint16_t base = RegCount(kRegArgs);
  RuntimeError rc = 0;
  if (list.len > 0) {
    list = expr_internal::Prepare(list);
    if (!list.ok()) return StrErrorOf(list);
    // "(a, b)" and "a, b" alike.
    if (list.len >= 2 && list.ptr[0] == '(' && StrBracketed(list, '(').len == list.len - 2) {
      list = StrSub(list, 1, static_cast<uint16_t>(list.len - 2));
    }
    uint16_t start = 0;
    int depth = 0;
    char quote = 0;
    // The position one past the end acts as a final ',', so the last argument is pushed as well.
    // «1,'a,b'» gives two arguments.
    for (uint32_t i = 0; i <= list.len && rc == 0; ++i) {
      const char c = i < list.len ? list.ptr[i] : ',';
      if (quote != 0) {
        if (c == quote) quote = 0;
        // An unclosed quote still reaches the end position, so the text up to the end becomes the
        // last argument.
        if (i < list.len) continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      // ',' and ';' separate arguments only outside parentheses.
      if ((c != ',' && c != ';') || depth > 0) continue;
      ScratchScope item;
      const StrDesc arg = StrMake(list.ptr + start, i - start);
      RuntimeError kind = arg.len > 0 ? expr_internal::EvalPrepared(arg) : kExprEmpty;
      // An empty argument pushes the single kArgOmitted character in its place.
      if (kind == kExprEmpty) kind = ScratchPush(StrMake(&kArgOmitted, 1));
      if (kind > kExprString) {
        rc = kind;
        break;
      }
      rc = RegPush(kRegArgs, ScratchTop());
      start = static_cast<uint16_t>(i + 1);
    }
  }
  if (rc == 0) {
    rc = ScriptRun(entry, file, restore ? kScriptRestoreVars : 0);
    // Arguments that no LOCALVARS in the called script took off the stack make the call fail with
    // kErrSyntax.
    if (rc < kErrCancelled && RegCount(kRegArgs) != base) {
      ErrorDetail(kErrSyntax, StrLit("LOCALVARS"));
      rc = ErrorRaise(kErrSyntax, kSubScriptRun);
    }
  }
  // The argument stack goes back to its old depth whatever the outcome.
  RegTruncate(kRegArgs, base);
  return rc;
}

CommandHandler* ScriptSetCommandHandler(uint16_t slot, CommandHandler* handler) {
  RuntimeOnClose(ResetTables);
  // A slot out of range stores nothing and returns null.
  if (slot >= kCommandHandlers) return nullptr;
  CommandHandler* previous = g_handlers[slot];
  g_handlers[slot] = handler;
  return previous;
}

void ScriptSetStateHooks(const ScriptStateHooks& hooks) {
  RuntimeOnClose(ResetTables);
  // The hooks are replaced as a whole; members left null disable their steps in Run.
  g_state = hooks;
}

}  // namespace velora
