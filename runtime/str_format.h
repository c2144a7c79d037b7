// StrFormat: printf-style formatting of byte strings onto the scratch stack.
//
// Conversions: %s takes a StrDesc (or a C string), %c a byte, %d %i %u %x %X %o
// integers, %f %e %g numbers, %% a percent sign; flags '-', '0', '+', ' ', '#',
// width and precision (also as '*'). Length modifiers (l, ll, h) are accepted and
// ignored: arguments carry their own type.
#ifndef VELORA_RUNTIME_STR_FORMAT_H_
#define VELORA_RUNTIME_STR_FORMAT_H_

#include <cstdint>
#include <initializer_list>

#include "runtime/str_desc.h"

namespace velora {

// One formatting argument; converts implicitly from the usual types.
struct FmtArg {
  enum class Kind { kInt, kUInt, kDouble, kStr } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  StrDesc s;

  FmtArg(int v) : kind(Kind::kInt), i(v) {}
  FmtArg(long v) : kind(Kind::kInt), i(v) {}
  FmtArg(long long v) : kind(Kind::kInt), i(v) {}
  FmtArg(unsigned v) : kind(Kind::kUInt), u(v) {}
  FmtArg(unsigned long v) : kind(Kind::kUInt), u(v) {}
  FmtArg(unsigned long long v) : kind(Kind::kUInt), u(v) {}
  FmtArg(double v) : kind(Kind::kDouble), d(v) {}
  FmtArg(StrDesc v) : kind(Kind::kStr), s(v) {}
  FmtArg(const char* v);
};

// The formatted text as a copy; 146 (recorded with subsystem FormatStrings) when it
// would be longer than `maximum`; the error of an error descriptor argument.
StrDesc StrFormat(uint16_t maximum, StrDesc format, std::initializer_list<FmtArg> args);

}  // namespace velora

#endif  // VELORA_RUNTIME_STR_FORMAT_H_
