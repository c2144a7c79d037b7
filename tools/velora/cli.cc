/*
 * Helpers shared by velora's subcommands: looking up parsed options, writing runtime strings to a
 * stream as UTF-8 or raw cp1252, recording usage errors, JSON quoting, column padding for tables,
 * and strict number parsing. The program's own arguments are kept in one global list, which the
 * entry point may set before CliMain fills it.
 */
#include "tools/velora/cli.h"

#include <cerrno>
#include <cstdlib>

#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/str_desc.h"

namespace velora::cli {

const std::string* Args::Option(std::string_view name) const {
  const std::string* found = nullptr;
  // The scan never stops early, so the last occurrence wins: ("n","1"),("n","2") gives "2".
  for (const auto& [key, value] : options) {
    if (key == name) found = &value;
  }
  return found;
}

void Output::Text(StrDesc text) {
  if (raw_) {
    std::fwrite(text.view().data(), 1, text.view().size(), stream_);
    return;
  }
  const std::string utf8 = Cp1252ToUtf8(text.view());
  std::fwrite(utf8.data(), 1, utf8.size(), stream_);
}

void Output::Native(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream_); }

void Output::Line(StrDesc text) {
  Text(text);
  std::fputc('\n', stream_);
}

namespace {
std::vector<std::string> g_self;
}  // namespace

void SelfArgumentsSet(std::vector<std::string> words) { g_self = std::move(words); }
const std::vector<std::string>& SelfArguments() { return g_self; }

RuntimeError UsageError(std::string_view what) {
  const std::string bytes = Utf8ToCp1252(what);
  ErrorRaise(kErrCommandLine, kSubNone);
  return ErrorDetail(kErrCommandLine, StrLit(bytes));
}

std::string JsonText(StrDesc s) {
  std::string out = "\"";
  for (uint16_t i = 0; i < s.len; ++i) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

size_t TextWidth(std::string_view utf8) {
  size_t width = 0;
  // Counts every byte that is not a UTF-8 continuation (10xxxxxx), so "é" (two bytes) counts 1.
  for (const char c : utf8) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

std::string PadRight(std::string utf8, size_t width) {
  const size_t now = TextWidth(utf8);
  // A longer text is kept whole, never cut.
  if (now < width) utf8.append(width - now, ' ');
  return utf8;
}

StrDesc ArgText(const std::string& arg) {
  if (arg.size() > kMaxStrLen) return StrError(kErrTooLong);
  return StrMake(arg.data(), arg.size());
}

bool ParseNumber(const std::string& text, unsigned long maximum, unsigned long* value) {
  // Rejected up front because strtoul would accept a leading blank or sign.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
  // A trailing byte fails the check, so "12a" stops at 'a'. A bare "0x" is read as decimal and
  // fails at 'x'.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > maximum) return false;
  *value = v;
  return true;
}

}  // namespace velora::cli
