#include "data/dictionary.h"

#include <cstdio>
#include <string>

#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// Lines are read 512 bytes at most; the rest of a longer line is dropped.
constexpr size_t kLineMax = 512;

// Where line numbers of key and relation lines point: file offset + index + 1.
struct LoadState {
  StrDesc folder;
  StrDesc default_folder;
  int offset = 0;
  int depth = 0;
  bool* located = nullptr;  // an error's detail already points at a line
};

RuntimeError Load(LoadState& st, StrDesc prefix);

// Reads one line without its line end into buf; false at the end of the file.
bool ReadLine(FILE* in, char* buf, size_t* len) {
  *len = 0;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (*len < kLineMax) buf[(*len)++] = static_cast<char>(c);
  }
  if (*len > 0 && buf[*len - 1] == '\r') --*len;
  return any;
}

void LogSkipped(StrDesc name, StrDesc line) {
  ScratchScope scope;
  LogEvent(StrConcatList({StrLit("Dictionary "), name, StrLit(": line skipped, too short: "), line}));
}

// A line that cannot be read as its kind; the caller names it in the detail.
RuntimeError Malformed() { return ErrorRaise(kErrData, kSubDataFile); }

bool AllDigits(StrDesc s) {
  for (uint16_t i = 0; i < s.len; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// A key line: seven-character groups after the first '<', four digits of 1-based start
// and three of length, while a group starts before the last character.
RuntimeError KeyLine(StrDesc name, StrDesc line, int f) {
  const uint16_t open = StrFind(line, '<', 0, true);
  if (open == kNotFound) {
    LogSkipped(name, line);
    return 0;
  }
  KeySegment seg[kMaxKeySegments];
  uint16_t count = 0;
  for (uint32_t p = open + 1u; p + 1 < line.len && count < kMaxKeySegments; p += 7) {
    const StrDesc group = StrSub(line, static_cast<int32_t>(p), 7);
    if (group.len < 7 || !AllDigits(group)) return Malformed();
    const int16_t start = StrToInt(StrSub(group, 0, 4));
    if (start < 1) return Malformed();
    seg[count].start = static_cast<uint16_t>(start - 1);
    seg[count].length = static_cast<uint16_t>(StrToInt(StrSub(group, 4, 3)));
    ++count;
  }
  if (f < 1 || f > 255) return ErrorRaise(kErrData, kSubStructFuncs);
  return KeyDefine(static_cast<uint8_t>(f), count, seg);
}

// A file line "nn*folder*ddNAME", or an include line whose folder item holds '$'.
RuntimeError FileLine(LoadState& st, StrDesc name, StrDesc line, bool* include) {
  const StrDesc folder = StrTrim(ItemGet(line, '*', 2), 2);
  const StrDesc third = ItemGet(line, '*', 3);
  if (!folder.ok() || !third.ok() || third.len < 2) {
    LogSkipped(name, line);
    return 0;
  }
  const StrDesc rest = StrTrim(StrSub(third, 2), 2);
  if (StrFind(folder, '$', 0, true) != kNotFound) {
    if (st.depth >= kDictionaryMaxDepth) return Malformed();
    *include = true;
    LoadState inner{st.folder, st.default_folder, 0, st.depth + 1, st.located};
    const RuntimeError rc = Load(inner, StrTrim(rest));
    st.offset = FileCount() - 1;
    return rc;
  }
  const int16_t number = StrToInt(StrSub(third, 0, 2));
  return FileDefine(static_cast<uint8_t>(number < 0 ? 0 : number), rest,
                    folder.len > 0 ? folder : st.default_folder);
}

// Reads one dictionary file. `structures` marks "DICC.DAT", after whose last line
// (when it was a file or field line) every file gets its keys settled.
RuntimeError LoadFile(LoadState& st, StrDesc name, bool structures, bool* opened) {
  const StrDesc path = PathJoin(st.folder, name);
  if (!path.ok()) return StrErrorOf(path);
  FILE* in = std::fopen(NativePathExisting(path).c_str(), "rb");
  *opened = in != nullptr;
  if (in == nullptr) return 0;
  char buf[kLineMax];
  size_t len = 0;
  RuntimeError rc = 0;
  int last_kind = -1;
  uint32_t number = 0;
  while (rc == 0 && ReadLine(in, buf, &len)) {
    ++number;
    ScratchScope scope;
    const StrDesc line = StrMake(buf, len);
    if (line.len < 2) {
      LogSkipped(name, line);
      continue;
    }
    const int n = StrToInt(StrSub(line, 0, 2));
    const int kind = (n - 1) / 30;
    const int index = (n - 1) % 30;
    last_kind = kind;
    bool include = false;
    if (kind == 0) {
      if (StrFind(line, '*', 0, true) != kNotFound) {
        rc = FileLine(st, name, line, &include);
      } else if (line.len < 14) {
        LogSkipped(name, line);
      } else {
        const int16_t length = StrToInt(StrSub(line, 9, 3));
        rc = FieldDefine(StrTrim(StrSub(line, 14), 2), static_cast<uint16_t>(length < 0 ? 0 : length),
                         line.ptr[13]);
      }
    } else if (kind == 1) {
      rc = KeyLine(name, line, st.offset + index + 1);
    } else if (kind == 2) {
      const uint16_t colon = StrFind(line, ':', 0, true);
      if (colon == kNotFound) {
        LogSkipped(name, line);
      } else {
        const int f = st.offset + index + 1;
        rc = RelationAppend(static_cast<uint8_t>(f > 255 ? 255 : f), StrSub(line, colon + 1));
      }
    }
    if (rc != 0 && !*st.located) {
      // The innermost line is the one to look at: an included dictionary's own, else
      // this one, named with its text (a missing included dictionary keeps its name).
      *st.located = true;
      if (include) {
        ErrorAtLine(rc, path, number);
      } else {
        ErrorDetail(rc, StrConcatList({FileLineText(path, number), StrLit(": "), line}));
      }
    }
  }
  std::fclose(in);
  if (rc == 0 && structures && last_kind == 0) rc = DefaultKeys(FileCount());
  return rc;
}

RuntimeError Load(LoadState& st, StrDesc prefix) {
  const StrDesc items = StrLit(kDictionaryFiles);
  for (uint16_t item = 1; item <= 2; ++item) {
    ScratchScope scope;
    const StrDesc name = StrConcat(prefix, ItemGet(items, ',', item));
    if (!name.ok()) return StrErrorOf(name);
    bool opened = false;
    if (RuntimeError rc = LoadFile(st, name, item == 1, &opened)) return rc;
    if (!opened && item == 1) {
      ErrorRaise(kErrFileNotFound, kSubDataFile);
      return ErrorDetail(kErrFileNotFound, StrConcatList({name, StrLit(" ["), st.folder, StrLit("]")}));
    }
  }
  return 0;
}

}  // namespace

RuntimeError StructLoad(StrDesc folder, StrDesc prefix, StrDesc default_folder) {
  bool located = false;
  LoadState st{folder, default_folder, 0, 0, &located};
  return Load(st, prefix);
}

}  // namespace velora
