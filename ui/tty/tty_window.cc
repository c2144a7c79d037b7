/*
 * Implements the terminal window runtime: every question is written with Write and answered
 * through ReadLine, and AskKey and AskField repeat the prompt until they get valid input or the
 * input ends. Each dialog first calls KeysCooked so that the user can type a normal line. If a
 * progress window is open, the dialog switches back to key-by-key input when it finishes. Progress
 * state lives in members, and each change goes through DrawProgress, which builds one line and
 * writes it only if it differs from progress_line_. PumpMessages reads pending raw keys and turns
 * a lone Escape into a cancel request on frame_token_.
 */
#include "ui/tty/tty_window.h"

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "runtime/catalog.h"
#include "runtime/cp1252.h"
#include "runtime/error_codes.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/progress.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// One answer a message box can offer, with the lowercase key that the user types to choose it.
struct Choice {
  MessageAnswer answer;
  const char* label;  // UTF-8
  char key;
};

// The answers follow the enum order, and the prompt lists them in that order; a buttons value that
// no case matches offers OK alone.
std::vector<Choice> ChoicesOf(MessageButtons buttons) {
  const Choice ok{MessageAnswer::kOk, "Aceptar", 'a'};
  const Choice cancel{MessageAnswer::kCancel, "Cancelar", 'c'};
  const Choice yes{MessageAnswer::kYes, "S\xC3\xAD", 's'};
  const Choice no{MessageAnswer::kNo, "No", 'n'};
  const Choice retry{MessageAnswer::kRetry, "Reintentar", 'r'};
  switch (buttons) {
    case MessageButtons::kOk: return {ok};
    case MessageButtons::kOkCancel: return {ok, cancel};
    case MessageButtons::kRetryCancel: return {retry, cancel};
    case MessageButtons::kYesNo: return {yes, no};
    case MessageButtons::kYesNoCancel: return {yes, no, cancel};
  }
  return {ok};
}

// A text marker in front of the message that stands for the icon; a box with no icon gets none.
const char* IconTag(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return "(i) ";
    case MessageIcon::kExclamation: return "(!) ";
    case MessageIcon::kStop: return "(X) ";
    case MessageIcon::kNone: break;
  }
  return "";
}

// cp1252 text for the terminal; Windows line ends read as one line end.
std::string Shown(StrDesc text) {
  const std::string utf8 = Cp1252ToUtf8(text.view());
  std::string clean;
  for (char c : utf8) {
    if (c != '\r') clean.push_back(c);
  }
  return clean;
}

// Removes leading and trailing whitespace; a line of whitespace alone becomes empty, which callers
// treat as no input.
std::string Trimmed(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool AllOf(const std::string& s, const char* set) {
  return s.find_first_not_of(set) == std::string::npos;
}

// Whether `value` (cp1252) may go into a field of `f`'s type and width.
bool Fits(const FormField& f, const std::string& value) {
  if (value.size() > f.width && f.type != 'D') return false;
  if (f.type == 'N') {
    const size_t digits = !value.empty() && value[0] == '-' ? 1 : 0;
    return AllOf(value.substr(digits), "0123456789");
  }
  if (FormTypeNumeric(f.type)) {
    size_t at = !value.empty() && value[0] == '-' ? 1 : 0;
    while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at]))) ++at;
    if (at == value.size()) return true;
    if (value[at] != '.' && value[at] != ',') return false;
    const std::string decimals = value.substr(at + 1);
    return decimals.size() <= f.decimals && AllOf(decimals, "0123456789");
  }
  if (f.type == 'D') return value.size() <= 10 && AllOf(value, "0123456789/-.");
  return true;
}

constexpr int kBarCells = 20;

}  // namespace

// Nothing is read from or written to the descriptors until the first call.
TtyWindow::TtyWindow(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

// Restores the saved terminal settings if a progress window left the input in key-by-key mode.
TtyWindow::~TtyWindow() { KeysCooked(); }

// Loops because write may send only part of the text. On an error or zero-byte write, the rest is
// dropped without a report.
void TtyWindow::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads one byte at a time so that no input after the newline is consumed. A last line without a
// newline still counts as read, and false comes only when nothing at all was read.
bool TtyWindow::ReadLine(std::string* line) {
  line->clear();
  char c;
  for (;;) {
    const ssize_t n = ::read(in_fd_, &c, 1);
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    if (c != '\r') line->push_back(c);
  }
}

// Echo is turned off only when the input is a terminal, and it is restored even when the read
// fails. The newline is written because the user's Enter was not echoed.
bool TtyWindow::ReadHidden(std::string* line) {
  struct termios before;
  const bool terminal = ::tcgetattr(in_fd_, &before) == 0;
  if (terminal) {
    struct termios quiet = before;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(in_fd_, TCSANOW, &quiet);
  }
  const bool got = ReadLine(line);
  if (terminal) ::tcsetattr(in_fd_, TCSANOW, &before);
  Write("\n");
  return got;
}

bool TtyWindow::Interactive() const { return ::isatty(in_fd_) == 1; }

// Only the first non-blank character counts, and case is ignored, so "Si" selects 's'. An empty
// line or an unknown key asks again.
char TtyWindow::AskKey(const std::string& prompt, const std::string& keys) {
  for (;;) {
    Write(prompt);
    std::string line;
    if (!ReadLine(&line)) return 0;
    line = Trimmed(line);
    if (line.empty()) continue;
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (keys.find(key) != std::string::npos) return key;
  }
}

// Clears any progress line first and empties progress_line_, so the later DrawProgress call writes
// the bar again below the message.
MessageAnswer TtyWindow::ShowMessage(const MessageBoxRequest& box) {
  KeysCooked();
  if (progress_drawn_) Write("\r\x1b[K");
  progress_line_.clear();
  Write("[" + Shown(box.caption) + "] " + IconTag(box.icon) + Shown(box.text) + "\n");

  const std::vector<Choice> choices = ChoicesOf(box.buttons);
  const MessageAnswer fallback = WindowDefaultAnswer(box.buttons);
  MessageAnswer answer = fallback;
  // A box whose only answer is OK is answered without asking, even on a terminal.
  if (choices.size() == 1 && fallback == MessageAnswer::kOk) {
    answer = MessageAnswer::kOk;
  } else if (!Interactive()) {
    for (const Choice& c : choices) {
      if (c.answer == fallback) Write(std::string("  -> ") + c.label + " (respuesta por defecto)\n");
    }
  } else {
    std::string prompt;
    std::string keys;
    for (const Choice& c : choices) {
      if (!prompt.empty()) prompt += " / ";
      prompt += std::string("[") + c.key + "] " + c.label;
      keys.push_back(c.key);
    }
    // If the input ends, AskKey returns 0, no choice matches, and the default answer is kept.
    const char key = AskKey(prompt + ": ", keys);
    for (const Choice& c : choices) {
      if (c.key == key) answer = c.answer;
    }
  }
  if (progress_open_) {
    KeysRaw();
    DrawProgress();
  }
  return answer;
}

// value holds the current default on entry and the accepted value on return. An empty line keeps
// the default, and for a yes/no field the default is normalised to "1" or "0". Text is converted
// from UTF-8 to cp1252 before Fits checks it, and invalid input is asked again.
bool TtyWindow::AskField(const FormField& f, std::string* value) {
  const std::string label = Cp1252ToUtf8(f.label.view());
  const bool yes_no = f.type == 'L';
  for (;;) {
    std::string shown_default;
    if (yes_no) {
      shown_default = FormFieldYes(StrMake(value->data(), value->size())) ? "S" : "N";
    } else if (f.type == 'P') {
      shown_default = value->empty() ? "" : "****";
    } else {
      shown_default = Cp1252ToUtf8(*value);
    }
    std::string prompt = "  " + label;
    if (label.empty() || label.back() != ':') prompt += ":";
    if (yes_no && label.find("(S/N)") == std::string::npos) prompt += " (s/n)";
    if (!shown_default.empty()) prompt += " [" + shown_default + "]";
    Write(prompt + " ");
    std::string line;
    const bool got = f.type == 'P' ? ReadHidden(&line) : ReadLine(&line);
    if (!got) return false;
    // Hidden input is not trimmed, so its spaces are kept as typed.
    if (f.type != 'P') line = Trimmed(line);
    if (line.empty()) {
      if (yes_no) *value = FormFieldYes(StrMake(value->data(), value->size())) ? "1" : "0";
      return true;
    }
    if (yes_no) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
      if (c == 's' || c == 'y' || c == '1') {
        *value = "1";
        return true;
      }
      if (c == 'n' || c == '0') {
        *value = "0";
        return true;
      }
    } else {
      const std::string bytes = Utf8ToCp1252(line);
      if (Fits(f, bytes)) {
        *value = bytes;
        return true;
      }
    }
    Write("  Valor no v\xC3\xA1lido\n");
  }
}

// The values already in answer serve as defaults, and resize pads missing ones with empty strings.
// A null spec means a form with no fields.
void TtyWindow::AcceptForm(const FormRequest& form, FormAnswer* answer) {
  KeysCooked();
  const FormSpec empty;
  const FormSpec& spec = form.spec != nullptr ? *form.spec : empty;
  answer->values.resize(spec.count);
  Write("[" + Shown(form.title) + "]\n");
  if (form.view_only || !Interactive()) {
    for (uint16_t i = 0; i < spec.count; ++i) {
      const FormField& f = spec.fields[i];
      const std::string& v = answer->values[i];
      Write("  " + Cp1252ToUtf8(f.label.view()) + " " +
            (f.type == 'P' ? std::string(v.empty() ? "" : "****") : Cp1252ToUtf8(v)) + "\n");
    }
    if (form.view_only) {
      answer->result = 0;
      answer->exit = kFormExitConfirm;
    } else {
      Write("  -> Cancelar (respuesta por defecto)\n");
      answer->result = kErrCancelled;
      answer->exit = kFormExitCancel;
    }
  } else {
    bool ended = false;
    for (uint16_t i = 0; i < spec.count && !ended; ++i) {
      const FormField& f = spec.fields[i];
      // A read-only field is shown with its value but never asked, so it keeps its default.
      if (f.read_only) {
        Write("  " + Cp1252ToUtf8(f.label.view()) + " " + Cp1252ToUtf8(answer->values[i]) + "\n");
        continue;
      }
      std::string value = answer->values[i];
      if (!AskField(f, &value)) {
        ended = true;
        break;
      }
      answer->values[i] = value;
    }
    // If the input ends during a field, key is 0, which gives kErrCancelled with kFormExitClose
    // rather than kFormExitCancel.
    const char key = ended ? 0 : AskKey("[a] Aceptar / [c] Cancelar: ", "ac");
    answer->result = key == 'a' ? 0 : kErrCancelled;
    answer->exit = key == 'a' ? kFormExitConfirm : key == 'c' ? kFormExitCancel : kFormExitClose;
  }
  if (progress_open_) KeysRaw();
}

// Positions start at 1, and 0 means nothing was chosen. An empty line, the end of input or "0" all
// return 0. A number above count, or one with more than five digits, is asked again.
uint16_t TtyWindow::SelectItem(const SelectRequest& request) {
  KeysCooked();
  Write(Shown(request.heading) + "\n");
  const uint16_t count = ItemCount(request.items, request.separator);
  for (uint16_t i = 1; i <= count; ++i) {
    const StrDesc item = StrUnquote(StrTrim(ItemGet(request.items, request.separator, i)));
    Write("  " + std::to_string(i) + ") " + Shown(item) + "\n");
  }
  uint16_t chosen = 0;
  if (!Interactive()) {
    Write("  -> ninguno (respuesta por defecto)\n");
  } else {
    for (;;) {
      Write("N\xC3\xBAmero (vac\xC3\xADo: ninguno): ");
      std::string line;
      if (!ReadLine(&line)) break;
      line = Trimmed(line);
      if (line.empty()) break;
      if (AllOf(line, "0123456789") && line.size() <= 5) {
        const unsigned long n = std::stoul(line);
        if (n <= count) {
          chosen = static_cast<uint16_t>(n);
          break;
        }
      }
    }
  }
  if (progress_open_) KeysRaw();
  return chosen;
}

// A name not starting with '/' is joined to the request's folder. The result is converted with
// InternalPath, and a line that is empty or ends the input chooses nothing.
bool TtyWindow::SelectFile(const FileRequest& request, std::string* path) {
  KeysCooked();
  const std::string folder = NativePath(request.folder);
  Write("[" + Shown(request.title) + "] " + folder + (folder.empty() ? "" : " ") +
        Shown(request.pattern) + "\n");
  bool chosen = false;
  if (!Interactive()) {
    Write("  -> ninguno (respuesta por defecto)\n");
  } else {
    Write(request.save ? "Guardar como: " : "Abrir: ");
    std::string line;
    if (ReadLine(&line)) line = Trimmed(line);
    if (!line.empty()) {
      if (line[0] != '/' && !folder.empty()) line = folder + (folder.back() == '/' ? "" : "/") + line;
      *path = InternalPath(line);
      chosen = true;
    }
  }
  if (progress_open_) KeysRaw();
  return chosen;
}

// Does nothing if raw mode is already on, the input is not a terminal, or the settings cannot be
// read. With VMIN and VTIME at 0, read returns at once with whatever keys are waiting. raw_
// becomes true only if the change took effect, so KeysCooked restores saved_ only then.
void TtyWindow::KeysRaw() {
  if (raw_ || ::isatty(in_fd_) != 1 || ::tcgetattr(in_fd_, &saved_) != 0) return;
  struct termios keys = saved_;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  raw_ = ::tcsetattr(in_fd_, TCSANOW, &keys) == 0;
}

void TtyWindow::KeysCooked() {
  if (!raw_) return;
  ::tcsetattr(in_fd_, TCSANOW, &saved_);
  raw_ = false;
}

// Throttled to one read per kProgressKeyPoll. A lone Escape requests a cancel. An Escape followed
// in the same read by '[' or 'O' is skipped, while an Escape that ends the buffer counts.
void TtyWindow::PumpMessages() {
  if (!raw_ || !progress_open_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - keys_read_ < kProgressKeyPoll) return;
  keys_read_ = now;
  char keys[64];
  const ssize_t n = ::read(in_fd_, keys, sizeof keys);
  for (ssize_t i = 0; i < n; ++i) {
    if (keys[i] != '\x1b') continue;
    // An arrow or function key arrives as Escape and '[' or 'O': not a cancel.
    if (i + 1 < n && (keys[i + 1] == '[' || keys[i + 1] == 'O')) continue;
    ProgressCancelRequest(&frame_token_);
  }
}

// The width is ignored, because the line is as wide as its content. Whether the output is a
// terminal is checked once here, and the title starts as a catalog message.
ProgressHandles TtyWindow::ProgressWindowCreate(uint16_t /*width*/, bool text_mode) {
  progress_open_ = true;
  progress_terminal_ = ::isatty(out_fd_) == 1;
  progress_drawn_ = false;
  progress_text_mode_ = text_mode;
  progress_range_ = 0;
  progress_position_ = 0;
  progress_text_.clear();
  progress_line_.clear();
  progress_title_ = Shown(MessageText(StrLit("0016")));
  KeysRaw();
  DrawProgress();
  // The frame token's address serves as both handles, and the third handle is null.
  return ProgressHandles{&frame_token_, &frame_token_, nullptr};
}

void TtyWindow::ProgressWindowRange(void* /*frame*/, uint32_t range) {
  progress_range_ = range;
  DrawProgress();
}

void TtyWindow::ProgressWindowPosition(void* /*frame*/, uint32_t position) {
  progress_position_ = position;
  DrawProgress();
}

// Text mode is set even when nothing is drawn. The text is stored before the throttle check, so a
// skipped update still appears at the next redraw.
void TtyWindow::ProgressWindowText(void* /*frame*/, StrDesc text) {
  progress_text_mode_ = true;
  if (!progress_terminal_) return;  // nothing is drawn
  progress_text_ = Shown(text);
  for (char& c : progress_text_) {
    if (c == '\n') c = ' ';
  }
  const auto now = std::chrono::steady_clock::now();
  if (progress_drawn_ && now - text_drawn_ < kProgressTextRedraw) return;
  text_drawn_ = now;
  DrawProgress();
}

void TtyWindow::ProgressWindowTitle(void* /*frame*/, StrDesc text) {
  progress_title_ = Shown(text);
  DrawProgress();
}

// Erases the drawn line so the next output starts on a clean line, then restores line input.
void TtyWindow::ProgressWindowDestroy(void* /*frame*/, void* /*previous*/) {
  if (progress_drawn_) Write("\r\x1b[K");
  progress_open_ = false;
  progress_drawn_ = false;
  KeysCooked();
}

// The position is clamped to the range, and the wide arithmetic avoids overflow. For example,
// range 200 and position 50 give 50*20/200 = 5 filled cells and 25%. A range of 0 shows only the
// title, and the Escape hint appears only in raw mode.
void TtyWindow::DrawProgress() {
  if (!progress_open_ || !progress_terminal_) return;
  std::string line = "\r" + progress_title_ + " ";
  if (progress_text_mode_) {
    line += progress_text_;
  } else if (progress_range_ != 0) {
    const uint32_t shown = progress_position_ < progress_range_ ? progress_position_ : progress_range_;
    const int cells = static_cast<int>(uint64_t{shown} * kBarCells / progress_range_);
    const int percent = static_cast<int>(uint64_t{shown} * 100 / progress_range_);
    line += "[" + std::string(static_cast<size_t>(cells), '#') +
            std::string(static_cast<size_t>(kBarCells - cells), '.') + "] " + std::to_string(percent) + "%";
  }
  if (raw_) line += "  (Esc: Cancelar)";
  line += "\x1b[K";
  if (line == progress_line_) return;  // a step that changes nothing visible is not redrawn
  progress_line_ = line;
  progress_drawn_ = true;
  Write(line);
}

}  // namespace velora
