// The about box and the help pages that the console's menu offers.
//
// The maker's online help lives at the location in the environment variable
// VELORA_HELP_URL, by default "https://help.velora.dev/". Pages and local help files
// are opened by a help opener, normally the browser viewer (xdg-open, started
// without a shell); tests install their own.
#ifndef VELORA_APP_ABOUT_H_
#define VELORA_APP_ABOUT_H_

#include "runtime/str_desc.h"

namespace velora {

inline constexpr char kBuildYear[] = "2020";
inline constexpr char kVersion[] = "2.60";
inline constexpr char kRevision[] = "0";
inline constexpr char kBaseYear[] = "1900";
inline constexpr char kHelpUrlVariable[] = "VELORA_HELP_URL";
inline constexpr char kHelpUrlDefault[] = "https://help.velora.dev/";

// Message "0076" filled with the build year, the description (register 0 slot 3),
// the version, the revision, the language (slot 4), `extra`, the base year, the
// program path, the default folder and the data folder. Scratch copy.
StrDesc AboutText(StrDesc extra);
// Shows AboutText(extra) in an information box captioned by message "0075".
void ShowAbout(StrDesc extra);

// Opens a help page: `target` is a URL or a native path (cp1252). Returns 0 or the
// launch's error.
using HelpOpener = RuntimeError (*)(StrDesc target);
// Installs `opener` (null: the browser viewer again); returns the previous one.
HelpOpener SetHelpOpener(HelpOpener opener);

// The online help location: VELORA_HELP_URL, else the default. Scratch copy.
StrDesc HelpLocation();

// The help of the application. With an application name (item 2 of register 0
// slot 2), the online help location joined with that name. Otherwise the first of
// "<prefix>index.html" and "index.html" found in the default folder or the help
// folder, the prefix being the application code's first two characters; when none
// exists, the online location joined with the program file's name. Returns the
// opener's result.
RuntimeError OpenHelp();

}  // namespace velora

#endif  // VELORA_APP_ABOUT_H_
