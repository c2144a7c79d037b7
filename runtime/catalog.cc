#include "runtime/catalog.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// kCatalogBlock1..4, generated from catalog_es.txt.
#include "catalog_blocks.inc"

static_assert(sizeof(kCatalogBlock1) - 1 <= kMaxStrLen && sizeof(kCatalogBlock2) - 1 <= kMaxStrLen &&
                  sizeof(kCatalogBlock3) - 1 <= kMaxStrLen && sizeof(kCatalogBlock4) - 1 <= kMaxStrLen,
              "a catalog block must fit one string");

template <size_t N>
constexpr StrDesc BlockDesc(const char (&block)[N]) {
  return StrDesc{block, static_cast<uint16_t>(N - 1)};
}

constexpr uint16_t kMaxTexts = 256;
constexpr int kMaxRanges = 16;
constexpr std::string_view kLanguageCodes = "EN,ES,FR,DE,IT";
constexpr std::string_view kLanguageSuffixes = "_en,_es,_fr,_de,_it";

// Codes first..last of a loaded file; code c is offset-table entry first_index + c - first.
struct LanguageRange {
  int first = 0;
  int last = 0;
  uint16_t first_index = 0;
};

// Process-wide: written once by the first MessageText call on the interactive thread.
struct LanguageTables {
  int state = kLanguageUntried;
  uint16_t ends[kMaxTexts] = {};  // end offset of each text in register 9 slot 2
  uint16_t count = 0;
  LanguageRange ranges[kMaxRanges];
  int range_count = 0;
};

LanguageTables g_lang;

StrDesc Empty() { return StrLit(""); }

// The built-in text of a code string (the block search of MessageText).
StrDesc BuiltInText(StrDesc code) {
  StrDesc block;
  if (StrCompare(code, StrLit("0999")) > 0) {
    block = BlockDesc(kCatalogBlock4);
  } else if (StrCompare(code, StrLit("0089")) >= 0) {
    block = BlockDesc(kCatalogBlock3);
  } else if (StrCompare(code, StrLit("0040")) < 0) {
    block = BlockDesc(kCatalogBlock1);
  } else {
    block = BlockDesc(kCatalogBlock2);
  }
  // Quote-aware, so that digits inside a quoted text never pass for a code.
  const uint16_t at = StrFindSub(block, code);
  if (at == kNotFound || uint32_t{at} + 5 > block.len) return Empty();
  const uint16_t start = at + 5;
  // The text ends at the next TAB whatever quotes lie before it.
  uint16_t end = StrFind(block, '\t', start, /*raw=*/true);
  if (end == kNotFound) end = block.len;
  return StrSub(block, start, end - start);
}

// A scratch copy of the loaded text of code n; empty when the file gave none.
StrDesc LoadedText(int n) {
  const LanguageRange* range = nullptr;
  for (int i = 0; i < g_lang.range_count; ++i) {
    if (g_lang.ranges[i].last >= n) {
      range = &g_lang.ranges[i];
      break;
    }
  }
  if (range == nullptr || n < range->first) return Empty();
  const int index = n - range->first + range->first_index;
  if (index >= g_lang.count) return Empty();  // past the offset table's limit
  const uint16_t begin = index == 0 ? 0 : g_lang.ends[index - 1];
  const uint16_t end = g_lang.ends[index];
  const StrDesc all = RegRead(kRegMessages, kSlotMessageFile);
  if (end > all.len || begin > end) return Empty();
  // A copy: the register moves with the next write to any register.
  return StrCopy(StrSub(all, begin, end - begin));
}

// The folder joined with the name by a backslash (none when the folder is empty or
// already ends in a separator).
StrDesc JoinFolder(StrDesc folder, StrDesc name) {
  if (folder.len == 0) return StrCopy(name);
  const unsigned char last = folder[folder.len - 1];
  if (last == '\\' || last == ':' || last == '/') return StrConcat(folder, name);
  return StrJoin(folder, StrLit("\\"), name);
}

// Case-insensitive wildcard match of '*' and '?' over ASCII letters.
bool WildMatch(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               (*pattern != '\0' && ::strncasecmp(pattern, name, 1) == 0)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The native path of the file an internal path names, or "" when none exists. A name
// with wildcards takes the first matching file in alphabetical order (case ignored),
// so that the choice does not depend on the order in which the folder lists them.
std::string FindFile(StrDesc internal) {
  const std::string native = NativePath(internal);
  const size_t slash = native.rfind('/');
  const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  if (name.find_first_of("*?") == std::string::npos) {
    const std::string existing = NativePathExisting(internal);
    return IsRegularFile(existing) ? existing : std::string();
  }
  // The folder with its separator ("" for the current one, "/" for the root).
  const std::string prefix = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
  DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (dir == nullptr) return std::string();
  std::string best;  // the name of the first match so far
  while (const dirent* e = ::readdir(dir)) {
    if (!WildMatch(name.c_str(), e->d_name)) continue;
    if (!best.empty()) {
      const int order = ::strcasecmp(e->d_name, best.c_str());
      if (order > 0 || (order == 0 && std::strcmp(e->d_name, best.c_str()) >= 0)) continue;
    }
    if (IsRegularFile(prefix + e->d_name)) best = e->d_name;
  }
  ::closedir(dir);
  return best.empty() ? best : prefix + best;
}

// Installs `lines` language lines that start at slot `first` of the line queue, and
// removes them from it. A line that does not fit (146) is named in the detail by
// `origins`.
RuntimeError InstallLanguageLines(uint16_t first, uint16_t lines, const LineOrigins& origins) {
  ScratchScope scope;
  RuntimeError rc = 0;
  // Room for the texts so far and every line: expansion never lengthens a line.
  const StrDesc old = RegRead(kRegMessages, kSlotMessageFile);
  uint32_t room = old.len;
  for (uint16_t i = 0; i < lines; ++i) room += RegRead(kRegLineQueue, first + i).len;
  if (room > kMaxStrLen) room = kMaxStrLen;
  char* text = ScratchReserve(room, &rc);
  if (text == nullptr) {
    for (uint16_t i = 0; i < lines; ++i) RegDelete(kRegLineQueue, first);
    return rc;
  }
  std::memcpy(text, old.ptr, old.len);
  uint32_t len = old.len;

  const uint16_t count_before = g_lang.count;
  LanguageRange range;
  range.first_index = g_lang.count;
  bool has_first = false;
  for (uint16_t i = 0; i < lines; ++i) {
    const StrDesc line = RegRead(kRegLineQueue, first);
    if (rc == 0) {
      // Expand every backslash-n into CR LF, in place behind the text so far.
      uint32_t end = len;
      for (uint16_t k = 0; k < line.len && rc == 0; ++k) {
        const bool newline = line[k] == '\\' && k + 1 < line.len && line[k + 1] == 'n';
        if (end + (newline ? 2 : 1) > room) {
          rc = kErrTooLong;
          const std::string where = origins.Where(i);
          ErrorDetail(rc, StrMake(where.data(), where.size()));
        } else if (newline) {
          text[end++] = '\r';
          text[end++] = '\n';
          ++k;
        } else {
          text[end++] = static_cast<char>(line[k]);
        }
      }
      const uint32_t expanded = end - len;
      const int n = rc == 0 ? StrToInt(StrMake(text + len, expanded < 4 ? expanded : 4)) : 0;
      if (n != 0) {
        if (!has_first) {
          range.first = n;
          has_first = true;
        }
        range.last = n;
        // Codes the file skips get empty texts.
        const int target = range.first_index + (n - range.first);
        while (g_lang.count < target && g_lang.count < kMaxTexts) g_lang.ends[g_lang.count++] = len;
        const uint32_t body = expanded > 5 ? expanded - 5 : 0;
        std::memmove(text + len, text + len + 5, body);
        len += body;
        if (g_lang.count < kMaxTexts) g_lang.ends[g_lang.count++] = len;
      }
    }
    RegDelete(kRegLineQueue, first);
  }
  if (!has_first) return rc;
  if (RuntimeError w = RegWrite(kRegMessages, kSlotMessageFile, StrMake(text, len))) {
    g_lang.count = count_before;  // the texts are not there: forget their entries
    return w;
  }
  if (g_lang.range_count < kMaxRanges) g_lang.ranges[g_lang.range_count++] = range;
  g_lang.state = kLanguageLoaded;
  return rc;
}

}  // namespace

StrDesc MessageText(StrDesc code) {
  if (!code.ok()) return code;
  if (g_lang.state == kLanguageUntried) LoadLanguage();
  const int n = StrToInt(StrSub(code, 0, 4));
  if (n != 0 && g_lang.state == kLanguageLoaded) return LoadedText(n);
  // A caller may give its own text behind the code: "0500 Texto propio".
  if (n != 0 && code.len > 4) return StrSub(code, 5);
  return BuiltInText(code);
}

uint16_t LanguageIndex() {
  return ItemIndex(StrLit(kLanguageCodes), RegRead(kRegSession, kSlotLanguage));
}

StrDesc LanguageFileName(StrDesc name, uint16_t language) {
  if (!name.ok()) return name;
  const uint16_t index = language == kCurrentLanguage ? LanguageIndex() : language;
  const StrDesc suffix = index == 0 ? Empty() : ItemGet(StrLit(kLanguageSuffixes), ',', index);
  if (suffix.len == 0) return name;
  const uint16_t dot = StrFindLast(name, '.', /*raw=*/true);
  const uint16_t sep = StrFindLastAny(name, StrLit("\\/:"), /*raw=*/true);
  const bool has_ext = dot != kNotFound && (sep == kNotFound || dot > sep);
  const uint16_t at = has_ext ? dot : name.len;
  ScratchScope scope;
  return scope.Return(StrConcat(StrConcat(StrSub(name, 0, at), suffix), StrSub(name, at)));
}

RuntimeError LoadLanguage() {
  g_lang.state = kLanguageMissing;
  ScratchScope scope;
  const StrDesc language = RegRead(kRegSession, kSlotLanguage);
  const StrDesc name =
      StrFormat(260, StrLit("QV_LANG_%s.MSJ"), {language.len > 0 ? language : StrLit("*")});
  const StrDesc path = JoinFolder(RegRead(kRegSession, kSlotDefaultFolder), name);
  if (!path.ok()) return StrErrorOf(path);
  const std::string native = FindFile(path);
  if (native.empty()) return 0;  // the built-in texts stay in use

  const uint16_t first = RegCount(kRegLineQueue);
  uint16_t lines = 0;
  // The shared reader, so that "#include" lines work here too; a failed read leaves
  // nothing queued.
  const std::string found = InternalPath(native);
  LineOrigins origins;
  RuntimeError rc = ReadLinesChecked(StrLit(found), kLinePlain, 0, &lines, &origins);
  const RuntimeError installed = InstallLanguageLines(first, lines, origins);
  return rc != 0 ? rc : installed;
}

int LanguageState() { return g_lang.state; }

void CatalogReset() { g_lang = LanguageTables{}; }

std::u16string DisplayText(StrDesc text) {
  static constexpr char kFrom[] = "\xE1\xE9\xED\xF3\xFA\xF1\xD1";  // "áéíóúñÑ"
  static constexpr char kTo[] = "aeiounN";
  std::u16string out;
  out.reserve(text.len);
  for (uint16_t i = 0; i < text.len; ++i) {
    char c = static_cast<char>(text[i]);
    if (const char* hit = std::strchr(kFrom, c); hit != nullptr && c != '\0') c = kTo[hit - kFrom];
    out += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace velora
