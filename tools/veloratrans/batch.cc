#include "tools/veloratrans/batch.h"

#include <cstdio>

namespace velora {

// Not wired yet: the batch run will share the option parsing and the run of
// `velora process run`. Until then it says so and fails, so that a timer that calls
// it never reads as a run that succeeded.
int ProcessRunBatch(int /*argc*/, char** /*argv*/) {
  std::fprintf(stderr, "veloratrans --batch: not wired yet\n");
  return 2;
}

}  // namespace velora
