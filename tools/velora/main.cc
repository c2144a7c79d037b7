// velora: the runtime's own command line (the start is tools/velora/cli_main.cc).
#include <span>

#include "tools/velora/cli.h"

namespace velora::cli {
namespace {

// New subcommands are added here.
const Subcommand* const kSubcommands[] = {&kMsgCommand,  &kErrCommand, &kEvalCommand, &kPathCommand,   &kRpcCommand,
                                          &kDictCommand, &kRunCommand, &kConfigCommand, &kBrowseCommand, &kCondCommand,
                                          &kTransferCommand, &kProcessCommand};

}  // namespace
}  // namespace velora::cli

int main(int argc, char** argv) { return velora::cli::CliMain(argc, argv, velora::cli::kSubcommands); }
