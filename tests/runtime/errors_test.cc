/*
 * Tests the per-thread error record and the texts and message boxes built from it. ErrorRaise and
 * its variants keep the first error raised, while notices such as 12 or 127 are returned without
 * being recorded. ErrorDetail keeps a side text that can be set, appended to or frozen. ErrorText
 * and ErrorKindText build the shown text from catalog messages, the recorded subsystem and that
 * detail. ShowError and ShowMessage draw through the fixture's scripted window, log errors but not
 * notices, and return the answer as a letter or a number.
 */
#include "runtime/errors.h"

#include <deque>
#include <string>

#include "runtime/catalog.h"
#include "runtime/context.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

class ErrorsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Built-in texts: no language file where the catalog looks.
    ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, S("ES")), 0);
    // The catalog looks for a language file in this default folder, which is why
    // AnswerLettersFollowTheLanguage can drop one into dir_.
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, S(Keep(InternalPath(dir_.path())))), 0);
    // Errors shown go to a log of the test's own.
    LogSetFile(S(Keep(InternalPath(dir_.path() + "/session.log"))));
  }
  // Nothing in the system clears the record; each row of a table starts afresh.
  static void ForgetError() { ContextCurrent()->error = ErrorRecord{}; }
  // A deque never moves stored elements on emplace_back, so references to earlier paths stay valid
  // while S descriptors built from them are still in use.
  const std::string& Keep(const std::string& s) { return kept_.emplace_back(s); }
  std::string Detail() { return Str(ErrorDetailText()); }
  std::string Text(RuntimeError code) {
    // Str copies the result into a std::string while scope is still alive, because scope is
    // destroyed only after the return value is built.
    ScratchScope scope;
    return Str(ErrorText(code));
  }
  std::string KindText(RuntimeError code) {
    ScratchScope scope;
    return Str(ErrorKindText(code));
  }

  TempFolder dir_;
  std::deque<std::string> kept_;
};

TEST_F(ErrorsTest, RecordKeepsTheFirstError) {
  // 127 is below 128, so it is handed back but the record stays empty.
  EXPECT_EQ(ErrorRaise(127, 3), 127);
  EXPECT_EQ(ErrorPending().code, 0);
  EXPECT_EQ(ErrorPending().subsystem, 0u);
  EXPECT_EQ(ErrorRaise(160, 4), 160);
  // A second error while 160 is pending is returned but does not replace the pending one.
  EXPECT_EQ(ErrorRaise(131, 9), 131);
  EXPECT_EQ(ErrorPending().code, 160);
  EXPECT_EQ(ErrorPending().subsystem, 4u);
}

TEST_F(ErrorsTest, RaiseVariants) {
  EXPECT_EQ(ErrorCheck(0, 5), 0);
  EXPECT_EQ(ErrorPending().code, 0);
  EXPECT_EQ(ErrorCheck(12, 5), 12);  // a notice: returned, not recorded
  EXPECT_EQ(ErrorPending().code, 0);

  EXPECT_EQ(ErrorRaiseIf(false, 150, 2, 7), 0);
  EXPECT_EQ(ErrorPending().code, 0);
  const StrDesc s = S("kept");
  // With a false condition the same descriptor comes back, down to its pointer, and nothing is
  // recorded.
  const StrDesc same = ErrorRaiseDesc(false, 150, 2, s);
  EXPECT_EQ(same.ptr, s.ptr);
  EXPECT_EQ(ErrorPending().code, 0);

  // ErrorRaiseIf returns its last argument, here 7, when the condition holds, and 0 when it does
  // not.
  EXPECT_EQ(ErrorRaiseIf(true, 150, 2, 7), 7);
  EXPECT_EQ(ErrorPending().code, 150);
  EXPECT_EQ(ErrorPending().subsystem, 2u);

  // The record keeps its first error, so it is cleared before each check that expects a new one.
  ForgetError();
  // A true condition replaces the descriptor with an error descriptor that carries the code, which
  // StrErrorOf reads back.
  const StrDesc failed = ErrorRaiseDesc(true, 146, 3, s);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(StrErrorOf(failed), 146);
  EXPECT_EQ(ErrorPending().code, 146);

  ForgetError();
  EXPECT_EQ(ErrorCheck(164, 20), 164);
  EXPECT_EQ(ErrorPending().code, 164);
  EXPECT_EQ(ErrorPending().subsystem, 20u);
}

TEST_F(ErrorsTest, KindTexts) {
  // Codes 3, 4, 10 and 120 have an empty kind item and show only the notice prefix. 121, 183, 188,
  // 200, and 0xFFFF with nothing recorded, fall back to the undefined text.
  const struct {
    RuntimeError code;
    const char* text;
  } cases[] = {
      {0, "Proceso Completado Satisfactoriamente"},
      {1, "Precauci\xF3n :Clave no encontrada"},
      {2, "Precauci\xF3n :Fin de fichero"},
      {3, "Precauci\xF3n "},
      {4, "Precauci\xF3n "},
      {7, "Precauci\xF3n :Datos Cambiados. Grabaci\xF3n canceleda"},
      {9, "Precauci\xF3n :Contrase\xF1" "as no coinciden"},
      {10, "Precauci\xF3n "},
      {120, "Precauci\xF3n "},
      {121, "Indefinido"},
      {122, "Cancelado por el usuario"},
      {126, "Datos incorrectos"},
      {127, "No hay datos"},
      {128, "Tipos Incompatibles"},
      {132, "Ejecuci\xF3n de Procedimiento"},
      {136, "de Lectura"},
      {145, "OUTOFMEMORY"},
      {158, "BADCOMMANDLINE"},
      {163, "de Datos"},
      {164, "Fichero no encontrado"},
      {178, "Memory Leaks"},
      {182, "Flujo de programa incorrecto"},
      {183, "Indefinido"},
      {184, "Datos Existentes"},
      {187, "Dispositivo en Uso"},
      {188, "Indefinido"},
      {200, "Indefinido"},
      {0xFFFF, "Indefinido"},  // nothing recorded
  };
  for (const auto& c : cases) EXPECT_EQ(KindText(c.code), c.text) << "code " << c.code;
}

TEST_F(ErrorsTest, KindTextOfTheRecordedError) {
  ErrorRaise(164, 0);
  // 0xFFFF stands for the pending error, here 164. ErrorText adds the error prefix in front of the
  // same kind text.
  EXPECT_EQ(KindText(0xFFFF), "Fichero no encontrado");
  EXPECT_EQ(Text(0xFFFF), "Error Fichero no encontrado");
}

TEST_F(ErrorsTest, DetailNamesNoticesOfKinds121And126) {
  // Code 0 only sets the detail. The detail replaces the kind text of 121 and 126, but not that of
  // other codes such as 122.
  ErrorDetail(0, S("falta el campo"));
  EXPECT_EQ(KindText(121), "falta el campo");
  EXPECT_EQ(KindText(126), "falta el campo");
  EXPECT_EQ(KindText(122), "Cancelado por el usuario");
  EXPECT_EQ(Text(126), "falta el campo");  // a notice: no prefix, no detail appended
}

TEST_F(ErrorsTest, ErrorTexts) {
  // Traced from the rows, the text is built as: prefix, kind text, then the subsystem name in
  // parentheses, or its number once past the last named one (29 here), then ": " and the detail
  // when it is not empty.
  const struct {
    const char* name;
    RuntimeError code;
    uint32_t subsystem;
    const char* detail;
    const char* text;
  } cases[] = {
      {"subsystem and detail", 163, 2, "x.dat", "Error de Datos(STRINGASSIGN): x.dat"},
      {"bare error", 145, 0, "", "Error OUTOFMEMORY"},
      {"last named subsystem", 130, 29, "", "Error Disco (I/O)(NetSocketStreamRead)"},
      {"name with a dash", 154, 10, "", "Error MEMORYALLOCERR(Malloc-MemAcums)"},
      {"subsystem past the list", 131, 30, "", "Error Fichero I/O(30)"},
      {"detail without subsystem", 164, 0, "a.txt", "Error Fichero no encontrado: a.txt"},
      {"empty kind item", 183, 0, "", "Error Indefinido"},
      {"notice ignores both", 5, 7, "x", "Precauci\xF3n :Clave incorrecta"},
      {"success", 0, 0, "x", "Proceso Completado Satisfactoriamente"},
  };
  for (const auto& c : cases) {
    // Without this, the record would keep the first row's error and its subsystem would show in
    // every later row.
    ForgetError();
    ErrorRaise(c.code, c.subsystem);
    // Notices are not recorded, so their subsystem is written in by hand, to show that the notice
    // text ignores it.
    if (c.code < 128) ContextCurrent()->error.subsystem = c.subsystem;
    ErrorDetail(c.code, S(c.detail));
    EXPECT_EQ(Text(c.code), c.text) << c.name;
  }
}

TEST_F(ErrorsTest, SubsystemOfTheRecordShowsWithAnyError) {
  ErrorRaise(160, 1);
  // The subsystem comes from the record of 160 with subsystem 1, even though the code shown is
  // 164.
  EXPECT_EQ(Text(164), "Error Fichero no encontrado(STRINGINIT)");
}

TEST_F(ErrorsTest, DetailSetAppendAndReturn) {
  // ErrorDetail returns its code argument unchanged.
  EXPECT_EQ(ErrorDetail(164, S("a.txt")), 164);
  EXPECT_EQ(Detail(), "a.txt");
  EXPECT_EQ(ErrorDetail(131, S("line 3"), true), 131);
  // An append joins the new text with CR LF. The plain set that follows replaces the whole text.
  EXPECT_EQ(Detail(), "a.txt\r\nline 3");
  EXPECT_EQ(ErrorDetail(0, S("b.txt")), 0);
  EXPECT_EQ(Detail(), "b.txt");
  ErrorDetailClear();
  EXPECT_EQ(ErrorDetail(0, S("first"), true), 0);  // appending to nothing sets
  EXPECT_EQ(Detail(), "first");
  // Appending an empty text adds neither separator nor text.
  ErrorDetail(0, S(""), true);
  EXPECT_EQ(Detail(), "first");
}

TEST_F(ErrorsTest, DetailEndingInNulIsFrozen) {
  const std::string frozen("locked\0", 7);
  // A detail whose last byte is NUL blocks both later sets and appends until ErrorDetailClear.
  ErrorDetail(0, S(frozen));
  ErrorDetail(0, S("other"));
  ErrorDetail(0, S("more"), true);
  EXPECT_EQ(Detail(), frozen);
  ErrorDetailClear();  // showing an error still empties it
  EXPECT_EQ(Detail(), "");
  ErrorDetail(0, S("free again"));
  EXPECT_EQ(Detail(), "free again");
}

TEST_F(ErrorsTest, AppendCutsALongDetailAtItsLastCr) {
  const std::string a(600, 'a'), b(600, 'b'), c(296, 'c');
  // The size check is on the old text alone, with a limit of 1024 bytes. 1000 + 2 + 22 = 1024 is
  // kept even though the appended CR LF and "new" make 1029. 1025 bytes are cut at the last CR, at
  // offset 1000. The cut repeats until the text fits, a text with no CR is kept whole, and a CR at
  // offset 0 cuts to empty so "new" is added without a separator.
  const struct {
    const char* name;
    std::string old;
    std::string result;
  } cases[] = {
      // 1,500 bytes: cut to 1,202, still too long, cut to 600.
      {"1500 bytes, two cuts", a + "\r\n" + b + "\r\n" + c, a + "\r\nnew"},
      {"1024 bytes stay", std::string(1000, 'x') + "\r\n" + std::string(22, 'y'),
       std::string(1000, 'x') + "\r\n" + std::string(22, 'y') + "\r\nnew"},
      {"1025 bytes lose a line", std::string(1000, 'x') + "\r\n" + std::string(23, 'y'),
       std::string(1000, 'x') + "\r\nnew"},
      {"no CR, nothing cut", std::string(1500, 'z'), std::string(1500, 'z') + "\r\nnew"},
      {"cut down to nothing", "\r" + std::string(1500, 'z'), "new"},
  };
  for (const auto& row : cases) {
    // Each row's plain set replaces what the previous row left, so no clear is needed between
    // rows.
    ErrorDetail(0, S(row.old));
    ASSERT_EQ(Detail(), row.old) << row.name;
    EXPECT_EQ(ErrorDetail(137, S("new"), true), 137) << row.name;
    EXPECT_EQ(Detail(), row.result) << row.name;
  }
}

TEST_F(ErrorsTest, ShowErrorOfANotice) {
  ErrorDetail(0, S("ignored"));
  // A notice box is a warning with an OK button. The detail is emptied even though a notice's text
  // never shows it.
  EXPECT_EQ(ShowError(2), 2);
  ASSERT_EQ(window_.boxes().size(), 1u);
  const ScriptedWindow::Box& box = window_.boxes()[0];
  EXPECT_EQ(box.kind, kBoxWarning);
  EXPECT_EQ(box.icon, MessageIcon::kExclamation);
  EXPECT_EQ(box.buttons, MessageButtons::kOk);
  EXPECT_EQ(box.caption, "Mensaje Informativo");
  EXPECT_EQ(box.text, "Precauci\xF3n :Fin de fichero");
  EXPECT_EQ(Detail(), "");
  EXPECT_EQ(dir_.Read("session.log"), "");  // notices are not logged
}

TEST_F(ErrorsTest, ShowErrorOfAnErrorLogsIt) {
  ErrorRaise(164, 20);
  ErrorDetail(164, S("f.txt"));
  // The box text carries subsystem 20's name and the detail, and the same text is written to the
  // log.
  EXPECT_EQ(ShowError(164), 164);
  ASSERT_EQ(window_.boxes().size(), 1u);
  const ScriptedWindow::Box& box = window_.boxes()[0];
  EXPECT_EQ(box.kind, kBoxError);
  EXPECT_EQ(box.icon, MessageIcon::kStop);
  EXPECT_EQ(box.caption, "Alerta de Mensaje Fatal");
  EXPECT_EQ(box.text, "Error Fichero no encontrado(DataFile): f.txt");
  EXPECT_EQ(Detail(), "");
  const std::string log = dir_.Read("session.log");
  // Only the end of the log line is compared, since this test does not fix what comes before the
  // text.
  const std::string tail = " Error Fichero no encontrado(DataFile): f.txt\r\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  // The first newline is the last byte, so the entry is a single line ending in CR LF.
  EXPECT_EQ(log.find('\n'), log.size() - 1);  // one line
}

TEST_F(ErrorsTest, MessageBoxStyles) {
  // Kinds 0 to 6 each choose an icon, buttons and a default caption. 7 and -1 both fall to no
  // icon, OK only and the request caption. A caption argument that is not empty replaces the
  // default, as the last check shows.
  const struct {
    int kind;
    MessageIcon icon;
    MessageButtons buttons;
    const char* caption;
  } cases[] = {
      {0, MessageIcon::kInformation, MessageButtons::kOk, "Solicitud de Informaci\xF3n"},
      {1, MessageIcon::kExclamation, MessageButtons::kOk, "Mensaje Informativo"},
      {2, MessageIcon::kInformation, MessageButtons::kOkCancel, "Solicitud de Informaci\xF3n"},
      {3, MessageIcon::kStop, MessageButtons::kOk, "Alerta de Mensaje Fatal"},
      {4, MessageIcon::kStop, MessageButtons::kRetryCancel, "Mensaje Informativo"},
      {5, MessageIcon::kInformation, MessageButtons::kYesNo, "Solicitud de Informaci\xF3n"},
      {6, MessageIcon::kInformation, MessageButtons::kYesNoCancel, "Solicitud de Informaci\xF3n"},
      {7, MessageIcon::kNone, MessageButtons::kOk, "Solicitud de Informaci\xF3n"},
      {-1, MessageIcon::kNone, MessageButtons::kOk, "Solicitud de Informaci\xF3n"},
  };
  for (const auto& c : cases) {
    window_.Clear();
    ShowMessage(S("texto"), S(""), c.kind);
    ASSERT_EQ(window_.boxes().size(), 1u) << "kind " << c.kind;
    const ScriptedWindow::Box& box = window_.boxes()[0];
    EXPECT_EQ(box.kind, c.kind);
    EXPECT_EQ(box.icon, c.icon) << "kind " << c.kind;
    EXPECT_EQ(box.buttons, c.buttons) << "kind " << c.kind;
    EXPECT_EQ(box.caption, c.caption) << "kind " << c.kind;
    EXPECT_EQ(box.text, "texto");
  }
  window_.Clear();
  ShowMessage(S("texto"), S("Propio"), 3);
  EXPECT_EQ(window_.boxes()[0].caption, "Propio");
}

TEST_F(ErrorsTest, MessageAnswers) {
  // Yes, OK and retry give 'S', no gives 'N', cancel, abort and ignore give 3, and no answer gives
  // 0.
  const struct {
    int kind;
    MessageAnswer answer;
    int result;
  } cases[] = {
      {5, MessageAnswer::kYes, 'S'},     {5, MessageAnswer::kNo, 'N'},
      {6, MessageAnswer::kCancel, 3},    {0, MessageAnswer::kOk, 'S'},
      {4, MessageAnswer::kRetry, 'S'},   {4, MessageAnswer::kAbort, 3},
      {2, MessageAnswer::kIgnore, 3},    {2, MessageAnswer::kNone, 0},
  };
  for (const auto& c : cases) {
    window_.QueueAnswer(c.answer);
    EXPECT_EQ(ShowMessage(S("x"), S(""), c.kind), c.result) << "kind " << c.kind;
  }
  // Each ShowMessage used up exactly one queued answer.
  EXPECT_EQ(window_.answers_left(), 0u);
}

TEST_F(ErrorsTest, PendingInputIsDiscardedOnlyWithoutAMainWindow) {
  // Without a main window the box first discards pending input. Once one exists, no further
  // discard happens, so the count stays at 1.
  ShowMessage(S("x"), S(""), 0);
  EXPECT_EQ(window_.discards(), 1);
  EXPECT_FALSE(window_.boxes()[0].had_main_window);
  window_.SetMainWindow(true);
  ShowMessage(S("x"), S(""), 0);
  EXPECT_EQ(window_.discards(), 1);
  EXPECT_TRUE(window_.boxes()[1].had_main_window);
}

TEST_F(ErrorsTest, AskYesNo) {
  // AskYesNo shows a yes/no box with the request caption and is true only for a Yes answer.
  window_.QueueAnswer(MessageAnswer::kYes);
  EXPECT_TRUE(AskYesNo(S("\xBF" "Continuar?")));
  window_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_FALSE(AskYesNo(S("\xBF" "Continuar?")));
  EXPECT_FALSE(AskYesNo(S("nobody answers")));  // a yes/no box defaults to No
  ASSERT_EQ(window_.boxes().size(), 3u);
  EXPECT_EQ(window_.boxes()[0].kind, kBoxYesNo);
  EXPECT_EQ(window_.boxes()[0].caption, "Solicitud de Informaci\xF3n");
  EXPECT_EQ(window_.boxes()[0].text, "\xBF" "Continuar?");
}

// The answer letters come from message "0011", so a language file changes them.
TEST_F(ErrorsTest, AnswerLettersFollowTheLanguage) {
  ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, S("EN")), 0);
  // The file replaces message 0011, so Yes returns 'Y', the first letter of the first group, and
  // message 0014, which becomes the caption of the kind 5 box.
  dir_.Write("QV_LANG_EN.MSJ", "0011 Yy,Nn\n0014 Question\n");
  window_.QueueAnswer(MessageAnswer::kYes);
  EXPECT_EQ(ShowMessage(S("x"), S(""), 5), 'Y');
  window_.QueueAnswer(MessageAnswer::kYes);
  EXPECT_TRUE(AskYesNo(S("x")));
  window_.QueueAnswer(MessageAnswer::kNo);
  EXPECT_EQ(ShowMessage(S("x"), S(""), 5), 'N');
  EXPECT_EQ(window_.boxes()[0].caption, "Question");
}

}  // namespace
}  // namespace velora
