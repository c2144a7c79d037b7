// The transfer configuration: the data sources, processes and terminals the console
// offers, and the transfer definitions of its record transfers.
//
// It is one parameter file, "%APNAME%DorazAzev.cfg", loaded onto the parameter stack
// (register 31) when the console opens and again after every configuration command;
// every reader takes values by name from the top of that stack. The ten configuration
// variables are parallel ItemLists: item i of each TERMINAL_ list describes terminal i.
// Each terminal folder keeps its counters in "LASTNUMS.DAT".
#ifndef VELORA_APP_CONFIG_STORE_H_
#define VELORA_APP_CONFIG_STORE_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

inline constexpr char kConfigFile[] = "%APNAME%DorazAzev.cfg";
inline constexpr char kCountersFile[] = "LASTNUMS.DAT";

// The configuration variables, numbered by their place in this list.
inline constexpr char kConfigVarNames[] =
    "TARGETPATH_TEXT$,TARGETPATH_VALUE$,PROCESS_TEXT$,PROCESS_VALUE$,TERMINAL_TEXT$,"
    "TERMINAL_VALUE$,TERMINAL_DATAPATH$,TERMINAL_SERVER$,TERMINAL_USRPSW$,TERMINAL_OPTIONS$";
inline constexpr uint16_t kCfgTargetText = 1;
inline constexpr uint16_t kCfgTargetValue = 2;
inline constexpr uint16_t kCfgProcessText = 3;
inline constexpr uint16_t kCfgProcessValue = 4;
inline constexpr uint16_t kCfgTerminalText = 5;
inline constexpr uint16_t kCfgTerminalValue = 6;
inline constexpr uint16_t kCfgTerminalDataPath = 7;
inline constexpr uint16_t kCfgTerminalServer = 8;
inline constexpr uint16_t kCfgTerminalUsrPsw = 9;
inline constexpr uint16_t kCfgTerminalOptions = 10;
inline constexpr uint16_t kCfgVarCount = 10;

// The configuration file's name with its %NAME% references expanded (scratch copy).
StrDesc ConfigFileName();

// Puts the configuration on the parameter stack in place of the one loaded before, or,
// when none is, runs the user variable files first and then reads the configuration
// file. A file that exists but cannot be used leaves the one loaded before in place.
// When the file does not exist, the one loaded before is popped, the assistant is
// offered (message "1005"), its result other than 122 shown, and the load tried again.
// 0 when the configuration is on the stack; 122 when the user declined or
// cancelled its creation (the stack is then left without one); the first error of
// the user variable files, or of a file that exists but cannot be read (an include
// naming a missing file 164, an unreadable one 131, unbalanced quotes 163).
RuntimeError LoadConfiguration();
// Whether a configuration is on the parameter stack.
bool ConfigLoaded();
// Pops the configuration (the console closing).
void UnloadConfiguration();

// The user variable files executed before the configuration, each optionally followed
// by ';' and a level; a file missing is passed over unless its level is 1.
inline constexpr char kUserVarFiles[] =
    "%APPPATH_DATA%\\%APNAME%CLCUSR.%DATABASE_HOST%.%DATABASE_DBNAME%.DAT,%APNAME%CLCUSR.DAT,"
    "%APPPATH_DATA%\\%APNAME%PARINI.DAT,%APNAME%CLCFIX.DAT;1,QVCLCUSR.DAT,%APPPATH_DATA%\\QVCLCUSR.DAT";
// The language variables file: the application prefix, then this.
inline constexpr char kLangVarsSuffix[] = "LANGVARS.DAT";

// The user variable files executed before the configuration, in order, and then the
// language variables file of the application prefix. 0, or the first error (164 for a
// missing file of level 1, with its name as detail).
//
// Each line of the language variables file names a variable and a message code,
// separated by '=' or ',' ("TITLE$=0049" or "TITLE$,0049"); the variable gets the
// message's text. Blank lines and lines beginning with ';' are passed over; a line
// without a separator is 163 with the line as detail. A missing file is passed over.
RuntimeError LoadUserVariables();

// The template patterns, in the order the assistant offers them.
inline constexpr char kTemplatePatterns[] =
    "%APNAME%CFGTRANS*.DAT,%APNAME%CFGPROCS*.DAT,%APNAME%CFGTERMS*.DAT";

// Creates the configuration file from the templates in the default folder, the
// user choosing one file of each kind in turn (a kind without templates is passed
// over; choosing nothing goes back to the kind before). The choices are assembled in
// memory and replace the configuration file whole (runtime/file_replace.h: a work file
// created beside it exclusively, never through a link). 0 when the file was written;
// 122 when the user cancelled at the first kind; the error of a template that cannot
// be read or of the file that cannot be written. On 122 or an error the old
// configuration file and no work file remain.
RuntimeError ConfigAssistant();

// The value of `name` in the current configuration (scratch copy, unquoted; empty
// when absent or nothing is loaded).
StrDesc ConfigValue(StrDesc name);
// Item `entry` of configuration variable `var` (1 to 10); empty when absent.
StrDesc ConfigItem(uint16_t var, uint16_t entry);
// The names of the terminals offered for process `process` (0: every terminal), as
// a comma ItemList in configuration order.
StrDesc TerminalList(uint16_t process);
// Whether terminal `terminal` is offered for process `process`: its TERMINAL_OPTIONS$
// item (a ";" list of process numbers) names the process, or is empty.
bool TerminalOffered(uint16_t terminal, uint16_t process);
// Terminal `terminal`'s local exchange folder, expanded by the folder-name rules.
StrDesc TerminalFolder(uint16_t terminal);

// The counters of terminal `terminal` as a comma ItemList of the trimmed 6-character
// fields of its counters file; empty when the file is missing or empty.
StrDesc ReadCounters(uint16_t terminal);
// Writes each counter of the comma list `counters` right-aligned in 6 characters at
// the start of the counters file, without truncating it (the file is rewritten in
// place; a name that is a symbolic link is refused). 0, or 0xFFFF with the file as
// detail when it cannot be opened or not every byte could be written.
// Both refuse a terminal whose folder entry is empty: 163, the terminal named in the
// detail.
RuntimeError WriteCounters(uint16_t terminal, StrDesc counters);

// The backup name of the configuration file `file`: its drive, folder and name, today
// as the runtime's 8-character date text, the time as six digits HHMMSS, then its
// extension ("KZDorazAzev20240131130509.cfg"); with a `counter` above 0, "-counter"
// follows the time ("KZDorazAzev20240131130509-2.cfg"). A scratch copy.
StrDesc ConfigBackupName(StrDesc file, uint16_t counter = 0);

// After the user confirms (message "1007"), renames the configuration file to a dated
// backup name and loads again, which offers the assistant. 122 when the user says no.
// A backup never replaces a file: when the dated name is taken (two resets in one
// second) the next counter is used; 165 with the file as detail when every one is.
RuntimeError ResetConfiguration();

}  // namespace velora

#endif  // VELORA_APP_CONFIG_STORE_H_
