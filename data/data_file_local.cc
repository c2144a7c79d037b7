// Data-file operations for local indexed files.
// Placeholder: every operation gives kErrRemoved until it is built.
#include "data/data_file.h"

#include "runtime/error_codes.h"

namespace velora {

namespace {

RuntimeError Open(uint8_t, int) { return kErrRemoved; }
RuntimeError Close(uint8_t f) {
  FileControlReset(f);
  return kOk;
}
RuntimeError Read(uint8_t, uint16_t, StrDesc, StrDesc) { return kErrRemoved; }
RuntimeError Find(uint8_t, uint16_t, StrDesc, uint16_t) { return kErrRemoved; }
RuntimeError RangeFirst(uint8_t, uint16_t, StrDesc, StrDesc) { return kErrRemoved; }
RuntimeError RangeNext(uint8_t) { return kErrRemoved; }
void RangeRelease(uint8_t) {}
RuntimeError Write(uint8_t) { return kErrRemoved; }
RuntimeError Count(uint8_t, uint16_t, StrDesc, StrDesc, StrDesc, int64_t*) { return kErrRemoved; }
RuntimeError UpdateWhere(uint8_t, StrDesc, StrDesc, int64_t*) { return kErrRemoved; }

}  // namespace

const DataFileOps kLocalFileOps = {
    "local", Open, Close, Read, Find, RangeFirst, RangeNext, RangeRelease, Write, Write, Write, Write, Count, UpdateWhere,
};

}  // namespace velora
