// The console's run without a window: `veloratrans --batch ...` runs one process for
// one terminal, for cron and systemd timers, taking the options of `velora process run`.
#ifndef VELORA_TOOLS_VELORATRANS_BATCH_H_
#define VELORA_TOOLS_VELORATRANS_BATCH_H_

namespace velora {

// Runs the batch command. `argv[0]` is "--batch"; the options follow it. Returns the
// process exit code.
int ProcessRunBatch(int argc, char** argv);

}  // namespace velora

#endif  // VELORA_TOOLS_VELORATRANS_BATCH_H_
