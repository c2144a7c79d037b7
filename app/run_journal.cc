// The run journal's lines: writing, masking, reading back, and the append.
#include "app/run_journal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "runtime/os_env.h"

namespace velora {
namespace {

// --- Writing ---------------------------------------------------------------------------

void PutString(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  out += '"';
}

void PutKey(std::string& out, const char* key) {
  // Every member but the first follows a value, so a comma is due unless the object was just
  // opened; the callers shown always open with '{' first, so `out` is not empty here.
  if (out.back() != '{') out += ',';
  PutString(out, key);
  out += ':';
}
void Put(std::string& out, const char* key, std::string_view value) {
  PutKey(out, key);
  PutString(out, value);
}
void Put(std::string& out, const char* key, int64_t value) {
  PutKey(out, key);
  out += std::to_string(value);
}

// --- Reading: a small JSON reader over one line ----------------------------------------

class Reader {
 public:
  // The reader walks `s_` with index `i_`. Its methods return false on malformed input, and any
  // Fail leaves ok_ false for good, so a caller can check ok() once at the end.
  explicit Reader(std::string_view text) : s_(text) {}

  bool ok() const { return ok_; }
  bool AtEnd() {
    Blanks();
    return i_ == s_.size();
  }
  bool Take(char c) {
    Blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // Take returns false without marking a failure, so it can probe for an optional ',' or closing
  // bracket; Expect turns a missing character into a failure.
  bool Expect(char c) { return Take(c) || Fail(); }

  bool String(std::string* out) {
    if (!Expect('"')) return false;
    out->clear();
    // Reads up to the closing quote, decoding escapes into bytes; a raw control byte, an unknown
    // escape, or a line that ends before the closing quote fails.
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail();
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return Fail();
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': *out += e; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {  // a pair stands for one code point
            unsigned low = 0;
            if (!(Take('\\') && i_ < s_.size() && s_[i_++] == 'u' && Hex4(&low)) || low < 0xDC00 || low > 0xDFFF) {
              return Fail();
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            // A low surrogate with no high one before it is refused.
            return Fail();
          }
          Utf8(cp, out);
          break;
        }
        default:
          return Fail();
      }
    }
    return Fail();
  }

  bool Integer(int64_t* out) {
    Blanks();
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    int64_t v = 0;
    size_t digits = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      // At most 18 digits: 999,999,999,999,999,999 is below INT64_MAX (about 9.22e18), so v * 10 +
      // digit cannot overflow, and a 19-digit number is refused.
      if (++digits > 18) return Fail();
      v = v * 10 + (s_[i_++] - '0');
    }
    // A lone '-' or no digit at all fails. The sign was at `start`, the first non-blank position,
    // so "-42" yields -42 and "-0" yields 0.
    if (digits == 0) return Fail();
    *out = s_[start] == '-' ? -v : v;
    return true;
  }

  // A 16-bit code or number.
  bool Small(uint16_t* out) {
    int64_t v = 0;
    if (!Integer(&v)) return false;
    // Codes, numbers and step numbers are uint16_t, so a value outside 0..65535, such as 70000,
    // fails the line instead of wrapping.
    if (v < 0 || v > 0xFFFF) return Fail();
    *out = static_cast<uint16_t>(v);
    return true;
  }

  // Any value, thrown away; nesting is bounded so that a hostile line cannot exhaust
  // the stack.
  bool Skip(int depth = 0) {
    if (depth > 64) return Fail();
    Blanks();
    if (i_ >= s_.size()) return Fail();
    const char c = s_[i_];
    if (c == '"') {
      std::string ignored;
      return String(&ignored);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      // An empty object or array closes at once; otherwise members (key, ':' and value) or
      // elements are skipped until no ',' follows.
      if (Take(close)) return true;
      do {
        if (c == '{') {
          std::string key;
          if (!String(&key) || !Expect(':')) return false;
        }
        if (!Skip(depth + 1)) return false;
      } while (Take(','));
      return Expect(close);
    }
    // Literals are matched exactly at the current position; "nul" or "+5" falls through to Integer
    // and fails there.
    for (const char* word : {"true", "false", "null"}) {
      const std::string_view w(word);
      if (s_.substr(i_, w.size()) == w) {
        i_ += w.size();
        return true;
      }
    }
    int64_t number = 0;
    // The integer part must be present, so ".5" fails while "1.5e3" is read over whole.
    if (!Integer(&number)) return false;
    // Fractions and exponents are read over; the journal writes none.
    while (i_ < s_.size() && (std::string_view("0123456789.eE+-").find(s_[i_]) != std::string_view::npos)) ++i_;
    return true;
  }

  // Calls member(key) for each member of an object; member reads the value.
  template <typename F>
  bool Object(F member) {
    if (!Expect('{')) return false;
    // After each ',' another member is required, so a trailing comma as in {"a":1,} fails when
    // String meets the '}'.
    if (Take('}')) return true;
    do {
      std::string key;
      if (!String(&key) || !Expect(':') || !member(key)) return false;
    } while (Take(','));
    return Expect('}');
  }

  // Calls element() for each element of an array.
  template <typename F>
  bool Array(F element) {
    if (!Expect('[')) return false;
    if (Take(']')) return true;
    do {
      if (!element()) return false;
    } while (Take(','));
    return Expect(']');
  }

  // Reads an array of objects into `out`: member(item, key) reads one member of the
  // item; each object read whole is appended.
  template <typename T, typename F>
  bool Objects(std::vector<T>* out, F member) {
    // An item whose object fails to read is not appended, and it ends the whole array with false.
    // A repeated key, such as a second "steps", adds to the items already in `out`.
    return Array([&] {
      T item;
      const bool ok = Object([&](const std::string& key) { return member(item, key); });
      if (ok) out->push_back(std::move(item));
      return ok;
    });
  }

  // Returns false so it can close a chain such as `Take(c) || Fail()` while still recording the
  // failure.
  bool Fail() {
    ok_ = false;
    return false;
  }

 private:
  // Only JSON's four whitespace characters are skipped; anything else, a form feed for one, stops
  // the skip.
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool Hex4(unsigned* out) {
    // Exactly four hex digits of either case; fewer characters left, or any other character,
    // fails.
    if (i_ + 4 > s_.size()) return Fail();
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return Fail();
      v = v * 16 + static_cast<unsigned>(d);
    }
    *out = v;
    return true;
  }
  static void Utf8(unsigned cp, std::string* out) {
    // The range picks the byte count: one below 0x80, two below 0x800 (0xE9 gives C3 A9), three
    // below 0x10000, four above.
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  bool ok_ = true;
};

// A time read back from RunJournalTime's form; false when it is not one.
bool ParseTime(const std::string& text, int64_t* ms) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, frac = 0;
  char z = 0;
  // The form is exactly 24 characters, as in "1970-01-01T00:00:01.500Z"; %c takes the last
  // character, so a different zone letter fails.
  if (text.size() != 24 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &frac, &z) != 8 ||
      z != 'Z') {
    return false;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, matching RunJournalTime's gmtime_r, so a well-formed time
  // written and read back gives the same milliseconds.
  const int64_t seconds = static_cast<int64_t>(::timegm(&tm));
  // Before 1970 no run was recorded, and such a time would not write back as read.
  if (y < 1970 || seconds < 0 || frac < 0) return false;
  *ms = seconds * 1000 + frac;
  return true;
}

// Bytes from 0x80 up count as word characters, so a UTF-8 letter right beside a secret keeps it
// from standing as a whole word.
bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    if (Lower(text[i]) != Lower(head[i])) return false;
  }
  return true;
}

constexpr char kMask[] = "***";

}  // namespace

int64_t RunRecord::RecordsRead() const {
  int64_t n = 0;
  for (const JournalTransfer& t : transfers) n += t.read;
  return n;
}

int64_t RunRecord::RecordsApplied() const {
  int64_t n = 0;
  for (const JournalTransfer& t : transfers) n += t.inserted + t.replaced;
  return n;
}

std::string RunJournalPath() {
  std::string base;
  // XDG_STATE_HOME is used only when it is set, non-empty and starts with '/'; a relative value
  // falls back to HOME, the same as an unset one.
  if (!OsGetEnv("XDG_STATE_HOME", &base) || base.empty() || base[0] != '/') {
    std::string home;
    if (!OsGetEnv("HOME", &home) || home.empty()) return std::string();
    base = home + "/.local/state";
  }
  return base + "/velora/" + kRunJournalName;
}

std::string RunJournalMask(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  // A CONNECT step's argument: what follows its first ';' may be a login.
  {
    // Leading spaces are skipped and "CONNECT" matches in any case, so " connect host;bob;pw"
    // becomes " connect host;***". A ';' that ends the text leaves it unchanged.
    size_t k = 0;
    while (k < out.size() && out[k] == ' ') ++k;
    if (StartsWithNoCase(std::string_view(out).substr(k), "CONNECT")) {
      const size_t semi = out.find(';', k);
      if (semi != std::string::npos && semi + 1 < out.size()) out = out.substr(0, semi + 1) + kMask;
    }
  }
  // The passwords known to the run, where they stand as whole words.
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // After a masking, the search resumes past the "***" it wrote; after a match inside a longer
    // word, it resumes past that match. So "abc" in "xabc abc" masks only the second one.
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      const size_t end = at + secret.size();
      // The boundary is checked only on a side where the secret itself ends in a word character,
      // so a secret such as "-pw-" is masked wherever it stands.
      const bool alone = (at == 0 || !IsWordChar(out[at - 1]) || !IsWordChar(secret.front())) &&
                         (end == out.size() || !IsWordChar(out[end]) || !IsWordChar(secret.back()));
      if (alone) {
        out.replace(at, secret.size(), kMask);
        at += sizeof kMask - 1;
      } else {
        at = end;
      }
    }
  }
  // password=..., passw=..., pwd=... : the value up to a separator.
  for (size_t i = 0; i < out.size(); ++i) {
    // A key counts only at the start of a word: "mypwd=x" is left alone, while "pwd=x" and "PWD:x"
    // are masked.
    if (i > 0 && IsWordChar(out[i - 1])) continue;
    size_t key = 0;
    for (const char* name : {"password", "passwd", "passw", "pwd", "pass", "psw"}) {
      const std::string_view n(name);
      if (StartsWithNoCase(std::string_view(out).substr(i), n) && i + n.size() < out.size() &&
          (out[i + n.size()] == '=' || out[i + n.size()] == ':')) {
        key = n.size();
        break;
      }
    }
    if (key == 0) continue;
    const size_t from = i + key + 1;
    size_t to = from;
    // A quoted value is masked together with its quotes, up to the closing quote or to the end of
    // the text when none follows. An unquoted value ends at a space, ',', ';' or '&'.
    if (to < out.size() && (out[to] == '\'' || out[to] == '"')) {
      const size_t close = out.find(out[to], to + 1);
      to = close == std::string::npos ? out.size() : close + 1;
    } else {
      while (to < out.size() && out[to] != ' ' && out[to] != ',' && out[to] != ';' && out[to] != '&') ++to;
    }
    if (to > from) out.replace(from, to - from, kMask);
    // Resumes just past the mask. For "pwd=abc def", "abc" becomes "***", i is set to 6, and the
    // loop's ++i lands on the space at 7.
    i = from + sizeof kMask - 2;
  }
  // user:password@host
  for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + 1)) {
    size_t start = at;
    while (start > 0 && out[start - 1] != ' ' && out[start - 1] != '/' && out[start - 1] != ',' &&
           out[start - 1] != ';') {
      --start;
    }
    const size_t colon = out.find(':', start);
    // A '@' with no colon before it, or with an empty password as in "bob:@host", is left alone.
    if (colon == std::string::npos || colon >= at || colon + 1 == at) continue;
    out.replace(colon + 1, at - colon - 1, kMask);
    // colon + 4 is where the '@' now stands after the three-character mask; the next search starts
    // after it.
    at = colon + sizeof kMask;
  }
  return out;
}

std::string RunJournalTime(int64_t ms) {
  // A negative time is written as the epoch. The milliseconds are the remainder, so 1500 gives
  // "1970-01-01T00:00:01.500Z".
  if (ms < 0) ms = 0;
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string RunRecordJson(const RunRecord& r) {
  // Members are written in a fixed order, with "group" left out when empty; the three arrays are
  // always present, as [] when empty.
  std::string out = "{";
  Put(out, "start", RunJournalTime(r.start_ms));
  Put(out, "end", RunJournalTime(r.end_ms));
  Put(out, "origin", r.origin);
  if (!r.group.empty()) Put(out, "group", r.group);
  Put(out, "source", r.source);
  Put(out, "source_name", r.source_name);
  Put(out, "process", r.process);
  Put(out, "process_name", r.process_name);
  Put(out, "terminal", r.terminal);
  Put(out, "terminal_name", r.terminal_name);
  PutKey(out, "steps");
  out += '[';
  for (const JournalStep& s : r.steps) {
    if (out.back() != '[') out += ',';
    out += '{';
    Put(out, "text", s.text);
    Put(out, "code", s.code);
    Put(out, "ms", s.ms);
    out += '}';
  }
  out += ']';
  PutKey(out, "files");
  out += '[';
  for (const JournalFile& f : r.files) {
    if (out.back() != '[') out += ',';
    out += '{';
    Put(out, "step", f.step);
    Put(out, "direction", f.direction);
    Put(out, "name", f.name);
    Put(out, "size", f.size);
    Put(out, "sha256", f.sha256);
    out += '}';
  }
  out += ']';
  PutKey(out, "transfers");
  out += '[';
  for (const JournalTransfer& t : r.transfers) {
    if (out.back() != '[') out += ',';
    out += '{';
    Put(out, "step", t.step);
    Put(out, "file", t.file);
    Put(out, "code", t.code);
    Put(out, "read", t.read);
    Put(out, "accepted", t.accepted);
    Put(out, "inserted", t.inserted);
    Put(out, "replaced", t.replaced);
    Put(out, "passed_over", t.passed_over);
    Put(out, "rejected", t.rejected);
    out += '}';
  }
  out += ']';
  Put(out, "code", r.code);
  Put(out, "error", r.error);
  out += '}';
  return out;
}

bool RunRecordParse(std::string_view line, RunRecord* r) {
  *r = RunRecord{};
  Reader in(line);
  bool has_code = false;
  std::string text;
  const bool parsed = in.Object([&](const std::string& key) {
    if (key == "start" || key == "end") {
      // A start or end that is not a valid journal time marks the reader failed, which fails the
      // whole line.
      return in.String(&text) && (ParseTime(text, key == "start" ? &r->start_ms : &r->end_ms) || in.Fail());
    }
    if (key == "origin") return in.String(&r->origin);
    if (key == "group") return in.String(&r->group);
    if (key == "source") return in.Small(&r->source);
    if (key == "process") return in.Small(&r->process);
    if (key == "terminal") return in.Small(&r->terminal);
    if (key == "source_name") return in.String(&r->source_name);
    if (key == "process_name") return in.String(&r->process_name);
    if (key == "terminal_name") return in.String(&r->terminal_name);
    if (key == "error") return in.String(&r->error);
    // has_code is set only by a top-level "code"; the "code" of a step or transfer is read inside
    // Objects and does not count.
    if (key == "code") return has_code = in.Small(&r->code);
    if (key == "steps") {
      return in.Objects(&r->steps, [&](JournalStep& s, const std::string& k) {
        if (k == "text") return in.String(&s.text);
        if (k == "code") return in.Small(&s.code);
        if (k == "ms") return in.Integer(&s.ms);
        return in.Skip();
      });
    }
    if (key == "files") {
      return in.Objects(&r->files, [&](JournalFile& f, const std::string& k) {
        if (k == "step") return in.Small(&f.step);
        if (k == "direction") return in.String(&f.direction);
        if (k == "name") return in.String(&f.name);
        if (k == "size") return in.Integer(&f.size);
        if (k == "sha256") return in.String(&f.sha256);
        return in.Skip();
      });
    }
    if (key == "transfers") {
      return in.Objects(&r->transfers, [&](JournalTransfer& t, const std::string& k) {
        if (k == "step") return in.Small(&t.step);
        if (k == "file") return in.String(&t.file);
        if (k == "code") return in.Small(&t.code);
        if (k == "read") return in.Integer(&t.read);
        if (k == "accepted") return in.Integer(&t.accepted);
        if (k == "inserted") return in.Integer(&t.inserted);
        if (k == "replaced") return in.Integer(&t.replaced);
        if (k == "passed_over") return in.Integer(&t.passed_over);
        if (k == "rejected") return in.Integer(&t.rejected);
        return in.Skip();
      });
    }
    return in.Skip();
  });
  // A line is accepted only when: the object was read whole, no failure was recorded, nothing but
  // blanks follows, a top-level "code" was present, and the start is after the epoch.
  return parsed && in.ok() && in.AtEnd() && has_code && r->start_ms > 0;
}

bool RunJournalFileSum(const std::string& path, int64_t* size, std::string* sha256) {
  // O_NOFOLLOW makes open fail when `path` is a symbolic link, so such a file counts as
  // unreadable.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buffer[65536];
  int64_t total = 0;
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      // An interrupted read is retried. Any other read error closes the descriptor and returns
      // false, leaving *size and *sha256 untouched.
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    crypto_hash_sha256_update(&state, buffer, static_cast<unsigned long long>(got));
    total += got;
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  sha256->clear();
  // Each digest byte becomes two lowercase hex digits, high nibble first, giving 64 characters for
  // the 32 bytes.
  for (const unsigned char b : digest) {
    *sha256 += kHex[b >> 4];
    *sha256 += kHex[b & 0xF];
  }
  *size = total;
  return true;
}

int RunJournalAppend(const RunRecord& record, const std::string& path) {
  const std::string file = path.empty() ? RunJournalPath() : path;
  // With no path given and neither variable usable there is nowhere to write, so ENOENT is
  // returned.
  if (file.empty()) return ENOENT;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  // The folder is created with its parents when missing, and a failure there is returned. Only the
  // journal's own folder gets owner-only permissions, and only when it was missing; a failed
  // permissions change does not stop the append.
  if (!std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) return error.value();
    // The journal names the processes and servers of a site: the user's own.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  const std::string line = RunRecordJson(record) + "\n";
  // The 0600 mode applies only when the file is created. O_NOFOLLOW refuses a journal path that is
  // a symbolic link, and its errno is returned.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  // O_APPEND places each write at the end; the lock keeps a line whole even where a
  // write comes back short and must be continued.
  int rc = 0;
  // An interrupted lock wait is retried; any other lock error is returned without writing
  // anything.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      rc = errno;
      break;
    }
  }
  size_t done = 0;
  while (rc == 0 && done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // An interrupted write is retried from the same offset. Any other error ends the loop with
    // that errno, leaving the line written only as far as it got.
    if (n < 0) {
      if (errno != EINTR) rc = errno;
      continue;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);  // the lock goes with the descriptor
  return rc;
}

}  // namespace velora
