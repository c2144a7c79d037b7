#include "runtime/params.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/memory.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr char kInclude[] = "#include\t";
constexpr uint16_t kIncludeLen = 9;
constexpr uint16_t kLineTag = 0;

// The files being read, innermost first, to catch a file that includes itself.
struct OpenFile {
  dev_t device;
  ino_t inode;
  const OpenFile* outer;
};

// One read: the line buffer shared by every file of the read (a line is finished
// before an included file is read), the count of entries appended, and where they
// came from when the caller asked.
struct Reader {
  char* line = nullptr;
  uint32_t count = 0;
  LineOrigins* origins = nullptr;
  bool located = false;  // the detail already points at a line
};

// Points the pending detail of a failure at line `number` of `name`, once per read:
// the innermost place is the one to look at.
RuntimeError Locate(Reader* r, RuntimeError rc, StrDesc name, uint32_t number, bool replace) {
  if (rc == 0 || r->located) return rc;
  r->located = true;
  return ErrorAtLine(rc, name, number, replace);
}

// Opens a native path for reading; 164 when nothing is there, 131 when it cannot be
// read (a folder, no permission).
RuntimeError OpenForReading(const std::string& native, std::FILE** file, struct stat* st) {
  *file = std::fopen(native.c_str(), "rb");
  if (*file == nullptr) return errno == ENOENT || errno == ENOTDIR ? kErrFileNotFound : kErrFileIo;
  if (::fstat(::fileno(*file), st) != 0 || S_ISDIR(st->st_mode)) {
    std::fclose(*file);
    *file = nullptr;
    return kErrFileIo;
  }
  return 0;
}

// Room for the longest line and the CR of its CR LF.
constexpr uint32_t kLineRoom = kMaxStrLen + 1;

// The next line without its line end (LF or CR LF) into r->line. False at the end of
// the file; *rc becomes 146 for a line over 65,535 bytes, 131 for a read error.
bool NextLine(std::FILE* f, Reader* r, uint16_t* len, RuntimeError* rc) {
  uint32_t n = 0;
  int c;
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n == kLineRoom) {
      *rc = kErrTooLong;
      return false;
    }
    r->line[n++] = static_cast<char>(c);
  }
  if (std::ferror(f)) {
    *rc = kErrFileIo;
    return false;
  }
  if (!any) return false;
  if (n > 0 && r->line[n - 1] == '\r') --n;
  if (n > kMaxStrLen) {
    *rc = kErrTooLong;
    return false;
  }
  *len = static_cast<uint16_t>(n);
  return true;
}

RuntimeError ReadFile(std::FILE* f, StrDesc name, int kind, uint16_t level, const OpenFile* self,
                      Reader* r);

// Reads the included file `rest` names (after expansion) in the place of its line.
RuntimeError ReadInclude(StrDesc rest, const OpenFile* self, Reader* r) {
  std::string found;  // held outside the scratch stack while the nested file is read
  {
    ScratchScope scope;
    const StrDesc expanded = PathExpand(rest);
    if (!expanded.ok()) return StrErrorOf(expanded);
    const StrDesc path = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), expanded);
    if (!path.ok()) return StrErrorOf(path);
    if (path.len == 0) return ErrorDetail(kErrFileNotFound, expanded);
    found.assign(path.ptr, path.len);
  }
  const StrDesc name = StrMake(found.data(), found.size());
  std::FILE* f = nullptr;
  struct stat st;
  if (OpenForReading(NativePathExisting(name), &f, &st) != 0) return ErrorDetail(kErrFileIo, name);
  for (const OpenFile* o = self; o != nullptr; o = o->outer) {
    if (o->device == st.st_dev && o->inode == st.st_ino) {
      std::fclose(f);
      return ErrorDetail(kErrProcStack, name);
    }
  }
  const OpenFile nested{st.st_dev, st.st_ino, self};
  const RuntimeError rc = ReadFile(f, name, kLinePlain, 0, &nested, r);
  std::fclose(f);
  return rc;
}

// Appends the entries of the open file; its lines are of `kind` and those of `level`
// count.
RuntimeError ReadFile(std::FILE* f, StrDesc name, int kind, uint16_t level, const OpenFile* self,
                      Reader* r) {
  RuntimeError rc = 0;
  RuntimeError read_error = 0;
  uint16_t len = 0;
  uint32_t number = 0;
  uint16_t file_index = 0;
  if (r->origins != nullptr) {
    file_index = static_cast<uint16_t>(r->origins->files.size());
    r->origins->files.emplace_back(name.ptr, name.len);
  }
  while (rc == 0 && NextLine(f, r, &len, &read_error)) {
    ++number;
    const StrDesc line = StrMake(r->line, len);
    int line_level = 0;
    StrDesc entry = line;
    if (kind != kLinePlain) {
      char field[2];
      const uint16_t width = len < 2 ? len : 2;
      for (uint16_t i = 0; i < width; ++i) field[i] = r->line[i] == ' ' ? '0' : r->line[i];
      line_level = StrToInt(StrMake(field, width));
      entry = StrSub(line, kind == kLineLevel ? 2 : 3);
    }
    if (line_level != level) {
      if (line_level > level) break;  // files with levels are sorted by level
      continue;
    }
    if (entry.len >= kIncludeLen && std::memcmp(entry.ptr, kInclude, kIncludeLen) == 0) {
      rc = Locate(r, ReadInclude(StrSub(entry, kIncludeLen), self, r), name, number, false);
      continue;
    }
    rc = RegPush(kRegLineQueue, entry);
    if (rc == 0) {
      ++r->count;
      if (r->origins != nullptr) r->origins->entries.push_back({file_index, number});
    }
  }
  // A line too long or a read that failed: the line it happened on.
  if (rc == 0 && read_error != 0) rc = Locate(r, read_error, name, number + 1, true);
  return rc;
}

}  // namespace

std::string LineOrigins::Where(size_t i) const {
  if (i >= entries.size()) return "";
  const std::string& file = files[entries[i].file];
  return Utf8ToCp1252(NativePathExisting(StrMake(file.data(), file.size()))) + ":" + std::to_string(entries[i].line);
}

StrDesc FileLineText(StrDesc file, uint32_t line) {
  if (!file.ok()) return file;
  const std::string text = Utf8ToCp1252(NativePathExisting(file)) + ":" + std::to_string(line);
  if (text.size() > kMaxStrLen) return StrError(kErrTooLong);
  return StrCopy(StrMake(text.data(), text.size()));
}

RuntimeError ErrorAtLine(RuntimeError code, StrDesc file, uint32_t line, bool replace) {
  ScratchScope scope;
  const StrDesc where = FileLineText(file, line);
  if (where.ok()) ErrorDetail(code, where, !replace);
  return code;
}

RuntimeError ReadLinesChecked(StrDesc file, int kind, uint16_t level, uint16_t* count,
                              LineOrigins* origins) {
  *count = 0;
  if (origins != nullptr) *origins = LineOrigins{};
  if (!file.ok()) return ErrorRaise(StrErrorOf(file), kSubNone);
  ScratchScope scope;
  // A copy: the name may be a view of a register that the reading moves.
  file = StrCopy(file);
  if (!file.ok()) return StrErrorOf(file);
  if (kind != kLinePlain && kind != kLineLevel && kind != kLineLevelSep) {
    return ErrorRaise(ErrorDetail(kErrData, file), kSubNone);
  }
  const uint16_t first = RegCount(kRegLineQueue);
  std::FILE* f = nullptr;
  struct stat st;
  RuntimeError rc = OpenForReading(NativePathExisting(file), &f, &st);
  if (rc != 0 && PathPart(file, kPartFolder).len == 0) {
    // A relative name not in the current folder: the default folder's file.
    const StrDesc found = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), file);
    if (found.ok() && found.len > 0) rc = OpenForReading(NativePathExisting(found), &f, &st);
  }
  if (rc != 0) return ErrorRaise(ErrorDetail(rc, file), kSubNone);

  Reader reader;
  const uint16_t block = MemAllocEntry(kLineTag, kLineRoom, kNoFill);
  if (block == kNoEntry) {
    std::fclose(f);
    return ErrorRaise(kErrOutOfMemory, kSubNone);
  }
  reader.line = MemEntryData(block);
  reader.origins = origins;
  const OpenFile self{st.st_dev, st.st_ino, nullptr};
  rc = ReadFile(f, file, kind, level, &self, &reader);
  std::fclose(f);
  MemFree(kLineTag, reader.line);
  if (rc != 0) {
    // Nothing of a failed read stays queued.
    while (RegCount(kRegLineQueue) > first) RegDelete(kRegLineQueue, first);
    if (origins != nullptr) *origins = LineOrigins{};
    return ErrorRaise(rc, kSubNone);
  }
  *count = static_cast<uint16_t>(reader.count < kReadFailed ? reader.count : kReadFailed - 1);
  return 0;
}

uint16_t ReadLines(StrDesc file, int kind, uint16_t level) {
  uint16_t count = 0;
  return ReadLinesChecked(file, kind, level, &count) == 0 ? count : kReadFailed;
}

RuntimeError LoadParameters(StrDesc files, int kind, uint16_t level) {
  if (!files.ok()) return StrErrorOf(files);
  ScratchScope scope;
  files = StrCopy(files);
  if (!files.ok()) return StrErrorOf(files);
  const uint16_t first = RegCount(kRegLineQueue);
  const uint16_t items = ItemCount(files, ',');
  for (uint16_t i = 1; i <= (items > 0 ? items : 1); ++i) {
    uint16_t count = 0;
    const RuntimeError rc = ReadLinesChecked(ItemGet(files, ',', i), kind, level, &count);
    if (rc != 0 && i == 1) return rc;  // a later file that fails is left out
  }
  // The entries of this load, in reading order, joined with ':'.
  const uint16_t last = RegCount(kRegLineQueue);
  uint32_t total = 0;
  for (uint16_t s = first; s < last; ++s) {
    const uint16_t len = RegRead(kRegLineQueue, s).len;
    if (len > 0) total += len + (total > 0 ? 1 : 0);
  }
  RuntimeError rc = 0;
  char* joined = total <= kMaxStrLen ? ScratchReserve(total, &rc) : nullptr;
  if (total > kMaxStrLen) rc = ErrorRaise(kErrTooLong, kSubNone);
  uint32_t at = 0;
  for (uint16_t s = first; s < last && rc == 0; ++s) {
    const StrDesc entry = RegRead(kRegLineQueue, s);
    if (entry.len == 0) continue;
    if (at > 0) joined[at++] = ':';
    std::memcpy(joined + at, entry.ptr, entry.len);
    at += entry.len;
  }
  while (RegCount(kRegLineQueue) > first) RegDelete(kRegLineQueue, first);
  if (rc != 0) return rc;
  return RegPush(kRegParameters, StrMake(joined, at));
}

RuntimeError UnloadParameters() { return RegDrop(kRegParameters); }

StrDesc ParamValue(StrDesc name, int flags) {
  if (!name.ok()) return name;
  return StrParam(RegPeek(kRegParameters), name, flags);
}

StrDesc QuoteParamValue(StrDesc name, StrDesc value) {
  if (!name.ok()) return name;
  if (!value.ok()) return value;
  const bool text = name.len > 0 && name[name.len - 1] == '$';
  if (!text && StrOnlyOf(value, StrLit(".-1234567890"))) return StrCopy(value);
  const StrDesc quoted = StrQuote(value, '"');
  if (!quoted.ok()) ErrorDetail(kErrData, name);
  return quoted;
}

}  // namespace velora
