// printf-style formatting of byte strings, built in place on the scratch stack.
#include "runtime/str_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/str_build.h"
#include "runtime/strings.h"

namespace velora {

using str_internal::ScratchBuilder;

// A C string argument is turned into a descriptor here, so %s reads it the same way as a StrDesc
// argument.
FmtArg::FmtArg(const char* v) : kind(Kind::kStr), s(StrFromC(v)) {}

namespace {

// Widths and precisions beyond any 16-bit result are all alike.
constexpr int kMaxField = 0x10000;

// One conversion being read and written.
struct Conversion {
  // Repeats are dropped and the '*' path adds '-' only when it was not written, so at most the
  // five distinct flags fit, with a terminating NUL left for Printf's "%s".
  char flags[6] = {};  // the flags as written, without repeats
  bool left = false;
  // -1 means not given; Printf then leaves the field out of the spec it builds.
  int width = -1;
  int precision = -1;
  char conv = 0;
};

// Walks the format once, copying literal runs and consuming arguments strictly in order for each
// '*' field and each conversion; arguments left over are ignored.
class Formatter {
 public:
  Formatter(StrDesc format, std::initializer_list<FmtArg> args)
      : format_(format), next_(args.begin()), end_(args.end()) {}

  // Writes the whole text into `out`; 0 or the error that stops it.
  RuntimeError Run(ScratchBuilder& out) {
    uint32_t i = 0;
    // For "a%db" with argument 5: "a" is copied, Parse reads 'd', Convert writes "5", and the next
    // pass copies "b".
    while (i < format_.len) {
      const void* pct = std::memchr(format_.ptr + i, '%', format_.len - i);
      const uint32_t stop =
          pct != nullptr ? static_cast<uint32_t>(static_cast<const char*>(pct) - format_.ptr) : format_.len;
      out.Append(format_.ptr + i, stop - i);
      if (stop >= format_.len) break;
      i = stop + 1;
      Conversion c;
      if (RuntimeError e = Parse(&i, &c)) return e;
      if (RuntimeError e = Convert(c, out)) return e;
    }
    return 0;
  }

 private:
  // Each call advances, so a '*' width and a '*' precision consume their arguments before the
  // conversion's own value.
  const FmtArg* Take() { return next_ != end_ ? next_++ : nullptr; }

  // A '*' field: an integer argument.
  RuntimeError TakeField(int* field) {
    const FmtArg* a = Take();
    if (a == nullptr || a->kind == FmtArg::Kind::kStr || a->kind == FmtArg::Kind::kDouble) return kErrData;
    // An unsigned value above INT64_MAX is clamped first, then the result is clamped to plus or
    // minus kMaxField, so a width of 100000 becomes 65536.
    const int64_t v = a->kind == FmtArg::Kind::kInt ? a->i : static_cast<int64_t>(a->u > INT64_MAX ? INT64_MAX : a->u);
    *field = v > kMaxField ? kMaxField : v < -kMaxField ? -kMaxField : static_cast<int>(v);
    return 0;
  }

  // Saturates after every digit, so v*10+9 never exceeds 655369 and cannot overflow.
  uint32_t ReadNumber(uint32_t* i) const {
    uint32_t v = 0;
    while (*i < format_.len && format_[*i] >= '0' && format_[*i] <= '9') {
      v = v * 10 + (format_[*i] - '0');
      if (v > kMaxField) v = kMaxField;
      ++*i;
    }
    return v;
  }

  // Reads flags, width, precision and length modifiers after a '%', and the
  // conversion character.
  RuntimeError Parse(uint32_t* i, Conversion* c) {
    int nflags = 0;
    // The NUL test is needed because strchr also matches the set's own terminator, which would
    // turn a NUL byte into a flag.
    while (*i < format_.len && format_[*i] != 0 && std::strchr("-0+ #", format_[*i]) != nullptr) {
      const char f = static_cast<char>(format_[*i]);
      if (std::strchr(c->flags, f) == nullptr) c->flags[nflags++] = f;
      if (f == '-') c->left = true;
      ++*i;
    }
    if (*i < format_.len && format_[*i] == '*') {
      ++*i;
      if (RuntimeError e = TakeField(&c->width)) return e;
      if (c->width < 0) {  // a negative width means left-justified
        c->width = -c->width;
        if (!c->left) c->flags[nflags++] = '-';
        c->left = true;
      }
    } else if (*i < format_.len && format_[*i] >= '0' && format_[*i] <= '9') {
      c->width = static_cast<int>(ReadNumber(i));
    }
    if (*i < format_.len && format_[*i] == '.') {
      ++*i;
      if (*i < format_.len && format_[*i] == '*') {
        ++*i;
        if (RuntimeError e = TakeField(&c->precision)) return e;
        if (c->precision < 0) c->precision = -1;  // as if omitted
      } else {
        c->precision = static_cast<int>(ReadNumber(i));
      }
    }
    while (*i < format_.len && format_[*i] != 0 && std::strchr("hlLqjzt", format_[*i]) != nullptr) ++*i;
    if (*i >= format_.len) return kErrData;  // the text ends inside a conversion
    c->conv = static_cast<char>(format_[(*i)++]);
    return 0;
  }

  // Pads `text` to the conversion's width with blanks.
  static void Padded(const Conversion& c, StrDesc text, ScratchBuilder& out) {
    // A width of -1 compares below any length, so an unset width pads nothing.
    const uint32_t pad = c.width > text.len ? static_cast<uint32_t>(c.width) - text.len : 0;
    if (!c.left) out.Fill(' ', pad);
    out.Append(text);
    if (c.left) out.Fill(' ', pad);
  }

  template <typename T>
  static void Printf(const Conversion& c, const char* length, T value, ScratchBuilder& out) {
    // Even the longest spec, with five flags, width 65536, ".65536", "ll" and the conversion,
    // needs only about 21 bytes.
    char spec[48];
    int n = std::snprintf(spec, sizeof spec, "%%%s", c.flags);
    if (c.width >= 0) n += std::snprintf(spec + n, sizeof spec - n, "%d", c.width);
    if (c.precision >= 0) n += std::snprintf(spec + n, sizeof spec - n, ".%d", c.precision);
    std::snprintf(spec + n, sizeof spec - n, "%s%c", length, c.conv);
    char* at = out.Cursor();
    // The room excludes the byte for snprintf's NUL, hence the +1; with no room the call only
    // measures. The length is added even when the output was cut, so the builder counts as
    // overflowed and Finish reports the failure.
    const int written = at != nullptr ? std::snprintf(at, out.CursorRoom() + 1, spec, value)
                                      : std::snprintf(nullptr, 0, spec, value);
    if (written > 0) out.Advance(static_cast<uint32_t>(written));
  }

  static int64_t AsSigned(const FmtArg& a) {
    switch (a.kind) {
      case FmtArg::Kind::kInt: return a.i;
      case FmtArg::Kind::kUInt: return static_cast<int64_t>(a.u);
      default:
        // NaN and values beyond about ±9.2e18 are mapped explicitly, so the cast below only ever
        // sees doubles inside the int64 range.
        if (std::isnan(a.d)) return 0;
        if (a.d >= 9.2e18) return INT64_MAX;
        if (a.d <= -9.2e18) return INT64_MIN;
        return static_cast<int64_t>(a.d);
    }
  }

  static double AsDouble(const FmtArg& a) {
    switch (a.kind) {
      case FmtArg::Kind::kInt: return static_cast<double>(a.i);
      case FmtArg::Kind::kUInt: return static_cast<double>(a.u);
      default: return a.d;
    }
  }

  RuntimeError Convert(const Conversion& c, ScratchBuilder& out) {
    if (c.conv == '%') {
      out.Put('%');
      return 0;
    }
    const FmtArg* a = Take();
    if (a == nullptr) return kErrData;  // more conversions than arguments
    const bool is_str = a->kind == FmtArg::Kind::kStr;
    switch (c.conv) {
      case 's': {
        if (!is_str) return kErrData;
        if (RuntimeError e = StrErrorOf(a->s)) return e;
        StrDesc text = a->s;
        if (c.precision >= 0 && c.precision < text.len) text.len = static_cast<uint16_t>(c.precision);
        Padded(c, text, out);
        return 0;
      }
      case 'c': {
        if (is_str) return kErrData;
        // Only the low byte is kept, so 321 prints as byte 65.
        const char byte = static_cast<char>(AsSigned(*a));
        Padded(c, StrDesc{&byte, 1}, out);
        return 0;
      }
      case 'd':
      case 'i':
        if (is_str) return kErrData;
        Printf(c, "ll", static_cast<long long>(AsSigned(*a)), out);
        return 0;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (is_str) return kErrData;
        // A signed value is reinterpreted as unsigned, so -1 with %x prints ffffffffffffffff.
        Printf(c, "ll", static_cast<unsigned long long>(a->kind == FmtArg::Kind::kUInt ? a->u : AsSigned(*a)),
               out);
        return 0;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (is_str) return kErrData;
        Printf(c, "", AsDouble(*a), out);
        return 0;
      default:
        return kErrData;  // no such conversion
    }
  }

  StrDesc format_;
  const FmtArg* next_;
  const FmtArg* end_;
};

}  // namespace

// An error descriptor given as the format is returned as it is; a conversion error becomes an
// error descriptor, and Finish gives 146 above `maximum` or 145 when the free area was too small.
StrDesc StrFormat(uint16_t maximum, StrDesc format, std::initializer_list<FmtArg> args) {
  if (!format.ok()) return format;
  ScratchBuilder out;
  if (RuntimeError e = Formatter(format, args).Run(out)) return StrError(e);
  return out.Finish(maximum, kSubFormatStrings);
}

}  // namespace velora
