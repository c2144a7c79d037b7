// The process command line: how the argument vector becomes the one text the session
// keeps (register 0 slot 1), and how options are read back from that text.
//
// The session keeps the line as a program on the system the runtime comes from would
// have received it: the program path first, then the arguments separated by blanks.
// Options are written "/NAME:value" or "/NAME=value"; a name written with one or two
// dashes is stored with a slash, so the three forms are read alike. A value ends at
// the first ':', blank, '&' or '/' outside quotes, so a value holding one of those is
// quoted ("/DPATH:'/srv/apps'").
//
// Results are scratch copies on the calling thread's stack, or views of static text.
#ifndef VELORA_APP_COMMAND_LINE_H_
#define VELORA_APP_COMMAND_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/str_desc.h"

namespace velora {

// The options, numbered by their place in this list. Item 1 is one option with two
// spellings, "?" and "HELP".
inline constexpr char kOptionNames[] =
    "?;HELP,APNAME,APSTART,DPATH,SCRWID,SCRHIG,INPUT,OUTPUT,FILE,INDEX,DEVICE,RUN,MODE,TRACE,"
    "CONFIG,HOST,DATABASE,USER,PASSW,TIMEOUT";
inline constexpr uint16_t kOptHelp = 1;
inline constexpr uint16_t kOptApName = 2;
inline constexpr uint16_t kOptDPath = 4;
inline constexpr uint16_t kOptOutput = 8;
inline constexpr uint16_t kOptTrace = 14;
inline constexpr uint16_t kOptCount = 20;

// The argument vector as one line (UTF-8): the program path with '\' separators (made
// absolute; a bare program name is the running executable), then each argument after
// a blank. An argument holding a blank or a tab, or an empty one, is quoted; an option
// argument ("-NAME=value", "/NAME:value") gets its value quoted instead when the value
// holds a blank, tab, ':', '&' or '/', so that the value reads back whole. A quote
// already leading the value is left alone. Double quotes are used unless the text
// holds one, then single quotes.
std::string CommandLineFromArgs(int argc, const char* const* argv);

// The line as the session keeps it: blanks and tabs trimmed at both ends, runs of
// blanks cut to one, and every " --" and then every " -" turned into " /". Scratch
// copy; an error operand is returned unchanged.
StrDesc CommandLineNormalize(StrDesc line);

// Converts the line (UTF-8) to cp1252, normalises it and stores it in register 0
// slot 1. Returns 0, 146 for a line over 65,535 bytes, or the register's error.
RuntimeError CommandLineStore(std::string_view line);

// The value of option `number` (1 to 20), looked up by its name as below; empty for
// another number.
StrDesc OptionValue(uint16_t number);

// The value of the option `name` on the stored command line, unquoted; empty when
// absent. The name is looked for as written, upper-cased and lower-cased, so "TRACE"
// finds "/TRACE:4" and "/trace:4" but not "/Trace:4". A name holding ';' lists
// spellings of one option, tried in turn. The help option ("?;HELP", "?" or "HELP")
// present without a value reads "YES".
StrDesc OptionValue(StrDesc name);

}  // namespace velora

#endif  // VELORA_APP_COMMAND_LINE_H_
