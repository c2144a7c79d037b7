/*
 * Tests how a transfer's options and flags are read from the configuration on top of the parameter
 * stack. An entry prefixed with the transfer's file name beats the bare entry, and TransferOption
 * reports which one supplied the value. TransferModes adds flags according to their configured
 * values, LoadTransferDefinition fills the transfer register's slots and records where each value
 * came from, and TransferOptionNames and TransferFlagText turn options and flags into names. The
 * fixture writes configuration files into a temporary folder, and TearDown unloads every parameter
 * level and clears the transfer register so that no test sees another's state.
 */
#include "transfer/transfer_def.h"

#include <fstream>
#include <string>
#include <vector>

#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

class TransferDefTest : public RuntimeTest {
 protected:
  void TearDown() override {
    while (RegCount(kRegParameters) > 0) (void)UnloadParameters();
    TransferRegisterClear();
    RuntimeTest::TearDown();
  }
  // Puts `lines` on the parameter stack as the current configuration.
  void Configure(const std::string& lines) {
    // Each call writes the file into the fixture's folder and pushes one more parameter level;
    // nothing earlier is unloaded.
    const std::string path = InternalPath(dir_.Write("cfg.cfg", lines));
    ASSERT_EQ(LoadParameters(S(path), kLinePlain, 0), 0);
  }
  std::string Option(const char* transfer, const char* option, OptionOrigin* origin = nullptr) {
    // TransferOption returns a scratch string, so it is copied into a std::string before the scope
    // ends.
    ScratchScope scope;
    return Str(TransferOption(S(transfer), S(option), origin));
  }
  // Reads the raw register slot, with no default or lookup applied.
  static std::string Slot(uint16_t slot) { return std::string(RegRead(kRegTransfer, slot).view()); }

  TempFolder dir_;
};

TEST_F(TransferDefTest, EntryUnderTheTransferNameWinsOverTheBareOption) {
  // XPED.TXT.INDEX$ starts with a longer name, so INDEX$ is found nowhere for PED.TXT;
  // PED.TXT.HEADER$ is empty, so the bare HEADER$ supplies the value.
  Configure(
      "PED.TXT.COND$=\"TOTAL#>0\"\r\n"
      "COND$=\"TOTAL#<0\"\r\n"
      "FLDELIM$=';'\r\n"
      "PED.TXT.HEADER$=''\r\n"
      "HEADER$=Cabecera\r\n"
      "XPED.TXT.INDEX$=4\r\n");
  struct Case {
    const char* row;
    const char* transfer;
    const char* option;
    const char* want;
    OptionOrigin origin;
  } cases[] = {
      {"named wins", "PED.TXT", "COND$", "TOTAL#>0", OptionOrigin::kNamed},
      {"other transfer takes the bare one", "CLI.TXT", "COND$", "TOTAL#<0", OptionOrigin::kBare},
      {"bare alone, unquoted", "PED.TXT", "FLDELIM$", ";", OptionOrigin::kBare},
      {"empty named entry falls back", "PED.TXT", "HEADER$", "Cabecera", OptionOrigin::kBare},
      {"a folder is no part of the name", "C:\\datos\\PED.TXT", "COND$", "TOTAL#>0", OptionOrigin::kNamed},
      {"a longer name does not match", "PED.TXT", "INDEX$", "", OptionOrigin::kEmpty},
      {"no transfer name", "", "COND$", "TOTAL#<0", OptionOrigin::kBare},
      {"absent", "PED.TXT", "TARPATH$", "", OptionOrigin::kEmpty},
  };
  for (const Case& c : cases) {
    // origin starts as kPreset, so each case also shows that TransferOption overwrote it.
    OptionOrigin origin = OptionOrigin::kPreset;
    EXPECT_EQ(Option(c.transfer, c.option, &origin), c.want) << c.row;
    EXPECT_EQ(origin, c.origin) << c.row;
  }
}

TEST_F(TransferDefTest, FlagsConfiguredAsOneAreAddedAndNoOthers) {
  // Going by the expected value, APPEND=' 1' and OVERWRITE=SI add their flags while STREAM=2 and
  // HUMAN_READ=x add none; PED.TXT.DELIMITED=0 blocks the bare DELIMITED=1 for PED.TXT only.
  Configure(
      "PED.TXT.IMPORT=1\r\n"
      "PED.TXT.STREAM=2\r\n"
      "DELIMITED=1\r\n"
      "PED.TXT.DELIMITED=0\r\n"  // the transfer's own entry wins over the bare 1
      "APPEND=' 1'\r\n"
      "OVERWRITE=SI\r\n"
      "IS_SQL=1\r\n"
      "HUMAN_READ=x\r\n");
  const uint16_t configured = kTransferImport | kTransferAppend | kTransferOverwrite | kTransferIsSql;
  // The second argument holds bits that are not looked up, and the third holds flags the caller
  // already has.
  EXPECT_EQ(TransferModes(S("PED.TXT"), 0, 0), configured);
  EXPECT_EQ(TransferModes(S("PED.TXT"), 0, kTransferStream | kTransferDosTable),
            configured | kTransferStream | kTransferDosTable)
      << "the caller's flags stay, a configured 2 adds nothing";
  // Bits in the second argument are neither looked up nor returned: the result lacks IMPORT and
  // IS_SQL even though both are configured.
  EXPECT_EQ(TransferModes(S("PED.TXT"), kTransferIsSql | kTransferImport, 0),
            configured & ~(kTransferIsSql | kTransferImport))
      << "fixed bits are not looked up";
  // CLI.TXT has no entries of its own, so it loses PED.TXT.IMPORT and gains the bare DELIMITED=1.
  EXPECT_EQ(TransferModes(S("CLI.TXT"), 0, 0), (configured & ~kTransferImport) | kTransferDelimited);
}

TEST_F(TransferDefTest, DefinitionFillsTheRegisterWithDefaultsOutsideBatchMode) {
  Configure(
      "PED.TXT.FILE=3\r\n"
      "SET$=\"A#=1\"\r\n"
      "PED.TXT.STRUCT$=\"5;CODE,NAME\"\r\n"
      "INDEX$=2\r\n");
  // A slot that is set before loading keeps its value, and its origin is reported as kPreset.
  ASSERT_EQ(TransferSlotSet(kOptCond, S("X#>1")), 0);
  TransferOrigins origins;
  ASSERT_EQ(LoadTransferDefinition(S("\\in\\PED.TXT"), 0, &origins), 0);
  // The register is sized to kTransferOptions + 1 slots whether or not each option was configured.
  EXPECT_EQ(RegCount(kRegTransfer), kTransferOptions + 1);
  EXPECT_EQ(Slot(kOptName), "\\in\\PED.TXT");
  EXPECT_EQ(Slot(kOptFile), "3");
  EXPECT_EQ(Slot(kOptSet), "A#=1");
  EXPECT_EQ(Slot(kOptStruct), "5;CODE,NAME");
  EXPECT_EQ(Slot(kOptIndex), "2");
  EXPECT_EQ(Slot(kOptCond), "X#>1") << "a slot filled before is not looked up";
  // Outside batch mode, ACBOUND$ gets the default "1{},1{}" with origin kDefault; unset options
  // such as HEADER$ stay empty and are reported as kEmpty.
  EXPECT_EQ(Slot(kOptAcBound), "1{},1{}");
  EXPECT_EQ(Slot(kOptFlDelim), "") << "the engine applies the other defaults itself";
  EXPECT_EQ(origins[kOptFile], OptionOrigin::kNamed);
  EXPECT_EQ(origins[kOptSet], OptionOrigin::kBare);
  EXPECT_EQ(origins[kOptCond], OptionOrigin::kPreset);
  EXPECT_EQ(origins[kOptAcBound], OptionOrigin::kDefault);
  EXPECT_EQ(origins[kOptHeader], OptionOrigin::kEmpty);
  {
    ScratchScope scope;
    EXPECT_EQ(Str(TransferSlot(kOptStruct)), "5;CODE,NAME");
  }

  // BATCHMODE: no default, so no limits form; configured entries still load.
  TransferRegisterClear();
  EXPECT_EQ(RegCount(kRegTransfer), 0);
  // The same definition in batch mode leaves ACBOUND$ empty, while FILE still comes from the
  // configuration.
  ASSERT_EQ(LoadTransferDefinition(S("PED.TXT"), kTransferBatchMode, &origins), 0);
  EXPECT_EQ(Slot(kOptAcBound), "");
  EXPECT_EQ(origins[kOptAcBound], OptionOrigin::kEmpty);
  EXPECT_EQ(Slot(kOptFile), "3");

  TransferRegisterClear();
  // Pushes a second level that holds only ACBOUND$, so FILE=3 from the level below is no longer
  // seen.
  Configure("ACBOUND$=\"'Desde:':'A5'\"\r\n");  // on top of the first configuration
  ASSERT_EQ(LoadTransferDefinition(S("PED.TXT"), kTransferBatchMode, &origins), 0);
  EXPECT_EQ(Slot(kOptAcBound), "'Desde:':'A5'");
  EXPECT_EQ(Slot(kOptFile), "") << "only the top of the parameter stack is the configuration";
}

TEST_F(TransferDefTest, KindsAreTheFlagsOfTheTransferMenu) {
  EXPECT_EQ(kKindExportListing, 16404);
  // The listing kind's value is pinned at 16404 and must also equal its three flags ORed together.
  EXPECT_EQ(kKindExportListing, kTransferExternFile | kTransferStream | kTransferHumanRead);
  EXPECT_EQ(kKindImportDelimited, kTransferImport | kTransferExternFile | kTransferStream | kTransferDelimited);
  EXPECT_EQ(kKindRelationalWithdraw, kTransferImport | kTransferUpdate | kTransferDeleting);
  // Every kind of the transfer menu (message "0111" of the catalog's source, where the
  // items' line breaks and tabs are still written as escapes) has its constant's value,
  // in the menu's order; the backup entries run a command ("[$]").
  std::ifstream catalog(std::string(VELORA_SOURCE_DIR) + "/runtime/catalog_es.txt");
  std::string line;
  // Skips lines until one starts with "0111" and a tab; rfind at position 0 acts as a starts-with
  // test.
  while (std::getline(catalog, line) && line.rfind("0111\t", 0) != 0) {
  }
  // getline empties line when it reaches the end without a match, so an empty line here means the
  // message was not found.
  ASSERT_FALSE(line.empty());
  std::vector<std::string> got;
  // Moves from each opening quote to the quote after its closing quote, so every quoted item is
  // visited once.
  for (size_t open = line.find('\''); open != std::string::npos; open = line.find('\'', line.find('\'', open + 1) + 1)) {
    std::string item = line.substr(open + 1, line.find('\'', open + 1) - open - 1);
    while (item.rfind("\\r", 0) == 0 || item.rfind("\\n", 0) == 0 || item.rfind("\\t", 0) == 0) item.erase(0, 2);
    // Only items holding a comma are "name,flags" pairs; those containing "[$]" are dropped.
    if (item.find(',') != std::string::npos && item.find("[$]") == std::string::npos) got.push_back(item);
  }
  std::vector<std::string> want;
  // Builds the expected "name,flags" list in kTransferKinds order.
  for (const TransferKind& kind : kTransferKinds) want.push_back(std::string(kind.name) + "," + std::to_string(kind.flags));
  EXPECT_EQ(got, want);
}

TEST_F(TransferDefTest, OptionNamesWithAndWithoutFlags) {
  struct Case {
    const char* name;
    const char* transfer;
    bool flags;
    uint16_t count;
    const char* first;
    const char* last;
  } cases[] = {
      {"options alone", "", false, 23, "FILE", "INDEX$"},
      {"options of a transfer", "PED.TXT", false, 23, "PED.TXT.FILE", "PED.TXT.INDEX$"},
      {"flags first", "", true, 38, "IMPORT", "INDEX$"},
      {"flags of a transfer", "PED.TXT", true, 38, "PED.TXT.IMPORT", "PED.TXT.INDEX$"},
  };
  for (const Case& c : cases) {
    ScratchScope scope;
    // With flags, 15 flag names come before the 23 options, which gives the 38 items of the flag
    // cases.
    const StrDesc names = TransferOptionNames(S(c.transfer), c.flags);
    const uint16_t count = ItemCount(names, ',');
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(Str(ItemGet(names, ',', 1)), c.first) << c.name;
    EXPECT_EQ(Str(ItemGet(names, ',', count)), c.last) << c.name;
  }
  ScratchScope scope;
  const StrDesc flags = TransferOptionNames(S(""), true);
  EXPECT_EQ(Str(ItemGet(flags, ',', 15)), "HUMAN_READ") << "bit 0x4000 is item 15";
  EXPECT_EQ(Str(ItemGet(flags, ',', 16)), "FILE");
  // Since item 16 is FILE, this indexing means FILE occupies slot 1.
  EXPECT_EQ(Str(ItemGet(flags, ',', 15 + kOptStruct)), "STRUCT$") << "option n is slot n";
  EXPECT_EQ(Str(ItemGet(flags, ',', 15 + kOptIndex)), "INDEX$");

  EXPECT_EQ(Str(TransferFlagText(kKindExportListing)), "EXTERNFILE,STREAM,HUMAN_READ");
  // A bit with no name is printed in hex.
  EXPECT_EQ(Str(TransferFlagText(kTransferImport | kTransferDosTable)), "IMPORT,0x8000");
  EXPECT_EQ(Str(TransferFlagText(0)), "");
}

}  // namespace
}  // namespace velora
