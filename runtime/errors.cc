/*
 * Keeps the first error raised on the current context, attaches free-text detail to it in a
 * register slot, turns codes into display text and shows it in message boxes. ErrorRaise and its
 * wrappers write ContextCurrent()->error, and ErrorDetail writes the detail slot. ErrorText reads
 * both and builds the text from the message catalog, the kind names and the subsystem names.
 * ShowError displays that text and then empties only the detail; the recorded code stays until
 * ErrorClear. ShowMessage turns the button pressed into the letters of message "0011", so callers
 * compare answers against that message rather than fixed characters.
 */
#include "runtime/errors.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/window.h"

namespace velora {
namespace {

// Names of codes 122 onwards, item c - 121 for code c; 183 has an empty item.
constexpr std::string_view kKindNames =
    "Cancelado por el usuario,Expresion Nula,Aviso Indefinido,Tipo Atipico,"
    "Datos incorrectos,No hay datos,Tipos Incompatibles,Fallo de loop,Disco (I/O),"
    "Fichero I/O,Ejecuci\xF3n de Procedimiento,PRCSTCKERROR,TRANSUPERROR,VARHANDLERROR,"
    "de Lectura,de Escritura,de Apertura,de Red,BADEXPRESION,Interno,FARHEAPINIERR,"
    "de Entorno de Pantalla,INDEXCMDERROR,OUTOFMEMORY,STRINGTOOLONG,SINTAXERROR,"
    "FEATUREREMOVED,DIMSTRUCERROR,BADSTRINGTYPE,BADFILENUMBER,FORMATFAILURE,"
    "STRCONCATERR,MEMORYALLOCERR,EXPCALCERROR,LOADSTRERROR,VARNAMEERROR,BADCOMMANDLINE,"
    "STROUTBOUND,MEMTESTERROR,FILEOUTBOUND,SQLERROR,de Datos,Fichero no encontrado,"
    "Fichero Existente,Apertura de Ficheros,CHILDEXECERROR,DATAOUTBOUND,FILENOTINIT,"
    "COMMONCTLERROR,DEVICETIMEOUT,DEVICEIOERROR,SYSTEMCMDERROR,Chequeo de usuario,"
    "Permiso denegado,StructMemError,ScreenStructErr,Memory Leaks,Windows Control Error,"
    "Memory Overflow,Variable ScreenField,Flujo de programa incorrecto,,Datos Existentes,"
    "Solamente Acceso Local,Soporte Grafico Insuficiente,Dispositivo en Uso";

// Item n, counted from 1 by ItemGet, names subsystem n of ErrorSubsystem, so the order here must
// follow that enum.
constexpr std::string_view kSubsystemNames =
    "STRINGINIT,STRINGASSIGN,STRCONCAT,VARNMASSIGN,DataFileCtrl,IndexDelete,SQLCONNECT,"
    "SQLEXEC,EXEC_COMPILER,Malloc-MemAcums,ExecRunTime,VarStruct,ExpExec,Sort,BufferFld,"
    "DynStrings,StructFuncs,FormatStrings,Streams,DataFile,LocalLists,Screens,Devices,"
    "AuxParamMantAcceptAux,HtmlScan,LoadSqlStruct,NetSocketSend,NetSocketRecv,"
    "NetSocketStreamRead";
// Must equal the number of items above; ErrorText prints any larger subsystem number in decimal
// instead of looking it up.
constexpr uint32_t kSubsystemCount = 29;

// Example: an old detail of 1500 bytes whose last '\r' is at offset 1000 is cut to its first 1000
// bytes before the new text is added.
constexpr uint16_t kDetailLimit = 1024;

// Stands in for a missing part in StrConcatList so the list keeps a fixed shape.
StrDesc Empty() { return StrLit(""); }

// Codes at or below kNoticeUndefined, and any code whose item ItemGet returns empty, fall back to
// "Indefinido".
StrDesc KindName(RuntimeError code) {
  StrDesc name;
  if (code > kNoticeUndefined) {
    name = ItemGet(StrLit(kKindNames), ',', static_cast<uint16_t>(code - kNoticeUndefined));
  }
  return name.len > 0 ? name : StrLit("Indefinido");
}

// The first letter of item n of message "0011" ('S' for yes, 'N' for no); 0 when the
// item is empty.
int AnswerLetter(uint16_t n) {
  // The scope frees the catalog text; only an int leaves it.
  ScratchScope scope;
  const StrDesc item = ItemGet(MessageText(StrLit("0011")), ',', n);
  return item.len > 0 ? item[0] : 0;
}

// Pairs each box kind with the look it gets when ShowMessage is given no caption.
struct BoxStyle {
  MessageIcon icon;
  MessageButtons buttons;
  const char* caption;  // message code of the default caption
};

// Unknown kinds get no icon, an OK button and caption "0014".
BoxStyle StyleOf(int kind) {
  switch (kind) {
    case kBoxInfo: return {MessageIcon::kInformation, MessageButtons::kOk, "0014"};
    case kBoxWarning: return {MessageIcon::kExclamation, MessageButtons::kOk, "0012"};
    case kBoxOkCancel: return {MessageIcon::kInformation, MessageButtons::kOkCancel, "0014"};
    case kBoxError: return {MessageIcon::kStop, MessageButtons::kOk, "0013"};
    case kBoxRetryCancel: return {MessageIcon::kStop, MessageButtons::kRetryCancel, "0012"};
    case kBoxYesNo: return {MessageIcon::kInformation, MessageButtons::kYesNo, "0014"};
    case kBoxYesNoCancel: return {MessageIcon::kInformation, MessageButtons::kYesNoCancel, "0014"};
    default: return {MessageIcon::kNone, MessageButtons::kOk, "0014"};
  }
}

}  // namespace

// The first error wins: later raises leave the record alone, so the shown text names the original
// cause. Codes below kFirstError are notices and are never recorded. The code is returned
// unchanged so a caller can write return ErrorRaise(...).
RuntimeError ErrorRaise(RuntimeError code, uint32_t subsystem) {
  ErrorRecord& record = ContextCurrent()->error;
  if (record.code == 0 && code >= kFirstError) {
    record.code = code;
    if (record.subsystem == 0) record.subsystem = subsystem;
  }
  return code;
}

RuntimeError ErrorCheck(RuntimeError code, uint32_t subsystem) {
  return code != 0 ? ErrorRaise(code, subsystem) : 0;
}

// Returns value rather than code, so a caller can record one code and return a different result.
RuntimeError ErrorRaiseIf(bool flag, RuntimeError code, uint32_t subsystem, RuntimeError value) {
  if (!flag) return 0;
  ErrorRaise(code, subsystem);
  return value;
}

// StrError(code) gives a descriptor that carries the error, so a function returning a string
// passes the failure on through its result.
StrDesc ErrorRaiseDesc(bool flag, RuntimeError code, uint32_t subsystem, StrDesc s) {
  if (!flag) return s;
  ErrorRaise(code, subsystem);
  return StrError(code);
}

ErrorRecord ErrorPending() { return ContextCurrent()->error; }

// A text that is itself an error descriptor leaves the detail untouched. The code is returned so a
// caller can write return ErrorDetail(kErr..., path).
RuntimeError ErrorDetail(RuntimeError code, StrDesc text, bool append) {
  if (!text.ok()) return code;
  const StrDesc old = ErrorDetailText();
  if (old.len > 0 && old[old.len - 1] == '\0') return code;  // frozen
  ScratchScope scope;
  StrDesc detail;
  if (append && old.len > 0) {
    // Keep the appended history short: drop whole lines from the end of the old
    // detail until it fits.
    StrDesc kept = old;
    while (kept.len > kDetailLimit) {
      const uint16_t cr = StrFindLast(kept, '\r', /*raw=*/true);
      // A detail with no '\r' left is kept whole even when it is over the limit.
      if (cr == kNotFound) break;
      kept = StrSub(kept, 0, cr);
    }
    // The separator goes in only between two non-empty parts, so the detail never starts or ends
    // with a blank line.
    const bool both = kept.len > 0 && text.len > 0;
    detail = StrConcatList({kept, both ? StrLit("\r\n") : Empty(), text});
  } else {
    // A copy first: the text may lie in the register store that the write moves.
    detail = StrConcatList({text});
  }
  if (detail.ok()) (void)RegWrite(kRegMessages, kSlotErrorDetail, detail);  // a failure is recorded by the write
  return code;
}

StrDesc ErrorDetailText() { return RegRead(kRegMessages, kSlotErrorDetail); }

void ErrorDetailClear() { (void)RegWrite(kRegMessages, kSlotErrorDetail, Empty()); }  // emptying only shrinks

void ErrorClear() {
  ContextCurrent()->error = ErrorRecord{};
  ErrorDetailClear();
}

// For kErrAnonymous the recorded code is used when there is one. Codes 1 to 120 read as message
// "0008", a colon and item code of message "0023". The two notices show their detail when it is
// non-empty.
StrDesc ErrorKindText(RuntimeError code) {
  if (code == kErrAnonymous) {
    const RuntimeError recorded = ErrorPending().code;
    if (recorded != 0) code = recorded;
  }
  if (code == 0) return MessageText(StrLit("0005"));
  if (code <= 120) {
    ScratchScope scope;
    const StrDesc caution = MessageText(StrLit("0008"));
    const StrDesc name = ItemGet(MessageText(StrLit("0023")), ',', code);
    // scope.Return keeps the joined text alive after the scope frees the parts it was built from.
    return scope.Return(StrJoin(caution, StrLit(":"), name));
  }
  if (code == kNoticeUndefined || code == kNoticeBadData) {
    const StrDesc detail = ErrorDetailText();
    // A copy: the detail's register moves with the next write.
    if (detail.len > 0) return StrCopy(detail);
  }
  return KindName(code);
}

// Notices get the kind text alone. Errors get prefix "0009", the kind, "(subsystem)" and ":
// detail", e.g. subsystem 19 adds "(Streams)" and subsystem 40 adds "(40)". The subsystem is read
// from the record even when code is not the recorded one.
StrDesc ErrorText(RuntimeError code) {
  ScratchScope scope;
  const StrDesc kind = ErrorKindText(code);
  if (code < kFirstError) return scope.Return(kind);
  const StrDesc prefix = MessageText(StrLit("0009"));
  const uint32_t subsystem = ErrorPending().subsystem;
  StrDesc sub_name = Empty();
  // Ten digits of a 32-bit unsigned value plus the terminating NUL fit.
  char number[12];
  if (subsystem > kSubsystemCount) {
    const int n = std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(subsystem));
    sub_name = StrMake(number, static_cast<size_t>(n));
  } else if (subsystem != 0) {
    sub_name = ItemGet(StrLit(kSubsystemNames), ',', static_cast<uint16_t>(subsystem));
  }
  const bool has_sub = subsystem != 0;
  const StrDesc detail = ErrorDetailText();
  const bool has_detail = detail.len > 0;
  return scope.Return(StrConcatList({prefix, kind, has_sub ? StrLit("(") : Empty(), sub_name,
                              has_sub ? StrLit(")") : Empty(), has_detail ? StrLit(": ") : Empty(),
                              detail}));
}

// Notices show as warnings with caption "0012". Errors show with caption "0013" and also go to the
// log. The detail is cleared only after the box, because the shown text includes it.
RuntimeError ShowError(RuntimeError code) {
  {
    ScratchScope scope;
    const StrDesc text = ErrorText(code);
    if (code < kFirstError) {
      ShowMessage(text, MessageText(StrLit("0012")), kBoxWarning);
    } else {
      ShowMessage(text, MessageText(StrLit("0013")), kBoxError);
      LogEvent(text);
    }
  }
  ErrorDetailClear();
  return code;
}

int ShowMessage(StrDesc text, StrDesc caption, int kind) {
  ScratchScope scope;
  const BoxStyle style = StyleOf(kind);
  MessageBoxRequest box;
  box.kind = kind;
  box.icon = style.icon;
  box.buttons = style.buttons;
  box.caption = caption.ok() && caption.len > 0 ? caption : MessageText(StrLit(style.caption));
  box.text = text;
  WindowRuntime& window = Window();
  // A box without an owner must not take input meant for a window that is gone.
  if (!window.HasMainWindow()) window.DiscardPendingMessages();
  // OK, Retry and Yes share item 1 of "0011", and No gives item 2. Cancel, Abort and Ignore give
  // kAnswerCancel; any other answer gives 0.
  switch (window.ShowMessage(box)) {
    case MessageAnswer::kOk:
    case MessageAnswer::kRetry:
    case MessageAnswer::kYes:
      return AnswerLetter(1);
    case MessageAnswer::kNo:
      return AnswerLetter(2);
    case MessageAnswer::kCancel:
    case MessageAnswer::kAbort:
    case MessageAnswer::kIgnore:
      return kAnswerCancel;
    default:
      return 0;
  }
}

// Compares against the same item-1 letter that ShowMessage returns for Yes, so the two stay
// consistent when message "0011" changes.
bool AskYesNo(StrDesc text) { return ShowMessage(text, Empty(), kBoxYesNo) == AnswerLetter(1); }

}  // namespace velora
