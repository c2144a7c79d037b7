// The transfer definition: what one record transfer does, fixed by its mode flags and
// by up to 23 named options kept in the transfer configuration.
//
// Options are entries of the current configuration (the parameter string on top of the
// parameter stack, register 31) named by the transfer name, a dot and the option
// ("PEDIDOS.TXT.COND$"); an entry under the option name alone ("COND$") stands for every
// transfer without its own. The transfer name is the transfer file's name with its
// extension and without its folder; the functions here take a name or a path and look
// options up under the name part.
//
// While a transfer runs, register 10 holds its definition: slot 0 the transfer name as
// given, slots 1 to 23 the options in list order (kOptFile ... kOptIndex). The register
// is the transfer's own: the engine empties it when the transfer ends. A caller may fill
// a slot before the transfer starts; a filled slot is not looked up again.
//
// Results that are strings are copies on the scratch stack.
#ifndef VELORA_TRANSFER_TRANSFER_DEF_H_
#define VELORA_TRANSFER_TRANSFER_DEF_H_

#include <array>
#include <cstdint>

#include "runtime/error_codes.h"
#include "runtime/str_desc.h"

namespace velora {

// --- Options and the transfer register ----------------------------------------------

inline constexpr uint16_t kRegTransfer = 10;

// The options in the order of the transfer register (item n is slot n).
inline constexpr char kTransferOptionNames[] =
    "FILE,BUFFSIZE,SET$,MERGE$,COND$,UNICKEY$,UNICCRI$,STRUCT$,RESETS$,INICS$,FINS$,RSTCRIS$,"
    "FLDELIM$,RCDELIM$,WREXP$,TRIGGER$,ACBOUND$,ACCONFIRM$,HEADER$,SQLTABLE$,TARPATH$,LIMITS$,INDEX$";
inline constexpr uint16_t kTransferOptions = 23;

// The slots of the transfer register.
enum TransferOpt : uint16_t {
  kOptName = 0,       // the transfer name
  kOptFile = 1,       // the data file: a number or a name
  kOptBuffSize = 2,   // width of a fixed-width external record; size of the write buffer
  kOptSet = 3,        // evaluated once before the first record
  kOptMerge = 4,      // comma list evaluated for each imported record that replaces one
  kOptCond = 5,       // a false result skips the record
  kOptUnicKey = 6,    // the unique key of an imported record
  kOptUnicCri = 7,    // the index of the unique key
  kOptStruct = 8,     // the external record layout (transfer/record_layout.h)
  kOptResets = 9,     // loaded, not used by the engine
  kOptInics = 10,     // loaded, not used by the engine
  kOptFins = 11,      // loaded, not used by the engine
  kOptRstCris = 12,   // loaded, not used by the engine
  kOptFlDelim = 13,   // field delimiter of delimited records
  kOptRcDelim = 14,   // loaded, not used by the engine (stream records end with CR LF)
  kOptWrExp = 15,     // evaluated for each record before it is written
  kOptTrigger = 16,   // "DISABLE" or empty: _UPSTAT bit 0x1 is cleared during the run
  kOptAcBound = 17,   // the limits form shown before the transfer
  kOptAcConfirm = 18, // the confirmation form shown for each accepted record
  kOptHeader = 19,    // text written at the start of an exported file
  kOptSqlTable = 20,  // the table of an IS_SQL transfer
  kOptTarPath = 21,   // folder of the external file
  kOptLimits = 22,    // default lower and upper key bounds
  kOptIndex = 23,     // the index that orders the records and carries the bounds
};

// The default of every option, item n for slot n: only ACBOUND$ has one (the item is
// read unquoted). No default is applied in BATCHMODE.
inline constexpr char kTransferOptionDefaults[] = ",,,,,,,,,,,,,,,,\"1{},1{}\"";

// --- Mode flags -------------------------------------------------------------------------

inline constexpr uint16_t kTransferImport = 0x0001;         // records flow into the data file
inline constexpr uint16_t kTransferUpdate = 0x0002;         // the data file is opened for writing
inline constexpr uint16_t kTransferExternFile = 0x0004;     // an external side takes part
inline constexpr uint16_t kTransferDeleting = 0x0008;       // records are deleted
inline constexpr uint16_t kTransferStream = 0x0010;         // lines of variable length, CR LF
inline constexpr uint16_t kTransferDelimited = 0x0020;      // fields separated by FLDELIM$
inline constexpr uint16_t kTransferAppend = 0x0040;         // an export appends to its file
inline constexpr uint16_t kTransferIndexChk = 0x0080;       // count the records and report
inline constexpr uint16_t kTransferBatchMode = 0x0100;      // no form, question or prompt
inline constexpr uint16_t kTransferOverwrite = 0x0200;      // imports replace by unique key
inline constexpr uint16_t kTransferRelationalReset = 0x0400;  // relations reset first
inline constexpr uint16_t kTransferExternIndexed = 0x0800;  // the external side is an indexed file
inline constexpr uint16_t kTransferIsSql = 0x1000;          // the external side is a table
inline constexpr uint16_t kTransferUsrUpdate = 0x2000;      // the count is shown at the end
inline constexpr uint16_t kTransferHumanRead = 0x4000;      // exports formatted for reading
inline constexpr uint16_t kTransferDosTable = 0x8000;       // imports translated from the DOS code page

// The names of the flags a transfer definition may set to 1, by bit (item n is bit
// value 2^(n-1)); bit 0x8000 has no name.
inline constexpr char kTransferFlagNames[] =
    "IMPORT,UPDATE,EXTERNFILE,DELETING,STREAM,DELIMITED,APPEND,INDEXCHK,BATCHMODE,OVERWRITE,"
    "RELATIONAL_RESET,EXTERN_INDEXED,IS_SQL,USR_UPDATE,HUMAN_READ";
inline constexpr uint16_t kTransferFlagCount = 15;

// --- Named transfer kinds ----------------------------------------------------------------

// The transfers the runtime's transfer menu (message "0111") offers, by their flags.
inline constexpr uint16_t kKindPredefined = 0;  // the flags of the transfer definition alone
inline constexpr uint16_t kKindExportRelative = kTransferExternFile;                                  // 4
inline constexpr uint16_t kKindExportSequential = kTransferExternFile | kTransferStream;             // 20
inline constexpr uint16_t kKindExportDelimited = kKindExportSequential | kTransferDelimited;         // 52
inline constexpr uint16_t kKindExportListing = kKindExportSequential | kTransferHumanRead;           // 16404
inline constexpr uint16_t kKindImportRelative = kKindExportRelative | kTransferImport;               // 5
inline constexpr uint16_t kKindImportSequential = kKindExportSequential | kTransferImport;           // 21
inline constexpr uint16_t kKindImportDelimited = kKindExportDelimited | kTransferImport;             // 53
inline constexpr uint16_t kKindCounter = kTransferIndexChk;                                          // 128
inline constexpr uint16_t kKindUpdate = kTransferImport;                                             // 1
inline constexpr uint16_t kKindRelationalUpdate = kTransferImport | kTransferUpdate;                 // 3
inline constexpr uint16_t kKindRelationalWithdraw = kKindRelationalUpdate | kTransferDeleting;       // 11
inline constexpr uint16_t kKindDeleting = kTransferDeleting;                                         // 8

struct TransferKind {
  const char* group;  // "Exportaciones", "Importaciones", "Internas", "" (cp1252)
  const char* name;   // as the menu shows it
  uint16_t flags;
};
// The kinds in the menu's order.
inline constexpr std::array<TransferKind, 13> kTransferKinds = {{
    {"Exportaciones", "Relativa", kKindExportRelative},
    {"Exportaciones", "Secuencial", kKindExportSequential},
    {"Exportaciones", "Delimitada", kKindExportDelimited},
    {"Exportaciones", "Listado", kKindExportListing},
    {"Importaciones", "Relativa", kKindImportRelative},
    {"Importaciones", "Secuencial", kKindImportSequential},
    {"Importaciones", "Delimitada", kKindImportDelimited},
    {"Internas", "Contador", kKindCounter},
    {"Internas", "Actualizacion", kKindUpdate},
    {"Internas", "Actualizacion Relacional", kKindRelationalUpdate},
    {"Internas", "Desactualizacion Relacional", kKindRelationalWithdraw},
    {"Internas", "Anulacion", kKindDeleting},
    {"", "Predefinidas", kKindPredefined},
}};

// --- Lookup and loading ----------------------------------------------------------------

// Where the value of a slot came from.
enum class OptionOrigin : uint8_t {
  kEmpty,    // nothing: no entry, and no default (or BATCHMODE)
  kNamed,    // the entry "NAME.OPTION"
  kBare,     // the entry "OPTION"
  kDefault,  // the option's default
  kPreset,   // the slot was filled before the definition was loaded
  kBuilt,    // made while preparing (the STRUCT$ of an IS_SQL transfer)
};
using TransferOrigins = std::array<OptionOrigin, kTransferOptions + 1>;  // by slot; [0] unused

// The transfer name of `path`: its name and extension, without drive and folder.
StrDesc TransferNameOf(StrDesc path);

// The value of the entry "<name>.<option>" of the current configuration, unquoted; when
// that is empty, the value of "<option>". Empty when neither is set or nothing is
// loaded. `origin` (may be null) receives kNamed, kBare or kEmpty.
StrDesc TransferOption(StrDesc transfer, StrDesc option, OptionOrigin* origin = nullptr);

// `flags` with every named flag added whose bit is not in `fixed` and whose
// TransferOption reads as the number 1 (read as the runtime reads an integer: "1",
// " 1", "SI" all do; "2" does not). A configured flag never removes a bit.
uint16_t TransferModes(StrDesc transfer, uint16_t fixed, uint16_t flags);

// Fills the transfer register: slot 0 the transfer name as given, then from slot 23
// down to slot 1 every empty slot takes TransferOption of its option, or, when that is
// empty and `flags` lacks BATCHMODE, the option's default. Slots filled before are
// kept. `origins` (may be null) receives where each slot's value came from. 0, or the
// error of a register write.
RuntimeError LoadTransferDefinition(StrDesc transfer, uint16_t flags, TransferOrigins* origins = nullptr);

// The value of a slot of the transfer register (a copy; empty when unset).
StrDesc TransferSlot(uint16_t slot);
// Sets a slot of the transfer register.
RuntimeError TransferSlotSet(uint16_t slot, StrDesc value);
// Empties the transfer register (the transfer has ended).
void TransferRegisterClear();

// The names the configuration's form of a transfer definition edits: the options,
// preceded by the flag names when `with_flags` is set, each prefixed by `transfer`
// and a dot when it is not empty ("PEDIDOS.TXT.FILE"). An ItemList.
StrDesc TransferOptionNames(StrDesc transfer, bool with_flags);

// The names of the bits of `flags`, comma-separated in bit order; bit 0x8000 is
// "0x8000". Empty for 0.
StrDesc TransferFlagText(uint16_t flags);

}  // namespace velora

#endif  // VELORA_TRANSFER_TRANSFER_DEF_H_
