// Path rules on internal paths: joining, cutting into parts, resolving, expanding
// %NAME% references, the application folders, environment variables and the
// current folder.
//
// An internal path is cp1252 bytes with '\' as the separator and an optional drive
// ("C:\data\x.dat"); a '/' is accepted and turned into '\' wherever two parts are
// joined. These rules never touch the file system except where said; the operating
// system sees a path only through runtime/native_path.h.
//
// Results are copies on the calling thread's scratch stack (or views of static
// text); an error descriptor operand is returned unchanged.
#ifndef VELORA_RUNTIME_PATHS_H_
#define VELORA_RUNTIME_PATHS_H_

#include <cstdint>

#include "runtime/str_desc.h"

namespace velora {

// The application folders a reference %APPPATH_...% names, one bit each.
enum FolderKind : uint16_t {
  kFolderRun = 1,        // APPPATH_RUNPATH: the program's folder
  kFolderDefault = 2,    // APPPATH_DEFAULT: register 0 slot 5
  kFolderData = 4,       // APPPATH_DATA: "data" beside the default or documents folder
  kFolderDocs = 8,       // APPPATH_DOCS: register 0 slot 6, else the current folder
  kFolderHelp = 16,      // APPPATH_HELP: register 0 slot 7, else "Help" in the default folder
  kFolderBackup = 32,    // APPPATH_BACKUP: "Backups" in the documents slot
  kFolderBackRel = 64,   // APPPATH_BACKREL: current folder\Backups\host\database
};

// PathPart masks; combine them (3 drive and folder, 12 name with extension, 7 all
// but the extension, 14 all but the drive, 6 folder and name).
inline constexpr uint16_t kPartDrive = 1;
inline constexpr uint16_t kPartFolder = 2;
inline constexpr uint16_t kPartName = 4;
inline constexpr uint16_t kPartExt = 8;

// `name` inside `folder`. A name that begins with '\' or holds ':' is absolute and
// returned alone; leading "..\" items of a name climb from the folder; a '\' is put
// between the two only when needed. An empty folder gives the name, an empty name
// the folder.
StrDesc PathJoin(StrDesc folder, StrDesc name);
// The parts of `path` that `mask` selects, in the order drive, folder, name,
// extension. The folder part of "C:\x.txt" is "\"; ".profile", "." and ".." have no
// extension; the name and extension are joined by '.' only when both are present.
StrDesc PathPart(StrDesc path, uint16_t mask);
// `relative` against `base`: each leading ".." item climbs one folder (never above
// the drive's root), the rest is joined, and "\.\" becomes "\".
StrDesc PathResolve(StrDesc base, StrDesc relative);

// Replaces the references %NAME% in `text`: the application folders
// (APPPATH_RUNPATH, ...), the variables ALLUSERSPROFILE, APPDATA, CommonProgramFiles,
// HOMEDRIVE, HOMEPATH, ProgramFiles, SYSTEMDRIVE, SystemRoot, TEMP, USERPROFILE (also
// written in lower case; their values as internal paths), then the session names
// (COMMANDLINE, APNAME, ...). The first reference that is none of the folders and
// variables ends the folder expansion: every reference left, unknown names included,
// becomes its session value or "". A value that refers to itself stops expanding
// after a bounded number of rounds.
StrDesc PathExpand(StrDesc text);
// As PathExpand, with the user's special folders (%WIN_DESKTOP%, %WIN_PERSONAL%,
// %WIN_APPDATA%, %WIN_TEMPLATES%, ...) added; a special folder this system has no
// counterpart for is "".
StrDesc ShellPathExpand(StrDesc text);
// The folder of each FolderKind bit set, lowest first, joined by ','. A bit without a
// folder gives an empty item.
StrDesc FolderOf(uint16_t bits);

// The value of an environment variable in cp1252; "" when unset. TEMP, when unset,
// is TMPDIR, else "/tmp".
StrDesc EnvValue(StrDesc name);
// The current folder as an internal path; "" when it is longer than 384 bytes or
// cannot be had.
StrDesc CurrentFolder();
// Changes the process's current folder (every later relative name follows it): 0 or
// 0xFFFF.
RuntimeError SetCurrentFolder(StrDesc path);

// The name (drive, folder, name) with ".yyyymmdd" of today, ".HHMMSS" of now when
// asked, and its extension again: "C:\x\log.txt" -> "C:\x\log.20240131.txt".
StrDesc DatedName(StrDesc name, bool with_time);
// The extension of a runtime file kind: 1 none, 2 "FD", 3 "DIR", 4 "NDX", 5 "TMP",
// 6 "TXT", others "". Bit 0x80 asks for it in lower case.
StrDesc FileKindExt(uint16_t kind);

// Start-up's folders. Mode 1: the default folder (register 0 slot 5) becomes the
// program's folder and the help folder (slot 7) its default, each only when empty.
// Mode 2 (the application folder chosen again): the default folder becomes the
// command-line option DPATH, else "..\APPS" from the current folder, and the help
// folder "Help" in it; both are overwritten. Returns 0, a register error, or 163 for
// another mode.
RuntimeError SetupFolders(int mode);

// A value of the Windows registry, "ROOT\subkey...\value". This system has none: an
// unknown root gives 147, any other key the error descriptor 0xFFFF.
StrDesc RegistryValue(StrDesc path);

}  // namespace velora

#endif  // VELORA_RUNTIME_PATHS_H_
