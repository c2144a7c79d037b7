// libFuzzer target for the index of a local indexed file: every input is an index file
// read in a fresh runtime session. The first byte chooses the number of keys (1 to 3),
// the rest is the index. An index that loads must answer every search within its
// lists, take three more records and save an index that loads again with three more;
// one that does not load must leave nothing behind. Closing the session must leave no
// live memory block either way.
//
// Built and run by scripts/fuzz.sh local_index.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/local_index.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/memory.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"

namespace {

using namespace velora;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "local index fuzz: %s\n", what);
    std::abort();
  }
}

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/velora-local-index-fuzz-XXXXXX";
    Check(::mkdtemp(pattern) != nullptr, "no folder");
    return std::string(pattern);
  }();
  return folder;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot write the input");
  Check(::write(fd, data, size) == static_cast<ssize_t>(size), "short write of the input");
  ::close(fd);
}

// Records of 6 bytes: the three keys are bytes 0-1, 2-3 and 4-5.
void Define(int keys) {
  const std::string internal = InternalPath(Folder());
  Check(FileDefine(1, StrLit("CLI"), StrLit(internal)) == 0, "file");
  Check(FieldDefine(StrLit("A"), 2, 'A') == 0 && FieldDefine(StrLit("B"), 2, 'A') == 0 &&
            FieldDefine(StrLit("C"), 2, 'A') == 0,
        "fields");
  for (int k = 0; k < keys; ++k) {
    const KeySegment seg{static_cast<uint16_t>(2 * k), 2};
    Check(KeyDefine(1, 1, &seg) == 0, "key");
  }
  Check(RecordAreaCreate(1) == 0, "record area");
}

void Append(const char* rec) {
  const std::string both = std::string(rec) + rec;
  Check(RegWrite(kRegRecordAreas, 0, StrLit(both)) == 0, "record");
  const RuntimeError rc = LocalAppend(1);
  Check(rc == kOk || rc == kNoticeDuplicateKey || rc == kErrRead, "append");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 16) return 0;
  const int keys = 1 + data[0] % 3;
  WriteFile(Folder() + "/CLI.DIR", data + 1, size - 1);
  // Sixteen stored records; indexes may name places beyond them.
  std::string records;
  for (int i = 0; i < 16; ++i) records += std::string(1, static_cast<char>('A' + i % 5)) + "xyzw" + "0";
  WriteFile(Folder() + "/CLI.FD", records.data(), records.size());

  Check(RuntimeOpen() == 0, "session did not open");
  Define(keys);
  const uint16_t blocks = MemLiveBlocks();
  if (LocalOpen(1) == kOk) {
    const uint32_t n = LocalCount(1);
    const uint32_t places = n + LocalFreeCount(1);
    for (uint16_t k = 1; k <= keys; ++k) {
      for (const char* value : {"", "A", "Cx", "zz", "\xff"}) {
        for (int mode : {kLocalSearchFirst, kLocalSearchLast}) {
          ScratchScope scope;
          const LocalFound found = LocalSearch(1, k, StrLit(value), mode);
          Check(found.position >= 0 && found.position <= n, "position outside the list");
          if (found.status <= 1) Check(found.record < places, "record outside the file");
          if (found.status == 2) Check(found.position == n, "past the end not at N");
        }
      }
    }
    // Appends may fail only on stored records that cannot be read (places past the
    // data); then the index is not changed.
    Append("Bq0000");
    Append("Aq0000");
    Append("Bq1111");
    const uint32_t grown = LocalCount(1);
    Check(LocalClose(1) == kOk, "save failed");
    LocalDataClose(1);
    Check(MemLiveBlocks() == blocks, "blocks left after close");
    if (grown != n) {
      Check(LocalOpen(1) == kOk, "a saved index does not load");
      Check(LocalCount(1) == grown, "saved count differs");
      Check(LocalClose(1) == kOk, "second close failed");
      LocalDataClose(1);
    }
  } else {
    Check(MemLiveBlocks() == blocks, "blocks left after a refused index");
  }
  Check(RuntimeClose() == 0, "memory left at session close");
  return 0;
}
