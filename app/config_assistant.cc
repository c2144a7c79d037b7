// The configuration assistant: a first configuration assembled from templates, and
// the dated backup name a reset gives the old one.
#include <cerrno>
#include <string>

#include "app/config_files.h"
#include "app/config_store.h"
#include "lang/dates.h"
#include "lang/times.h"
#include "runtime/catalog.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/files.h"
#include "runtime/forms.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

using config_internal::ConfigFileRead;

constexpr uint16_t kTemplateKinds = 3;
// A template is a configuration part: far below this.
constexpr size_t kMaxTemplateBytes = 4u * 1024 * 1024;

StrDesc DefaultFolder() { return RegRead(kRegSession, kSlotDefaultFolder); }

// The title a template shows: TITLE$ of its first line, else the rest of a first line
// that begins with ';', else the file's name.
StrDesc TemplateTitle(StrDesc path, StrDesc file_name, RuntimeError* rc) {
  ScratchScope scope;
  StrDesc bytes;
  *rc = ConfigFileRead(path, false, &bytes);
  if (*rc != kOk) {
    ErrorRaise(*rc, kSubNone);
    ErrorDetail(*rc, path);
    return StrError(*rc);
  }
  const uint16_t eol = StrFindAny(bytes, StrLit("\r\n"), 0, true);
  const StrDesc line = StrSub(bytes, 0, eol == kNotFound ? bytes.len : eol);
  StrDesc title = StrTrim(StrParam(line, StrLit("TITLE$"), kParamUnquote));
  if (title.ok() && title.len == 0 && line.len > 0 && line.ptr[0] == ';') title = StrTrim(StrSub(line, 1));
  if (title.ok() && title.len == 0) title = file_name;
  return scope.Return(title);
}

// The templates of one kind: their full paths (ItemList with separator NUL) and their
// titles in quotes (comma ItemList). 0 with both empty when there is none.
RuntimeError ListTemplates(StrDesc pattern, StrDesc* paths, StrDesc* titles) {
  *paths = StrLit("");
  *titles = StrLit("");
  const ScratchMark mark = ScratchGetMark();
  auto fail = [mark](RuntimeError rc) {
    ScratchRestore(mark);
    return rc;
  };
  const StrDesc folder = DefaultFolder();
  // Every entry the pattern matches is offered, as the file search gives them: one
  // that is no file then fails to read, which stops the assistant.
  const FileListing listing = FileList(PathJoin(folder, PathExpand(pattern)), kAttrFile | kAttrFolder);
  if (listing.error == kErrFileNotFound || listing.count == 0) return fail(kOk);
  if (listing.error != 0) return fail(listing.error);
  const ScratchMark base = ScratchGetMark();
  StrDesc all_paths = StrLit("");
  StrDesc all_titles = StrLit("");
  for (uint16_t i = 1; i <= listing.count; ++i) {
    const StrDesc name = ItemGet(listing.names, '\0', i);
    const StrDesc path = PathJoin(folder, name);
    RuntimeError rc = 0;
    const StrDesc title = TemplateTitle(path, name, &rc);
    if (rc != kOk) return fail(rc);
    const StrDesc quoted = StrQuote(title, '"');
    if (!quoted.ok()) return fail(ErrorDetail(StrErrorOf(quoted), path));
    StrDesc next_paths = i == 1 ? StrCopy(path) : StrConcatList({all_paths, StrMake("\0", 1), path});
    StrDesc next_titles = StrJoin(all_titles, StrLit(","), quoted);
    if (!next_paths.ok()) return fail(StrErrorOf(next_paths));
    if (!next_titles.ok()) return fail(StrErrorOf(next_titles));
    if (const RuntimeError moved = ScratchReturnMany(base, {&next_paths, &next_titles})) return fail(moved);
    all_paths = next_paths;
    all_titles = next_titles;
  }
  // The listing goes; the two lists are all that is left above the caller's mark.
  *paths = all_paths;
  *titles = all_titles;
  return ScratchReturnMany(mark, {paths, titles});
}

// Appends the whole template at `path` to *text: 0, or 164 / 131 with the template as
// the pending detail.
RuntimeError AppendTemplate(StrDesc path, std::string* text) {
  std::string bytes;
  const int err = FileReadAllNative(NativePathExisting(path), kMaxTemplateBytes, &bytes);
  if (err != 0) return ErrorDetail(err == ENOENT || err == ENOTDIR ? kErrFileNotFound : kErrFileIo, path);
  text->append(bytes);
  return kOk;
}

// Steps through the kinds, the user picking one template of each, and puts the picks
// together in *text. 0, 122 when the user left at the first list shown, or an error.
RuntimeError AssembleTemplates(std::string* text) {
  const StrDesc patterns = StrLit(kTemplatePatterns);
  size_t remembered[kTemplateKinds] = {};
  // The kinds whose list was shown, in order, to go back through.
  uint16_t shown[kTemplateKinds] = {};
  uint16_t shown_count = 0;
  size_t size = 0;
  uint16_t kind = 0;
  while (kind < kTemplateKinds) {
    ScratchScope scope;
    remembered[kind] = size;
    StrDesc paths;
    StrDesc titles;
    if (const RuntimeError rc = ListTemplates(ItemGet(patterns, ',', kind + 1), &paths, &titles)) return rc;
    if (titles.len == 0) {  // no template of this kind
      ++kind;
      continue;
    }
    const uint16_t choice = ListSelect(MessageText(StrLit("0049")), titles);
    if (choice == 0) {
      if (shown_count == 0) return kErrCancelled;
      kind = shown[--shown_count];
      size = remembered[kind];
      continue;
    }
    text->resize(size);  // a pick made before going back is dropped
    if (const RuntimeError rc = AppendTemplate(ItemGet(paths, '\0', choice), text)) {
      return ErrorRaise(rc, kSubNone);
    }
    size = text->size();
    shown[shown_count++] = kind;
    ++kind;
  }
  return kOk;
}

}  // namespace

RuntimeError ConfigAssistant() {
  ScratchScope scope;
  StrDesc target = FindInFolders(DefaultFolder(), ConfigFileName());
  if (target.ok() && target.len == 0) target = PathJoin(DefaultFolder(), ConfigFileName());
  if (!target.ok()) return StrErrorOf(target);
  std::string text;
  RuntimeError rc = AssembleTemplates(&text);
  // The work file is made by the replacement itself, beside the configuration.
  if (rc == kOk) rc = FileReplace(target, text);
  return rc == kOk || rc == kErrCancelled ? rc : ErrorRaise(rc, kSubNone);
}

StrDesc ConfigBackupName(StrDesc file, uint16_t counter) {
  if (!file.ok()) return file;
  ScratchScope scope;
  const StrDesc ext = PathPart(file, kPartExt);
  const StrDesc suffix = counter == 0 ? StrLit("") : StrFormat(16, StrLit("-%u"), {unsigned{counter}});
  return scope.Return(StrConcatList({PathPart(file, kPartDrive | kPartFolder | kPartName),
                                     DateFormat(StrLit(""), 0), TimeFormat(TimeNow(), kTimeSeconds), suffix,
                                     ext.len > 0 ? StrLit(".") : StrLit(""), ext}));
}

}  // namespace velora
