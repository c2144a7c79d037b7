// velora transfer run [--sql DESCRIPTION | --dict PREFIX] NAME FLAGS: runs one record
// transfer as a process step would, with the terminal's progress line.
//
// NAME is the transfer file (a path, or stdin, stdout, stderr, pipe); FLAGS the mode
// flags, a number ("53", "0x35") or flag names joined by '|' or ','
// ("IMPORT|EXTERNFILE|STREAM|DELIMITED"). The transfer's definition comes from the
// parameter files of --params (entries "NAME.OPTION=value" or "OPTION=value") and from
// --set OPTION=VALUE, which fills the option's slot before the definition is loaded.
// --batch adds BATCHMODE: no form, question or prompt. --dry-run runs everything inside
// a transaction that is rolled back (a local file's records are put back as they were)
// and prints what would have happened.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tools/velora/cli.h"
#include "transfer/transfer_def.h"
#include "transfer/transfer_engine.h"

namespace velora::cli {
namespace {

// FLAGS as a number or as flag names.
bool ParseFlags(const std::string& text, uint16_t* flags) {
  unsigned long value = 0;
  if (ParseNumber(text, 0xFFFF, &value)) {
    *flags = static_cast<uint16_t>(value);
    return true;
  }
  uint16_t bits = 0;
  std::string word;
  std::stringstream in(text);
  const StrDesc names = StrLit(kTransferFlagNames);
  auto add = [&](const std::string& w) {
    if (w.empty()) return false;
    std::string upper = w;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "DOS" || upper == "0X8000") {
      bits |= kTransferDosTable;
      return true;
    }
    const uint16_t n = ItemIndex(names, StrLit(upper), ',');
    if (n == kNotFound || n == 0 || n > kTransferFlagCount) return false;
    bits |= static_cast<uint16_t>(1u << (n - 1));
    return true;
  };
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '|' || text[i] == ',' || text[i] == '+') {
      if (!add(text.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  *flags = bits;
  return true;
}

// The local files of every defined file, kept while a dry run works on them.
struct SavedFile {
  std::string path;
  bool existed = false;
  std::string bytes;
};

std::vector<SavedFile> SaveLocalFiles() {
  std::vector<SavedFile> saved;
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    FileEntry e;
    if (!FileEntryOf(f, &e) || e.origin != kFileLocal) continue;
    for (uint16_t kind : {2, 3}) {
      ScratchScope scope;
      const StrDesc name = FileName(f, kind);
      if (!name.ok()) continue;
      SavedFile s;
      s.path = NativePathExisting(name);
      std::ifstream in(s.path, std::ios::binary);
      s.existed = static_cast<bool>(in);
      if (s.existed) s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      saved.push_back(std::move(s));
    }
  }
  return saved;
}

void RestoreLocalFiles(const std::vector<SavedFile>& saved) {
  for (const SavedFile& s : saved) {
    if (!s.existed) {
      std::remove(s.path.c_str());
      continue;
    }
    std::ofstream out(s.path, std::ios::binary | std::ios::trunc);
    out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
  }
}

RuntimeError RunTransferCommand(const Args& args, Output& out) {
  if (args.positional.size() != 3 || args.positional[0] != "run") {
    return UsageError("usage: velora transfer run [--sql DESCRIPTION | --dict PREFIX] NAME FLAGS");
  }
  uint16_t flags = 0;
  if (!ParseFlags(args.positional[2], &flags)) {
    return UsageError("FLAGS is a number or flag names joined by '|' (IMPORT|EXTERNFILE|STREAM...): " +
                      args.positional[2]);
  }
  if (RuntimeError rc = DataSourceOpen(args, nullptr)) return rc;
  const bool sql = args.Option(kSqlSourceOption.name) != nullptr;
  if (args.Option("batch") != nullptr) flags |= kTransferBatchMode;
  const bool dry_run = args.Option("dry-run") != nullptr;
  const StrDesc name = ArgText(args.positional[1]);
  if (!name.ok()) return StrErrorOf(name);

  bool params_loaded = false;
  if (const std::string* files = args.Option("params")) {
    const StrDesc list = ArgText(*files);
    if (!list.ok()) return StrErrorOf(list);
    if (RuntimeError rc = LoadParameters(list, 0, 0)) return rc;
    params_loaded = true;
  }
  RuntimeError rc = kOk;
  for (const auto& [key, value] : args.options) {
    if (key != "set" && key != "file") continue;
    std::string option = "FILE", text = value;
    if (key == "set") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos) {
        rc = UsageError("--set takes OPTION=VALUE: " + value);
        break;
      }
      option = value.substr(0, eq);
      text = value.substr(eq + 1);
    }
    for (char& c : option) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const uint16_t slot = ItemIndex(StrLit(kTransferOptionNames), StrLit(option), ',');
    if (slot == kNotFound || slot == 0 || slot > kTransferOptions) {
      rc = UsageError("no transfer option named " + option);
      break;
    }
    if (text.size() > kMaxStrLen) {
      rc = UsageError("--set " + option + " is longer than a runtime string");
      break;
    }
    if ((rc = TransferSlotSet(slot, StrLit(text))) != kOk) break;
  }

  std::vector<SavedFile> saved;
  if (rc == kOk && dry_run) {
    if (sql) {
      rc = SqlTransaction(true);
    } else {
      saved = SaveLocalFiles();
    }
  }
  TransferReport report;
  TransferRunOptions options;
  options.dry_run = dry_run;
  if (const std::string* charset = args.Option("charset")) options.charset = *charset;
  options.report = &report;
  std::fflush(stdout);
  if (rc == kOk) rc = RunTransfer(name, flags, nullptr, &options);
  if (dry_run) {
    if (sql) {
      int64_t rows = 0;
      (void)SqlExec(StrLit("ROLLBACK;"), 0, &rows);
      VarIntFlag(kSysAuxStat, kAuxTransaction, false);
    } else {
      DataFileCloseAll();
      RestoreLocalFiles(saved);
    }
  }
  if (params_loaded) UnloadParameters();
  TransferRegisterClear();
  if (report.file != 0 || report.read != 0) {
    // The summary goes where the records do not: an export to stdout keeps it clean.
    const bool records_on_stdout = StrEqual(StrCase(name, 2), StrLit("stdout"));
    Output summary(out.raw(), records_on_stdout ? stderr : stdout);
    std::string line = dry_run ? "dry run: " : "";
    line += "read " + std::to_string(report.read) + ", accepted " + std::to_string(report.accepted) +
            ", inserted " + std::to_string(report.inserted) + ", replaced " + std::to_string(report.replaced) +
            ", passed over " + std::to_string(report.passed_over) + ", rejected " + std::to_string(report.rejected);
    if (dry_run) line += "; rolled back";
    summary.Line(StrLit(line));
  }
  return rc;
}

}  // namespace

const Subcommand kTransferRunCommand = {
    "transfer",
    "run [--sql DESCRIPTION | --dict PREFIX] NAME FLAGS",
    "run one record transfer (import, export, update, delete, count) of a table or local file",
    {kSqlSourceOption,
     kDictSourceOption,
     {"params", "FILES", "parameter files holding the transfer's definition (NAME.OPTION=value, OPTION=value)"},
     {"set", "OPTION=VALUE", "fill one option of the definition (FILE, STRUCT$, COND$, FLDELIM$...); repeatable"},
     {"file", "NAME", "the data file (the option FILE)"},
     {"charset", "NAME", "the external file's character set: CP1252 (default) or UTF-8"},
     {"batch", nullptr, "BATCHMODE: no form, question or prompt"},
     {"dry-run", nullptr, "roll everything back at the end and print what would have happened"}},
    3,
    3,
    RunTransferCommand,
};

}  // namespace velora::cli
