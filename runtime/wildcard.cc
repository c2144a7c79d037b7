#include "runtime/wildcard.h"

#include <cstdint>

namespace velora {
namespace {

// Pattern tokens: a byte stands for itself; the others are the search's wildcards.
enum : uint16_t {
  kAny = 0x100,       // '*': any run
  kOne = 0x101,       // '?': one character, or nothing at the end or before a '.'
  kAnyToDot = 0x102,  // '*' before '.': any run that does not pass the name's last '.'
  kDot = 0x103,       // '.' before a wildcard or at the end: a '.' or the end of the name
};

// File names are at most 255 bytes; longer patterns match nothing.
constexpr size_t kMaxName = 255;

}  // namespace

unsigned char Cp1252Upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

bool NameEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Cp1252Upper(static_cast<unsigned char>(a[i])) != Cp1252Upper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern.size() > kMaxName || name.size() > kMaxName) return false;
  uint16_t tokens[kMaxName];
  size_t count = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '?') {
      tokens[count++] = kOne;
    } else if (c == '*') {
      tokens[count++] = next == '.' ? kAnyToDot : kAny;
    } else if (c == '.' && (next == '?' || next == '*' || i + 1 == pattern.size())) {
      tokens[count++] = kDot;
    } else {
      tokens[count++] = Cp1252Upper(static_cast<unsigned char>(c));
    }
  }

  const size_t n = name.size();
  size_t last_dot = name.rfind('.');
  if (last_dot == std::string_view::npos) last_dot = n;  // no '.' to stop at
  // reach[j]: the tokens so far can match the first j bytes of the name.
  bool reach[kMaxName + 1] = {};
  bool next[kMaxName + 1];
  reach[0] = true;
  for (size_t t = 0; t < count; ++t) {
    for (size_t j = 0; j <= n; ++j) next[j] = false;
    const uint16_t tok = tokens[t];
    bool open = false;  // some earlier start can run on to j
    for (size_t j = 0; j <= n; ++j) {
      const bool at_end = j == n;
      const unsigned char c = at_end ? 0 : static_cast<unsigned char>(name[j]);
      switch (tok) {
        case kAny:
          open = open || reach[j];
          next[j] = open;
          break;
        case kAnyToDot:
          // A run may not step over the last '.': starts before it stop there.
          if (j == last_dot + 1) open = false;
          open = open || reach[j];
          next[j] = next[j] || open;
          break;
        case kOne:
          if (!reach[j]) break;
          if (at_end || c == '.') {
            next[j] = true;
          } else {
            next[j + 1] = true;
          }
          break;
        case kDot:
          if (!reach[j]) break;
          if (at_end) {
            next[j] = true;
          } else if (c == '.') {
            next[j + 1] = true;
          }
          break;
        default:
          if (reach[j] && !at_end && Cp1252Upper(c) == tok) next[j + 1] = true;
          break;
      }
    }
    for (size_t j = 0; j <= n; ++j) reach[j] = next[j];
  }
  return reach[n];
}

}  // namespace velora
