#include "ui/tty/tty_window.h"

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "runtime/cp1252.h"

namespace velora {
namespace {

struct Choice {
  MessageAnswer answer;
  const char* label;  // UTF-8
  char key;
};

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

const char* IconTag(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return "(i) ";
    case MessageIcon::kExclamation: return "(!) ";
    case MessageIcon::kStop: return "(X) ";
    case MessageIcon::kNone: break;
  }
  return "";
}

}  // namespace

TtyWindow::TtyWindow(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

void TtyWindow::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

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

MessageAnswer TtyWindow::ShowMessage(const MessageBoxRequest& box) {
  std::string text = Cp1252ToUtf8(box.text.view());
  // Windows line ends inside a message read as one line end on a terminal.
  std::string clean;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    clean.push_back(text[i]);
  }
  Write("[" + Cp1252ToUtf8(box.caption.view()) + "] " + IconTag(box.icon) + clean + "\n");

  const std::vector<Choice> choices = ChoicesOf(box.buttons);
  const MessageAnswer fallback = WindowDefaultAnswer(box.buttons);
  if (choices.size() == 1 && fallback == MessageAnswer::kOk) return MessageAnswer::kOk;
  std::string prompt;
  for (const Choice& c : choices) {
    if (!prompt.empty()) prompt += " / ";
    prompt += std::string("[") + c.key + "] " + c.label;
  }

  if (::isatty(in_fd_) != 1) {
    for (const Choice& c : choices) {
      if (c.answer == fallback) Write(std::string("  -> ") + c.label + " (respuesta por defecto)\n");
    }
    return fallback;
  }
  for (;;) {
    Write(prompt + ": ");
    std::string line;
    if (!ReadLine(&line)) return fallback;
    size_t at = 0;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at == line.size()) continue;
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(line[at])));
    for (const Choice& c : choices) {
      if (c.key == key) return c.answer;
    }
  }
}

}  // namespace velora
