/*
 * Tests the terminal window backend by driving a TtyWindow through pipes, which are not terminals,
 * and through pseudo-terminals, where a Typist thread plays the user. Off a terminal, each message
 * box takes its default answer, and forms, lists and file pickers ask nobody. On a terminal the
 * user is prompted, and bad replies make the window ask again. Tests that use the runtime's form,
 * list, file and progress calls first pass the window to WindowInstall so those calls reach it.
 * Text given in single-byte form is expected back UTF-8 encoded in the output.
 */
#include "ui/tty/tty_window.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lang/form_entry.h"
#include "runtime/catalog.h"
#include "runtime/forms.h"
#include "runtime/progress.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/str_format.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

// Everything readable from fd within a short bounded wait.
std::string Drain(int fd) {
  std::string out;
  char buf[512];
  pollfd p{fd, POLLIN, 0};
  // Each poll waits at most 200 ms. The loop ends once the writer has been quiet that long, or
  // when read reports end of file or an error; the result is whatever had arrived by then.
  while (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Always uses the information icon, which is why the expected output carries "(i)" after the
// caption.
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
  // Both descriptors are pipes rather than terminals, and nothing is ever written into in, so each
  // answer must be a default.
  TtyWindow tty(in[0], out[1]);
  // said is the text the window is expected to print for the answer taken. For kOk it is empty,
  // which find matches at position 0, so only the box text is checked.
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
    // The \r\n inside the text comes out as \n, and the caption is printed in brackets before the
    // icon mark and the text.
    EXPECT_NE(shown.find("[Cap\xC3\xADtulo] (i) L\xC3\xADnea 1\nL\xC3\xADnea 2\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
  }
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

TEST_F(TtyWindowTest, OnATerminalTheUserIsAsked) {
  int master = -1, slave = -1;
  // What is written to master arrives on slave as the user's typing, and what the window writes on
  // slave is read back from master.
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
    // The reply is typed before ShowMessage runs and waits in the terminal's input until the
    // window reads it.
    ASSERT_GT(::write(master, c.typed, std::char_traits<char>::length(c.typed)), 0);
    EXPECT_EQ(tty.ShowMessage(Box(MessageButtons::kYesNoCancel, "Pregunta", "Seguir?")), c.answer)
        << c.typed;
    const std::string shown = Drain(master);
    EXPECT_NE(shown.find("[s] S\xC3\xAD / [n] No / [c] Cancelar: "), std::string::npos) << shown;
  }
  ::close(master);
  ::close(slave);
}

// A user at a terminal: waits for each prompt and types the reply, recording everything
// the program wrote. Every wait is bounded.
class Typist {
 public:
  // The slave end is handed to the window under test; the master end is this user's keyboard and
  // screen.
  Typist() { ::openpty(&master_, &slave_, nullptr, nullptr, nullptr); }
  // Joins the typing thread before closing the descriptors it reads and writes.
  ~Typist() {
    if (thread_.joinable()) thread_.join();
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }

  // Starts answering: for each pair, once `prompt` has appeared, types `reply`.
  void Play(std::vector<std::pair<std::string, std::string>> script) {
    // The script runs on its own thread because the window blocks the test's thread while it waits
    // for input. seen moves past each matched prompt, so a prompt shown twice is matched once per
    // appearance, and an empty prompt matches at once.
    thread_ = std::thread([this, script = std::move(script)] {
      size_t seen = 0;
      for (const auto& [prompt, reply] : script) {
        // Each prompt gets its own five-second deadline, checked between reads of 50 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        size_t at;
        while ((at = transcript_.find(prompt, seen)) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
          Read(50);
        }
        // On timeout the failure is recorded and the rest of the script is dropped.
        if (at == std::string::npos) {
          ADD_FAILURE() << "prompt never shown: " << prompt << "\nshown so far:\n" << transcript_;
          ::write(master_, "\x04\n\x04\n\x04", 5);  // end of input, so the program stops asking
          return;
        }
        seen = at + prompt.size();
        ::write(master_, reply.data(), reply.size());
      }
    });
  }
  // Waits for the script to end and returns the whole transcript.
  std::string Finish() {
    // After the join the thread no longer touches transcript_. The final 100 ms read picks up
    // output written after the last reply.
    if (thread_.joinable()) thread_.join();
    Read(100);
    return transcript_;
  }

 private:
  // Appends to transcript_ until nothing arrives for ms milliseconds.
  void Read(int ms) {
    char buf[512];
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      transcript_.append(buf, static_cast<size_t>(n));
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::thread thread_;
  std::string transcript_;
};

TEST_F(TtyWindowTest, FormAskedFieldByFieldWithHiddenPassword) {
  Typist user;
  TtyWindow tty(user.slave(), user.slave());
  WindowInstall(&tty);
  // Usuario gets an empty line and keeps its default, admin. quiza is no S/N answer, so a
  // not-valid message appears and the field is asked again; s then comes back as "1".
  user.Play({{"Base: [empresa] ", "ventas\n"},
             {"Usuario: [admin] ", "\n"},
             {"Contrase\xC3\xB1" "a: [****] ", "s3creto\n"},
             {"Recordar (S/N): [N] ", "quiza\n"},
             {"v\xC3\xA1lido", "s\n"},
             {"[a] Aceptar / [c] Cancelar: ", "a\n"}});
  ScratchScope scope;
  // Message text 0091 is filled with four defaults. With the /NOEDIT$ suffix, Servidor is shown
  // but not asked, as the transcript check expects.
  const StrDesc spec = StrConcat(
      StrFormat(4096, MessageText(StrLit("0091")), {"'localhost'", "empresa", "admin", "'viejo'"}),
      StrLit(" /NOEDIT$=\"_SCRF1$\""));
  FormAnswer answer;
  EXPECT_EQ(FormAccept(spec, MessageText(StrLit("0090")), &answer), 0);
  EXPECT_EQ(answer.exit, kFormExitConfirm);
  // The password comes back as typed even though the terminal never echoed it.
  EXPECT_EQ(answer.values, (std::vector<std::string>{"localhost", "ventas", "admin", "s3creto", "1"}));
  const std::string shown = user.Finish();
  EXPECT_NE(shown.find("[Acceso a Datos]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  Servidor: localhost\r\n  Base: "), std::string::npos) << "read-only: shown, not asked";
  EXPECT_EQ(shown.find("s3creto"), std::string::npos) << "a hidden field is not echoed";
}

TEST_F(TtyWindowTest, FormFieldsRefuseWhatTheyCannotHoldAndCancelEnds) {
  Typist user;
  TtyWindow tty(user.slave(), user.slave());
  WindowInstall(&tty);
  // 12 is refused with a not-valid message and 7 is typed in its place. Cancelling then makes
  // FormAccept return 122 with kFormExitCancel.
  user.Play({{"Tipo de Actualizaci\xC3\xB3n Relacional: ", "12\n"},
             {"Valor no v\xC3\xA1lido", "7\n"},
             {"[a] Aceptar / [c] Cancelar: ", "c\n"}});
  FormAnswer answer;
  EXPECT_EQ(FormAccept(MessageText(StrLit("0094")), S("t"), &answer), 122);
  EXPECT_EQ(answer.exit, kFormExitCancel);
  user.Finish();
}

// What the terminal's user typed comes back fitted to each field, and the bounds give
// their condition, as with every backend.
TEST_F(TtyWindowTest, FormValuesComeBackFittedWithTheBoundsCondition) {
  Typist user;
  TtyWindow tty(user.slave(), user.slave());
  WindowInstall(&tty);
  user.Play({{"Cantidad: ", "-12\n"},
             {"Importe: ", "3.4\n"},
             {"Fecha: ", "31/12/24\n"},
             {"Nombre: ", "abc\n"},
             {"Desde: ", "  K07\n"},
             {"Hasta: ", "K09\n"},
             {"[a] Aceptar / [c] Cancelar: ", "a\n"}});
  ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, StrLit("ES")), 0);  // dates day first
  FormAnswer answer;
  std::string condition;
  // Each value is fitted to its field. -12 becomes "  -12" (five wide), 3.4 becomes "   3.40",
  // 31/12/24 read day first becomes 20241231, abc is padded to five, and the leading spaces of "
  // K07" are dropped.
  EXPECT_EQ(FormAcceptFitted(S("'Cantidad:':'N5','Importe:':'27','Fecha:':'D8','Nombre:':'A5',1{},1{}"), S("t"),
                             &answer, &condition),
            0);
  EXPECT_EQ(answer.values, (std::vector<std::string>{"  -12", "   3.40", "20241231", "abc  ", "K07", "K09"}));
  // Desde gives the inclusive lower bound. Hasta K09 turns into the exclusive bound K0:, since ':'
  // follows '9', so every key that starts with K09 still falls inside.
  EXPECT_EQ(condition, "1{}>=\"K07\"&&1{}<\"K0:\"");
  user.Finish();
}

TEST_F(TtyWindowTest, WithoutATerminalFormsListsAndFilesAskNobody) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  TtyWindow tty(in[0], out[1]);
  WindowInstall(&tty);
  FormAnswer answer;
  // With no terminal the form keeps its defaults and returns 122, the same code a cancelled form
  // gives. The transcript masks the password default as ****.
  EXPECT_EQ(FormAccept(S("'Usuario:':'A30'::'ana','Clave:':'P30'::'x'"), S("Acceso"), &answer), 122);
  EXPECT_EQ(answer.values, (std::vector<std::string>{"ana", "x"}));
  // Nothing is chosen, so 0 comes back and "-> ninguno" is printed; items are numbered from 1 in
  // the listing.
  EXPECT_EQ(ListSelect(S("Seleccione su opci\xF3n"), S("Nuevo,'Almac\xE9n 1'")), 0);
  ScratchScope scope;
  EXPECT_EQ(Str(FileSelect(S("Fichero"), false, S("*.*"), S("C:\\datos"))), "");
  // These progress calls must draw nothing, as the last check shows.
  ProgressBarStart(0, 10);
  ProgressStep(10, 5, S(""));
  ProgressClose();
  const std::string shown = Drain(out[0]);
  EXPECT_NE(shown.find("[Acceso]\n  Usuario: ana\n  Clave: ****\n  -> Cancelar"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  2) Almac\xC3\xA9n 1\n  -> ninguno"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Proceso en progreso"), std::string::npos) << "no progress line off a terminal";
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

TEST_F(TtyWindowTest, ListAndFileOnATerminal) {
  Typist user;
  TtyWindow tty(user.slave(), user.slave());
  WindowInstall(&tty);
  // The same prompt appears twice. 9 is past the end of the three items, so the list asks again
  // and 2 is taken. The typed file name is joined to the folder with a backslash.
  user.Play({{"ninguno): ", "9\n"}, {"ninguno): ", "2\n"}, {"Abrir: ", "pedidos.txt\n"}});
  EXPECT_EQ(ListSelect(S("Seleccione"), S("a,b,c")), 2) << "a number past the end asks again";
  ScratchScope scope;
  EXPECT_EQ(Str(FileSelect(S("Fichero"), false, S("*.*"), S("\\tmp\\datos"))), "\\tmp\\datos\\pedidos.txt");
  user.Finish();
}

TEST_F(TtyWindowTest, ProgressLineAndEscape) {
  Typist user;
  TtyWindow tty(user.slave(), user.slave());
  WindowInstall(&tty);
  ASSERT_EQ(ProgressBarStart(0, 100000), 0);
  // 1000 steps of 50 against 100000 reach 50000, half way, so the bar shows 50% with ten of its
  // twenty cells filled.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ProgressStep(100000, 50, S("")), 0);

  user.Play({{"50%", "\x1b[A"}});  // an arrow key is not a cancel
  user.Finish();
  // About 200 ms of checks confirm that the arrow key, although it starts with the Escape byte,
  // never turns into a cancel.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(ProgressCancelled(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // An empty prompt matches at once, so a lone Escape is typed straight away.
  user.Play({{"", "\x1b"}});
  user.Finish();
  RuntimeError cancelled = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The cancel arrives from the terminal at its own pace, so steps are retried for up to five
  // seconds until one returns 122.
  while ((cancelled = ProgressStep(100000, 1, S(""))) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cancelled, 122);
  ProgressClose();
  // The thread was already joined, so this call only collects the remaining output.
  const std::string shown = user.Finish();
  EXPECT_NE(shown.find("\rProceso en progreso..... [##########..........] 50%  (Esc: Cancelar)"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("\x1b[A"), std::string::npos) << "keys are not echoed while the bar runs";
}

// A transfer reports a key per record: the line is not redrawn for each of them, only
// when kProgressTextRedraw has passed since the last redraw.
TEST_F(TtyWindowTest, ProgressTextIsRedrawnAtMostOncePerInterval) {
  Typist user;
  TtyWindow tty(user.slave(), user.slave());
  WindowInstall(&tty);
  // The typist only waits for FIN, so Finish returns once the last text is on screen.
  user.Play({{"FIN", ""}});
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 1000; ++i) {
    const std::string key = "K" + std::to_string(10000 + i);
    ASSERT_EQ(ProgressText(S(key)), 0);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Sleeping past one interval makes sure FIN gets drawn.
  std::this_thread::sleep_for(kProgressTextRedraw + std::chrono::milliseconds(20));
  ASSERT_EQ(ProgressText(S("FIN")), 0);
  ProgressClose();
  const std::string shown = user.Finish();
  EXPECT_NE(shown.find("K10001"), std::string::npos) << "the first text is drawn at once";
  size_t draws = 0;
  // Every drawn key starts with " K1". The count may be at most one draw per whole interval that
  // passed during the loop, plus the first draw.
  for (size_t at = shown.find(" K1"); at != std::string::npos; at = shown.find(" K1", at + 1)) ++draws;
  EXPECT_LE(draws, static_cast<size_t>(elapsed / kProgressTextRedraw) + 1) << shown;
}

}  // namespace
}  // namespace velora
