// The batch mode of a program that runs processes without a window: exactly the
// command line of "velora process run" (its options, velora's global options, and
// --terminal all with --jobs), for a second front end such as the console's
// "--batch". Links with the library velora_cli; no Qt.
#ifndef VELORA_TOOLS_VELORA_PROCESS_BATCH_H_
#define VELORA_TOOLS_VELORA_PROCESS_BATCH_H_

namespace velora::cli {

// Runs "process run" with the arguments argv[1..argc). argv[0] is the word that chose
// the batch mode on the program's own command line ("--batch"): a run of many
// terminals starts the program again as "<program> argv[0] ARGS... --terminal N" for
// each terminal. Prints as velora does and returns the exit code for main.
int ProcessRunBatch(int argc, char** argv);

}  // namespace velora::cli

#endif  // VELORA_TOOLS_VELORA_PROCESS_BATCH_H_
