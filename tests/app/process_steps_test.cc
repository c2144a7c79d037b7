/*
 * Table-driven checks of how a process step's text is read: how a step is sorted into a kind and a
 * channel, how a channel maps onto a connection kind, how its words and argument are split, and
 * which file name a transfer step names, alone or across a list of processes. Each table runs its
 * function over every row and tags any failure with the row's name.
 */
#include "app/process_steps.h"

#include <gtest/gtest.h>

#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

class ProcessStepsTest : public testing::RuntimeTest {};

// The rows show that a plain transfer is exactly one word with one semicolon, that the channel in
// parentheses is read case-insensitively, and that DOWNLOAD and UPLOAD fall back to FTP when the
// channel is missing or unknown, while DELETE without one has none.
TEST_F(ProcessStepsTest, ClassifiesKeywordsChannelsAndTransfers) {
  const struct {
    const char* row;
    const char* step;
    uint16_t kind;
    StepChannel channel;
  } cases[] = {
      {"transfer", "PEDIDOS.TXT;3", kStepTransfer, StepChannel::kNone},
      {"transfer_trimmed", "  PEDIDOS.TXT;3 ", kStepTransfer, StepChannel::kNone},
      {"download_defaults_to_ftp", "DOWNLOAD PED.TXT;1", kStepDownload, StepChannel::kFtp},
      {"lower_case_net", "download(net) PED.TXT;1", kStepDownload, StepChannel::kNet},
      {"upload_com", "UPLOAD(COM) CLI.TXT;2", kStepUpload, StepChannel::kCom},
      {"upload_unknown_kind_is_ftp", "UPLOAD(XYZ) CLI.TXT;2", kStepUpload, StepChannel::kFtp},
      {"delete_no_kind", "DELETE a.txt;b.txt", kStepDelete, StepChannel::kNone},
      {"delete_ftp", "DELETE(FTP) a.txt", kStepDelete, StepChannel::kFtp},
      {"foldersync", "FOLDERSYNC out;\\remote", kStepFolderSync, StepChannel::kNone},
      {"connect", "CONNECT", kStepConnect, StepChannel::kNone},
      {"netclose", "NETCLOSE", kStepNetClose, StepChannel::kNone},
      {"unknown_keyword", "COPY a b", kStepUnknown, StepChannel::kNone},
      {"two_semicolons", "A.TXT;1;2", kStepUnknown, StepChannel::kNone},
      {"one_word_no_semicolon", "A.TXT", kStepUnknown, StepChannel::kNone},
      {"empty", "", kStepUnknown, StepChannel::kNone},
  };
  for (const auto& c : cases) {
    const StepClass got = StepClassify(S(c.step));
    EXPECT_EQ(got.kind, c.kind) << c.row;
    EXPECT_EQ(got.channel, c.channel) << c.row;
  }
}

// FTP and no channel both give a closed connection kind.
TEST_F(ProcessStepsTest, StepChannelsMapOntoChannelKinds) {
  EXPECT_EQ(StepChannelKind(StepChannel::kNet), RpcKind::kTcp);
  EXPECT_EQ(StepChannelKind(StepChannel::kCom), RpcKind::kSerial);
  EXPECT_EQ(StepChannelKind(StepChannel::kFtp), RpcKind::kClosed);
  EXPECT_EQ(StepChannelKind(StepChannel::kNone), RpcKind::kClosed);
}

// Only a step of exactly two words yields its second word; any other count returns the whole step.
TEST_F(ProcessStepsTest, ArgumentIsSecondWordOnlyForTwoWords) {
  const struct {
    const char* row;
    const char* step;
    const char* argument;
  } cases[] = {
      {"two_words", "DOWNLOAD(NET) a.txt,b.txt", "a.txt,b.txt"},
      {"runs_of_blanks", "DELETE    x;y  ", "x;y"},
      {"three_words_whole_step", "DELETE a.txt b.txt", "DELETE a.txt b.txt"},
      {"one_word_whole_step", "CLI.TXT;3", "CLI.TXT;3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(StepArgument(S(c.step))), c.argument) << c.row;
  }
  // A run of blanks counts as one separator, so "  A  B C " has 3 words; asking past the last word
  // gives "".
  EXPECT_EQ(StepWordCount(S("  A  B C ")), 3);
  EXPECT_EQ(Str(StepWord(S("  A  B C "), 2)), "B");
  EXPECT_EQ(Str(StepWord(S("A"), 2)), "");
}

// The name is the part before ';' with every bracketed part dropped, so "UPLOAD [A$]X[B$].DAT;2"
// gives "X.DAT"; steps that move no file give "".
TEST_F(ProcessStepsTest, TransferNameOfSteps) {
  const struct {
    const char* row;
    const char* step;
    const char* name;
  } cases[] = {
      {"transfer", "CLI.TXT;3", "CLI.TXT"},
      {"download", "DOWNLOAD(NET) PED.TXT;1", "PED.TXT"},
      {"bracketed_part_removed", "DOWNLOAD PED[DATE$(1)].TXT;1", "PED.TXT"},
      {"two_bracketed_parts", "UPLOAD [A$]X[B$].DAT;2", "X.DAT"},
      {"upload_without_flags", "UPLOAD ART.TXT", "ART.TXT"},
      {"delete_has_none", "DELETE(FTP) X.TXT", ""},
      {"connect_has_none", "CONNECT", ""},
      {"unknown_has_none", "COPY a b", ""},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(StepTransferName(S(c.step))), c.name) << c.row;
  }
}

// Processes are quoted with ' or " and each holds a comma list of steps; only transfer, download
// and upload names are kept, in order.
TEST_F(ProcessStepsTest, TransferNamesOfAllProcesses) {
  ScratchScope scope;
  EXPECT_EQ(Str(StepTransferNames(S("'CONNECT,DOWNLOAD(NET) PED.TXT;1,NETCLOSE',"
                                    "\"CLI.TXT;3,DELETE X.TXT\",'UPLOAD ART.TXT;2'"))),
            "PED.TXT,CLI.TXT,ART.TXT");
  EXPECT_EQ(Str(StepTransferNames(S("'CONNECT,NETCLOSE'"))), "");
  EXPECT_EQ(Str(StepTransferNames(S(""))), "");
}

}  // namespace
}  // namespace velora
