/*
 * Connects form texts to the current window backend. FormAccept and FormShowText parse with
 * FormSpecParse and show the form through ShowForm. FormValueList packs an answer into one quoted
 * comma list, and FormBoundCondition builds a record condition from the filled key bounds.
 * ListSelect and FileSelect pass their requests straight on. A process-wide table of screen names
 * hands out the handles used by the Screen functions.
 */
#include "runtime/forms.h"

#include <cstring>
#include <string>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/form_fields.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr uint16_t kScreenNameMax = 255;

struct Screen {
  char name[kScreenNameMax];
  uint16_t len = 0;
  bool used = false;
};
// Slot i holds handle i + 1. Names are not compared, so a name already held takes another slot.
Screen g_screens[kScreensMax];

// The quote a list value needs: 0 for none, or 163 through `*err`.
char QuoteFor(const std::string& v, RuntimeError* err) {
  // Example: it's gets double quotes, a,b gets single ones and plain text gets none. A value
  // holding both kinds of quote cannot be quoted.
  const bool single = v.find('\'') != std::string::npos;
  const bool dbl = v.find('"') != std::string::npos;
  if (single && dbl) {
    *err = kErrData;
    return 0;
  }
  if (single) return '"';
  if (dbl || v.find(',') != std::string::npos) return '\'';
  return 0;
}

void ShowForm(const FormSpec& spec, StrDesc title, bool view_only, FormAnswer* answer) {
  // The answer starts as a cancel holding the defaults, so a backend that leaves it untouched
  // reads as cancelled.
  answer->result = kErrCancelled;
  answer->exit = kFormExitCancel;
  answer->values.clear();
  for (uint16_t i = 0; i < spec.count; ++i) {
    answer->values.emplace_back(spec.fields[i].initial.view());
  }
  FormRequest request;
  request.title = title;
  request.spec = &spec;
  request.view_only = view_only;
  Window().AcceptForm(request, answer);
  // Whatever the backend leaves, the caller gets exactly one value per field.
  answer->values.resize(spec.count);
}

}  // namespace

std::string FormBoundValue(const FormField& field, const std::string& typed) {
  // With width 5, "  abcdefg" is cut to "  abc" and trimmed to "abc".
  const StrDesc cut = StrDesc{typed.data(), static_cast<uint16_t>(typed.size() < field.width ? typed.size()
                                                                                               : field.width)};
  return std::string(StrTrim(cut).view());
}

RuntimeError FormBoundCondition(const FormSpec& spec, const std::vector<std::string>& values, StrDesc letters,
                                std::string* condition) {
  condition->clear();
  std::string text;
  uint16_t nth = 0;
  for (uint16_t i = 0; i < spec.count && i < values.size(); ++i) {
    const FormField& f = spec.fields[i];
    if (f.bound_index == 0) continue;
    const bool upper = ++nth % 2 == 0;  // as the labels alternate
    std::string value = FormBoundValue(f, values[i]);
    // Odd bounds are lower and even ones upper. A bound compares as a number when
    // letters[bound_index - 1] is a numeric type, and an index past the end of letters counts as
    // text.
    const bool numeric = f.bound_index <= letters.len && FormTypeNumeric(letters.ptr[f.bound_index - 1]);
    const char* op = upper ? "{}<=" : "{}>=";
    if (upper && !numeric) {
      // Every text that begins with the bound is within it: below the bound with its
      // last byte raised, bytes that cannot be raised dropped first.
      while (!value.empty() && static_cast<unsigned char>(value.back()) == 0xFF) value.pop_back();
      if (value.empty()) continue;  // nothing lies above: no upper bound
      // Upper bound ABC becomes {}<"ABD", which holds every text beginning with ABC.
      value.back() = static_cast<char>(static_cast<unsigned char>(value.back()) + 1);
      op = "{}<";
    }
    if (value.empty()) continue;
    RuntimeError err = 0;
    (void)QuoteFor(value, &err);
    if (err != 0) return ErrorDetail(err, StrLit(value));
    // Double quotes unless the value holds one; QuoteFor above only rejects values holding both
    // kinds.
    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
    if (!text.empty()) text += "&&";
    // Text bounds A and M on field 2 give 2{}>="A"&&2{}<"N".
    text += std::to_string(f.bound_index);
    text += op;
    text += quote;
    text += value;
    text += quote;
  }
  if (text.size() > kMaxStrLen) return kErrTooLong;
  *condition = std::move(text);
  return 0;
}

RuntimeError FormAccept(StrDesc spec_text, StrDesc title, FormAnswer* answer) {
  ScratchScope scope;  // labels of key bounds are copies
  FormSpec spec;
  const RuntimeError parsed = FormSpecParse(spec_text, &spec);
  // The answer is filled even on a parse error, so callers can read the result and values either
  // way.
  if (parsed != 0) {
    answer->result = parsed;
    answer->exit = 0;
    answer->values.clear();
    return parsed;
  }
  ShowForm(spec, title, false, answer);
  return answer->result;
}

StrDesc FormValueList(const FormAnswer& answer) {
  // Counts the commas between values, their bytes and two per quote pair: a and b,c need 1 + 1 + 3
  // + 2 = 7 bytes for a,'b,c'.
  uint32_t total = answer.values.empty() ? 0 : static_cast<uint32_t>(answer.values.size() - 1);
  RuntimeError err = 0;
  for (const std::string& v : answer.values) {
    total += static_cast<uint32_t>(v.size()) + (QuoteFor(v, &err) != 0 ? 2 : 0);
    if (err != 0) return StrError(err);
  }
  if (total > kMaxStrLen) return StrError(kErrTooLong);
  // One reservation covers the whole list. The fill loop meets no quoting error because the first
  // pass checked each value.
  char* at = ScratchReserve(total, &err);
  if (at == nullptr) return StrError(err);
  uint32_t used = 0;
  for (size_t i = 0; i < answer.values.size(); ++i) {
    const std::string& v = answer.values[i];
    if (i > 0) at[used++] = ',';
    const char q = QuoteFor(v, &err);
    if (q != 0) at[used++] = q;
    if (!v.empty()) std::memcpy(at + used, v.data(), v.size());
    used += static_cast<uint32_t>(v.size());
    if (q != 0) at[used++] = q;
  }
  return StrDesc{at, static_cast<uint16_t>(total)};
}

uint16_t ListSelect(StrDesc heading, StrDesc items, char separator) {
  SelectRequest request;
  request.heading = heading;
  request.items = items;
  request.separator = separator;
  return Window().SelectItem(request);
}

StrDesc FileSelect(StrDesc title, bool save, StrDesc pattern, StrDesc folder) {
  FileRequest request;
  request.title = title;
  request.save = save;
  request.pattern = pattern;
  request.folder = folder;
  std::string path;
  // When the backend returns false, the result is an empty string, not an error.
  if (!Window().SelectFile(request, &path)) return StrCopy(StrLit(""));
  if (path.size() > kMaxStrLen) return StrError(kErrTooLong);
  return StrCopy(StrMake(path.data(), path.size()));
}

RuntimeError FormShowText(StrDesc description) {
  ScratchScope scope;
  FormSpec spec;
  const StrDesc text = StrTrim(description);
  if (text.ok() && text.len > 0 && text.ptr[0] == '/') {
    spec.options = StrSub(text, 1);  // options alone: a window without fields
  } else if (const RuntimeError rc = FormSpecParse(text, &spec); rc != 0) {
    return rc;
  }
  FormAnswer answer;
  // Shown view-only under the TITLE$ option. The answer is discarded, and 0 is returned whatever
  // the backend reports.
  ShowForm(spec, FormSpecOption(spec, StrLit("TITLE$")), true, &answer);
  return 0;
}

RuntimeError ScreenPrepare(StrDesc name, uint16_t* handle) {
  name = StrTrim(name);
  if (!name.ok() || name.len == 0 || name.len > kScreenNameMax) return ErrorDetail(kErrScreenStruct, name);
  for (uint16_t i = 0; i < kScreensMax; ++i) {
    Screen& s = g_screens[i];
    if (s.used) continue;
    std::memcpy(s.name, name.ptr, name.len);
    s.len = name.len;
    s.used = true;
    *handle = static_cast<uint16_t>(i + 1);
    return 0;
  }
  return ErrorDetail(kErrScreenStruct, name);
}

RuntimeError ScreenRelease(uint16_t handle) {
  if (handle == 0 || handle > kScreensMax || !g_screens[handle - 1].used) return kErrScreenStruct;
  g_screens[handle - 1].used = false;
  return 0;
}

StrDesc ScreenName(uint16_t handle) {
  if (handle == 0 || handle > kScreensMax || !g_screens[handle - 1].used) return StrLit("");
  const Screen& s = g_screens[handle - 1];
  return StrMake(s.name, s.len);
}

uint16_t ScreenCount() {
  uint16_t n = 0;
  for (const Screen& s : g_screens) n += s.used ? 1 : 0;
  return n;
}

// Only the flags are cleared; the stored names stay until a slot is reused.
void ScreenReset() {
  for (Screen& s : g_screens) s.used = false;
}

}  // namespace velora
