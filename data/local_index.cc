#include "data/local_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/temp_files.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// The state of one local file. The descriptors and blocks belong to this entry; the
// data descriptor is mirrored into the file's control block.
struct LocalIndex {
  int data_fd = -1;
  int index_fd = -1;        // the index file, when the load kept it open
  char* record = nullptr;   // one record length, for reads of stored records
  uint16_t record_length = 0;
  bool named = false;       // the index file's name is known (set by LocalOpen)
  std::string index_name;   // internal form, for error details
  std::string index_path;   // native form
  bool loaded = false;
  bool changed = false;
  uint16_t keys = 0;        // K, at least 1
  bool keyless = false;     // the structure defines no key: K is one key of no bytes
  uint32_t* lists = nullptr;      // K lists of `capacity` entries each
  uint32_t capacity = 0;
  uint32_t* free_list = nullptr;
  uint32_t free_capacity = 0;
  uint32_t n = 0;
  uint32_t free_count = 0;
  int64_t position = 0;     // found by the last search or step; -1 before the first
};

// The interactive thread's table; every context resolves to it.
LocalIndex g_local[kMaxFiles];
LocalIndexWriteFn g_writer = nullptr;

void WatchClose() { RuntimeOnClose(&LocalReset); }

LocalIndex* Slot(uint8_t f) {
  if (f < 1 || f > kMaxFiles || f > FileCount()) return nullptr;
  return &g_local[f - 1];
}

RuntimeError BadFile() { return ErrorRaise(kErrDataBounds, kSubDataFile); }

// The code with the file's name as the pending detail; recorded unless it is the
// anonymous error of an index that cannot be opened.
RuntimeError Fail(RuntimeError code, const std::string& name) {
  if (code != kErrAnonymous) ErrorRaise(code, kSubDataFile);
  return ErrorDetail(code, StrMake(name.data(), static_cast<uint16_t>(name.size() > 0xFFFF ? 0xFFFF : name.size())));
}

void FreeArrays(LocalIndex& s) {
  if (s.lists != nullptr) MemFree(kTagLocalIndex, s.lists);
  if (s.free_list != nullptr) MemFree(kTagLocalIndex, s.free_list);
  s.lists = nullptr;
  s.free_list = nullptr;
  s.capacity = s.free_capacity = s.n = s.free_count = 0;
  s.position = 0;
  s.loaded = s.changed = false;
}

void CloseIndexFile(LocalIndex& s) {
  if (s.index_fd >= 0) ::close(s.index_fd);
  s.index_fd = -1;
}

uint32_t* Alloc(uint64_t entries) {
  const uint64_t bytes = entries * sizeof(uint32_t);
  if (bytes > 0xFFFFFFFFull - 4) return nullptr;
  const uint16_t at = MemAllocEntry(kTagLocalIndex, static_cast<uint32_t>(bytes), kNoFill);
  return at == kNoEntry ? nullptr : reinterpret_cast<uint32_t*>(MemEntryData(at));
}

// Arrays for n records and f free entries; the counts are set, the contents not.
RuntimeError AllocArrays(LocalIndex& s, uint32_t n, uint32_t f) {
  const uint64_t capacity = LocalCapacity(n);
  const uint64_t free_capacity = LocalCapacity(f);
  if (capacity > 0xFFFFFFFFull) return ErrorRaise(kErrOutOfMemory, kSubDataFile);
  s.lists = Alloc(capacity * s.keys);
  s.free_list = Alloc(free_capacity);
  if (s.lists == nullptr || s.free_list == nullptr) {
    FreeArrays(s);
    return ErrorRaise(kErrOutOfMemory, kSubDataFile);
  }
  s.capacity = static_cast<uint32_t>(capacity);
  s.free_capacity = static_cast<uint32_t>(free_capacity);
  s.n = n;
  s.free_count = f;
  s.position = 0;
  s.loaded = true;
  s.changed = false;
  return kOk;
}

void FromLittleEndian(uint32_t* p, uint32_t count) {
  if constexpr (std::endian::native != std::endian::little) {
    for (uint32_t i = 0; i < count; ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(p + i);
      p[i] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
  }
}

void ToLittleEndian(const uint32_t* in, uint32_t count, unsigned char* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = in[i];
    out[4 * i] = static_cast<unsigned char>(v);
    out[4 * i + 1] = static_cast<unsigned char>(v >> 8);
    out[4 * i + 2] = static_cast<unsigned char>(v >> 16);
    out[4 * i + 3] = static_cast<unsigned char>(v >> 24);
  }
}

// Reads exactly `bytes` at `offset`; false at the end of the file or on an error.
bool ReadAt(int fd, void* into, size_t bytes, off_t offset) {
  auto* p = static_cast<char*>(into);
  while (bytes > 0) {
    const ssize_t got = ::pread(fd, p, bytes, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    bytes -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// Reads `count` numbers at `offset` in pieces of at most kLocalIndexPiece.
bool ReadNumbers(int fd, uint32_t* into, uint32_t count, off_t offset) {
  while (count > 0) {
    const uint32_t piece = count < kLocalIndexPiece ? count : kLocalIndexPiece;
    if (!ReadAt(fd, into, size_t{piece} * 4, offset)) return false;
    FromLittleEndian(into, piece);
    into += piece;
    count -= piece;
    offset += off_t{piece} * 4;
  }
  return true;
}

ssize_t WritePiece(int fd, const void* data, size_t size) {
  for (;;) {
    const ssize_t put = g_writer != nullptr ? g_writer(fd, data, size) : ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    return put;
  }
}

// Writes `count` numbers in pieces of at most kLocalIndexPiece; a short write fails.
bool WriteNumbers(int fd, const uint32_t* from, uint32_t count) {
  unsigned char buffer[kLocalIndexPiece * 4];
  while (count > 0) {
    const uint32_t piece = count < kLocalIndexPiece ? count : kLocalIndexPiece;
    ToLittleEndian(from, piece, buffer);
    const size_t bytes = size_t{piece} * 4;
    if (WritePiece(fd, buffer, bytes) != static_cast<ssize_t>(bytes)) return false;
    from += piece;
    count -= piece;
  }
  return true;
}

// Writes the index to a new file beside it and renames that into place, so that a
// crash or a full disk leaves the previous index whole. False on any failure; the new
// file is removed then.
bool ReplaceIndex(const LocalIndex& s) {
  const std::string& target = s.index_path;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "/." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // The new index keeps the permissions of the one it replaces.
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  const uint32_t header[2] = {s.free_count, s.n};
  bool ok = WriteNumbers(fd, header, 2) && WriteNumbers(fd, s.free_list, s.free_count);
  for (uint16_t k = 0; ok && k < s.keys; ++k) ok = WriteNumbers(fd, s.lists + size_t{k} * s.capacity, s.n);
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Compares `value` with the key value of stored record `record` over the value's
// length, the way StrCompare compares the value with that many bytes of the key.
// Segments past the record's end are cut as KeyValue cuts them.
RuntimeError CompareStored(LocalIndex& s, uint16_t segments, const KeySegments& seg, StrDesc value,
                           uint32_t record, int* result) {
  if (!ReadAt(s.data_fd, s.record, s.record_length, off_t{record} * s.record_length)) {
    return ErrorRaise(kErrRead, kSubDataFile);
  }
  uint32_t done = 0;
  for (uint16_t i = 0; i < segments && done < value.len; ++i) {
    const uint32_t start = seg.pair[i].start;
    uint32_t avail = start < s.record_length ? s.record_length - start : 0;
    if (avail > seg.pair[i].length) avail = seg.pair[i].length;
    const uint32_t n = avail < value.len - done ? avail : value.len - done;
    const int c = n > 0 ? std::memcmp(value.ptr + done, s.record + start, n) : 0;
    if (c != 0) {
      *result = c < 0 ? -1 : 1;
      return kOk;
    }
    done += n;
  }
  *result = done < value.len ? 1 : 0;  // a key shorter than the value sorts first
  return kOk;
}

// With `skip` (a position of key list k, or -1 for none) the entry there is left out
// of the search, as if it were not in the list: positions are then those of the list
// without it. A record whose key changes is placed this way before it is moved.
LocalFound Search(LocalIndex& s, uint8_t f, uint16_t k, StrDesc value, int mode, int64_t skip = -1) {
  LocalFound out;
  if (!value.ok()) {
    out.status = StrErrorOf(value);
    return out;
  }
  if (!s.loaded || s.data_fd < 0) {
    out.status = ErrorRaise(kErrFileNotInit, kSubDataFile);
    return out;
  }
  if (k < 1 || k > s.keys) {
    out.status = BadFile();
    return out;
  }
  uint16_t segments = 0;
  KeySegments seg{};
  // A file without keys is indexed by one key of no bytes: every record compares equal.
  if (!KeyOf(f, k, &segments, &seg)) segments = 0;
  const uint16_t key_length = segments > 0 ? KeyLength(f, k, 0) : 0;
  if (value.len > key_length) value.len = key_length;
  const uint32_t* list = s.lists + size_t{k - 1u} * s.capacity;
  const bool skipping = skip >= 0 && skip < int64_t{s.n};
  const uint32_t count = skipping ? s.n - 1 : s.n;
  auto entry = [&](uint32_t at) { return list[skipping && at >= skip ? at + 1 : at]; };
  int c = 0;
  auto compare = [&](uint32_t at) { return CompareStored(s, segments, seg, value, entry(at), &c); };

  uint32_t lo = 0;
  uint32_t hi = count;
  bool equal = false;
  uint32_t mid = 0;
  while (lo < hi) {
    mid = lo + (hi - lo) / 2;
    if (RuntimeError rc = compare(mid)) {
      out.status = rc;
      return out;
    }
    if (c == 0) {
      equal = true;
      break;
    }
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  uint32_t at = lo;
  if (equal) {
    // The equal entries are contiguous: search the boundary on the side the mode asks
    // for instead of stepping one stored record at a time.
    if (mode == kLocalSearchFirst) {
      uint32_t a = lo;
      uint32_t b = mid;  // list[b] is equal
      while (a < b) {
        const uint32_t m = a + (b - a) / 2;
        if (RuntimeError rc = compare(m)) {
          out.status = rc;
          return out;
        }
        if (c > 0) {
          a = m + 1;
        } else {
          b = m;
        }
      }
      at = b;
    } else {
      uint32_t a = mid;  // list[a] is equal
      uint32_t b = hi;
      while (b - a > 1) {
        const uint32_t m = a + (b - a) / 2;
        if (RuntimeError rc = compare(m)) {
          out.status = rc;
          return out;
        }
        if (c < 0) {
          b = m;
        } else {
          a = m;
        }
      }
      at = a;
    }
  }
  s.position = at;
  out.position = at;
  if (at < count) {
    out.status = equal ? 0 : 1;
    out.record = entry(at);
  } else {
    out.status = 2;
  }
  return out;
}

}  // namespace

RuntimeError LocalOpen(uint8_t f) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  WatchClose();
  if (s->data_fd >= 0 || s->named || s->loaded) {
    const RuntimeError rc = LocalClose(f);
    LocalDataClose(f);
    if (rc != kOk) return rc;
  }
  FileEntry e;
  FileEntryOf(f, &e);
  if (e.record_length == 0) return ErrorRaise(kErrFileNotInit, kSubDataFile);

  ScratchScope scope;
  const StrDesc data_name = FileName(f, 2);
  if (!data_name.ok()) return StrErrorOf(data_name);
  // Only a regular file can hold records at fixed places.
  const int fd = ::open(NativePathExisting(data_name).c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return Fail(kErrFileIo, std::string(data_name.ptr, data_name.len));
  }
  s->record = static_cast<char*>(MemAlloc(kTagLocalIndex, e.record_length));
  if (s->record == nullptr) {
    ::close(fd);
    return ErrorRaise(kErrOutOfMemory, kSubDataFile);
  }
  s->data_fd = fd;
  s->record_length = e.record_length;
  s->keys = e.key_count > 0 ? e.key_count : 1;
  s->keyless = e.key_count == 0;

  StrDesc index_name;
  if (VarIntTest(kSysUpStat, 0x2)) {
    index_name = TempFileCreate(FileKindExt(VarIntTest(kSysCompat, 0x2) ? 4 : 3));
  } else {
    index_name = FileName(f, 3);
  }
  RuntimeError rc = index_name.ok() ? kOk : StrErrorOf(index_name);
  if (rc == kOk) {
    s->index_name.assign(index_name.ptr, index_name.len);
    s->index_path = NativePathExisting(index_name);
    s->named = true;
    rc = LocalIndexLoad(f, true);
  }
  if (rc != kOk) {
    s->named = false;
    LocalDataClose(f);
    return rc;
  }
  FileControlBlock& block = FileControl(f);
  block.handle = fd;
  block.open_mode = 2;
  return kOk;
}

RuntimeError LocalIndexLoad(uint8_t f, bool keep_handle) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  if (!s->named) return ErrorRaise(kErrFileNotInit, kSubDataFile);
  WatchClose();
  FreeArrays(*s);
  CloseIndexFile(*s);

  // Not blocking: a pipe in the index's place must not hang the open.
  const int fd = ::open(s->index_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A file that was never saved has an empty index.
    if (errno == ENOENT) return AllocArrays(*s, 0, 0);
    return Fail(kErrAnonymous, s->index_name);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(kErrAnonymous, s->index_name);
  }
  // An empty file (a fresh temporary name) is an empty index.
  RuntimeError rc = kOk;
  if (st.st_size == 0) {
    rc = AllocArrays(*s, 0, 0);
  } else {
    uint32_t header[2] = {0, 0};
    if (!ReadNumbers(fd, header, 2, 0)) {
      rc = Fail(kErrDiskIo, s->index_name);
    } else {
      const uint32_t free_count = header[0];
      const uint32_t n = header[1];
      // The counts must describe this file exactly before anything of their size is
      // allocated: a damaged header must not ask for gigabytes.
      const uint64_t slots = uint64_t{n} + free_count;
      const uint64_t need = 8 + 4 * uint64_t{free_count} + 4 * uint64_t{n} * s->keys;
      if (static_cast<uint64_t>(st.st_size) != need || slots >= kLocalNoRecord) {
        rc = Fail(kErrDiskIo, s->index_name);
      } else {
        rc = AllocArrays(*s, n, free_count);
      }
      bool ok = rc == kOk && ReadNumbers(fd, s->free_list, free_count, 8);
      const off_t lists_at = 8 + 4 * off_t{free_count};
      for (uint16_t k = 0; ok && k < s->keys; ++k) {
        ok = ReadNumbers(fd, s->lists + size_t{k} * s->capacity, n, lists_at + 4 * off_t{n} * k);
      }
      // Every record number must name a record the file can hold.
      for (uint32_t i = 0; ok && i < free_count; ++i) ok = s->free_list[i] < slots;
      for (uint16_t k = 0; ok && k < s->keys; ++k) {
        const uint32_t* list = s->lists + size_t{k} * s->capacity;
        for (uint32_t i = 0; ok && i < n; ++i) ok = list[i] < slots;
      }
      if (rc == kOk && !ok) {
        FreeArrays(*s);
        rc = Fail(kErrDiskIo, s->index_name);
      }
    }
  }
  if (rc == kOk && keep_handle) {
    s->index_fd = fd;
  } else {
    ::close(fd);
  }
  return rc;
}

RuntimeError LocalIndexSave(uint8_t f) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  RuntimeError rc = kOk;
  if (s->loaded && s->changed) {
    if (ReplaceIndex(*s)) {
      // The kept handle names the file that was replaced.
      CloseIndexFile(*s);
    } else {
      rc = Fail(kErrDiskIo, s->index_name);
    }
  }
  FreeArrays(*s);
  return rc;
}

RuntimeError LocalClose(uint8_t f) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  const RuntimeError rc = LocalIndexSave(f);
  CloseIndexFile(*s);
  return rc;
}

void LocalDataClose(uint8_t f) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return;
  if (s->data_fd >= 0) ::close(s->data_fd);
  if (s->record != nullptr) MemFree(kTagLocalIndex, s->record);
  s->data_fd = -1;
  s->record = nullptr;
  FileControlBlock& block = FileControl(f);
  block.handle = -1;
  block.open_mode = 0;
}

RuntimeError LocalRead(uint8_t f, uint32_t record, char* buffer) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  if (s->data_fd < 0) return ErrorRaise(kErrFileNotInit, kSubDataFile);
  if (!ReadAt(s->data_fd, buffer, s->record_length, off_t{record} * s->record_length)) {
    return ErrorRaise(kErrRead, kSubDataFile);
  }
  return kOk;
}

RuntimeError LocalWrite(uint8_t f, uint32_t record) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  if (s->data_fd < 0) return ErrorRaise(kErrFileNotInit, kSubDataFile);
  const StrDesc current = RecordView(f, 1);
  if (!current.ok()) return StrErrorOf(current);
  if (current.len != s->record_length) return ErrorRaise(kErrFileNotInit, kSubDataFile);
  const char* p = current.ptr;
  size_t left = current.len;
  off_t at = off_t{record} * s->record_length;
  while (left > 0) {
    const ssize_t put = ::pwrite(s->data_fd, p, left, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return ErrorRaise(kErrWrite, kSubDataFile);
    p += put;
    left -= static_cast<size_t>(put);
    at += put;
  }
  return kOk;
}

StrDesc LocalKeyOf(uint8_t f, uint16_t k, uint32_t record) {
  LocalIndex* s = Slot(f);
  if (s == nullptr || s->record == nullptr || LocalRead(f, record, s->record) != kOk) return StrLit("");
  return KeyValue(f, k, StrDesc{s->record, s->record_length});
}

LocalFound LocalSearch(uint8_t f, uint16_t k, StrDesc value, int mode) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) {
    LocalFound out;
    out.status = BadFile();
    return out;
  }
  return Search(*s, f, k, value, mode);
}

LocalFound LocalStep(uint8_t f, uint16_t k, int delta) {
  LocalFound out;
  LocalIndex* s = Slot(f);
  if (s == nullptr || !s->loaded || k < 1 || k > s->keys) {
    out.status = s == nullptr || s->loaded ? BadFile() : ErrorRaise(kErrFileNotInit, kSubDataFile);
    return out;
  }
  int64_t at = s->position + delta;
  if (at < -1) at = -1;
  if (at > int64_t{s->n}) at = s->n;
  s->position = at;
  out.position = at;
  if (at >= 0 && at < int64_t{s->n}) {
    out.status = 0;
    out.record = s->lists[size_t{k - 1u} * s->capacity + static_cast<uint32_t>(at)];
  }
  return out;
}

uint32_t LocalCount(uint8_t f) {
  const LocalIndex* s = Slot(f);
  return s != nullptr && s->loaded ? s->n : 0;
}

uint32_t LocalFreeCount(uint8_t f) {
  const LocalIndex* s = Slot(f);
  return s != nullptr && s->loaded ? s->free_count : 0;
}

uint32_t LocalRecordAt(uint8_t f, uint16_t k, uint32_t position) {
  const LocalIndex* s = Slot(f);
  if (s == nullptr || !s->loaded || k < 1 || k > s->keys || position >= s->n) return kLocalNoRecord;
  return s->lists[size_t{k - 1u} * s->capacity + position];
}

uint32_t LocalListCapacity(uint8_t f) {
  const LocalIndex* s = Slot(f);
  return s != nullptr && s->loaded ? s->capacity : 0;
}

RuntimeError LocalAppend(uint8_t f, uint32_t* written) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  if (s->data_fd < 0 || FileControl(f).handle != s->data_fd) {
    if (RuntimeError rc = LocalOpen(f)) return rc;
  }
  // A full index is saved and read back, which gives it the next capacity.
  if (!s->loaded || s->n >= s->capacity) {
    if (RuntimeError rc = LocalIndexSave(f)) return rc;
    if (RuntimeError rc = LocalIndexLoad(f, true)) return rc;
  }
  if (s->free_count == 0 && uint64_t{s->n} + 1 >= kLocalNoRecord) return ErrorRaise(kErrDataBounds, kSubDataFile);
  const uint32_t record = s->free_count > 0 ? s->free_list[s->free_count - 1] : s->n;

  ScratchScope scope;
  const StrDesc current = RecordView(f, 1);
  if (!current.ok()) return StrErrorOf(current);
  // Every insert position is found before anything changes, so that a failed read
  // leaves the lists as they were.
  uint32_t insert_at[0x100];
  uint32_t* at = s->keys <= 0x100 ? insert_at : Alloc(s->keys);
  if (at == nullptr) return ErrorRaise(kErrOutOfMemory, kSubDataFile);
  const int current_key = CurrentKey(f, -1);
  bool duplicate = false;
  RuntimeError rc = kOk;
  for (uint16_t k = 1; rc == kOk && k <= s->keys; ++k) {
    const StrDesc value = s->keyless ? StrLit("") : KeyValue(f, k, current);
    const LocalFound found = Search(*s, f, k, value, kLocalSearchLast);
    // The new record goes behind its equals, so the first record with its value of
    // the current key is another one exactly when an equal one was found.
    if (k == current_key) duplicate = found.status == 0;
    if (found.status == 0) {
      at[k - 1] = static_cast<uint32_t>(found.position) + 1;
    } else if (found.status == 1 || found.status == 2) {
      at[k - 1] = static_cast<uint32_t>(found.position);
    } else {
      rc = found.status;
    }
  }
  // The record goes to the disk before it is indexed: a failed write indexes nothing.
  if (rc == kOk) rc = LocalWrite(f, record);
  if (rc == kOk) {
    for (uint16_t k = 0; k < s->keys; ++k) {
      uint32_t* list = s->lists + size_t{k} * s->capacity;
      std::memmove(list + at[k] + 1, list + at[k], size_t{s->n - at[k]} * sizeof(uint32_t));
      list[at[k]] = record;
    }
    if (s->free_count > 0) --s->free_count;
    ++s->n;
    s->changed = true;
    if (written != nullptr) *written = record;
  }
  if (at != insert_at) MemFree(kTagLocalIndex, at);
  if (rc != kOk) return rc;

  // Files numbered by an "N_LINE" field take equal keys as a matter of course.
  if (s->keyless || FieldByName(f, StrLit("N_LINE")) >= 0) return kOk;
  return duplicate ? kNoticeDuplicateKey : kOk;
}

namespace {

// The key value of stored record `record` (scratch copy; empty for a file without
// keys), or an error descriptor when the record cannot be read.
StrDesc StoredKey(LocalIndex& s, uint8_t f, uint16_t k, uint32_t record) {
  if (!ReadAt(s.data_fd, s.record, s.record_length, off_t{record} * s.record_length)) {
    return StrError(ErrorRaise(kErrRead, kSubDataFile));
  }
  if (s.keyless) return StrLit("");
  return KeyValue(f, k, StrDesc{s.record, s.record_length});
}

// The position of `record` in key list k: searched among the entries equal to its
// stored key value, else (an index out of step with its records) over the whole list.
LocalFound Locate(LocalIndex& s, uint8_t f, uint16_t k, uint32_t record) {
  LocalFound out;
  ScratchScope scope;
  const StrDesc value = StoredKey(s, f, k, record);
  const uint32_t* list = s.lists + size_t{k - 1u} * s.capacity;
  if (value.ok()) {
    const LocalFound first = Search(s, f, k, value, kLocalSearchFirst);
    const LocalFound last = first.status == 0 ? Search(s, f, k, value, kLocalSearchLast) : first;
    if (first.status == 0 && last.status == 0) {
      for (uint32_t at = static_cast<uint32_t>(first.position); at <= last.position; ++at) {
        if (list[at] == record) {
          out.status = 0;
          out.position = at;
          out.record = record;
          return out;
        }
      }
    }
  }
  for (uint32_t at = 0; at < s.n; ++at) {
    if (list[at] == record) {
      out.status = 0;
      out.position = at;
      out.record = record;
      return out;
    }
  }
  out.status = kNoticeNotFound;
  return out;
}

// Moves the entry at position `from` of `list` so that it lands at `to`, a position of
// the list without it.
void MoveEntry(uint32_t* list, uint32_t from, uint32_t to) {
  const uint32_t record = list[from];
  if (to < from) {
    std::memmove(list + to + 1, list + to, size_t{from - to} * sizeof(uint32_t));
  } else if (to > from) {
    std::memmove(list + from, list + from + 1, size_t{to - from} * sizeof(uint32_t));
  }
  list[to] = record;
}

// The open, loaded index of file f, or the error that prevents it.
RuntimeError Loaded(uint8_t f, LocalIndex** out) {
  LocalIndex* s = Slot(f);
  if (s == nullptr) return BadFile();
  if (s->data_fd < 0 || FileControl(f).handle != s->data_fd) {
    if (RuntimeError rc = LocalOpen(f)) return rc;
  }
  if (!s->loaded) {
    if (RuntimeError rc = LocalIndexLoad(f, true)) return rc;
  }
  *out = s;
  return kOk;
}

}  // namespace

LocalFound LocalLocate(uint8_t f, uint16_t k, uint32_t record) {
  LocalFound out;
  LocalIndex* s = Slot(f);
  if (s == nullptr || !s->loaded || s->data_fd < 0 || k < 1 || k > s->keys) {
    out.status = s == nullptr || s->loaded ? BadFile() : ErrorRaise(kErrFileNotInit, kSubDataFile);
    return out;
  }
  return Locate(*s, f, k, record);
}

RuntimeError LocalRewrite(uint8_t f, uint32_t record) {
  LocalIndex* s = nullptr;
  if (RuntimeError rc = Loaded(f, &s)) return rc;
  if (record >= uint64_t{s->n} + s->free_count) return BadFile();
  ScratchScope scope;
  const StrDesc current = RecordView(f, 1);
  if (!current.ok()) return StrErrorOf(current);
  // Where the record leaves and enters each key list whose value changes, all found
  // before anything is written, so that a failed read leaves file and index as they were.
  uint32_t moves[0x100][2];
  uint32_t (*move)[2] = moves;
  uint32_t* spill = nullptr;
  if (s->keys > 0x100) {
    spill = Alloc(uint64_t{s->keys} * 2);
    if (spill == nullptr) return ErrorRaise(kErrOutOfMemory, kSubDataFile);
    move = reinterpret_cast<uint32_t(*)[2]>(spill);
  }
  RuntimeError rc = kOk;
  for (uint16_t k = 1; rc == kOk && k <= s->keys; ++k) {
    move[k - 1][0] = move[k - 1][1] = kLocalNoRecord;
    if (s->keyless) break;
    const StrDesc before = StoredKey(*s, f, k, record);
    const StrDesc after = KeyValue(f, k, current);
    if (!before.ok() || !after.ok()) {
      rc = !before.ok() ? StrErrorOf(before) : StrErrorOf(after);
      break;
    }
    if (StrCompare(before, after) == 0) continue;
    const LocalFound from = Locate(*s, f, k, record);
    if (from.status != 0) {
      rc = from.status >= kErrTypes ? from.status : ErrorRaise(kErrDiskIo, kSubDataFile);
      break;
    }
    // Behind its new equals, as a new record would go.
    const LocalFound to = Search(*s, f, k, after, kLocalSearchLast, from.position);
    if (to.status >= kErrTypes) {
      rc = to.status;
      break;
    }
    move[k - 1][0] = static_cast<uint32_t>(from.position);
    move[k - 1][1] = static_cast<uint32_t>(to.status == 0 ? to.position + 1 : to.position);
  }
  if (rc == kOk) rc = LocalWrite(f, record);
  if (rc == kOk) {
    for (uint16_t k = 0; k < s->keys && !s->keyless; ++k) {
      if (move[k][0] == kLocalNoRecord) continue;
      MoveEntry(s->lists + size_t{k} * s->capacity, move[k][0], move[k][1]);
      s->changed = true;
    }
  }
  if (spill != nullptr) MemFree(kTagLocalIndex, spill);
  return rc;
}

RuntimeError LocalRemove(uint8_t f, uint32_t record) {
  LocalIndex* s = nullptr;
  if (RuntimeError rc = Loaded(f, &s)) return rc;
  // Every position is found before any list changes.
  uint32_t positions[0x100];
  uint32_t* at = s->keys <= 0x100 ? positions : Alloc(s->keys);
  if (at == nullptr) return ErrorRaise(kErrOutOfMemory, kSubDataFile);
  RuntimeError rc = kOk;
  for (uint16_t k = 1; rc == kOk && k <= s->keys; ++k) {
    const LocalFound found = Locate(*s, f, k, record);
    if (found.status == 0) {
      at[k - 1] = static_cast<uint32_t>(found.position);
    } else {
      rc = found.status;
    }
  }
  // The free list grows by whole blocks, like the key lists.
  if (rc == kOk && s->free_count >= s->free_capacity) {
    const uint64_t capacity = LocalCapacity(uint64_t{s->free_count} + 1);
    uint32_t* grown = Alloc(capacity);
    if (grown == nullptr) {
      rc = ErrorRaise(kErrOutOfMemory, kSubDataFile);
    } else {
      if (s->free_count > 0) std::memcpy(grown, s->free_list, size_t{s->free_count} * sizeof(uint32_t));
      if (s->free_list != nullptr) MemFree(kTagLocalIndex, s->free_list);
      s->free_list = grown;
      s->free_capacity = static_cast<uint32_t>(capacity);
    }
  }
  if (rc == kOk) {
    for (uint16_t k = 0; k < s->keys; ++k) {
      uint32_t* list = s->lists + size_t{k} * s->capacity;
      std::memmove(list + at[k], list + at[k] + 1, size_t{s->n - at[k] - 1} * sizeof(uint32_t));
    }
    --s->n;
    s->free_list[s->free_count++] = record;
    s->position = at[0];
    s->changed = true;
  }
  if (at != positions) MemFree(kTagLocalIndex, at);
  return rc;
}

RuntimeError LocalTruncate(uint8_t f) {
  LocalIndex* s = nullptr;
  if (RuntimeError rc = Loaded(f, &s)) return rc;
  FreeArrays(*s);
  if (RuntimeError rc = AllocArrays(*s, 0, 0)) return rc;
  // The empty index reaches the disk before the records go: a crash in between leaves
  // records no index names, never an index naming records that are gone.
  if (!ReplaceIndex(*s)) return Fail(kErrDiskIo, s->index_name);
  CloseIndexFile(*s);
  if (::ftruncate(s->data_fd, 0) != 0) return ErrorRaise(kErrWrite, kSubDataFile);
  return kOk;
}

void LocalReset() {
  for (uint8_t i = 0; i < kMaxFiles; ++i) {
    LocalIndex& s = g_local[i];
    FreeArrays(s);
    CloseIndexFile(s);
    if (s.data_fd >= 0) ::close(s.data_fd);
    if (s.record != nullptr) MemFree(kTagLocalIndex, s.record);
    s = LocalIndex{};
  }
  g_writer = nullptr;
}

void LocalSetIndexWriter(LocalIndexWriteFn fn) { g_writer = fn; }

}  // namespace velora
