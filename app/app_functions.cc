/*
 * Implements the application's expression functions and the counters file behind AUTONUM. VATv
 * reads a key or total out of a VAT table string, and VAT$ either builds a new table from a list
 * of rates or adds an amount to one rate's total and returns the changed string. AUTONUM keys a
 * counter by the current data file's name, then either stores a value through CounterSet or
 * returns the stored value plus one through CounterRead. DocSer$ joins a series letter with two
 * characters of a date. AppFunctionsRegister makes all four known to expressions through
 * FnRegister.
 */
#include "app/app_functions.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "data/structure.h"
#include "lang/dates.h"
#include "lang/expr.h"
#include "lang/functions.h"
#include "runtime/error_codes.h"
#include "runtime/fixed_number.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// One table entry: an 8-byte key followed by an 8-byte total.
constexpr uint32_t kVatEntry = 16;
// _COMPAT bit: the decade digit of a document series below "2" becomes a letter.
constexpr uint16_t kCompatSeriesLetter = 0x800;

FixedNumber LoadFixed(const char* p) {
  return FixedRead(StrMake(p, 8));
}

// --- VATv(table; entry; part) ---------------------------------------------------
RuntimeError FnVatValue(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 1, 3)) return rc;
  StrDesc table;
  if (RuntimeError rc = ArgString(call, 1, StrLit(""), &table)) return rc;
  FixedNumber n = 0;
  FixedNumber part = 0;
  if (RuntimeError rc = ArgNumber(call, 2, 0, &n)) return rc;
  if (RuntimeError rc = ArgNumber(call, 3, 0, &part)) return rc;
  // Arguments arrive as scaled FixedNumbers; RoundDiv turns them into whole numbers. Example: a
  // 40-byte table has count 2, the 8-byte tail being ignored. Entry 0 gives 2, entry 3 gives 0,
  // and entry 2 with part 1 reads bytes 24-31.
  const int64_t entry = RoundDiv(n, FixedScale());
  const int64_t which = RoundDiv(part, FixedScale());
  const int64_t count = table.len / kVatEntry;
  if (entry == 0) return FnReturnInt(call, count);
  if (entry < 0 || entry > count) return FnReturnNumber(call, 0);
  // Only part 0 (the key) and part 1 (the total) exist.
  if (which < 0 || which > 1) return kErrSyntax;
  // The table is a view into the ArgStack; read it before pushing the result.
  const FixedNumber value = LoadFixed(table.ptr + (entry - 1) * kVatEntry + which * 8);
  return FnReturnNumber(call, value);
}

// --- VAT$(table; key or keys; amount) -------------------------------------------
RuntimeError FnVatTable(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 1, 3)) return rc;
  StrDesc table_arg;
  if (RuntimeError rc = ArgString(call, 1, StrLit(""), &table_arg)) return rc;
  // Copied so that the table can be grown and changed in place before the result is pushed.
  std::string table(table_arg.view());
  char bytes[8];
  // A string second argument on an empty table builds a new table; otherwise the second argument
  // is read as a numeric key. Example: "7, 19" gives a 32-byte table with keys 7 and 19 and both
  // totals 0.
  if (ArgGiven(call, 2) && ArgKind(call, 2) == kKindString && table.empty()) {
    // A new table: one entry per rate of the list, every total 0.
    std::string keys(ArgValue(call, 2).view());
    const StrDesc list = StrMake(keys.data(), keys.size());
    const uint16_t items = ItemCount(list, ',');
    std::string built;
    for (uint16_t i = 1; i <= items; ++i) {
      FixedStore(FixedFromInt(StrToInt(StrTrim(ItemGet(list, ',', i)))), bytes);
      built.append(bytes, 8);
      FixedStore(0, bytes);
      built.append(bytes, 8);
      if (built.size() > kMaxStrLen) return kErrTooLong;
    }
    return FnReturnString(call, StrMake(built.data(), built.size()));
  }
  FixedNumber key = 0;
  FixedNumber amount = 0;
  if (RuntimeError rc = ArgNumber(call, 2, 0, &key)) return rc;
  if (RuntimeError rc = ArgNumber(call, 3, 0, &amount)) return rc;
  // A zero amount leaves the table as it was given.
  if (amount != 0) {
    FixedStore(key, bytes);
    const size_t count = table.size() / kVatEntry;
    size_t at = count;
    for (size_t i = 0; i < count; ++i) {
      // Keys are compared as stored bytes, so they match only when written by the same FixedStore.
      if (std::memcmp(table.data() + i * kVatEntry, bytes, 8) == 0) {
        at = i;
        break;
      }
    }
    if (at == count) {
      // Appended after the whole entries, so a stray tail byte would shift nothing.
      table.resize(count * kVatEntry);
      table.append(bytes, 8);
      FixedStore(0, bytes);
      table.append(bytes, 8);
      if (table.size() > kMaxStrLen) return kErrTooLong;
    }
    // Bytes 8-15 of the entry that was found or just appended.
    char* total = table.data() + at * kVatEntry + 8;
    // 64-bit addition, wrapping as the stored totals always have.
    const uint64_t sum = static_cast<uint64_t>(LoadFixed(total)) + static_cast<uint64_t>(amount);
    FixedStore(static_cast<FixedNumber>(sum), total);
  }
  return FnReturnString(call, StrMake(table.data(), table.size()));
}

// --- AUTONUM(name; value) --------------------------------------------------------

// "<current data file's name>_<name>", name trimmed at both ends.
std::string CounterKey(StrDesc name) {
  ScratchScope scope;
  std::string key;
  // When the file name is an error, the key is just '_' followed by the trimmed name.
  const uint8_t f = CurrentFile(-1);
  const StrDesc file = FileName(f, 1);
  if (file.ok()) key.assign(file.view());
  key += '_';
  key.append(StrTrim(name).view());
  return key;
}

// Reads the leading integer of a stored field. Blanks before the digits and one '-' are skipped,
// and reading stops at the first other character. Example: "      42" gives 42, "      -3" gives
// -3, and an all-blank field gives 0.
int64_t FieldNumber(const std::string& field) {
  int64_t n = 0;
  bool negative = false;
  bool digits = false;
  for (char c : field) {
    if (c == ' ' && !digits) continue;
    if (c == '-' && !digits && !negative) {
      negative = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    digits = true;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

RuntimeError FnAutoNum(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 1, 2)) return rc;
  StrDesc name_arg;
  if (RuntimeError rc = ArgString(call, 1, StrLit(""), &name_arg)) return rc;
  const std::string name(name_arg.view());
  FixedNumber value = 0;
  if (RuntimeError rc = ArgNumber(call, 2, 0, &value)) return rc;
  // A nonzero value sets the counter and is returned; zero only reads it.
  const int64_t set_to = RoundDiv(value, FixedScale());
  std::string native;
  {
    ScratchScope scope;
    const StrDesc path = CounterFilePath();
    if (!path.ok()) return StrErrorOf(path);
    native = NativePath(path);
  }
  const std::string key = CounterKey(StrMake(name.data(), name.size()));
  if (set_to != 0) {
    if (RuntimeError rc = CounterSet(native, key, set_to)) return rc;
    return FnReturnInt(call, set_to);
  }
  bool found = false;
  std::string field;
  if (RuntimeError rc = CounterRead(native, key, &found, &field)) return rc;
  // Nothing is written back, so repeated calls return the same number until the counter is set.
  return FnReturnInt(call, (found ? FieldNumber(field) : 0) + 1);
}

// --- DocSer$(series; date) -------------------------------------------------------
RuntimeError FnDocSeries(FnCall& call) {
  if (RuntimeError rc = ArgCheckCount(call, 2, 2)) return rc;
  StrDesc s;
  StrDesc d;
  if (RuntimeError rc = ArgString(call, 1, StrLit(""), &s)) return rc;
  if (RuntimeError rc = ArgString(call, 2, StrLit(""), &d)) return rc;
  std::string date(StrTrim(d, 2).view());
  if (date.empty()) {
    char today[16];
    // An empty date becomes today's date, printed as eight digits with leading zeros.
    std::snprintf(today, sizeof today, "%08u", static_cast<unsigned>(DateToday()));
    date = today;
  }
  // Padded with blanks to four characters, so that date[2] and date[3] always exist.
  date.resize(date.size() < 4 ? 4 : date.size(), ' ');
  if (VarIntTest(kSysCompat, kCompatSeriesLetter) && static_cast<unsigned char>(date[2]) < '2') {
    // Adding 17 moves an ASCII digit to a letter: '0' becomes 'A' and '1' becomes 'B'.
    date[2] = static_cast<char>(date[2] + 17);
  }
  // The series' first character, then the date's third and fourth characters. Example: series "S"
  // and date text "9876" give "S76".
  const char out[3] = {s.len > 0 ? s.ptr[0] : ' ', date[2], date[3]};
  // An empty series gives the two date characters alone.
  return s.len > 0 ? FnReturnString(call, StrMake(out, 3)) : FnReturnString(call, StrMake(out + 1, 2));
}

// An open-file-description lock over the whole file, released when the descriptor is
// closed. Waits for the other side: writers hold it for a few small writes only.
bool LockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // A length of 0 locks through the end of the file, including bytes appended later.
  lock.l_len = 0;
  int rc;
  do {
    // F_OFD_SETLKW waits until the lock is granted; a wait interrupted by a signal is retried.
    rc = ::fcntl(fd, F_OFD_SETLKW, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Closes the descriptor on every return path, which also releases its lock.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops until n bytes arrive or the file ends; *got tells how many came, so a short read is not an
// error.
bool ReadAt(int fd, char* buf, size_t n, off_t at, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r = ::pread(fd, buf + *got, n - *got, at + static_cast<off_t>(*got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return true;
}

bool WriteAt(int fd, const char* buf, size_t n, off_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, buf + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// The directory's text trimmed at the right (empty for a short or missing file).
bool ReadDirectory(int fd, std::string* dir) {
  dir->assign(kCounterDirectory, ' ');
  size_t got = 0;
  if (!ReadAt(fd, dir->data(), kCounterDirectory, 0, &got)) return false;
  dir->resize(got);
  while (!dir->empty() && (dir->back() == ' ' || dir->back() == '\0')) dir->pop_back();
  return true;
}

// 1-based position of `key` in the comma list, 0 when absent.
uint32_t KeyPosition(const std::string& dir, std::string_view key) {
  uint32_t n = 1;
  size_t start = 0;
  for (;;) {
    const size_t comma = dir.find(',', start);
    // Items match whole and case-sensitively. Example: CounterSet on an empty directory writes
    // ",key", so item 1 is empty and the first real key is at position 2.
    const std::string_view item(dir.data() + start, (comma == std::string::npos ? dir.size() : comma) - start);
    if (item == key) return n;
    if (comma == std::string::npos) return 0;
    start = comma + 1;
    ++n;
  }
}

}  // namespace

RuntimeError CounterRead(const std::string& native, std::string_view key, bool* found,
                         std::string* field) {
  *found = false;
  field->clear();
  Fd file;
  file.fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file means no keys, not an error.
  if (file.fd < 0) return errno == ENOENT ? 0 : kErrFileIo;
  if (!LockWhole(file.fd, F_RDLCK)) return kErrFileIo;
  std::string dir;
  if (!ReadDirectory(file.fd, &dir)) return kErrFileIo;
  const uint32_t k = KeyPosition(dir, key);
  if (k == 0) return 0;
  *found = true;
  char buf[8];
  size_t got = 0;
  if (!ReadAt(file.fd, buf, 8, kCounterFields + 8 * static_cast<off_t>(k - 1), &got)) return kErrFileIo;
  field->assign(buf, got);
  return 0;
}

RuntimeError CounterSet(const std::string& native, std::string_view key, int64_t value) {
  char text[32];
  // "%8lld" right-aligns in 8 characters. A value needing more, such as 123456789 or -10000000,
  // makes len exceed 8 and is refused.
  const int len = std::snprintf(text, sizeof text, "%8lld", static_cast<long long>(value));
  if (len != 8) return kErrTooLong;
  Fd file;
  // Created when missing; the 0666 mode is then reduced by the process umask.
  file.fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (file.fd < 0) return kErrFileIo;
  if (!LockWhole(file.fd, F_WRLCK)) return kErrFileIo;
  std::string dir;
  if (!ReadDirectory(file.fd, &dir)) return kErrFileIo;
  uint32_t k = KeyPosition(dir, key);
  if (k == 0) {
    // The directory grows by ",key" even when it was empty, so files written by
    // other programs of the application keep their field positions.
    std::string grown = dir + "," + std::string(key);
    // Checked before anything is written, so a full directory leaves the file untouched.
    if (grown.size() + 2 > kCounterFields) return kErrDataBounds;
    k = KeyPosition(grown, key);
    // Padding to 4094 bytes plus CR LF makes the fields start exactly at byte 4096.
    grown.resize(kCounterDirectory, ' ');
    grown += "\r\n";
    if (!WriteAt(file.fd, grown.data(), grown.size(), 0)) return kErrFileIo;
  }
  const off_t at = kCounterFields + 8 * static_cast<off_t>(k - 1);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return kErrFileIo;
  const std::string padding(kCounterDirectory, ' ');
  // Blank blocks of 4094 bytes are appended from the current end until the end passes the field.
  // Example: a new file is 4096 bytes long after its directory, and its first key's field is at
  // 4096. One block is written, ending at 8190, and the field's first 8 blanks are then
  // overwritten.
  for (off_t size = st.st_size; size <= at; size += kCounterDirectory) {
    if (!WriteAt(file.fd, padding.data(), padding.size(), size)) return kErrFileIo;
  }
  if (!WriteAt(file.fd, text, 8, at)) return kErrFileIo;
  return 0;
}

StrDesc CounterFilePath() {
  ScratchScope scope;
  StrDesc path = PathExpand(StrLit("%APPPATH_DATA%\\%APNAME%COUNT.DAT"));
  // An expansion error is returned as it came.
  if (!path.ok()) return path;
  // With CCO at 0, only the name and extension remain, so the file is looked for in the current
  // folder.
  if (ExprInt(StrLit("CCO")) == 0) path = PathPart(path, kPartName | kPartExt);
  return scope.Return(path);
}

RuntimeError AppFunctionsRegister() {
  struct Entry {
    const char* name;
    FnImpl impl;
  };
  static constexpr Entry kEntries[] = {
      {"VATv", FnVatValue}, {"VAT$", FnVatTable}, {"AUTONUM", FnAutoNum}, {"DocSer$", FnDocSeries}};
  for (const Entry& e : kEntries) {
    // Stops at the first failure; functions registered before it stay registered.
    if (RuntimeError rc = FnRegister(StrLit(e.name), e.impl, kArgRuleAll)) return rc;
  }
  return 0;
}

}  // namespace velora
