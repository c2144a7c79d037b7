// libFuzzer target for the parameter-file reader: every input is the text of a file
// read in a fresh runtime session, first line by line (ReadLinesChecked, with where
// each entry came from) and then as a parameter file (LoadParameters, ParamValue,
// QuoteParamValue). A read that fails must leave the line queue as it was; one that
// succeeds must queue as many entries as it counts, each with its origin; the session
// must close without a live memory block and with the scratch stack back in place.
//
// The first byte chooses the line kind (plain, level in columns 1-2, level and a
// separator) and the level; the rest is the file. The folder the file lies in holds
// two more files an input can include ("#include<TAB>a.txt", "b.txt"), and the input
// may include itself. Built and run by scripts/fuzz.sh params_read.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"

namespace {

using namespace velora;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "params fuzz: %s\n", what);
    std::abort();
  }
}

void WriteFile(const std::string& path, const char* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot write the input file");
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    Check(n > 0, "cannot write the input file");
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
}

// The folder of the inputs, made once per process with the two files to include.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string tmpl = "/tmp/velora-params-fuzz-XXXXXX";
    Check(::mkdtemp(tmpl.data()) != nullptr, "cannot make a folder");
    const std::string a = "A=1\n#include\tb.txt\nS$=\"x:y\"\n";
    const std::string b = "01 B='two'\n02 C=3\n";
    WriteFile(tmpl + "/a.txt", a.data(), a.size());
    WriteFile(tmpl + "/b.txt", b.data(), b.size());
    return tmpl;
  }();
  static const bool cleaned = [] {
    std::atexit([] {
      for (const char* name : {"/a.txt", "/b.txt", "/input.txt"}) ::unlink((folder + name).c_str());
      ::rmdir(folder.c_str());
    });
    return true;
  }();
  (void)cleaned;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const int kind = data[0] % 3;
  const uint16_t level = static_cast<uint16_t>((data[0] >> 2) % 4);
  const std::string path = Folder() + "/input.txt";
  WriteFile(path, reinterpret_cast<const char*>(data + 1), size - 1);

  Check(RuntimeOpen() == 0, "session did not open");
  const std::string internal = InternalPath(path);
  const std::string folder = InternalPath(Folder());
  Check(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(folder)) == 0, "default folder");
  const StrDesc file = StrLit(internal);
  const ScratchMark mark = ScratchGetMark();

  const uint16_t queued = RegCount(kRegLineQueue);
  uint16_t count = 0;
  LineOrigins origins;
  const RuntimeError rc = ReadLinesChecked(file, kind, level, &count, &origins);
  Check(ScratchGetMark() == mark, "scratch stack not restored by ReadLinesChecked");
  if (rc == 0) {
    Check(RegCount(kRegLineQueue) == queued + count, "entries queued differ from the count");
    Check(origins.entries.size() == count, "an entry without its origin");
    for (size_t i = 0; i < origins.entries.size(); ++i) {
      Check(origins.entries[i].file < origins.files.size(), "an origin names no file");
      Check(origins.entries[i].line >= 1, "an origin on line 0");
      Check(!origins.Where(i).empty(), "an origin without a place");
    }
  } else {
    Check(rc >= 128, "a failed read gave a notice");
    Check(RegCount(kRegLineQueue) == queued, "a failed read left entries queued");
    Check(count == 0 && origins.entries.empty() && origins.files.empty(), "a failed read counted");
  }
  RegTruncate(kRegLineQueue, queued);

  const uint16_t stacked = RegCount(kRegParameters);
  const RuntimeError loaded = LoadParameters(file, kind, level);
  Check(ScratchGetMark() == mark, "scratch stack not restored by LoadParameters");
  Check(RegCount(kRegLineQueue) == queued, "LoadParameters left entries queued");
  if (loaded == 0) {
    Check(RegCount(kRegParameters) == stacked + 1, "a load pushed other than one string");
    for (const char* name : {"A", "B", "S$", "C", "TERMINAL_TEXT$", ""}) {
      ScratchScope scope;
      const StrDesc value = ParamValue(StrLit(name));
      if (value.ok()) QuoteParamValue(StrLit(name), value);
    }
    Check(UnloadParameters() == 0, "unload failed");
  } else {
    Check(RegCount(kRegParameters) == stacked, "a failed load pushed a string");
  }
  Check(ScratchGetMark() == mark, "scratch stack not restored");
  Check(RuntimeClose() == 0, "memory blocks left live");
  return 0;
}
