#include "app/command_line.h"

#include <filesystem>
#include <string>

#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

bool HoldsAny(std::string_view text, std::string_view set) {
  return text.find_first_of(set) != std::string_view::npos;
}

// `text` in double quotes, or in single quotes when it holds a double quote; as it
// is when it holds both (no quoting could keep it whole).
std::string Quoted(std::string_view text) {
  const bool has_double = text.find('"') != std::string_view::npos;
  const bool has_single = text.find('\'') != std::string_view::npos;
  if (has_double && has_single) return std::string(text);
  const char q = has_double ? '\'' : '"';
  return q + std::string(text) + q;
}

// The program's path, absolute, with the runtime's separators.
std::string ProgramPath(const char* argv0) {
  std::string path = argv0 != nullptr ? argv0 : "";
  std::error_code ec;
  if (path.find('/') != std::string::npos) {
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.lexically_normal().string();
  } else {
    // Started through PATH: the name alone would leave the program's folder unknown.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) path = self.string();
  }
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string ArgumentText(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg[0] == '-' || arg[0] == '/') {
    const size_t sep = arg.find_first_of(":=");
    if (sep != std::string_view::npos && sep > 1) {
      const std::string_view value = arg.substr(sep + 1);
      const bool quoted = !value.empty() && (value[0] == '"' || value[0] == '\'');
      if (quoted || !HoldsAny(value, " \t:&/")) return std::string(arg);
      return std::string(arg.substr(0, sep + 1)) + Quoted(value);
    }
  }
  return HoldsAny(arg, " \t") ? Quoted(arg) : std::string(arg);
}

// The help option has two spellings and a value of its own when given bare.
bool IsHelpName(StrDesc name) {
  ScratchScope scope;
  const StrDesc upper = StrCase(name, 1);
  return StrEqual(upper, ItemGet(StrLit(kOptionNames), ',', kOptHelp)) || StrEqual(upper, StrLit("?")) ||
         StrEqual(upper, StrLit("HELP"));
}

// Whether "/<spelling>" stands in the line as an option of its own: followed by the
// end of the line or by what may follow an option name.
bool OptionPresent(StrDesc line, StrDesc spelling) {
  ScratchScope scope;
  const StrDesc word = StrConcat(StrLit("/"), spelling);
  if (!word.ok()) return false;
  uint32_t from = 0;
  while (from < line.len) {
    const uint16_t at = StrFindSubFrom(line, word, static_cast<uint16_t>(from));
    if (at == kNotFound) return false;
    const uint32_t end = uint32_t{at} + word.len;
    if (end == line.len || StrFind(StrLit(" \t:=&/"), line.ptr[end], 0, true) != kNotFound) return true;
    from = uint32_t{at} + 1;
  }
  return false;
}

}  // namespace

std::string CommandLineFromArgs(int argc, const char* const* argv) {
  const std::string program = ProgramPath(argc > 0 ? argv[0] : nullptr);
  std::string line = HoldsAny(program, " \t") ? Quoted(program) : program;
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += ArgumentText(argv[i] != nullptr ? argv[i] : "");
  }
  return line;
}

StrDesc CommandLineNormalize(StrDesc line) {
  if (!line.ok()) return line;
  ScratchScope scope;
  const StrDesc trimmed = StrTrim(line, 3);
  // Runs of blanks become one blank, inside quotes too, as every two blanks are
  // replaced by one until none is left.
  RuntimeError err = 0;
  char* out = ScratchReserve(trimmed.len, &err);
  if (out == nullptr) return StrError(err);
  uint16_t n = 0;
  for (uint16_t i = 0; i < trimmed.len; ++i) {
    if (trimmed.ptr[i] == ' ' && n > 0 && out[n - 1] == ' ') continue;
    out[n++] = trimmed.ptr[i];
  }
  StrDesc result = StrMake(out, n);
  result = StrReplace(result, StrLit(" --"), StrLit(" /"), /*raw=*/true);
  result = StrReplace(result, StrLit(" -"), StrLit(" /"), /*raw=*/true);
  return scope.Return(result);
}

RuntimeError CommandLineStore(std::string_view line) {
  const std::string text = Utf8ToCp1252(line);
  if (text.size() > kMaxStrLen) return kErrTooLong;
  ScratchScope scope;
  const StrDesc normal = CommandLineNormalize(StrMake(text.data(), text.size()));
  if (RuntimeError e = StrErrorOf(normal)) return e;
  return RegWrite(kRegSession, kSlotCommandLine, normal);
}

StrDesc OptionValue(uint16_t number) {
  if (number < 1 || number > kOptCount) return StrLit("");
  return OptionValue(ItemGet(StrLit(kOptionNames), ',', number));
}

StrDesc OptionValue(StrDesc name) {
  if (!name.ok()) return name;
  ScratchScope scope;
  // The register is not written below, so the view stays valid.
  const StrDesc line = RegRead(kRegSession, kSlotCommandLine);
  const uint16_t count = ItemCount(name, ';');
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc alternative = ItemGet(name, ';', i);
    if (alternative.len == 0) continue;
    const StrDesc spellings[] = {alternative, StrCase(alternative, 1), StrCase(alternative, 2)};
    for (const StrDesc& spelling : spellings) {
      const StrDesc value = StrParam(line, spelling, kParamUnquote);
      if (!value.ok() || value.len > 0) return scope.Return(value);
    }
  }
  if (IsHelpName(name)) {
    for (const char* spelling : {"?", "HELP", "help"}) {
      if (OptionPresent(line, StrFromC(spelling))) return StrLit("YES");
    }
  }
  return StrLit("");
}

}  // namespace velora
