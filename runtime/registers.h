// StringRegisters: 39 numbered per-thread registers of string slots.
//
// All slots of all registers live back to back in one tag-1 block, so a write moves
// one block of memory. Registers 0-36 behave as stacks under RegPush/RegPop, 37 and 38
// as queues. Shared uses: register 0 the session strings (slot 1 command line, 2
// application code and name, 3 description, 4 language, 5 default folder, 6 documents
// folder, 7 help folder, 8 function names, 11 database connection values), 9 message
// texts (slot 2 the loaded message file, 9 the pending error detail, 10 the session
// log name), 12 variable names, 33 the open-list stack, 37 the line queue of file
// readers. docs/internals.md lists the owner of every register.
//
// A view returned by RegRead is valid until the next write or delete in any register.
#ifndef VELORA_RUNTIME_REGISTERS_H_
#define VELORA_RUNTIME_REGISTERS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr uint16_t kRegisters = 39;

// Well-known registers and slots.
inline constexpr uint16_t kRegSession = 0;
inline constexpr uint16_t kSlotCommandLine = 1;
inline constexpr uint16_t kSlotAppCode = 2;
inline constexpr uint16_t kSlotAppDescription = 3;
inline constexpr uint16_t kSlotLanguage = 4;
inline constexpr uint16_t kSlotDefaultFolder = 5;
inline constexpr uint16_t kSlotDocFolder = 6;
inline constexpr uint16_t kSlotHelpFolder = 7;
inline constexpr uint16_t kSlotFunctionNames = 8;
inline constexpr uint16_t kSlotDatabaseValues = 11;
inline constexpr uint16_t kSlotLogUser = 13;
inline constexpr uint16_t kSlotLogStation = 15;
inline constexpr uint16_t kRegMessages = 9;
inline constexpr uint16_t kSlotMessageFile = 2;
inline constexpr uint16_t kSlotErrorDetail = 9;
inline constexpr uint16_t kSlotLogFile = 10;
// The data layer's open-list stack: one slot per level of files opened together
// ("OpenList"). A script run and a run-driver transfer note its count before they
// start and take back the levels they added.
inline constexpr uint16_t kRegOpenLists = 33;
inline constexpr uint16_t kRegLineQueue = 37;

// Set-up (39 registers, 2,048 slots, 65,535 bytes, all empty) and release.
[[nodiscard]] RuntimeError RegInit();
void RegRelease();

// View of slot s of register r; empty when s is not below the register's count.
StrDesc RegRead(uint16_t r, uint16_t s);
// Sets slot s, adding empty slots up to it. Returns 0, 159 or 145; grows the store
// once when it is full.
[[nodiscard]] RuntimeError RegWrite(uint16_t r, uint16_t s, StrDesc text);
// Removes slot s; later slots move down by one.
RuntimeError RegDelete(uint16_t r, uint16_t s);
[[nodiscard]] RuntimeError RegPush(uint16_t r, StrDesc text);
// The last slot for r <= 36, slot 0 for the queues 37 and 38.
StrDesc RegPeek(uint16_t r);
RuntimeError RegDrop(uint16_t r);
// A scratch copy of RegPeek, then RegDrop.
[[nodiscard]] StrDesc RegPop(uint16_t r);
// Drops until the register holds at most n slots.
RuntimeError RegTruncate(uint16_t r, uint16_t n);
// Slot count of r; r = 39 gives the total of registers 30 to 38.
uint16_t RegCount(uint16_t r);
// Changes the store's limits; a limit smaller than the current one gives 163.
[[nodiscard]] RuntimeError RegResize(uint16_t reg_count, uint32_t slot_cap, uint32_t byte_cap);

// Diagnostics.
uint32_t RegSlotCapacity();
uint32_t RegByteCapacity();
uint32_t RegBytesInUse();

// Value of a runtime session name, for %NAME% expansion: COMMANDLINE, APNAME,
// APDESCRIP, LANGMODULE, DOCPATH, DATAPATH, HELPPATH and DATABASE_HOST,
// DATABASE_DBNAME, DATABASE_USER, DATABASE_PASSW; empty for any other name.
StrDesc SessionName(StrDesc name);

}  // namespace velora

#endif  // VELORA_RUNTIME_REGISTERS_H_
