/*
 * Tests PrepareTransfer, which turns a transfer name and flags into a PreparedTransfer. When no
 * name is given it asks for an external file; it then loads the definition, adds configured flags,
 * clears the record counter, runs SET$, picks the data file and makes it current, and parses
 * STRUCT$ into a record layout. SET$ sees the cleared counter, and the data file is already
 * current when a bad STRUCT$ fails. TransferFileOf resolves FILE by number, by name or from the
 * current file, and for SQL transfers without STRUCT$ a layout is built from the table's fields.
 * The fixture's window supplies queued answers and records every dialog and form shown.
 */
#include "transfer/transfer_prepare.h"

#include <string>
#include <vector>

#include "lang/expr.h"
#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"
#include "transfer/transfer_def.h"

namespace velora {
namespace {

using testing::DataTest;
using testing::TempFolder;

class TransferPrepareTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(Load("AB"), 0);  // 1 CLIENTES: CODE NAME N_LINE; 2 FACTURAS: NUMBER FECHA TOTAL
    // No data file is current at the start; cases that rely on a current file set one themselves.
    ASSERT_EQ(VarIntWrite(kSysCurFil, 0), 0);
  }
  void TearDown() override {
    while (RegCount(kRegParameters) > 0) (void)UnloadParameters();
    TransferRegisterClear();
    DataTest::TearDown();
  }
  // Unlike a single push, this unloads every level first, so the given lines are the whole
  // configuration.
  void Configure(const std::string& lines) {
    while (RegCount(kRegParameters) > 0) (void)UnloadParameters();
    const std::string path = InternalPath(cfg_.Write("cfg.cfg", lines));
    ASSERT_EQ(LoadParameters(S(path), kLinePlain, 0), 0);
  }
  static std::string Message(const char* code) {
    ScratchScope scope;
    return Str(MessageText(StrLit(code)));
  }
  static std::string Slot(uint16_t slot) {
    ScratchScope scope;
    return Str(TransferSlot(slot));
  }
  // "file.field" or "=expression" of each layout item, blank-separated.
  static std::string Fields(const RecordLayout& layout) {
    std::string out;
    for (const LayoutField& field : layout.fields) {
      if (!out.empty()) out += ' ';
      // Widths are left out; tests that need a width read it from the layout directly.
      out += field.kind == LayoutTarget::kExpression
                 ? "=" + field.target
                 : std::to_string(field.field.file) + "." + std::to_string(field.field.number);
    }
    return out;
  }

  TempFolder cfg_;
  PreparedTransfer prepared_;
};

TEST_F(TransferPrepareTest, ExternalFileIsAskedForWhenNoneIsNamed) {
  // FILE=1 is configured only under PED.TXT, so prepared_.file being 1 proves the options were
  // looked up under the chosen path's file name.
  Configure("PED.TXT.FILE=1\r\n");
  struct Case {
    const char* row;
    uint16_t flags;
    const char* chosen;                // the file selection's answer; "" chooses none
    std::vector<std::string> form;     // the form's values; none leaves the form
    RuntimeError want;
    const char* name;
    uint16_t added;
    size_t forms;
  } cases[] = {
      {"import, no append", kKindImportSequential, "C:\\in\\PED.TXT", {"  'C:\\in\\PED.TXT' ", "0"}, kOk,
       "C:\\in\\PED.TXT", 0, 1},
      {"export with append", kKindExportSequential, "C:\\out\\PED.TXT", {"C:\\out\\PED.TXT", "1"}, kOk,
       "C:\\out\\PED.TXT", kTransferAppend, 1},
      {"nothing chosen", kKindImportSequential, "", {}, kErrCancelled, "", 0, 0},
      {"form left", kKindImportSequential, "C:\\in\\PED.TXT", {}, kErrCancelled, "", 0, 1},
      {"name emptied", kKindImportSequential, "C:\\in\\PED.TXT", {"  ", "1"}, kErrCancelled, "", 0, 1},
  };
  for (const Case& c : cases) {
    window_.Clear();
    // With no name given, the file dialog is shown exactly once; an empty answer means nothing was
    // chosen.
    window_.QueueFile(c.chosen);
    if (!c.form.empty()) window_.QueueFormValues(c.form);
    EXPECT_EQ(PrepareTransfer(S(""), c.flags, &prepared_), c.want) << c.row;
    ASSERT_EQ(window_.files().size(), 1u) << c.row;
    EXPECT_EQ(window_.files()[0].title, Message("0085")) << c.row;
    // The dialog is a save dialog only when the kind is not an import.
    EXPECT_EQ(window_.files()[0].save, (c.flags & kTransferImport) == 0) << c.row;
    EXPECT_EQ(window_.files()[0].pattern, "*.*") << c.row;
    {
      ScratchScope scope;
      EXPECT_EQ(window_.files()[0].folder, Str(FolderOf(kFolderRun))) << c.row;
    }
    ASSERT_EQ(window_.forms().size(), c.forms) << c.row;
    if (c.forms == 1) {
      const auto& form = window_.forms()[0];
      EXPECT_EQ(form.title, Message("0088")) << c.row;
      ASSERT_EQ(form.fields.size(), 2u) << c.row;
      // The form starts with the chosen path; the first case shows blanks and single quotes
      // stripped from the answer, and a "1" in the type 'L' field adds kTransferAppend.
      EXPECT_EQ(form.fields[0].initial, c.chosen) << c.row;
      EXPECT_EQ(form.fields[1].type, 'L') << c.row;
    }
    if (c.want != kOk) continue;
    EXPECT_EQ(prepared_.name, c.name) << c.row;
    EXPECT_EQ(prepared_.flags, c.flags | c.added) << c.row;
    EXPECT_EQ(prepared_.file, 1) << c.row << ": options under the chosen file's name";
    EXPECT_EQ(Slot(kOptName), c.name) << c.row;
  }
  // A named transfer asks nothing.
  window_.Clear();
  // With a name given, neither the dialog nor the form appears.
  ASSERT_EQ(PrepareTransfer(S("PED.TXT"), kKindImportSequential, &prepared_), kOk);
  EXPECT_TRUE(window_.files().empty());
  EXPECT_TRUE(window_.forms().empty());
}

TEST_F(TransferPrepareTest, StepsInOrderLeaveTheDefinitionFileAndLayout) {
  Configure(
      "PED.TXT.FILE=facturas\r\n"
      "PED.TXT.STREAM=1\r\n"
      "DELIMITED=2\r\n"
      "SET$=\"N#=_COUNT+7\"\r\n"
      "PED.TXT.STRUCT$=\"8;NUMBER,TOTAL{},X=1\"\r\n");
  // 70000 is written first, so N# being 7 rather than 70007 shows that the counter was cleared
  // before SET$ ran.
  ASSERT_EQ(VarCountWrite(70000), 0);
  ASSERT_EQ(PrepareTransfer(S("\\in\\PED.TXT"), kKindExportRelative, &prepared_), kOk);
  EXPECT_EQ(prepared_.name, "\\in\\PED.TXT");
  EXPECT_EQ(prepared_.flags, kKindExportRelative | kTransferStream) << "a flag configured as 2 is not added";
  EXPECT_EQ(VarCountRead(), 0u);
  {
    ScratchScope scope;
    EXPECT_EQ(Str(ExprString(S("N#"))), "7") << "SET$ runs after the counter is cleared";
  }
  // FILE=facturas resolves by name, ignoring case, to file 2.
  EXPECT_EQ(prepared_.file, 2);
  EXPECT_EQ(VarIntRead(kSysCurFil), 2) << "the data file is made current";
  // "8;NUMBER,TOTAL{},X=1" gives NUMBER as 2.1 with width 8, TOTAL{} in the data file as 2.3, and
  // the expression kept as text.
  EXPECT_EQ(Fields(prepared_.layout), "2.1 2.3 =X=1");
  EXPECT_EQ(prepared_.layout.fields[0].width, 8);
  EXPECT_EQ(Slot(kOptAcBound), "1{},1{}");
  EXPECT_TRUE(window_.forms().empty());

  // BATCHMODE: no default limits form.
  TransferRegisterClear();
  // Batch mode with the register cleared gets no default bounds form.
  ASSERT_EQ(PrepareTransfer(S("PED.TXT"), kTransferBatchMode, &prepared_), kOk);
  EXPECT_EQ(Slot(kOptAcBound), "");
}

TEST_F(TransferPrepareTest, FailingSetAndBadStructEndThePreparation) {
  struct Case {
    const char* row;
    const char* config;
    RuntimeError want;
    const char* detail;
  } cases[] = {
      {"SET$ fails", "FILE=1\r\nSET$=\"(1\"\r\n", kErrLoop, ""},
      {"STRUCT$ item names no field", "FILE=1\r\nSTRUCT$=\"CODE,5;NOSUCH{}\"\r\n", kErrSyntax, "5;NOSUCH{}"},
      {"STRUCT$ bad width", "FILE=1\r\nSTRUCT$=\"1234;CODE\"\r\n", kErrSyntax, "1234;CODE"},
  };
  for (const Case& c : cases) {
    Configure(c.config);
    // The register and the error are cleared so each case loads fresh and reports only its own
    // detail.
    TransferRegisterClear();
    ErrorClear();
    // Batch mode, so a failure ends the preparation without showing anything.
    EXPECT_EQ(PrepareTransfer(S("PED.TXT"), kTransferBatchMode, &prepared_), c.want) << c.row;
    // For the STRUCT$ cases the detail holds the failing item, including the whole "1234;CODE"
    // when the prefix is not a width.
    EXPECT_NE(Str(ErrorDetailText()).find(c.detail), std::string::npos) << c.row << ": " << Str(ErrorDetailText());
  }
  EXPECT_EQ(VarIntRead(kSysCurFil), 1) << "the file was selected before STRUCT$ was parsed";
}

TEST_F(TransferPrepareTest, FileByNumberNameOrCurrentElseAskedOrRefused) {
  struct Case {
    const char* row;
    const char* file;
    int16_t current;
    uint8_t want;
  } cases[] = {
      {"number", "2", 0, 2},
      {"name, any case", "Clientes", 2, 1},
      {"empty: the current file", "", 2, 2},
      {"number naming no file", "9", 1, 0},
      {"name naming no file", "NOSUCH", 1, 0},
      {"empty without a current file", "", 0, 0},
  };
  for (const Case& c : cases) {
    // A number or name that resolves to no file does not fall back to the current file; only an
    // empty FILE does.
    ASSERT_EQ(VarIntWrite(kSysCurFil, c.current), 0);
    ScratchScope scope;
    EXPECT_EQ(TransferFileOf(S(c.file)), c.want) << c.row;
  }

  // None named: the form until a name names a file.
  Configure("FILE=NOSUCH\r\n");
  ASSERT_EQ(VarIntWrite(kSysCurFil, 2), 0);
  window_.QueueFormValues({"OTRO"});
  window_.QueueFormValues({""});
  window_.QueueFormValues({"clientes"});
  ASSERT_EQ(PrepareTransfer(S("PED.TXT"), 0, &prepared_), kOk);
  EXPECT_EQ(prepared_.file, 1);
  ASSERT_EQ(window_.forms().size(), 3u);
  EXPECT_EQ(window_.forms()[0].title, Message("0055"));
  ASSERT_EQ(window_.forms()[0].fields.size(), 1u);
  EXPECT_EQ(window_.forms()[0].fields[0].label, "Nombre del Archivo:");
  EXPECT_EQ(window_.forms()[0].fields[0].width, 40);

  // Left: its code. BATCHMODE: 163 naming FILE, nothing shown.
  window_.Clear();
  TransferRegisterClear();
  // No form values are queued this time, so leaving the form returns kErrCancelled.
  EXPECT_EQ(PrepareTransfer(S("PED.TXT"), 0, &prepared_), kErrCancelled);
  EXPECT_EQ(window_.forms().size(), 1u);
  window_.Clear();
  TransferRegisterClear();
  ErrorClear();
  // In batch mode the unresolved FILE is reported as kErrData with "FILE" as detail, and no form
  // is shown.
  EXPECT_EQ(PrepareTransfer(S("PED.TXT"), kTransferBatchMode, &prepared_), kErrData);
  EXPECT_EQ(Str(ErrorDetailText()), "FILE");
  EXPECT_TRUE(window_.forms().empty());
}

TEST_F(TransferPrepareTest, SqlTransferBuildsStructFromTheTable) {
  // The table: two fields the data file has, one it has not.
  ASSERT_EQ(FileDefine(0, S("CLI_SQL"), S("")), 0);
  ASSERT_EQ(FieldDefine(S("CODE"), 6, 'A'), 0);
  ASSERT_EQ(FieldDefine(S("EXTRA"), 3, 'A'), 0);
  ASSERT_EQ(FieldDefine(S("NAME"), 30, 'A'), 0);
  struct Case {
    const char* row;
    const char* transfer;
    uint16_t flags;
    const char* config;
    const char* slot;
    const char* fields;
  } cases[] = {
      {"built", "CLI_SQL", kTransferIsSql | kTransferExternFile, "FILE=CLIENTES\r\n", "CODE,EXTRA{CLI_SQL},NAME",
       "1.1 3.2 1.2"},
      {"flag configured", "CLI_SQL", kTransferExternFile, "FILE=CLIENTES\r\nIS_SQL=1\r\n",
       "CODE,EXTRA{CLI_SQL},NAME", "1.1 3.2 1.2"},
      {"STRUCT$ given", "CLI_SQL", kTransferIsSql, "FILE=CLIENTES\r\nSTRUCT$=NAME\r\n", "NAME", "1.2"},
      {"the table is the data file", "CLI_SQL", kTransferIsSql, "FILE=3\r\n", "", "3.1 3.2 3.3"},
      {"no table of that name", "PED.TXT", kTransferIsSql, "FILE=1\r\n", "", "1.1 1.2 1.3"},
      {"without IS_SQL", "CLI_SQL", 0, "FILE=1\r\n", "", "1.1 1.2 1.3"},
  };
  for (const Case& c : cases) {
    Configure(c.config);
    TransferRegisterClear();
    // IS_SQL can come either from the flags or from the configuration.
    ASSERT_EQ(PrepareTransfer(S(c.transfer), c.flags | kTransferBatchMode, &prepared_), kOk) << c.row;
    // A built STRUCT$ lists the table's fields in order and adds {CLI_SQL} to the one CLIENTES
    // lacks, so EXTRA resolves to 3.2; in the other cases the slot stays empty and the layout is
    // every field of the data file.
    EXPECT_EQ(Slot(kOptStruct), c.slot) << c.row;
    EXPECT_EQ(Fields(prepared_.layout), c.fields) << c.row;
  }
}

}  // namespace
}  // namespace velora
