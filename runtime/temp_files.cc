#include "runtime/temp_files.h"

#include <cstdio>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/os_files.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr RuntimeError kTempError = kErrFileIo;

// The name of letter `letter` in the temporary folder: "<TEMP>\a04711".
StrDesc NameOf(char letter) {
  char tail[8];
  const int n = std::snprintf(tail, sizeof tail, "%c%05u", letter, static_cast<unsigned>(OsThreadNumber() % 100000));
  return PathJoin(EnvValue(StrLit("TEMP")), StrMake(tail, static_cast<size_t>(n)));
}

// Makes the first free name from 'a' on; sets *letter. 131 with the detail set when
// none can be made.
StrDesc MakeUnique(char* letter) {
  ScratchScope scope;
  for (char c = 'a'; c <= 'z'; ++c) {
    ScratchRestore(scope.mark());
    const StrDesc name = NameOf(c);
    if (!name.ok()) return scope.Return(name);
    const int made = OsCreateFile(name);
    if (made == 1) continue;  // taken: the next letter
    if (made != 0) return StrError(ErrorDetail(kTempError, name));
    *letter = c;
    return scope.Return(name);
  }
  ScratchRestore(scope.mark());
  return StrError(ErrorDetail(kTempError, NameOf('z')));
}

// When the last write of `name` is at least as recent as (date, time).
bool AsNew(StrDesc name, uint32_t date, uint32_t time) {
  const FileInfo info = FileInfoOf(name);
  if (info.error != 0) return false;
  return info.written_date > date || (info.written_date == date && info.written_time >= time);
}

// Removes what an earlier call left under the letter's name: the names are
// predictable, so only plain files of this user go; a link or another user's file
// planted under one stays.
void RemoveLetter(char letter, bool bare_too) {
  ScratchScope scope;
  const StrDesc name = NameOf(letter);
  const StrDesc folder = PathPart(name, kPartDrive | kPartFolder);
  for (const OsEntry& entry : OsFindEntries(StrConcat(name, StrLit(".*")))) {
    ScratchScope each;
    OsRemoveOwnFile(PathJoin(folder, StrMake(entry.name.data(), entry.name.size())));
  }
  if (bare_too) OsRemoveOwnFile(name);
}

// Deletes what earlier calls of this thread left behind, keeping the recent names.
void CleanUp(char chosen, bool has_extension) {
  if (chosen <= 'd') return;
  ScratchScope scope;
  const char reference = static_cast<char>(chosen - 4);
  const FileInfo ref = FileInfoOf(NameOf(reference));
  if (ref.error != 0) {
    for (char c = static_cast<char>(chosen - 5); c >= 'a'; --c) RemoveLetter(c, has_extension);
    return;
  }
  const char top = chosen + 3 <= 'z' ? static_cast<char>(chosen + 3) : 'z';
  for (char c = top; c >= 'a'; --c) {
    if (c == chosen) continue;  // the name just made
    ScratchScope each;
    if (c >= reference && AsNew(NameOf(c), ref.written_date, ref.written_time)) continue;
    RemoveLetter(c, has_extension);
  }
}

}  // namespace

StrDesc TempFileCreate(StrDesc extension) {
  if (!extension.ok()) return extension;
  ScratchScope scope;
  char letter = 0;
  StrDesc name = MakeUnique(&letter);
  if (!name.ok()) {
    ScratchRestore(scope.mark());
    name = MakeUnique(&letter);  // once more
  }
  if (!name.ok()) return name;
  const StrDesc result = StrJoin(name, StrLit("."), extension);
  if (result.ok()) CleanUp(letter, extension.len > 0);
  return scope.Return(result);
}

}  // namespace velora
