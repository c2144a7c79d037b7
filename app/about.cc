#include "app/about.h"

#include <string>

#include "lang/launch.h"
#include "runtime/catalog.h"
#include "runtime/cp1252.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

RuntimeError OpenInBrowser(StrDesc target) { return ViewerOpen(kViewerBrowser, target, 0); }

HelpOpener g_opener = &OpenInBrowser;

// A copy of register 0 slot `slot`: a view would move with the next register write.
StrDesc Session(uint16_t slot) { return StrCopy(RegRead(kRegSession, slot)); }

// The program path: the first word of the command line, without its quotes.
StrDesc ProgramPath() {
  return StrCopy(StrUnquote(StrTrim(ItemGet(RegRead(kRegSession, kSlotCommandLine), ' ', 1), 3)));
}

// `page` below the online location, with one '/' between them.
StrDesc OnlineHelp(StrDesc page) {
  const StrDesc base = HelpLocation();
  if (!base.ok() || base.len == 0) return base.ok() ? StrCopy(page) : base;
  const bool slash = base.ptr[base.len - 1] == '/';
  return StrConcatList({base, slash ? StrLit("") : StrLit("/"), page});
}

// The first local help page that exists, as a native path; empty when none does.
StrDesc LocalHelpPage(StrDesc prefix) {
  const StrDesc page = StrLit("index.html");
  const StrDesc names[] = {StrConcat(prefix, page), page};
  const StrDesc folders[] = {FolderOf(kFolderDefault), FolderOf(kFolderHelp)};
  for (const StrDesc& name : names) {
    for (const StrDesc& folder : folders) {
      if (!folder.ok() || folder.len == 0 || !name.ok()) continue;
      const StrDesc path = PathJoin(folder, name);
      if (FileExists(path) == 0) return StrCopy(StrLit(Utf8ToCp1252(NativePathExisting(path))));
    }
  }
  return StrLit("");
}

}  // namespace

StrDesc AboutText(StrDesc extra) {
  ScratchScope scope;
  // The message first: reading it may load the language file into the registers.
  const StrDesc format = StrCopy(MessageText(StrLit("0076")));
  const StrDesc text = StrFormat(0xFFFF, format,
                                 {StrLit(kBuildYear), Session(kSlotAppDescription), StrLit(kVersion),
                                  StrLit(kRevision), Session(kSlotLanguage), extra, StrLit(kBaseYear),
                                  ProgramPath(), FolderOf(kFolderDefault), FolderOf(kFolderData)});
  return scope.Return(text);
}

void ShowAbout(StrDesc extra) {
  ScratchScope scope;
  const StrDesc caption = StrCopy(MessageText(StrLit("0075")));
  ShowMessage(AboutText(extra), caption, kBoxInfo);
}

HelpOpener SetHelpOpener(HelpOpener opener) {
  const HelpOpener previous = g_opener;
  g_opener = opener != nullptr ? opener : &OpenInBrowser;
  return previous;
}

StrDesc HelpLocation() {
  ScratchScope scope;
  const StrDesc set = EnvValue(StrLit(kHelpUrlVariable));
  if (set.ok() && set.len > 0) return scope.Return(set);
  return scope.Return(StrLit(kHelpUrlDefault));
}

RuntimeError OpenHelp() {
  ScratchScope scope;
  const StrDesc identity = Session(kSlotAppCode);
  const StrDesc name = ItemGet(identity, ':', 2);
  StrDesc target;
  if (name.len > 0) {
    target = OnlineHelp(name);
  } else {
    target = LocalHelpPage(StrSub(ItemGet(identity, ':', 1), 0, 2));
    if (target.ok() && target.len == 0) target = OnlineHelp(PathPart(ProgramPath(), kPartName | kPartExt));
  }
  if (RuntimeError e = StrErrorOf(target)) return e;
  return g_opener(target);
}

}  // namespace velora
