// libFuzzer target for the dictionary loader: every input becomes the dictionary files
// of prefix "FZ" (and of a prefix "FY" that they may include) in a private folder and
// is loaded in a fresh runtime session. A load gives 0 or one of the loader's errors,
// leaves the scratch stack where it was and the structure store consistent (fields
// laid end to end inside each record, key counts and segments within their limits),
// and closing the session leaves no live memory block.
//
// The input is split at form-feed bytes into FZDICC.DAT, FZREL.DAT, FYDICC.DAT and
// FYREL.DAT; a part that is not there is a file that is not there. Built and run by
// scripts/fuzz.sh dictionary_load; the tests replay tests/fixtures/dictionary_fuzz_seeds
// through DictionaryLoadCheck.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "data/dictionary.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/scratch.h"
#include "runtime/session.h"

namespace velora::fuzz {

namespace {

// The folder of this process's dictionary files, made on first use and removed when
// the process ends.
struct PrivateFolder {
  PrivateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velora-dictfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~PrivateFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

const std::string& Folder() {
  static const PrivateFolder folder;
  return folder.path;
}

bool WriteFile(const std::string& path, const char* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// The store's entries against each other; null when they agree.
const char* StoreCheck() {
  if (FileCount() > kMaxFiles) return "more files than the store holds";
  uint32_t fields = 0;
  uint32_t keys = 0;
  for (uint8_t f = 1; f <= FileCount(); ++f) {
    FileEntry file;
    if (!FileEntryOf(f, &file)) return "a counted file has no entry";
    uint32_t offset = 0;
    for (uint16_t j = 1; j <= file.field_count; ++j) {
      FieldEntry field;
      if (!FieldEntryOf(f, j, &field)) return "a counted field has no entry";
      if (field.offset != offset) return "a field does not follow the one before it";
      offset += field.length;
    }
    if (offset != file.record_length) return "record length is not the sum of the field lengths";
    for (uint16_t k = 1; k <= file.key_count; ++k) {
      uint16_t count = 0;
      KeySegments seg;
      if (!KeyOf(f, k, &count, &seg)) return "a counted key has no entry";
      if (count > kMaxKeySegments) return "a key with more segments than allowed";
    }
    fields += file.field_count;
    keys += file.key_count;
  }
  if (fields != FieldTotal()) return "field total differs from the files' field counts";
  if (keys != KeyTotal()) return "key total differs from the files' key counts";
  return nullptr;
}

}  // namespace

const char* DictionaryLoadCheck(const uint8_t* data, size_t size) {
  const std::string& folder = Folder();
  if (folder.empty()) return "no folder for the dictionary files";
  const char* names[] = {"FZDICC.DAT", "FZREL.DAT", "FYDICC.DAT", "FYREL.DAT"};
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (const char* name : names) {
    const std::string path = folder + "/" + name;
    if (start > size) {
      ::unlink(path.c_str());
      continue;
    }
    size_t end = start;
    while (end < size && text[end] != '\f') ++end;
    if (!WriteFile(path, text + start, end - start)) return "dictionary file not written";
    start = end + 1;
  }
  ::unlink((folder + "/load.log").c_str());

  if (RuntimeOpen() != kOk) return "session did not open";
  // Skipped lines are logged: into the private folder, not the working one.
  LogSetFile(StrLit(InternalPath(folder + "/load.log")));
  const std::string internal = InternalPath(folder);
  const ScratchMark mark = ScratchGetMark();
  const RuntimeError rc = StructLoad(StrLit(internal), StrLit("FZ"), StrLit("DEF"));
  const char* fault = nullptr;
  if (ScratchGetMark() != mark) {
    fault = "scratch stack not restored";
  } else if (rc != kOk && rc != kErrTooLong && rc != kErrFileNumber && rc != kErrFileBounds && rc != kErrData &&
             rc != kErrFileNotFound && rc != kErrDataBounds &&
             rc != kErrOutOfMemory) {  // includes nested deep enough fill the scratch stack
    static char text[64];
    std::snprintf(text, sizeof text, "the load gave an error it does not name: %u", static_cast<unsigned>(rc));
    fault = text;
  } else {
    fault = StoreCheck();
  }
  if (RuntimeClose() != kOk && fault == nullptr) fault = "memory blocks left live";
  return fault;
}

}  // namespace velora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  if (const char* fault = velora::fuzz::DictionaryLoadCheck(data, size)) {
    std::fprintf(stderr, "dictionary load fuzz: %s\n", fault);
    std::abort();
  }
  return 0;
}
