/*
 * Builds and splits the runtime's internal paths (backslash folders, an optional drive colon) and
 * replaces %NAME% references with folder, environment and session values. Most functions open a
 * ScratchScope and give back one scratch result through it, so the copies made along the way are
 * released. PathPart splits a path, while PathJoin and PathResolve call each other to combine
 * paths and climb "..". PathExpand handles folder and OS-variable names and then passes the text
 * to SessionExpand. FolderOf and FolderOfBit answer the named folders from register 0 slots; the
 * data folder is found from the run folder and then the default or documents folder.
 */
#include "runtime/paths.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/os_env.h"
#include "runtime/os_files.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Item k names the folder of bit 1 << (k - 1) in PathExpand, so the order of this list fixes the
// bits.
constexpr std::string_view kFolderNames =
    "APPPATH_RUNPATH,APPPATH_DEFAULT,APPPATH_DATA,APPPATH_DOCS,APPPATH_HELP,APPPATH_BACKUP,"
    "APPPATH_BACKREL";
constexpr std::string_view kOsVariables =
    "ALLUSERSPROFILE,APPDATA,CommonProgramFiles,HOMEDRIVE,HOMEPATH,ProgramFiles,SYSTEMDRIVE,"
    "SystemRoot,TEMP,USERPROFILE";
// Same order as kOsVariables, so an index found here picks the same variable through OsVariable.
constexpr std::string_view kOsVariablesLower =
    "allusersprofile,appdata,commonprogramfiles,homedrive,homepath,programfiles,systemdrive,"
    "systemroot,temp,userprofile";
// ShellPathExpand asks OsShellFolder for these names; any other name goes through PathExpand.
constexpr std::string_view kShellFolders =
    "WIN_ALTSTARTUP,WIN_APPDATA,WIN_BITBUCKET,WIN_COMMON_ALTSTARTUP,WIN_COMMON_DESKTOPDIRECTORY,"
    "WIN_COMMON_FAVORITES,WIN_COMMON_PROGRAMS,WIN_COMMON_STARTMENU,WIN_COMMON_STARTUP,WIN_CONTROLS,"
    "WIN_COOKIES,WIN_DESKTOP,WIN_DESKTOPDIRECTORY,WIN_DRIVES,WIN_FAVORITES,WIN_FONTS,WIN_HISTORY,"
    "WIN_INTERNET,WIN_INTERNET_CACHE,WIN_NETHOOD,WIN_NETWORK,WIN_PERSONAL,WIN_PRINTERS,"
    "WIN_PRINTHOOD,WIN_PROGRAMS,WIN_RECENT,WIN_SENDTO,WIN_STARTMENU,WIN_STARTUP,WIN_TEMPLATES";
// Items count from 1 and item 1 is empty, so kind 1 gives no extension and kind 2 gives "FD".
constexpr std::string_view kFileKinds = ",FD,DIR,NDX,TMP,TXT";
constexpr std::string_view kRegistryRoots =
    "HKEY_CLASSES_ROOT,HKEY_CURRENT_CONFIG,HKEY_CURRENT_USER,HKEY_LOCAL_MACHINE,HKEY_USERS";

// Rounds of reference replacement before a self-referring value is left as it is.
constexpr int kExpandRounds = 64;
// A current folder longer than this is answered as "" by CurrentFolder.
constexpr size_t kMaxCurrentFolder = 384;

StrDesc Empty() { return StrLit(""); }

// A scratch copy of native text.
StrDesc CopyOf(const std::string& text) {
  // Fails with kErrTooLong instead of truncating, so a long environment or OS value becomes an
  // error descriptor.
  if (text.size() > kMaxStrLen) return StrError(kErrTooLong);
  return StrCopy(StrMake(text.data(), text.size()));
}

// s with every '/' turned into '\' (s itself when it has none).
StrDesc Backslashes(StrDesc s) {
  // Error descriptors, empty text and text without '/' come back unchanged, and no copy is made.
  if (!s.ok() || s.len == 0 || std::memchr(s.ptr, '/', s.len) == nullptr) return s;
  return StrTranslate(s, StrLit("/"), StrLit("\\"));
}

bool Holds(StrDesc s, char c) { return s.len > 0 && std::memchr(s.ptr, c, s.len) != nullptr; }

// The name between the first two '%' of t (a plain search), or an error descriptor
// when t holds no such pair.
StrDesc FirstReference(StrDesc t) {
  // Example: "a%B%c" gives open 1 and close 3, so the name is "B"; "%%" gives an empty name.
  const uint16_t open = StrFind(t, '%', 0, /*raw=*/true);
  if (open == kNotFound) return StrError(kErrAnonymous);
  const uint16_t close = StrFind(t, '%', open + 1, /*raw=*/true);
  if (close == kNotFound) return StrError(kErrAnonymous);
  return StrSub(t, open + 1, close - open - 1);
}

// Every "%name%" of t replaced by value, as a copy just above `mark`.
StrDesc ReplaceReference(ScratchMark mark, StrDesc t, StrDesc name, StrDesc value) {
  // ScratchReturn moves the result to just above the mark, so a loop calling this each round does
  // not pile up scratch entries.
  const StrDesc reference = StrConcatList({StrLit("%"), name, StrLit("%")});
  return ScratchReturn(mark, StrReplace(t, reference, value, /*raw=*/true));
}

// The session-name expansion: every %NAME% replaced by its session value, unknown
// names by "".
StrDesc SessionExpand(StrDesc text) {
  ScratchScope scope;
  StrDesc t = text;
  // The round limit ends text whose replacement brings back its own reference, leaving it as it
  // stands after 64 rounds.
  for (int round = 0; round < kExpandRounds && t.ok(); ++round) {
    const StrDesc name = FirstReference(t);
    if (!name.ok()) break;
    t = ReplaceReference(scope.mark(), t, name, SessionName(name));
  }
  return scope.Return(t);
}

// Item k of the variable list, read from the environment as an internal path.
StrDesc OsVariable(uint16_t k) {
  ScratchScope scope;
  const StrDesc name = ItemGet(StrLit(kOsVariables), ',', k);
  std::string value;
  // TEMP comes from OsTempFolder, not from the environment.
  if (name.view() == "TEMP") {
    value = OsTempFolder();
  } else {
    OsGetEnv(name.view(), &value);
  }
  return scope.Return(CopyOf(InternalPath(value)));
}

// The register 0 slot as a copy (a register view moves with the next write).
StrDesc SessionSlot(uint16_t slot) { return StrCopy(RegRead(kRegSession, slot)); }

StrDesc FolderOfBit(uint16_t bit) {
  ScratchScope scope;
  switch (bit) {
    case kFolderRun: {
      // The first space-separated word of the command line is the program path; only its drive and
      // folder are kept.
      const StrDesc word = ItemGet(RegRead(kRegSession, kSlotCommandLine), ' ', 1);
      return scope.Return(PathPart(StrUnquote(StrTrim(word, 3)), kPartDrive | kPartFolder));
    }
    case kFolderDefault:
      return scope.Return(SessionSlot(kSlotDefaultFolder));
    case kFolderData: {
      // Programs on a network drive keep their data beside the default folder, local
      // ones beside the documents folder.
      const StrDesc run = FolderOfBit(kFolderRun);
      // A drive letter of F or above counts as a network drive: "G:\apps" uses the default folder
      // and "C:\apps" the documents folder.
      const bool networked = PathPart(run, kPartDrive).len > 0 && run[0] >= 'F';
      const StrDesc base = FolderOfBit(networked ? kFolderDefault : kFolderDocs);
      // The data folder is a sibling named "data": a base of "C:\Users\me\Docs" gives
      // "C:\Users\me\data".
      return scope.Return(PathResolve(base, StrLit("..\\data")));
    }
    case kFolderDocs: {
      const StrDesc docs = SessionSlot(kSlotDocFolder);
      // An empty documents slot falls back to the current folder.
      return scope.Return(docs.len > 0 ? docs : CurrentFolder());
    }
    case kFolderHelp: {
      const StrDesc help = SessionSlot(kSlotHelpFolder);
      if (help.len > 0) return scope.Return(help);
      return scope.Return(PathResolve(SessionSlot(kSlotDefaultFolder), StrLit("Help")));
    }
    case kFolderBackup:
      return scope.Return(PathResolve(SessionSlot(kSlotDocFolder), StrLit("Backups")));
    case kFolderBackRel: {
      // The result has the form current folder\Backups\item 1\item 2, with both items taken from
      // the comma list in the database slot and passed through StrNormWord.
      const StrDesc database = SessionSlot(kSlotDatabaseValues);
      StrDesc folder = PathJoin(CurrentFolder(), StrLit("Backups"));
      folder = PathJoin(folder, StrNormWord(ItemGet(database, ',', 1)));
      folder = PathJoin(folder, StrNormWord(ItemGet(database, ',', 2)));
      return scope.Return(folder);
    }
    // Any bit with no case here, or several bits at once, gives "".
    default:
      return Empty();
  }
}

}  // namespace

// Example: "C:\a\b.txt" splits into drive "C:", folder "\a", name "b" and extension "txt".
// Separators are put back only between the parts asked for.
StrDesc PathPart(StrDesc path, uint16_t mask) {
  if (!path.ok()) return path;
  const std::string_view p = path.view();
  const size_t colon = p.find(':');
  const size_t slash = p.rfind('\\');
  const size_t name_start = slash != std::string_view::npos ? slash + 1
                            : colon != std::string_view::npos ? colon + 1
                                                              : 0;
  size_t dot = p.rfind('.');
  // A dot inside a folder name is no extension.
  if (dot != std::string_view::npos && dot < name_start) dot = std::string_view::npos;
  if (dot != std::string_view::npos && name_start < p.size() && p[name_start] == '.') {
    // ".profile" has no extension, nor have "." and "..".
    const size_t name_len = p.size() - name_start;
    // A name whose only dot is its first character (".profile"), and "." and "..", have no
    // extension.
    if (dot == name_start || (dot + 1 == p.size() && name_len <= 2)) dot = std::string_view::npos;
  }
  const size_t name_end = dot != std::string_view::npos ? dot : p.size();

  StrDesc drive = Empty();
  StrDesc folder = Empty();
  if ((mask & kPartDrive) && colon != std::string_view::npos) drive = StrSub(path, 0, colon + 1);
  if ((mask & kPartFolder) && slash != std::string_view::npos) {
    const size_t start = colon != std::string_view::npos && colon < slash ? colon + 1 : 0;
    // A folder right after the drive, as in "C:\x", is the bare "\" and keeps its root.
    folder = slash == start ? StrLit("\\") : StrSub(path, start, slash - start);
  }
  // What the result ends with so far decides the separators that follow.
  const StrDesc last = folder.len > 0 ? folder : drive;
  const bool has_head = last.len > 0;
  const char head_end = has_head ? static_cast<char>(last[last.len - 1]) : '\0';
  StrDesc sep = Empty();
  StrDesc name = Empty();
  if (mask & kPartName) {
    // No backslash follows a drive alone, so "C:" and "b" stay drive-relative as "C:b".
    if (has_head && head_end != ':' && head_end != '\\') sep = StrLit("\\");
    name = StrSub(path, name_start, name_end - name_start);
  }
  StrDesc dot_sep = Empty();
  StrDesc ext = Empty();
  // A trailing dot gives no extension.
  if ((mask & kPartExt) && dot != std::string_view::npos && dot + 1 < p.size()) {
    ext = StrSub(path, dot + 1);
    // Asking for the extension alone gives "txt" without its dot.
    if (has_head || sep.len > 0 || name.len > 0) dot_sep = StrLit(".");
  }
  return StrConcatList({drive, folder, sep, name, dot_sep, ext});
}

StrDesc PathJoin(StrDesc folder, StrDesc name) {
  if (!folder.ok()) return folder;
  if (!name.ok()) return name;
  ScratchScope scope;
  StrDesc f = Backslashes(folder);
  StrDesc n = Backslashes(name);
  // A name starting with '\' or holding a drive stands alone, and the folder is dropped.
  if (n.len > 0 && (n[0] == '\\' || Holds(n, ':'))) f = Empty();  // an absolute name
  if (f.len > 0 && Holds(n, '\\')) {
    // Folders inside the name are resolved against f. Example: "C:\a" joined with "..\b.txt"
    // resolves ".." to "C:\", then gives "C:\b.txt".
    f = PathResolve(f, PathPart(n, kPartFolder));
    n = PathPart(n, kPartName | kPartExt);
    if (!f.ok()) return scope.Return(f);
    if (!n.ok()) return scope.Return(n);
  }
  // A backslash is added only when neither side brings one.
  const bool separate = f.len > 0 && f[f.len - 1] != '\\' && f[f.len - 1] != ':' && n.len > 0 && n[0] != '\\';
  return scope.Return(StrConcatList({f, separate ? StrLit("\\") : Empty(), n}));
}

StrDesc PathResolve(StrDesc base, StrDesc relative) {
  if (!base.ok()) return base;
  if (!relative.ok()) return relative;
  ScratchScope scope;
  const StrDesc r = Backslashes(relative);
  StrDesc b = base;
  uint32_t at = 0;
  // Each leading ".." segment drops the last folder of b.
  while (at + 2 <= r.len && r[at] == '.' && r[at + 1] == '.' && (at + 2 == r.len || r[at + 2] == '\\')) {
    b = PathPart(b, kPartDrive | kPartFolder);
    at += 3;
  }
  // A final ".." with no backslash after it moves at one past the end, hence the clamp.
  StrDesc t = PathJoin(b, StrSub(r, static_cast<int32_t>(at > r.len ? r.len : at)));
  // "\.\" may appear again where one was taken out ("\.\.\"), so repeat.
  while (t.ok() && StrFindSub(t, StrLit("\\.\\"), /*raw=*/true) != kNotFound) {
    t = ScratchReturn(scope.mark(), StrReplace(t, StrLit("\\.\\"), StrLit("\\"), /*raw=*/true));
  }
  return scope.Return(t);
}

StrDesc PathExpand(StrDesc text) {
  if (!text.ok()) return text;
  ScratchScope scope;
  StrDesc t = text;
  for (int round = 0; round < kExpandRounds && t.ok(); ++round) {
    const StrDesc name = FirstReference(t);
    // The loop stops at the first reference that is no folder or OS name, so any later reference,
    // even a folder name, is left to SessionExpand.
    if (!name.ok()) break;
    StrDesc value;
    if (const uint16_t k = ItemIndex(StrLit(kFolderNames), name)) {
      // Example: APPPATH_DATA is item 3, so it asks FolderOf for bit 4.
      value = FolderOf(static_cast<uint16_t>(1u << (k - 1)));
    } else if (const uint16_t v = ItemIndex(StrLit(kOsVariables), name)) {
      value = OsVariable(v);
    } else if (const uint16_t w = ItemIndex(StrLit(kOsVariablesLower), StrCase(name, 2))) {
      // The variable written in another case; the reference is replaced as written.
      value = OsVariable(w);
    } else {
      break;  // the session names take over the rest
    }
    t = ReplaceReference(scope.mark(), t, name, value);
  }
  return scope.Return(SessionExpand(t));
}

StrDesc ShellPathExpand(StrDesc text) {
  if (!text.ok()) return text;
  ScratchScope scope;
  StrDesc t = text;
  for (int round = 0; round < kExpandRounds && t.ok(); ++round) {
    const StrDesc name = FirstReference(t);
    if (!name.ok()) break;
    StrDesc value;
    // Every reference is replaced here, including unknown names, which get whatever PathExpand
    // makes of "%name%".
    if (ItemIndex(StrLit(kShellFolders), name) != 0) {
      value = CopyOf(InternalPath(OsShellFolder(name.view())));
    } else {
      value = PathExpand(StrConcatList({StrLit("%"), name, StrLit("%")}));
    }
    t = ReplaceReference(scope.mark(), t, name, value);
  }
  return scope.Return(t);
}

StrDesc FolderOf(uint16_t bits) {
  ScratchScope scope;
  StrDesc list = Empty();
  bool first = true;
  // Bits are visited from 1 up to 128, so a mask of 5 gives the folder of bit 1, a comma, then the
  // folder of bit 4; empty folders still leave their item.
  for (uint16_t bit = 1; bit <= 128 && list.ok(); bit <<= 1) {
    if ((bits & bit) == 0) continue;
    const StrDesc folder = FolderOfBit(bit);
    list = ScratchReturn(scope.mark(), first ? folder : StrConcatList({list, StrLit(","), folder}));
    first = false;
  }
  return scope.Return(list);
}

StrDesc EnvValue(StrDesc name) {
  if (!name.ok()) return name;
  std::string value;
  if (name.view() == "TEMP") {
    value = OsTempFolder();
  } else {
    OsGetEnv(name.view(), &value);
  }
  // Unlike OsVariable, the value stays a native path converted to cp1252, and any name is
  // accepted.
  return CopyOf(Utf8ToCp1252(value));
}

StrDesc CurrentFolder() {
  const std::string folder = OsCurrentFolder();
  if (folder.size() > kMaxCurrentFolder) return Empty();
  return CopyOf(folder);
}

RuntimeError SetCurrentFolder(StrDesc path) {
  if (!path.ok()) return StrErrorOf(path);
  // The drive needs no step of its own: its folder is part of the native path.
  return OsChangeFolder(path) == 0 ? 0 : kErrAnonymous;
}

StrDesc DatedName(StrDesc name, bool with_time) {
  if (!name.ok()) return name;
  ScratchScope scope;
  uint32_t date = 0;
  uint32_t millis = 0;
  OsLocalDateTime(OsNow(), &date, &millis);
  char stamp[24];
  // The stamp goes between the name and its extension, so "log.txt" gets ".<date>" before ".txt".
  int n = std::snprintf(stamp, sizeof stamp, ".%08u", static_cast<unsigned>(date));
  if (with_time) {
    const unsigned seconds = millis / 1000;
    // Millis counts seconds: 45,296,000 gives 45,296 s, written ".123456". With the 9-character
    // date part, the stamp is at most 16 characters of its 24.
    n += std::snprintf(stamp + n, sizeof stamp - n, ".%02u%02u%02u", seconds / 3600, seconds / 60 % 60,
                       seconds % 60);
  }
  const StrDesc ext = PathPart(name, kPartExt);
  return scope.Return(StrConcatList({PathPart(name, kPartDrive | kPartFolder | kPartName), StrMake(stamp, n),
                           ext.len > 0 ? StrLit(".") : Empty(), ext}));
}

StrDesc FileKindExt(uint16_t kind) {
  const StrDesc ext = ItemGet(StrLit(kFileKinds), ',', kind & 0x7F);
  // Bit 0x80 sets a case change for the extension (StrCase mode 2); the low seven bits choose the
  // item.
  return (kind & 0x80) != 0 ? StrCase(ext, 2) : ext;
}

RuntimeError SetupFolders(int mode) {
  ScratchScope scope;
  RuntimeError rc = 0;
  // Mode 1 fills only the default and help slots that are still empty.
  if (mode == 1) {
    if (RegRead(kRegSession, kSlotDefaultFolder).len == 0) {
      rc = RegWrite(kRegSession, kSlotDefaultFolder, FolderOf(kFolderRun));
    }
    if (rc == 0 && RegRead(kRegSession, kSlotHelpFolder).len == 0) {
      rc = RegWrite(kRegSession, kSlotHelpFolder, FolderOf(kFolderHelp));
    }
    return rc;
  }
  if (mode == 2) {
    StrDesc folder = StrParam(RegRead(kRegSession, kSlotCommandLine), StrLit("DPATH"), kParamUnquote);
    // With no DPATH parameter, the default is the APPS folder beside the current folder.
    if (folder.ok() && folder.len == 0) folder = PathResolve(CurrentFolder(), StrLit("..\\APPS"));
    rc = RegWrite(kRegSession, kSlotDefaultFolder, folder);
    // The help folder follows the new default folder.
    if (rc == 0) rc = RegWrite(kRegSession, kSlotHelpFolder, PathResolve(folder, StrLit("Help")));
    return rc;
  }
  // Any mode other than 1 or 2 is rejected.
  return kErrData;
}

StrDesc RegistryValue(StrDesc path) {
  if (!path.ok()) return path;
  const uint16_t end = StrFind(path, '\\', 0, /*raw=*/true);
  const StrDesc root = StrSub(path, 0, end);
  // The root is the text before the first backslash and must be one of the five registry roots, or
  // the result is a syntax error.
  if (ItemIndex(StrLit(kRegistryRoots), root) == 0) return StrError(kErrSyntax);
  return StrError(kErrAnonymous);
}

}  // namespace velora
