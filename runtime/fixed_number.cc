#include "runtime/fixed_number.h"

#include <cstring>
#include <limits>

#include "runtime/context.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/value_table.h"
#include "runtime/variables.h"

namespace velora {
namespace {

// The work area of a number being read holds 20 characters; the decimals up to the
// precision always go in, further ones only while there is room.
constexpr int kWorkDigits = 20;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads an optional sign and the digits after it, saturating at the 64-bit limits.
int64_t ReadSigned(const char* p, int n) {
  int i = 0;
  bool negative = false;
  if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (; i < n && IsDigit(static_cast<unsigned char>(p[i])); ++i) {
    const uint64_t d = static_cast<uint64_t>(p[i] - '0');
    if (v > (limit - d) / 10) {
      v = limit;
      break;
    }
    v = v * 10 + d;
  }
  return negative ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
}

}  // namespace

int64_t Pow10(int n) {
  static constexpr int64_t kPowers[kFixedMaxPrecision + 1] = {
      1,           10,           100,           1000,           10000,           100000,           1000000,
      10000000,    100000000,    1000000000,    10000000000,    100000000000,    1000000000000,
      10000000000000, 100000000000000, 1000000000000000, 10000000000000000, 100000000000000000,
      1000000000000000000};
  if (n <= 0) return 1;
  return kPowers[n > kFixedMaxPrecision ? kFixedMaxPrecision : n];
}

int64_t RoundDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  // Magnitudes as unsigned values so that the most negative number divides cleanly.
  const bool negative = (a < 0) != (b < 0);
  const uint64_t ua = a < 0 ? ~static_cast<uint64_t>(a) + 1 : static_cast<uint64_t>(a);
  const uint64_t ub = b < 0 ? ~static_cast<uint64_t>(b) + 1 : static_cast<uint64_t>(b);
  uint64_t q = ua / ub;
  const uint64_t r = ua % ub;
  if (r != 0 && r >= ub - r) ++q;  // the remainder is at least half the divisor
  return negative ? static_cast<int64_t>(~q + 1) : static_cast<int64_t>(q);
}

int FixedPrecision() {
  // VarIntRead(kSysPrecis) without the calls between: every number read and every
  // operator of an expression asks for it.
  const ValueTables& tables = ContextCurrent()->values;
  if (tables.entries == nullptr || kTableIntegers >= tables.count) return 0;
  const ValueTable& integers = tables.entries[kTableIntegers];
  if (kSysPrecis >= integers.count) return 0;
  int16_t stored = 0;
  std::memcpy(&stored, integers.data + kSysPrecis * sizeof stored, sizeof stored);
  const int p = stored;
  if (p < 0) return 0;
  return p > kFixedMaxPrecision ? kFixedMaxPrecision : p;
}

int64_t FixedScale() { return Pow10(FixedPrecision()); }

FixedNumber FixedRead(StrDesc s) {
  if (!s.ok()) return -1;
  if (s.len == 0) return 0;
  if (s.len != kFixedLen) return -1;
  uint64_t v = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&v, s.ptr, kFixedLen);  // the stored order is the machine's
#else
  for (int i = kFixedLen - 1; i >= 0; --i) v = (v << 8) | s[static_cast<size_t>(i)];
#endif
  return static_cast<FixedNumber>(v);
}

void FixedStore(FixedNumber v, char* out) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < kFixedLen; ++i, u >>= 8) out[i] = static_cast<char>(u & 0xFF);
}

RuntimeError FixedPush(FixedNumber v) {
  RuntimeError err = 0;
  char* at = ScratchReserve(kFixedLen, &err);
  if (at != nullptr) FixedStore(v, at);
  return err;
}

FixedNumber FixedFromInt(int64_t i) {
  return static_cast<FixedNumber>(static_cast<uint64_t>(i) * static_cast<uint64_t>(FixedScale()));
}

int16_t FixedToInt(FixedNumber v) {
  const uint64_t q = static_cast<uint64_t>(RoundDiv(v, FixedScale()));
  return static_cast<int16_t>(static_cast<uint16_t>(q & 0xFFFF));
}

FixedNumber TextToNumber(StrDesc text) {
  if (!text.ok()) return 0;
  // Plain decimal text (digits and at most one point) whose digits all fit and that
  // needs no rounding is read directly: the general reading below gives the same value.
  if (text.len > 0 && text.len <= kFixedMaxPrecision) {
    const int p = FixedPrecision();
    int64_t v = 0;
    int ints = 0;
    int decimals = 0;
    bool point = false;
    bool plain = true;
    for (uint16_t i = 0; i < text.len && plain; ++i) {
      const unsigned char c = static_cast<unsigned char>(text.ptr[i]);
      if (IsDigit(c)) {
        v = v * 10 + (c - '0');
        ++(point ? decimals : ints);
      } else if (c == '.' && !point) {
        point = true;
      } else {
        plain = false;
      }
    }
    if (plain && decimals <= p && ints + p <= kFixedMaxPrecision) return v * Pow10(p - decimals);
  }
  ScratchScope scope;
  StrDesc t = text;
  // Blanks and tabs at both ends.
  while (t.len > 0 && (t[0] == ' ' || t[0] == '\t')) t = StrSub(t, 1);
  while (t.len > 0 && (t[t.len - 1u] == ' ' || t[t.len - 1u] == '\t')) t.len--;

  // «nDk»: n followed by k zeros.
  const uint16_t d = StrFind(t, 'D');
  if (d != kNotFound) {
    const int16_t zeros = StrToInt(StrSub(t, d + 1));
    t = StrConcat(StrSub(t, 0, d), StrRepeat(StrLit("0"), zeros > 0 ? static_cast<uint16_t>(zeros) : 0));
    if (!t.ok()) return 0;
  }

  const int p = FixedPrecision();
  char work[kWorkDigits + kFixedMaxPrecision];
  int w = 0;
  uint16_t i = 0;
  // The sign and the integer digits.
  if (i < t.len && (t[i] == '-' || t[i] == '+')) work[w++] = static_cast<char>(t[i++]);
  while (i < t.len && IsDigit(t[i])) {
    if (w < kWorkDigits) work[w++] = static_cast<char>(t[i]);
    ++i;
  }
  uint16_t frac = i;
  uint16_t frac_end = i;
  if (i < t.len && t[i] == '.') {
    frac = static_cast<uint16_t>(i + 1);
    frac_end = frac;
    while (frac_end < t.len && IsDigit(t[frac_end])) ++frac_end;
  }
  // Exactly p decimals, padded with zeros.
  for (int k = 0; k < p; ++k) work[w++] = frac + k < frac_end ? static_cast<char>(t[frac + k]) : '0';
  int64_t v = ReadSigned(work, w);
  // Further decimals only round the last one kept, half away from zero, and only the
  // first of them can decide that; one that finds no room in the work area is dropped.
  const uint32_t next = frac + static_cast<uint32_t>(p);
  if (w < kWorkDigits && next < frac_end && t[next] >= '5') {
    if (w > 0 && work[0] == '-') {
      if (v != std::numeric_limits<int64_t>::min()) --v;
    } else if (v != std::numeric_limits<int64_t>::max()) {
      ++v;
    }
  }
  return v;
}

}  // namespace velora
