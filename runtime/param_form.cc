#include "runtime/param_form.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/files.h"
#include "runtime/form_fields.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/window.h"

namespace velora {
namespace {

// A field never refuses a value for its length: values are whole item lists.
constexpr uint16_t kValueWidth = 0xFFFF;

// Names that hold a password show what is typed as dots.
bool HoldsPassword(StrDesc name) {
  const StrDesc upper = StrCase(name, 1);
  return StrFindSub(upper, StrLit("PSW"), true) != kNotFound ||
         StrFindSub(upper, StrLit("PASSW"), true) != kNotFound;
}

// The item that entry `entry` shows of `list`: item entry - 1, nothing for a new one.
StrDesc ShownItem(StrDesc list, uint16_t entry) {
  const uint16_t n = static_cast<uint16_t>(entry - 1);
  if (n == 0 || n > ItemCount(list, ',')) return StrLit("");
  return StrUnquote(ItemGet(list, ',', n));
}

// An item holding a separator or a quote is quoted inside its list.
bool NeedsQuotes(StrDesc item) { return StrFindAny(item, StrLit(",'\""), 0, true) != kNotFound; }

// The new value of a variable: the edited text itself, or `list` with the edited item
// put in place (appended for a new entry or one past the end).
StrDesc NewValue(StrDesc list, StrDesc edited, uint16_t entry) {
  if (entry == 0) return StrCopy(edited);
  StrDesc item = edited;
  if (NeedsQuotes(edited)) item = StrQuote(edited, '\'');
  if (!item.ok()) return item;
  const uint16_t n = static_cast<uint16_t>(entry - 1);
  return ItemSet(list, item, ',', n == 0 || n > ItemCount(list, ',') ? 0 : n);
}

// `list` with `fn` applied to each of its comma items (unquoted, and quoted again when
// the result needs it); an item `fn` gives back unchanged keeps its spelling. The list
// itself when there is no `fn`; the first error of `fn`.
StrDesc CodecItems(StrDesc name, StrDesc list, StrDesc (*fn)(StrDesc, StrDesc)) {
  if (fn == nullptr || !list.ok()) return list;
  const ScratchMark base = ScratchGetMark();
  StrDesc out = StrLit("");
  const uint16_t count = ItemCount(list, ',');
  for (uint16_t i = 1; i <= count && out.ok(); ++i) {
    const StrDesc raw = ItemGet(list, ',', i);
    const StrDesc plain = StrUnquote(raw);
    StrDesc item = fn(name, plain);
    if (item.ok() && StrEqual(item, plain)) {
      item = raw;
    } else if (item.ok() && NeedsQuotes(item)) {
      item = StrQuote(item, '\'');
    }
    // Only the list built so far stays on the stack between items.
    out = ScratchReturn(base, i == 1 ? item : StrConcatList({out, StrLit(","), item}));
  }
  return out;
}

// Where the file is written: where it was read from, else the name as given.
StrDesc TargetOf(StrDesc file) {
  const StrDesc found = FindInFolders(RegRead(kRegSession, kSlotDefaultFolder), file);
  return found.ok() && found.len > 0 ? found : file;
}

// The name of a line "NAME=value" or "NAME:value"; a line without either (a comment
// such as a template's ";title" line) has none that a form edits.
StrDesc LineName(StrDesc line) {
  const uint16_t at = StrFindAny(line, StrLit("=:"), 0, true);
  return at == kNotFound ? StrLit("") : StrTrim(StrSub(line, 0, at));
}

bool IsLink(StrDesc path) {
  struct stat st;
  return ::lstat(NativePathExisting(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

constexpr char kInclude[] = "#include\t";

bool IsIncludeLine(std::string_view line) { return line.substr(0, sizeof kInclude - 1) == kInclude; }

// The largest file the form takes: its entries must fit one parameter string, but
// comments and line ends come on top.
constexpr size_t kMaxFileBytes = 4u * 1024 * 1024;

// One edited entry: the line to write and whether its value differs from the one
// loaded (an entry supplied by an included file and left as it was is not copied
// into the file, so that later changes to the shared file keep taking effect).
struct EditedEntry {
  StrDesc line;
  bool changed = true;
};

// The new text of the file read when the form opened (`before`, without its
// includes expanded): each line as it was (blank lines dropped, so a comment line
// never merges with the entry after it), "#include" lines kept as they stand, the
// edited entries replaced in place (first occurrence only, later ones dropped).
// Entries the file itself lacks: appended when the file has no includes; with
// includes, a changed one goes before the first include (the first occurrence
// wins) and an unchanged one is left to the included file.
std::string NewText(std::string_view before, StrDesc names, const EditedEntry* entries, uint16_t count) {
  std::string out;
  bool written[kFormMaxFields] = {};
  auto put = [&out](std::string_view text) {
    out.append(text);
    out.append("\r\n");
  };
  // Entries the file names itself, so that they are not written before an include.
  bool own[kFormMaxFields] = {};
  bool has_include = false;
  for (int pass = 0; pass < 2; ++pass) {
    size_t at = 0;
    bool include_seen = false;
    while (at < before.size()) {
      size_t eol = before.find('\n', at);
      if (eol == std::string_view::npos) eol = before.size();
      std::string_view line = before.substr(at, eol - at);
      at = eol + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ScratchScope scope;
      const StrDesc text = StrMake(line.data(), line.size());
      if (StrTrim(text).len == 0) continue;
      if (IsIncludeLine(line)) {
        has_include = true;
        if (pass == 1 && !include_seen) {
          for (uint16_t i = 0; i < count; ++i) {
            if (written[i] || own[i] || !entries[i].changed) continue;
            put(entries[i].line.view());
            written[i] = true;
          }
        }
        include_seen = true;
        if (pass == 1) put(line);
        continue;
      }
      const StrDesc name = LineName(text);
      const uint16_t index = name.len > 0 ? ItemIndex(names, name, ',') : 0;
      const bool edited = index != 0 && index <= count;
      if (pass == 0) {
        if (edited) own[index - 1] = true;
        continue;
      }
      if (!edited) {
        put(line);
      } else if (!written[index - 1]) {
        put(entries[index - 1].line.view());
        written[index - 1] = true;
      }
    }
  }
  for (uint16_t i = 0; i < count; ++i) {
    if (!written[i] && (!has_include || entries[i].changed)) put(entries[i].line.view());
  }
  return out;
}

}  // namespace

RuntimeError ParamFormEdit(StrDesc file, StrDesc names, uint16_t entry, StrDesc title, StrDesc help,
                           const ParamFormCodec* codec) {
  ScratchScope scope;
  // The file as it stands now is what the edit is written over: one that cannot be
  // read whole, includes and all, is refused before anything is shown.
  const StrDesc target = StrCopy(TargetOf(file));
  if (!target.ok()) return StrErrorOf(target);
  std::string before;
  const int read = FileReadAllNative(NativePathExisting(target), kMaxFileBytes, &before);
  RuntimeError rc = kOk;
  if (read == ENOENT) {  // a file not written yet starts empty
    rc = RegPush(kRegParameters, StrLit(""));
  } else if (read != 0 || IsLink(target)) {
    // A link is refused now rather than after the user filled in the form: the file
    // is replaced, never written through a link.
    rc = ErrorDetail(read == EFBIG ? kErrTooLong : kErrFileIo, target);
    ErrorRaise(rc, kSubNone);
  } else {
    rc = LoadParameters(target, kLinePlain, 0);
  }
  if (rc != kOk) return rc;

  const StrDesc params = StrCopy(RegPeek(kRegParameters));
  const uint16_t count = ItemCount(names, ',');
  if (!params.ok()) rc = StrErrorOf(params);
  if (rc == kOk && count > kFormMaxFields) rc = kErrDataBounds;

  StrDesc (*const shown)(StrDesc, StrDesc) = codec != nullptr ? codec->shown : nullptr;
  StrDesc (*const stored)(StrDesc, StrDesc) = codec != nullptr ? codec->stored : nullptr;
  FormAnswer answer;
  if (rc == kOk) {
    ScratchScope values;
    FormSpec spec;
    spec.count = count;
    for (uint16_t i = 0; i < count && rc == kOk; ++i) {
      FormField& f = spec.fields[i];
      f.label = StrTrim(ItemGet(names, ',', static_cast<uint16_t>(i + 1)));
      f.type = HoldsPassword(f.label) ? 'P' : 'A';
      f.width = kValueWidth;
      const StrDesc value = StrParam(params, f.label, kParamUnquote);
      if (entry == 0) {
        f.initial = CodecItems(f.label, value, shown);
      } else {
        f.initial = ShownItem(value, entry);
        if (shown != nullptr && f.initial.ok()) f.initial = shown(f.label, f.initial);
      }
      rc = StrErrorOf(f.initial);
      answer.values.emplace_back(f.initial.view());
    }
    if (rc == kOk) {
      FormRequest request;
      request.title = title;
      request.spec = &spec;
      request.help = help;
      Window().AcceptForm(request, &answer);
      answer.values.resize(count);
      rc = answer.result;
    }
  }

  EditedEntry entries[kFormMaxFields];
  for (uint16_t i = 0; i < count && rc == kOk; ++i) {
    ScratchScope line;
    const StrDesc name = StrTrim(ItemGet(names, ',', static_cast<uint16_t>(i + 1)));
    const StrDesc edited = StrMake(answer.values[i].data(), answer.values[i].size());
    // Every item of the value written goes through the codec, not only the edited one,
    // so that items written before in the shown form are stored as they should be.
    const StrDesc loaded = StrParam(params, name, kParamUnquote);
    const StrDesc value = CodecItems(name, NewValue(loaded, edited, entry), stored);
    entries[i].changed = !value.ok() || !StrEqual(value, loaded);
    entries[i].line = line.Return(StrConcat(StrConcat(name, StrLit("=")), QuoteParamValue(name, value)));
    if (!entries[i].line.ok()) rc = StrErrorOf(entries[i].line);
  }
  if (rc == kOk) rc = FileReplace(target, NewText(before, names, entries, count));
  UnloadParameters();
  return rc;
}

}  // namespace velora
