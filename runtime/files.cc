/*
 * Looks up, lists, creates and removes files through the OS wrappers, reporting failures as
 * returned codes. FileList builds two scratch buffers that the caller's scratch scope owns: the
 * matching names separated by single NULs, and, when a specific attribute mask is given, packed
 * FileInfo records in the same order. The other lookups take the first match of a pattern from
 * OsFindEntries. Folder and removal failures collapse to kErrAnonymous, which ErrorKindText
 * replaces with whatever error was recorded.
 */
#include "runtime/files.h"

#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/os_files.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/wildcard.h"

namespace velora {
namespace {

// Only the error is set; every other field keeps its default.
FileInfo Missing(RuntimeError error) {
  FileInfo info;
  info.error = error;
  return info;
}

// Only the low attribute byte counts, and an entry with none of those bits set counts as a plain
// file. Example: attributes 0x100 give byte 0, so the entry is kept by a kAttrFile mask.
bool Keeps(uint32_t attributes, uint16_t mask) {
  const uint32_t byte = attributes & 0xFF;
  return mask == kAttrAny || ((byte != 0 ? byte : kAttrFile) & mask) != 0;
}

}  // namespace

// First pass counts matches and sizes the names so the total can be checked against kMaxStrLen
// before reserving; second pass copies. "a.txt" and "b" give 7 bytes, "a.txt\0b" with no trailing
// NUL. With kAttrAny no infos are built.
FileListing FileList(StrDesc pattern, uint16_t mask) {
  FileListing out;
  out.names = StrLit("");
  out.infos = StrLit("");
  if (!pattern.ok()) {
    out.error = StrErrorOf(pattern);
    return out;
  }
  const std::vector<OsEntry> entries = OsFindEntries(pattern);
  uint32_t count = 0;
  uint32_t names_len = 0;
  for (const OsEntry& e : entries) {
    if (!Keeps(e.info.attributes, mask)) continue;
    names_len += static_cast<uint32_t>(e.name.size()) + (count > 0 ? 1 : 0);
    ++count;
  }
  if (count == 0) {
    out.error = kErrFileNotFound;
    return out;
  }
  const bool with_infos = mask != kAttrAny;
  const uint32_t infos_len = with_infos ? count * static_cast<uint32_t>(sizeof(FileInfo)) : 0;
  if (names_len > kMaxStrLen || infos_len > kMaxStrLen) {
    out.error = kErrTooLong;
    return out;
  }
  // Restoring the mark also frees the names when reserving the infos fails.
  const ScratchMark mark = ScratchGetMark();
  RuntimeError err = 0;
  char* names = ScratchReserve(names_len, &err);
  char* infos = names != nullptr && with_infos ? ScratchReserve(infos_len, &err) : nullptr;
  if (err != 0) {
    ScratchRestore(mark);
    out.error = err;
    return out;
  }
  uint32_t at = 0;
  uint32_t index = 0;
  for (const OsEntry& e : entries) {
    if (!Keeps(e.info.attributes, mask)) continue;
    if (index > 0) names[at++] = '\0';
    std::memcpy(names + at, e.name.data(), e.name.size());
    at += static_cast<uint32_t>(e.name.size());
    if (with_infos) std::memcpy(infos + index * sizeof(FileInfo), &e.info, sizeof(FileInfo));
    ++index;
  }
  out.count = static_cast<uint16_t>(count);
  out.names = StrDesc{names, static_cast<uint16_t>(names_len)};
  if (with_infos) out.infos = StrDesc{infos, static_cast<uint16_t>(infos_len)};
  return out;
}

// Index counts from 0, while names are taken with ItemGet from 1, so name i pairs with info i - 1.
// An index past the infos, including every index of a kAttrAny listing, gives kErrFileNotFound.
// memcpy is used because the records sit in a byte buffer.
FileInfo FileListInfo(const FileListing& list, uint16_t index) {
  if (uint32_t{index} >= list.infos.len / sizeof(FileInfo)) return Missing(kErrFileNotFound);
  FileInfo info;
  std::memcpy(&info, list.infos.ptr + size_t{index} * sizeof(FileInfo), sizeof info);
  return info;
}

RuntimeError FileExists(StrDesc pattern) {
  if (!pattern.ok()) return StrErrorOf(pattern);
  return OsFindEntries(pattern).empty() ? kErrFileNotFound : 0;
}

// Tries the name as given first, then the name and extension alone in each comma-separated folder
// in order. Returns the first hit, a join's error, or "" when nothing matches. Each miss is freed
// by restoring the mark.
StrDesc FindInFolders(StrDesc folders, StrDesc name) {
  if (!folders.ok()) return folders;
  if (!name.ok()) return name;
  ScratchScope scope;
  if (FileExists(name) == 0) return scope.Return(name);
  const StrDesc base = PathPart(name, kPartName | kPartExt);
  const uint16_t count = ItemCount(folders, ',');
  for (uint16_t i = 1; i <= count; ++i) {
    const ScratchMark mark = ScratchGetMark();
    const StrDesc candidate = PathJoin(ItemGet(folders, ',', i), base);
    if (!candidate.ok()) return scope.Return(candidate);
    if (FileExists(candidate) == 0) return scope.Return(candidate);
    ScratchRestore(mark);
  }
  return scope.Return(StrLit(""));
}

FileInfo FileInfoOf(StrDesc name) {
  if (!name.ok()) return Missing(StrErrorOf(name));
  const std::vector<OsEntry> entries = OsFindEntries(name);
  return entries.empty() ? Missing(kErrFileNotFound) : entries.front().info;
}

// A missing file and an empty one both give 0.
uint32_t FileSize(StrDesc name) {
  const FileInfo info = FileInfoOf(name);
  return info.error == 0 ? info.size : 0;
}

// form 1 picks the date, any other form the time; an unknown which gives 0.
uint32_t FileTime(StrDesc name, int which, int form) {
  const FileInfo info = FileInfoOf(name);
  if (info.error != 0) return 0;
  switch (which) {
    case kTimeCreated: return form == 1 ? info.created_date : info.created_time;
    case kTimeAccessed: return form == 1 ? info.accessed_date : info.accessed_time;
    case kTimeWritten: return form == 1 ? info.written_date : info.written_time;
    default: return 0;
  }
}

// On failure the error code itself is returned in place of the attribute byte.
uint16_t FileAttributes(StrDesc name) {
  const FileInfo info = FileInfoOf(name);
  if (info.error != 0) return static_cast<uint16_t>(info.error);
  return static_cast<uint16_t>(info.attributes & 0xFF);
}

bool IsFolder(StrDesc name) {
  const FileInfo info = FileInfoOf(name);
  return info.error == 0 && (info.attributes & kAttrFolder) != 0;
}

// Done when "folder/." exists or a first make succeeds. Otherwise the parent is made recursively,
// its result ignored, and the make is retried. A path with no folder or name part gives kErrData
// with the path as detail.
RuntimeError MakeFolderPath(StrDesc folder) {
  if (!folder.ok()) return StrErrorOf(folder);
  ScratchScope scope;
  if (PathPart(folder, kPartFolder | kPartName).len == 0) return ErrorDetail(kErrData, folder);
  if (FileExists(PathJoin(folder, StrLit("."))) == 0) return 0;
  if (MakeFolder(folder) == 0) return 0;
  const StrDesc parent = PathPart(folder, kPartDrive | kPartFolder);
  // A root whose folder is missing has nothing above it to make.
  if (parent.ok() && parent.len > 0 && !StrEqual(parent, folder)) MakeFolderPath(parent);
  if (MakeFolder(folder) == 0) return 0;
  // "x\" after its parent was made, or another process that made it meanwhile.
  return IsFolder(folder) ? 0 : kErrAnonymous;
}

RuntimeError MakeFolder(StrDesc folder) {
  if (!folder.ok()) return StrErrorOf(folder);
  return OsMakeFolder(folder) == 0 ? 0 : kErrAnonymous;
}

RuntimeError RemoveFolder(StrDesc folder) {
  if (!folder.ok()) return StrErrorOf(folder);
  return OsRemoveFolder(folder) == 0 ? 0 : kErrAnonymous;
}

// An error descriptor gives -1; otherwise the OS result is returned.
int RemoveFile(StrDesc name) {
  if (!name.ok()) return -1;
  return OsRemoveFile(name);
}

// A name with no wildcards is removed directly. Otherwise only plain files are listed, each bare
// name is joined to the pattern's drive and folder, and names without an extension are skipped
// when need_extension is set. Removal goes on past failures and returns kErrAnonymous if any
// failed.
RuntimeError RemoveMatching(StrDesc pattern, bool need_extension) {
  if (!pattern.ok()) return StrErrorOf(pattern);
  if (!HasWildcards(pattern.view())) return RemoveFile(pattern) == 0 ? 0 : kErrAnonymous;
  ScratchScope scope;
  const FileListing list = FileList(pattern, kAttrFile);
  if (list.error != 0) return list.error;
  const StrDesc folder = PathPart(pattern, kPartDrive | kPartFolder);
  RuntimeError first = 0;
  for (uint16_t i = 1; i <= list.count; ++i) {
    ScratchScope each;
    const StrDesc name = ItemGet(list.names, '\0', i);
    if (need_extension && PathPart(name, kPartExt).len == 0) continue;
    if (RemoveFile(PathJoin(folder, name)) != 0 && first == 0) first = kErrAnonymous;
  }
  return first;
}

// The path becomes the pending detail of kErrFileIo.
RuntimeError ResizeFile(StrDesc name, uint32_t size) {
  if (!name.ok()) return StrErrorOf(name);
  if (OsResizeFile(name, size) == 0) return 0;
  return ErrorDetail(kErrFileIo, name);
}

}  // namespace velora
