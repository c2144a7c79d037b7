// The names of the RuntimeError codes.
//
// Every code the system returns has one name here; code uses the name, never the bare
// number. The texts of the codes are in the message catalog ("0023" for the data
// notices, the kind list for 121 and above); the names follow those texts.
//
// 0 success; 1-120 notices about data (not recorded); 121-127 notice kinds (not
// recorded; 122 is the operator's cancel); 128-187 errors, recorded with a subsystem;
// 0xFFFF the error of an empty error descriptor.
#ifndef VELORA_RUNTIME_ERROR_CODES_H_
#define VELORA_RUNTIME_ERROR_CODES_H_

#include "runtime/str_desc.h"

namespace velora {

inline constexpr RuntimeError kOk = 0;

// Data notices (items of message "0023").
inline constexpr RuntimeError kNoticeKeyNotFound = 1;    // "Clave no encontrada"
inline constexpr RuntimeError kNoticeEndOfFile = 2;      // "Fin de fichero"; also "nothing found"
inline constexpr RuntimeError kNoticeNotFound = kNoticeEndOfFile;
inline constexpr RuntimeError kNoticeCleared = 3;        // unnamed: the record was cleared (NEW)
inline constexpr RuntimeError kNotice4 = 4;              // unnamed
inline constexpr RuntimeError kNoticeBadKey = 5;         // "Clave incorrecta"
inline constexpr RuntimeError kNoticeDuplicateKey = 6;   // "Clave Repetida"
inline constexpr RuntimeError kNoticeChangedCancelled = 7;  // "Datos Cambiados. Grabación canceleda"
inline constexpr RuntimeError kNoticeChangedConfirm = 8;    // "Datos Cambiados. Confirmar"
inline constexpr RuntimeError kNoticePasswordMismatch = 9;  // "Contraseñas no coinciden"

// Notice kinds.
inline constexpr RuntimeError kNoticeUndefined = 121;   // "Indefinido"; also "see the session log"
inline constexpr RuntimeError kErrCancelled = 122;      // "Cancelado por el usuario"
inline constexpr RuntimeError kNoticeNullExpr = 123;    // "Expresion Nula"
inline constexpr RuntimeError kNoticeWarning = 124;     // "Aviso Indefinido"
inline constexpr RuntimeError kNoticeOddType = 125;     // "Tipo Atipico"
inline constexpr RuntimeError kNoticeBadData = 126;     // "Datos incorrectos"
inline constexpr RuntimeError kNoticeNoData = 127;      // "No hay datos"

// The first code that is an error (recorded, shown with the error prefix).
inline constexpr RuntimeError kFirstError = 128;

// Errors.
inline constexpr RuntimeError kErrTypes = 128;           // "Tipos Incompatibles"
inline constexpr RuntimeError kErrLoop = 129;            // "Fallo de loop"
inline constexpr RuntimeError kErrDiskIo = 130;          // "Disco (I/O)"
inline constexpr RuntimeError kErrFileIo = 131;          // "Fichero I/O"
inline constexpr RuntimeError kErrProcedure = 132;       // "Ejecución de Procedimiento"
inline constexpr RuntimeError kErrProcStack = 133;       // "PRCSTCKERROR"
inline constexpr RuntimeError kErrTransUp = 134;         // "TRANSUPERROR"
inline constexpr RuntimeError kErrVarHandle = 135;       // "VARHANDLERROR"
inline constexpr RuntimeError kErrRead = 136;            // "Error de Lectura"
inline constexpr RuntimeError kErrWrite = 137;           // "Error de Escritura"
inline constexpr RuntimeError kErrOpen = 138;            // "Error de Apertura"
inline constexpr RuntimeError kErrNetwork = 139;         // "Error de Red"
inline constexpr RuntimeError kErrBadExpression = 140;   // "BADEXPRESION"
inline constexpr RuntimeError kErrInternal = 141;        // "Error Interno"
inline constexpr RuntimeError kErrFarHeapInit = 142;     // "FARHEAPINIERR"
inline constexpr RuntimeError kErrScreenEnv = 143;       // "Error de Entorno de Pantalla"
inline constexpr RuntimeError kErrIndexCommand = 144;    // "INDEXCMDERROR"
inline constexpr RuntimeError kErrOutOfMemory = 145;     // "OUTOFMEMORY"
inline constexpr RuntimeError kErrTooLong = 146;         // "STRINGTOOLONG"
inline constexpr RuntimeError kErrSyntax = 147;          // "SINTAXERROR"
inline constexpr RuntimeError kErrRemoved = 148;         // "FEATUREREMOVED"
inline constexpr RuntimeError kErrDimStruct = 149;       // "DIMSTRUCERROR"
inline constexpr RuntimeError kErrStringType = 150;      // "BADSTRINGTYPE"
inline constexpr RuntimeError kErrFileNumber = 151;      // "BADFILENUMBER"
inline constexpr RuntimeError kErrFormat = 152;          // "FORMATFAILURE"
inline constexpr RuntimeError kErrConcat = 153;          // "STRCONCATERR"
inline constexpr RuntimeError kErrMemAlloc = 154;        // "MEMORYALLOCERR"
inline constexpr RuntimeError kErrCalc = 155;            // "EXPCALCERROR"
inline constexpr RuntimeError kErrLoadString = 156;      // "LOADSTRERROR"
inline constexpr RuntimeError kErrVarName = 157;         // "VARNAMEERROR"
inline constexpr RuntimeError kErrCommandLine = 158;     // "BADCOMMANDLINE"
inline constexpr RuntimeError kErrStrBounds = 159;       // "STROUTBOUND"
inline constexpr RuntimeError kErrMemTest = 160;         // "MEMTESTERROR"
inline constexpr RuntimeError kErrFileBounds = 161;      // "FILEOUTBOUND"
inline constexpr RuntimeError kErrSql = 162;             // "SQLERROR"
inline constexpr RuntimeError kErrData = 163;            // "Error de Datos"
inline constexpr RuntimeError kErrFileNotFound = 164;    // "Fichero no encontrado"
inline constexpr RuntimeError kErrFileExists = 165;      // "Fichero Existente"
inline constexpr RuntimeError kErrFilesOpen = 166;       // "Apertura de Ficheros"
inline constexpr RuntimeError kErrChildExec = 167;       // "CHILDEXECERROR"
inline constexpr RuntimeError kErrDataBounds = 168;      // "DATAOUTBOUND"
inline constexpr RuntimeError kErrFileNotInit = 169;     // "FILENOTINIT"
inline constexpr RuntimeError kErrCommonCtl = 170;       // "COMMONCTLERROR"
inline constexpr RuntimeError kErrDeviceTimeout = 171;   // "DEVICETIMEOUT"
inline constexpr RuntimeError kErrDeviceIo = 172;        // "DEVICEIOERROR"
inline constexpr RuntimeError kErrSystemCommand = 173;   // "SYSTEMCMDERROR"
inline constexpr RuntimeError kErrUserCheck = 174;       // "Chequeo de usuario"
inline constexpr RuntimeError kErrDenied = 175;          // "Permiso denegado"
inline constexpr RuntimeError kErrStructMem = 176;       // "StructMemError"
inline constexpr RuntimeError kErrScreenStruct = 177;    // "ScreenStructErr"
inline constexpr RuntimeError kErrLeaks = 178;           // "Memory Leaks"
inline constexpr RuntimeError kErrWindowControl = 179;   // "Windows Control Error"
inline constexpr RuntimeError kErrMemOverflow = 180;     // "Memory Overflow"
inline constexpr RuntimeError kErrScreenField = 181;     // "Variable ScreenField"
inline constexpr RuntimeError kErrProgramFlow = 182;     // "Flujo de programa incorrecto"
inline constexpr RuntimeError kErrUnnamed183 = 183;      // (no name)
inline constexpr RuntimeError kErrExists = 184;          // "Datos Existentes"
inline constexpr RuntimeError kErrLocalOnly = 185;       // "Solamente Acceso Local"
inline constexpr RuntimeError kErrGraphics = 186;        // "Soporte Grafico Insuficiente"
inline constexpr RuntimeError kErrDeviceBusy = 187;      // "Dispositivo en Uso"

// kErrAnonymous (0xFFFF, the error of an empty error descriptor) is in str_desc.h.

// True for a code that is recorded and shown as an error.
inline constexpr bool IsError(RuntimeError code) { return code >= kFirstError; }

}  // namespace velora

#endif  // VELORA_RUNTIME_ERROR_CODES_H_
