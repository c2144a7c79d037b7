// A second program with a batch mode, as the console has one: "--batch" followed by
// the arguments of "velora process run".
#include <cstring>

#include "tools/velora/process_batch.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--batch") != 0) return 2;
  return velora::cli::ProcessRunBatch(argc - 1, argv + 1);
}
