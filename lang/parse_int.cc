/*
 * Reads signed decimal integers from text: ReadSigned scans a sign and digits and counts the
 * digits, ParseInt skips leading blanks and tabs and takes the number at the start, and
 * ParseWholeInt requires the whole text to be that number.
 */
#include "lang/parse_int.h"

namespace velora {
namespace {

constexpr int64_t kLimit = 1000000000000000000;  // 10^18

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads from s[*i]: a sign and digits. Returns the value and the count of digits read.
int64_t ReadSigned(StrDesc s, uint32_t* i, int* digits) {
  bool negative = false;
  if (*i < s.len && (s[*i] == '-' || s[*i] == '+')) negative = s[(*i)++] == '-';
  int64_t v = 0;
  *digits = 0;
  for (; *i < s.len && IsDigit(s[*i]); ++*i, ++*digits) {
    if (v < kLimit) v = v * 10 + (s[*i] - '0');
    if (v > kLimit) v = kLimit;
  }
  return negative ? -v : v;
}

}  // namespace

int64_t ParseInt(StrDesc s) {
  if (!s.ok()) return 0;
  uint32_t i = 0;
  while (i < s.len && (s[i] == ' ' || s[i] == '\t')) ++i;
  int digits = 0;
  return ReadSigned(s, &i, &digits);
}

bool ParseWholeInt(StrDesc s, int64_t* value) {
  if (!s.ok()) return false;
  uint32_t i = 0;
  int digits = 0;
  const int64_t v = ReadSigned(s, &i, &digits);
  // Unlike ParseInt, no blanks are skipped and nothing may follow; more than 18 digits is refused,
  // so a clamped value is never returned here.
  if (i != s.len || digits == 0 || digits > 18) return false;
  *value = v;
  return true;
}

}  // namespace velora
