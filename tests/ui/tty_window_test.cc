#include "ui/tty/tty_window.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

// Everything readable from fd within a short bounded wait.
std::string Drain(int fd) {
  std::string out;
  char buf[512];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

MessageBoxRequest Box(MessageButtons buttons, const char* caption, const char* text) {
  MessageBoxRequest b;
  b.icon = MessageIcon::kInformation;
  b.buttons = buttons;
  b.caption = StrLit(caption);
  b.text = StrLit(text);
  return b;
}

class TtyWindowTest : public RuntimeTest {};

TEST_F(TtyWindowTest, WithoutATerminalTheDefaultAnswerIsTakenAndSaid) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  TtyWindow tty(in[0], out[1]);
  struct Case {
    MessageButtons buttons;
    MessageAnswer answer;
    const char* said;
  } cases[] = {
      {MessageButtons::kOk, MessageAnswer::kOk, ""},
      {MessageButtons::kYesNo, MessageAnswer::kNo, "No (respuesta por defecto)"},
      {MessageButtons::kYesNoCancel, MessageAnswer::kCancel, "Cancelar (respuesta por defecto)"},
      {MessageButtons::kRetryCancel, MessageAnswer::kCancel, "Cancelar"},
      {MessageButtons::kOkCancel, MessageAnswer::kCancel, "Cancelar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tty.ShowMessage(Box(c.buttons, "Cap\xEDtulo", "L\xEDnea 1\r\nL\xEDnea 2")), c.answer);
    const std::string shown = Drain(out[0]);
    EXPECT_NE(shown.find("[Cap\xC3\xADtulo] (i) L\xC3\xADnea 1\nL\xC3\xADnea 2\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
  }
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

TEST_F(TtyWindowTest, OnATerminalTheUserIsAsked) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TtyWindow tty(slave, slave);
  struct Case {
    const char* typed;
    MessageAnswer answer;
  } cases[] = {
      {"s\n", MessageAnswer::kYes},
      {"N\n", MessageAnswer::kNo},
      {"x\n\nc\n", MessageAnswer::kCancel},  // unknown keys and blank lines ask again
  };
  for (const Case& c : cases) {
    ASSERT_GT(::write(master, c.typed, std::char_traits<char>::length(c.typed)), 0);
    EXPECT_EQ(tty.ShowMessage(Box(MessageButtons::kYesNoCancel, "Pregunta", "Seguir?")), c.answer)
        << c.typed;
    const std::string shown = Drain(master);
    EXPECT_NE(shown.find("[s] S\xC3\xAD / [n] No / [c] Cancelar: "), std::string::npos) << shown;
  }
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace velora
