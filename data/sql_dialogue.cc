#include "data/sql_dialogue.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "data/data_functions.h"
#include "data/field_hooks.h"
#include "data/sql_session.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/forms.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

constexpr char kRememberedFiles[] = "sqlusrprm.dat,sqladmprm.dat,slqusrpr2.dat";
constexpr uint16_t kDialogueFormFlags = 0x1 | 0x2;

// Makes each missing folder of the absolute path `folder` readable by its owner only,
// whatever the umask: the folders holding the key are nobody else's business.
bool MakePrivateFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0) {
      ::chmod(part.c_str(), 0700);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// Sets the key file as the pending detail with what is wrong and what to do; false.
bool KeyProblem(const std::string& path, const std::string& problem) {
  const std::string shown = InternalPath(path) + ": " + problem;
  ErrorDetail(kErrFileIo, StrLit(shown));
  return false;
}

// Reads the key from `fd`, refusing a file others could read or that is not whole.
bool ReadKey(int fd, const std::string& path, unsigned char key[crypto_secretbox_KEYBYTES]) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return KeyProblem(path, "not a file that can be read");
  if (st.st_uid != ::geteuid()) return KeyProblem(path, "belongs to another user; move it away to have a new key made");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return KeyProblem(path, std::string("others may read it (mode ") + mode +
                                "); make it 0600 (chmod 600) if nobody else has read it, else move it away "
                                "and type the remembered passwords again");
  }
  if (st.st_size != static_cast<off_t>(crypto_secretbox_KEYBYTES) ||
      ::read(fd, key, crypto_secretbox_KEYBYTES) != static_cast<ssize_t>(crypto_secretbox_KEYBYTES)) {
    return KeyProblem(path, "damaged (" + std::to_string(st.st_size) + " bytes, " +
                                std::to_string(crypto_secretbox_KEYBYTES) +
                                " expected); move it away: a new key is made on next use, and passwords "
                                "sealed with the old one must be typed again");
  }
  return true;
}

// The per-user key; created on first use, readable by its owner only. On failure the
// key file is the pending detail with what is wrong, so the administrator sees what
// could not be had and what to do.
bool UserKey(unsigned char key[crypto_secretbox_KEYBYTES]) {
  std::string folder;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    folder = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folder = std::string(home) + "/.config";
  } else {
    ErrorDetail(kErrFileIo, StrLit("$XDG_CONFIG_HOME/veloratrans/secret.key (neither XDG_CONFIG_HOME nor HOME is set)"));
    return false;
  }
  folder += "/veloratrans";
  if (folder.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) folder = std::string(cwd) + "/" + folder;
  }
  // A fresh account may have no configuration folder yet: make the whole path.
  const bool made = MakePrivateFolders(folder);
  ::chmod(folder.c_str(), 0700);
  const std::string path = folder + "/secret.key";
  if (!made) return KeyProblem(path, "its folder cannot be made");
  // Two attempts: another process may create the key between our look and our write.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      const bool ok = ReadKey(fd, path, key);
      ::close(fd);
      return ok;
    }
    if (errno == ELOOP) return KeyProblem(path, "is a symbolic link; the key must be a file of its own");
    if (errno != ENOENT) return KeyProblem(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    // The key appears under its name only complete and on the disk, so a failed or
    // interrupted creation never leaves an empty key behind.
    crypto_secretbox_keygen(key);
    const int err = FileCreateNative(
        path, std::string_view(reinterpret_cast<const char*>(key), crypto_secretbox_KEYBYTES), 0600);
    if (err == 0) return true;
    sodium_memzero(key, crypto_secretbox_KEYBYTES);
    if (err != EEXIST) return KeyProblem(path, std::string("cannot be written (") + std::strerror(err) + ")");
  }
  return KeyProblem(path, "cannot be had");
}

std::string FilePath(StrDesc name) {
  ScratchScope scope;
  return NativePathExisting(PathJoin(RegRead(kRegSession, kSlotDefaultFolder), name));
}

// Records `code` for the bare-named file, the file being the detail.
StrDesc FileError(RuntimeError code, StrDesc name) {
  ErrorRaise(code, kSubSqlConnect);
  ScratchScope scope;
  ErrorDetail(code, PathJoin(RegRead(kRegSession, kSlotDefaultFolder), name));
  return StrError(code);
}

// The whole text of a bare-named file (a scratch copy). A missing file is empty when
// `missing_is_empty`, else kErrFileNotFound; a file that cannot be opened or read is
// kErrFileIo, one over 65,535 bytes kErrTooLong: a text is never cut to fit.
StrDesc ReadWhole(StrDesc name, bool missing_is_empty) {
  FILE* in = std::fopen(FilePath(name).c_str(), "rb");
  if (in == nullptr) {
    if (errno == ENOENT && missing_is_empty) return StrLit("");
    return FileError(errno == ENOENT ? kErrFileNotFound : kErrFileIo, name);
  }
  // One byte more than a string holds tells a full-length text from a longer one.
  std::string buf(size_t{kMaxStrLen} + 1, '\0');
  const size_t n = std::fread(buf.data(), 1, buf.size(), in);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return FileError(kErrFileIo, name);
  if (n > kMaxStrLen) return FileError(kErrTooLong, name);
  return StrCopy(StrMake(buf.data(), n));
}

// Replaces a bare-named file whole, readable by its owner only: it holds the sealed
// password.
RuntimeError WriteWhole(StrDesc name, StrDesc text) {
  return FileReplaceNative(FilePath(name), text.view(), kReplaceSecret) == 0 ? kOk : kErrFileIo;
}

}  // namespace

StrDesc SqlRememberedFile(uint16_t flags) {
  const uint16_t which = (flags / 4) % 4;
  if (which == 3) return StrLit("");
  return ItemGet(StrLit(kRememberedFiles), ',', which + 1);
}

StrDesc SqlSealPassword(StrDesc clear) {
  if (!clear.ok()) return clear;
  if (sodium_init() < 0) return StrError(kErrFileIo);
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!UserKey(key)) return StrError(kErrFileIo);
  unsigned char sealed[crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 4096];
  if (clear.len > 4096) return StrError(kErrTooLong);
  randombytes_buf(sealed, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed + crypto_secretbox_NONCEBYTES, clear.bytes(), clear.len, sealed, key);
  sodium_memzero(key, sizeof key);
  const size_t sealed_len = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.len;
  char text[sizeof kSealedPrefix + sodium_base64_ENCODED_LEN(sizeof sealed, sodium_base64_VARIANT_ORIGINAL)];
  const size_t prefix = sizeof kSealedPrefix - 1;
  std::memcpy(text, kSealedPrefix, prefix);
  sodium_bin2base64(text + prefix, sizeof text - prefix, sealed, sealed_len, sodium_base64_VARIANT_ORIGINAL);
  return StrCopy(StrFromC(text));
}

StrDesc SqlOpenPassword(StrDesc stored) {
  if (!stored.ok()) return stored;
  const StrDesc prefix = StrLit(kSealedPrefix);
  if (stored.len < prefix.len || StrCompare(StrSub(stored, 0, prefix.len), prefix) != 0) return StrCopy(stored);
  if (sodium_init() < 0) return StrError(kErrFileIo);
  unsigned char sealed[crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 4096];
  size_t sealed_len = 0;
  const StrDesc b64 = StrSub(stored, prefix.len);
  if (sodium_base642bin(sealed, sizeof sealed, b64.ptr, b64.len, nullptr, &sealed_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      sealed_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return StrError(kErrData);
  }
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!UserKey(key)) return StrError(kErrFileIo);
  unsigned char clear[4096];
  const int rc = crypto_secretbox_open_easy(clear, sealed + crypto_secretbox_NONCEBYTES,
                                            sealed_len - crypto_secretbox_NONCEBYTES, sealed, key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) return StrError(kErrData);
  const StrDesc out = StrCopy(StrMake(reinterpret_cast<char*>(clear), sealed_len - crypto_secretbox_NONCEBYTES -
                                                                         crypto_secretbox_MACBYTES));
  sodium_memzero(clear, sizeof clear);
  return out;
}

StrDesc SqlLoginForm(StrDesc remembered_file, uint16_t form_flags) {
  ScratchScope scope;
  // The host file is asked for by _SAFE: its absence is an error. A remembered file
  // is missing until the first connection that remembers.
  StrDesc server = StrLit("localhost");
  if (VarIntTest(kSysSafe, 0x2)) {
    const StrDesc host = ReadWhole(StrLit("QVRHOST.DAT"), false);
    if (!host.ok()) return scope.Return(host);
    server = StrTrim(StrTrimEol(host));
  }
  server = StrConcatList({StrLit("'"), server, StrLit("'")});
  StrDesc defaults = remembered_file.len > 0 ? ReadWhole(remembered_file, true) : StrLit("");
  if (!defaults.ok()) return scope.Return(defaults);
  if (defaults.len == 0) defaults = server;
  StrDesc password = SqlOpenPassword(ItemGet(defaults, ',', 4));
  if (!password.ok()) password = StrLit("");
  StrDesc spec = StrFormat(kMaxStrLen, MessageText(StrLit("0091")),
                           {ItemGet(defaults, ',', 1), ItemGet(defaults, ',', 2), ItemGet(defaults, ',', 3), password});
  if (!spec.ok() || spec.len == 0) {
    spec = StrFormat(kMaxStrLen,
                     StrLit("'Servidor:':'A30'::%s,'Base:':'A30'::%s,'Usuario:':'A30'::%s,'Contrase\xF1" "a:':'P30'::%s,"
                            "'Recordar (S/N):':'L1'"),
                     {ItemGet(defaults, ',', 1), ItemGet(defaults, ',', 2), ItemGet(defaults, ',', 3), password});
  }
  if (spec.ok() && VarIntTest(kSysSafe, 0x1)) spec = StrConcat(spec, StrLit(" /NOEDIT$=\"_SCRF1$\""));
  (void)form_flags;
  return scope.Return(spec);
}

RuntimeError SqlConnectDescription(StrDesc description, uint16_t flags) {
  ScratchScope scope;
  StrDesc server, database, user, password;
  if (ItemCount(description) < 4) {
    const StrDesc command_line = RegRead(kRegSession, kSlotCommandLine);
    server = StrCopy(StrParam(command_line, StrLit("sqlhost")));
    if (server.ok() && server.len > 0) {
      database = StrCopy(StrParam(RegRead(kRegSession, kSlotCommandLine), StrLit("database")));
      user = StrCopy(StrParam(RegRead(kRegSession, kSlotCommandLine), StrLit("user")));
      password = StrCopy(StrParam(RegRead(kRegSession, kSlotCommandLine), StrLit("passw")));
    } else {
      const StrDesc file = description.len > 0 ? description : StrLit("sqlparams.dat");
      if (LoadParameters(file, kLinePlain, 0) != kOk) {
        ErrorDetail(kErrSql, StrLit(""));
        return kErrSql;
      }
      server = ParamValue(StrLit("sqlhost"));
      database = ParamValue(StrLit("database"));
      user = ParamValue(StrLit("user"));
      password = SqlOpenPassword(ParamValue(StrLit("passw")));
      UnloadParameters();
    }
  } else {
    const StrDesc remember = StrNormWord(StrUnquote(ItemGet(description, ',', 5)));
    if (remember.ok() && (StrToInt(remember) != 0 || StrToBool(remember))) {
      const StrDesc file = SqlRememberedFile(flags);
      if (file.len > 0) {
        // The password item is written sealed; the others as given.
        const StrDesc sealed = SqlSealPassword(StrUnquote(ItemGet(description, ',', 4)));
        if (!sealed.ok()) return ErrorRaise(kErrFileIo, kSubSqlConnect);
        const StrDesc stored = ItemSet(description, sealed, ',', 4);
        if (!stored.ok() || WriteWhole(file, stored) != 0) return ErrorRaise(kErrFileIo, kSubSqlConnect);
      }
    }
    server = StrUnquote(ItemGet(description, ',', 1));
    database = StrUnquote(ItemGet(description, ',', 2));
    user = StrUnquote(ItemGet(description, ',', 3));
    password = SqlOpenPassword(StrUnquote(ItemGet(description, ',', 4)));
  }
  for (StrDesc* s : {&server, &database, &user, &password}) {
    if (!s->ok()) *s = StrLit("");
  }
  return SqlOpen(server, database, user, password, flags);
}

RuntimeError SqlDialogue(StrDesc description, uint16_t flags, StrDesc title) {
  // The one-time set-up of the language's data access.
  FieldHooksInstall();
  SqlHooksInstall();
  RuntimeError code = DataFunctionsInstall();
  if (code == kOk) code = FileNumberVariables();
  int failures = 0;
  ScratchScope scope;
  StrDesc desc = StrCopy(description);
  do {
    if (desc.len > 0) {
      code = SqlConnectDescription(desc, flags);
      if (code != kErrSql) break;
    }
    if (code != kOk && ++failures >= 3) ShowError(code);
    const StrDesc spec = SqlLoginForm(SqlRememberedFile(flags), kDialogueFormFlags);
    if (!spec.ok()) return StrErrorOf(spec);
    FormAnswer answer;
    code = FormAccept(spec, title, &answer);
    if (code == kErrCancelled && (answer.exit & (kFormExitCancel | kFormExitClose)) != 0) return kErrCancelled;
    if (code == kOk && (answer.exit & (kFormExitRepeat | kFormExitInterrupted)) != 0) code = kErrSql;
    if (code == kOk) {
      desc = FormValueList(answer);
      if (!desc.ok()) return StrErrorOf(desc);
      code = kErrSql;  // try the entered values
      continue;
    }
  } while (code == kErrSql);
  if (code == kOk) {
    const uint16_t slot = RegRead(kRegSession, kSlotDatabaseValues).len == 0 ? kSlotDatabaseValues : kSlotDatabaseValues + 1;
    code = RegWrite(kRegSession, slot, desc);
  }
  return code;
}

}  // namespace velora
