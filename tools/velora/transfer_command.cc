// velora transfer show: the effective definition of one record transfer, as the engine
// would load it from the configuration of the default folder — each option with its
// value and the entry it came from, the flags with the configured ones added, and the
// external record layout of STRUCT$ item by item.
//
// With a data source (--dict, --sql) the layout is resolved as a transfer resolves it:
// the data file FILE names, the table's STRUCT$ of an IS_SQL transfer, and for each
// item the data file's field it reads or stores. Without one the items are shown as
// written. Nothing is evaluated (SET$ runs only when a transfer runs) and no form is
// shown: a FILE that names no file is 163 naming FILE, as in batch mode.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "data/structure.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tools/velora/cli.h"
#include "transfer/record_layout.h"
#include "transfer/transfer_def.h"
#include "transfer/transfer_prepare.h"

namespace velora::cli {
namespace {

std::string Bytes(StrDesc s) { return std::string(s.view()); }

void Emit(Output& out, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += 60000) out.Text(StrLit(std::string_view(text).substr(at, 60000)));
}

std::string Json(const std::string& s) { return JsonText(StrLit(s)); }

struct Option {
  std::string name, value, from;
};

// One layout item as shown: what is written and, when resolved, the field it names.
struct Item {
  uint16_t width = 0;
  bool expression = false;
  std::string target;
  bool resolved = false;
  std::string field, file;  // the field's name and its file's name
  uint16_t offset = 0, length = 0;
  char type = 0;
};

struct Definition {
  std::string name;          // the transfer name (without folder)
  uint16_t flags = 0;
  std::vector<std::string> flag_names;
  std::vector<Option> options;
  bool source = false;       // a data source was named: the layout is resolved
  uint8_t file = 0;          // the data file, 0 when unresolved
  std::string file_name;
  bool layout_read = false;  // false when the layout could not be had (error)
  bool from_file = false;    // an empty STRUCT$: the data file's fields
  std::vector<Item> items;
};

std::string FromText(OptionOrigin origin, const std::string& transfer, const std::string& option) {
  switch (origin) {
    case OptionOrigin::kNamed: return transfer + "." + option;
    case OptionOrigin::kBare: return option;
    case OptionOrigin::kDefault: return "default";
    case OptionOrigin::kPreset: return "preset";
    case OptionOrigin::kBuilt: return "table";
    case OptionOrigin::kEmpty: break;
  }
  return "empty";
}

// Loads the definition into register 10 and reads it out into `def`.
RuntimeError ReadDefinition(const std::string& transfer, uint16_t flags, Definition* def) {
  ScratchScope scope;
  const StrDesc given = ArgText(transfer);
  if (!given.ok()) return StrErrorOf(given);
  def->name = Bytes(TransferNameOf(given));
  def->flags = TransferModes(given, 0, flags);
  const StrDesc names = TransferFlagText(def->flags);
  if (!names.ok()) return StrErrorOf(names);
  for (uint16_t i = 1, n = ItemCount(names, ','); names.len > 0 && i <= n; ++i) {
    def->flag_names.push_back(Bytes(ItemGet(names, ',', i)));
  }
  TransferOrigins origins;
  TransferRegisterClear();
  if (RuntimeError rc = LoadTransferDefinition(given, def->flags, &origins)) return rc;
  for (uint16_t slot = 1; slot <= kTransferOptions; ++slot) {
    ScratchScope slot_scope;
    const std::string option = Bytes(ItemGet(StrLit(kTransferOptionNames), ',', slot));
    def->options.push_back({option, Bytes(RegRead(kRegTransfer, slot)), FromText(origins[slot], def->name, option)});
  }
  return kOk;
}

// The layout of STRUCT$: resolved for the data file when a source is loaded.
RuntimeError ReadLayout(const std::string& transfer, Definition* def) {
  ScratchScope scope;
  Option& structure = def->options[kOptStruct - 1];
  RecordLayout layout;
  RuntimeError rc = kOk;
  if (!def->source) {
    rc = LayoutItems(StrLit(structure.value), &layout);
  } else {
    def->file = TransferFileOf(StrTrim(StrLit(def->options[kOptFile - 1].value)));
    if (def->file == 0) return ErrorDetail(ErrorRaise(kErrData, kSubDataFile), StrLit("FILE"));
    def->file_name = Bytes(RegRead(kRegFileNames, def->file - 1));
    const StrDesc given = ArgText(transfer);
    if ((def->flags & kTransferIsSql) != 0 && StrTrim(StrLit(structure.value)).len == 0) {
      const uint8_t table = TransferTableOf(given);
      if (table != 0 && table != def->file) {
        const StrDesc built = TransferSqlStruct(table, def->file);
        if (!built.ok()) return StrErrorOf(built);
        structure.value = Bytes(built);
        structure.from = FromText(OptionOrigin::kBuilt, def->name, "STRUCT$");
      }
    }
    rc = LayoutParse(StrLit(structure.value), def->file, &layout);
  }
  if (rc != kOk) return rc;
  def->layout_read = true;
  def->from_file = layout.from_file;
  for (const LayoutField& field : layout.fields) {
    Item item;
    item.width = field.width;
    item.expression = field.kind == LayoutTarget::kExpression;
    item.target = field.target;
    if (def->source && !item.expression) {
      ScratchScope item_scope;
      item.resolved = true;
      item.field = Bytes(FieldNameOf(field.field.file, field.field.number));
      item.file = Bytes(RegRead(kRegFileNames, field.field.file - 1));
      item.offset = field.field.offset;
      item.length = field.field.length;
      item.type = static_cast<char>(field.field.type);
    }
    def->items.push_back(std::move(item));
  }
  return kOk;
}

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}
std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// `text` without the blanks that end its lines (padded columns of empty values).
std::string TrimLines(const std::string& text) {
  std::string trimmed;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    trimmed += line + "\n";
    start = end + 1;
  }
  return trimmed;
}

std::string ShowText(const Definition& def) {
  std::string out = "Transfer  " + def.name + "\n";
  std::string names;
  for (const std::string& n : def.flag_names) names += (names.empty() ? "" : ",") + n;
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", def.flags);
  out += "Flags     " + std::to_string(def.flags) + " (" + hex + ")" + (names.empty() ? "" : "  " + names) + "\n";
  if (def.file != 0) out += "Data file " + std::to_string(def.file) + "  " + def.file_name + "\n";

  size_t from_width = 0;
  for (const Option& o : def.options) from_width = std::max(from_width, o.from.size());
  out += "\nOptions\n";
  for (size_t i = 0; i < def.options.size(); ++i) {
    const Option& o = def.options[i];
    out += PadLeft(std::to_string(i + 1), 4) + "  " + Pad(o.name, 10) + "  " + Pad(o.from, from_width) + "  " + o.value;
    out += "\n";
  }
  if (!def.layout_read) return TrimLines(out);
  out += "\nLayout of STRUCT$";
  if (def.from_file || (!def.source && def.items.empty())) out += ": the data file's fields in order";
  out += "\n";
  size_t target_width = 0, field_width = 0;
  for (const Item& item : def.items) {
    target_width = std::max(target_width, item.target.size());
    if (item.resolved) field_width = std::max(field_width, item.field.size() + item.file.size() + 2);
  }
  for (size_t i = 0; i < def.items.size(); ++i) {
    const Item& item = def.items[i];
    std::string line = PadLeft(std::to_string(i + 1), 4) + "  " +
                       PadLeft(item.width == 0 ? std::string("-") : std::to_string(item.width), 3) + "  " +
                       Pad(item.target, target_width) + "  ";
    if (item.expression) {
      line += "expression";
    } else if (item.resolved) {
      line += Pad(item.field + "{" + item.file + "}", field_width) + "  offset " + std::to_string(item.offset) + ", length " +
              std::to_string(item.length) + ", type " + std::string(1, item.type);
    } else {
      line += "field";
    }
    out += line + "\n";
  }
  return TrimLines(out);
}

std::string ShowJson(const Definition& def) {
  std::string out = "{\"transfer\":" + Json(def.name) + ",\"flags\":" + std::to_string(def.flags) + ",\"flag_names\":[";
  for (size_t i = 0; i < def.flag_names.size(); ++i) out += (i > 0 ? "," : "") + Json(def.flag_names[i]);
  out += "],\"options\":[";
  for (size_t i = 0; i < def.options.size(); ++i) {
    const Option& o = def.options[i];
    out += std::string(i > 0 ? "," : "") + "{\"slot\":" + std::to_string(i + 1) + ",\"name\":" + Json(o.name) +
           ",\"from\":" + Json(o.from) + ",\"value\":" + Json(o.value) + "}";
  }
  out += "],\"file\":";
  out += def.file == 0 ? std::string("null")
                       : "{\"number\":" + std::to_string(def.file) + ",\"name\":" + Json(def.file_name) + "}";
  out += ",\"layout_from_file\":" + std::string(def.from_file ? "true" : "false") + ",\"layout\":[";
  for (size_t i = 0; i < def.items.size(); ++i) {
    const Item& item = def.items[i];
    out += std::string(i > 0 ? "," : "") + "{\"width\":" + std::to_string(item.width) + ",\"target\":" +
           Json(item.target) + ",\"kind\":" + (item.expression ? "\"expression\"" : "\"field\"");
    if (item.resolved) {
      out += ",\"field\":{\"name\":" + Json(item.field) + ",\"file\":" + Json(item.file) +
             ",\"offset\":" + std::to_string(item.offset) + ",\"length\":" + std::to_string(item.length) +
             ",\"type\":" + Json(std::string(1, item.type)) + "}";
    }
    out += "}";
  }
  return out + "]}\n";
}

RuntimeError RunTransfer(const Args& args, Output& out) {
  if (args.positional.size() != 2) return UsageError("transfer show needs one transfer name");
  unsigned long flags = 0;
  if (const std::string* given = args.Option("flags"); given != nullptr && !ParseNumber(*given, 0xFFFF, &flags)) {
    return UsageError("--flags takes a number from 0 to 65535 (or 0x hex), not " + Cp1252ToUtf8(*given));
  }
  Definition def;
  RuntimeError rc = DataSourceOpen(args, &def.source);
  if (rc == kOk) rc = ConfigFileCheck();
  if (rc == kOk) rc = LoadConfiguration();
  if (rc != kOk) return rc;
  rc = ReadDefinition(args.positional[1], static_cast<uint16_t>(flags), &def);
  if (rc == kOk) {
    const RuntimeError layout = ReadLayout(args.positional[1], &def);
    const bool json = args.Option("json") != nullptr;
    // What is known is shown; an error of the layout follows it (a JSON document is
    // printed whole or not at all).
    if (!json) Emit(out, ShowText(def));
    if (json && layout == kOk) Emit(out, ShowJson(def));
    rc = layout;
  }
  TransferRegisterClear();
  UnloadConfiguration();
  return rc;
}

}  // namespace

namespace {

const std::vector<OptionSpec> kTransferRunOptions = {
    kSqlSourceOption,
    kDictSourceOption,
    {"params", "FILES", "parameter files holding the transfer's definition (NAME.OPTION=value, OPTION=value)"},
    {"set", "OPTION=VALUE", "fill one option of the definition (FILE, STRUCT$, COND$, FLDELIM$...); repeatable"},
    {"file", "NAME", "the data file (the option FILE)"},
    {"charset", "NAME", "the external file's character set: CP1252 (default) or UTF-8"},
    {"batch", nullptr, "BATCHMODE: no form, question or prompt"},
    {"dry-run", nullptr, "roll everything back at the end and print what would have happened"}};

const std::vector<OptionSpec> kTransferShowOptions = {
    {"flags", "N", "the caller's flags (a kind such as 16404, or 0x hex); the configured flags are added"},
    {"json", nullptr, "print one JSON document"},
    kDictSourceOption,
    kSqlSourceOption};

std::vector<OptionSpec> BothWords() {
  std::vector<OptionSpec> all = kTransferShowOptions;
  for (const OptionSpec& o : kTransferRunOptions) {
    bool known = false;
    for (const OptionSpec& a : all) known = known || std::string_view(a.name) == o.name;
    if (!known) all.push_back(o);
  }
  return all;
}

// "transfer show" and "transfer run" share the command word; each takes only its own
// options.
RuntimeError TransferMain(const Args& args, Output& out) {
  const std::string& word = args.positional[0];
  if (word != "show" && word != "run") {
    return UsageError("transfer show NAME or transfer run NAME FLAGS, not transfer " + Cp1252ToUtf8(word));
  }
  const std::vector<OptionSpec>& own = word == "show" ? kTransferShowOptions : kTransferRunOptions;
  for (const auto& [name, value] : args.options) {
    bool known = false;
    for (const OptionSpec& o : own) known = known || name == o.name;
    if (!known) return UsageError("transfer " + word + " takes no option --" + name);
  }
  return word == "show" ? RunTransfer(args, out) : TransferRunMain(args, out);
}

}  // namespace

const Subcommand kTransferCommand = {
    "transfer",
    "show NAME | run NAME FLAGS",
    "show: print the effective definition of the transfer NAME from the configuration of the default folder: "
    "each option with its value and the entry it came from (NAME.OPTION, OPTION, default, empty), the flags with "
    "the configured ones added, and the STRUCT$ layout item by item (resolved against the data file with --dict "
    "or --sql). run: run one record transfer (import, export, update, delete, count) of a table or local file, "
    "NAME the external file (or stdin, stdout, stderr, pipe), FLAGS a number or flag names joined by '|'",
    BothWords(),
    2,
    3,
    TransferMain,
};

}  // namespace velora::cli
