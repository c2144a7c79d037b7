#include "runtime/param_form.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;
using Strings = std::vector<std::string>;

class ParamFormTest : public RuntimeTest {
 protected:
  std::string File(const char* name) const { return InternalPath(folder_.path() + "/" + name); }

  // The value of `name` once the file is loaded again.
  std::string ReadBack(const std::string& file, const char* name) {
    ScratchScope scope;
    if (LoadParameters(S(file), 0, 0) != 0) return "<not loaded>";
    const std::string v = Str(ParamValue(S(name), kParamUnquote));
    UnloadParameters();
    return v;
  }

  // The names in the test folder, sorted.
  Strings FolderNames() const {
    Strings names;
    if (DIR* d = ::opendir(folder_.path().c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder folder_;
  const char* const kTerminal = "TERMINAL_TEXT$,TERMINAL_SERVER$,TERMINAL_USRPSW$";
};

TEST_F(ParamFormTest, MissingFileStartsEmptyAndIsWrittenOneEntryPerLine) {
  const std::string file = File("nuevo.cfg");
  window_.QueueFormValues({"Almac\xE9n 1", "10.0.0.5:5039", "ana;clave"});
  const uint16_t stacked = RegCount(kRegParameters);
  EXPECT_EQ(ParamFormEdit(S(file), S(kTerminal), 0, S("Configuracion de Terminal Trans"), S("Trans.hlp")), 0);
  EXPECT_EQ(RegCount(kRegParameters), stacked) << "the parameter string is popped";

  ASSERT_EQ(window_.forms().size(), 1u);
  const ScriptedWindow::Form& form = window_.forms()[0];
  EXPECT_EQ(form.title, "Configuracion de Terminal Trans");
  EXPECT_EQ(form.help, "Trans.hlp");
  EXPECT_EQ(form.fields[0].label, "TERMINAL_TEXT$");
  EXPECT_EQ(form.fields[0].initial, "");
  EXPECT_EQ(form.fields[2].type, 'P') << "a password is typed unseen";
  EXPECT_EQ(folder_.Read("nuevo.cfg"),
            "TERMINAL_TEXT$=\"Almac\xE9n 1\"\r\nTERMINAL_SERVER$=\"10.0.0.5:5039\"\r\nTERMINAL_USRPSW$=\"ana;clave\"\r\n");
  EXPECT_EQ(ReadBack(file, "TERMINAL_SERVER$"), "10.0.0.5:5039");
}

TEST_F(ParamFormTest, EntryNumberEditsOneItemOfEachList) {
  const char* kFile =
      "TERMINAL_TEXT$='Almacen 1,Almacen 2'\r\n"
      "PORT:5039\r\n"
      "TERMINAL_SERVER$='a,b'\r\n"
      "TERMINAL_USRPSW$='u1;p1,u2;p2'\r\n"
      "PROCESS_TEXT$='Recibir'\r\n";
  struct Case {
    const char* name;
    uint16_t entry;
    Strings shown;
    std::string texts;  // TERMINAL_TEXT$ afterwards
    std::string servers;
  } cases[] = {
      {"new entry", 1, {"", "", ""}, "Almacen 1,Almacen 2,Tienda", "a,b,c"},
      {"first item", 2, {"Almacen 1", "a", "u1;p1"}, "Tienda,Almacen 2", "c,b"},
      {"second item", 3, {"Almacen 2", "b", "u2;p2"}, "Almacen 1,Tienda", "a,c"},
      {"past the end", 7, {"", "", ""}, "Almacen 1,Almacen 2,Tienda", "a,b,c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = InternalPath(folder_.Write("terminales.cfg", kFile));
    window_.Clear();
    window_.QueueFormValues({"Tienda", "c", "u3;p3"});
    ASSERT_EQ(ParamFormEdit(S(file), S(kTerminal), c.entry, S("t"), S("")), 0);
    Strings shown;
    for (const auto& f : window_.forms().at(0).fields) shown.push_back(f.initial);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(ReadBack(file, "TERMINAL_TEXT$"), c.texts);
    EXPECT_EQ(ReadBack(file, "TERMINAL_SERVER$"), c.servers);
    EXPECT_EQ(ReadBack(file, "PORT"), "5039") << "entries not edited stay as they were";
    EXPECT_EQ(ReadBack(file, "PROCESS_TEXT$"), "Recibir");
    if (c.entry == 3) {
      EXPECT_EQ(folder_.Read("terminales.cfg"),
                "TERMINAL_TEXT$=\"Almacen 1,Tienda\"\r\nPORT:5039\r\nTERMINAL_SERVER$=\"a,c\"\r\n"
                "TERMINAL_USRPSW$=\"u1;p1,u3;p3\"\r\nPROCESS_TEXT$='Recibir'\r\n");
    }
  }
}

TEST_F(ParamFormTest, ItemsWithCommasAreQuotedInTheirList) {
  const std::string file = InternalPath(folder_.Write("p.cfg", "PROCESS_VALUE$=\"'CONNECT,NETCLOSE'\"\r\n"));
  window_.QueueFormValues({"DOWNLOAD x;21,NETCLOSE"});
  ASSERT_EQ(ParamFormEdit(S(file), S("PROCESS_VALUE$"), 1, S("t"), S("")), 0);
  EXPECT_EQ(window_.forms().at(0).fields.at(0).initial, "") << "a new entry starts empty";
  EXPECT_EQ(ReadBack(file, "PROCESS_VALUE$"), "'CONNECT,NETCLOSE','DOWNLOAD x;21,NETCLOSE'");
}

TEST_F(ParamFormTest, LinesWithoutAnEntryStayLinesOfTheirOwn) {
  // A template's title line, kept in the configuration made from it: written back as
  // its own line, it cannot swallow the entry after it (the edit would then be lost).
  const std::string file = InternalPath(folder_.Write(
      "c.cfg", ";Origen: central\r\nTARGETPATH_TEXT$=\"Central\"\r\n\r\nPORT:5039\r\n"));
  window_.QueueFormValues({"Norte"});
  ASSERT_EQ(ParamFormEdit(S(file), S("TARGETPATH_TEXT$"), 0, S("t"), S("")), 0);
  EXPECT_EQ(folder_.Read("c.cfg"), ";Origen: central\r\nTARGETPATH_TEXT$=\"Norte\"\r\nPORT:5039\r\n");
  EXPECT_EQ(ReadBack(file, "TARGETPATH_TEXT$"), "Norte");
}

TEST_F(ParamFormTest, NothingIsWrittenUnlessConfirmedAndWritable) {
  const char* kFile = "TERMINAL_TEXT$='Almacen 1'\r\n";
  const std::string file = InternalPath(folder_.Write("t.cfg", kFile));
  const uint16_t stacked = RegCount(kRegParameters);

  window_.QueueFormExit(122, kFormExitCancel, {"otro"});
  EXPECT_EQ(ParamFormEdit(S(file), S("TERMINAL_TEXT$"), 0, S("t"), S("")), 122);
  window_.QueueFormValues({"dice \"hola\" y 'adios'"});
  EXPECT_EQ(ParamFormEdit(S(file), S("TERMINAL_TEXT$"), 0, S("t"), S("")), 163);
  EXPECT_EQ(Str(ErrorDetailText()), "TERMINAL_TEXT$");
  ErrorDetailClear();
  EXPECT_EQ(folder_.Read("t.cfg"), kFile);
  EXPECT_EQ(RegCount(kRegParameters), stacked);

  std::string many;
  for (int i = 0; i <= kFormMaxFields; ++i) many += (i ? ",N" : "N") + std::to_string(i);
  EXPECT_EQ(ParamFormEdit(S(file), S(many), 0, S("t"), S("")), 168);
  EXPECT_EQ(RegCount(kRegParameters), stacked);

  window_.QueueFormValues({"x"});
  const std::string unwritable = InternalPath(folder_.path() + "/no/such/folder/t.cfg");
  EXPECT_EQ(ParamFormEdit(S(unwritable), S("A"), 0, S("t"), S("")), 131);
  ErrorDetailClear();

  // A file that is a link is neither written through nor replaced: refused before
  // the form.
  ASSERT_EQ(::symlink((folder_.path() + "/t.cfg").c_str(), (folder_.path() + "/link.cfg").c_str()), 0);
  window_.Clear();
  window_.QueueFormValues({"x"});
  EXPECT_EQ(ParamFormEdit(S(File("link.cfg")), S("TERMINAL_TEXT$"), 0, S("t"), S("")), 131);
  ErrorDetailClear();
  EXPECT_TRUE(window_.forms().empty());
  EXPECT_EQ(folder_.Read("t.cfg"), kFile);
}

// A toy codec over SECRET$: items are stored with a leading '#' and shown without it;
// "fail" cannot be stored and "!" cannot be shown.
StrDesc ToyShown(StrDesc name, StrDesc item) {
  if (!StrEqual(name, StrLit("SECRET$"))) return item;
  if (StrEqual(item, StrLit("!"))) return StrError(163);
  return item.len > 0 && item[0] == '#' ? StrSub(item, 1) : item;
}
StrDesc ToyStored(StrDesc name, StrDesc item) {
  if (!StrEqual(name, StrLit("SECRET$"))) return item;
  if (StrEqual(item, StrLit("fail"))) return StrError(131);
  return item.len > 0 && item[0] == '#' ? item : StrConcat(StrLit("#"), item);
}
const ParamFormCodec kToyCodec = {ToyShown, ToyStored};

TEST_F(ParamFormTest, CodecShowsAndStoresEveryItem) {
  const char* kFile = "SECRET$='#a,b'\r\nOTHER$='#z'\r\n";
  struct Case {
    const char* name;
    uint16_t entry;
    const char* typed;
    std::string shown;        // SECRET$ in the form
    std::string other_shown;  // OTHER$ in the form
    std::string stored;       // SECRET$ in the file afterwards
    std::string other;        // OTHER$ in the file afterwards ("w" typed)
  } cases[] = {
      {"whole value", 0, "a,b,c", "a,b", "#z", "#a,#b,#c", "w"},
      {"new entry seals the earlier clear item", 1, "q", "", "", "#a,#b,#q", "#z,w"},
      {"first item shown opened", 2, "q", "a", "#z", "#q,#b", "w"},
      {"second item", 3, "q", "b", "", "#a,#q", "#z,w"},
      {"item with a comma stays one item", 3, "x,y", "b", "", "#a,'#x,y'", "#z,w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = InternalPath(folder_.Write("codec.cfg", kFile));
    window_.Clear();
    window_.QueueFormValues({c.typed, "w"});
    ASSERT_EQ(ParamFormEdit(S(file), S("SECRET$,OTHER$"), c.entry, S("t"), S(""), &kToyCodec), 0);
    const auto& fields = window_.forms().at(0).fields;
    EXPECT_EQ(fields.at(0).initial, c.shown);
    EXPECT_EQ(fields.at(1).initial, c.other_shown);
    EXPECT_EQ(ReadBack(file, "SECRET$"), c.stored);
    EXPECT_EQ(ReadBack(file, "OTHER$"), c.other);
  }
  // Stored text is never shown twice over nor stored twice over: an unchanged round trip
  // leaves the file's value as it was.
  const std::string file = InternalPath(folder_.Write("codec.cfg", "SECRET$='#a,#b'\r\n"));
  window_.Clear();
  window_.QueueFormValues({"a,b"});
  ASSERT_EQ(ParamFormEdit(S(file), S("SECRET$"), 0, S("t"), S(""), &kToyCodec), 0);
  EXPECT_EQ(ReadBack(file, "SECRET$"), "#a,#b");
}

TEST_F(ParamFormTest, CodecErrorsLeaveTheFileAlone) {
  const char* kFile = "SECRET$='#a,!'\r\n";
  const std::string file = InternalPath(folder_.Write("codec.cfg", kFile));
  const uint16_t stacked = RegCount(kRegParameters);

  window_.QueueFormValues({"fail"});
  EXPECT_EQ(ParamFormEdit(S(file), S("SECRET$"), 2, S("t"), S(""), &kToyCodec), 131)
      << "an item that cannot be stored is never written in the shown form";
  EXPECT_EQ(folder_.Read("codec.cfg"), kFile);
  EXPECT_EQ(RegCount(kRegParameters), stacked);

  window_.Clear();
  EXPECT_EQ(ParamFormEdit(S(file), S("SECRET$"), 0, S("t"), S(""), &kToyCodec), 163);
  EXPECT_TRUE(window_.forms().empty()) << "no form when a value cannot be shown";
  EXPECT_EQ(RegCount(kRegParameters), stacked);
}


// A window that does something (an include goes missing, the disk fills) while the
// form is open, then answers as the scripted one does.
class ActingWindow : public ScriptedWindow {
 public:
  std::function<void()> while_open;
  void AcceptForm(const FormRequest& request, FormAnswer* answer) override {
    if (while_open) while_open();
    ScriptedWindow::AcceptForm(request, answer);
  }
};

class ParamFormIncludeTest : public ParamFormTest {
 protected:
  void SetUp() override {
    ParamFormTest::SetUp();
    shared_ = folder_.Write("shared.cfg", "PROCESS_TEXT$='Compartido'\r\nPORT:21\r\n");
    text_ = "TERMINAL_TEXT$='Norte'\r\n#include\t" + InternalPath(shared_) + "\r\nTERMINAL_SERVER$='a'\r\n";
    file_ = InternalPath(folder_.Write("main.cfg", text_));
    WindowInstall(&acting_);
  }
  void TearDown() override {
    WindowInstall(&window_);
    ParamFormTest::TearDown();
  }
  ActingWindow acting_;
  std::string shared_;
  std::string text_;
  std::string file_;
};

// The form writes back the file it edits: its include lines stay, and an entry the
// shared file supplies is copied only when it was changed, in front of the include.
TEST_F(ParamFormIncludeTest, IncludeLinesStayAndSharedEntriesAreLeftToTheSharedFile) {
  struct Case {
    const char* row;
    Strings typed;  // TERMINAL_TEXT$, PROCESS_TEXT$, PORT
    std::string after;
  } cases[] = {
      {"own entry edited, shared ones as they were", {"Sur", "Compartido", "21"},
       "TERMINAL_TEXT$=\"Sur\"\r\n#include\t" + InternalPath(shared_) + "\r\nTERMINAL_SERVER$='a'\r\n"},
      {"a shared entry changed goes before the include", {"Norte", "Propio", "21"},
       "TERMINAL_TEXT$=\"Norte\"\r\nPROCESS_TEXT$=\"Propio\"\r\n#include\t" + InternalPath(shared_) +
           "\r\nTERMINAL_SERVER$='a'\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    folder_.Write("main.cfg", text_);
    acting_.Clear();
    acting_.QueueFormValues(c.typed);
    ASSERT_EQ(ParamFormEdit(S(file_), S("TERMINAL_TEXT$,PROCESS_TEXT$,PORT"), 0, S("t"), S("")), 0);
    EXPECT_EQ(folder_.Read("main.cfg"), c.after);
  }
  // After an edit that left the shared entries alone, a later change to the shared
  // file takes effect.
  folder_.Write("main.cfg", text_);
  acting_.Clear();
  acting_.QueueFormValues({"Sur", "Compartido", "21"});
  ASSERT_EQ(ParamFormEdit(S(file_), S("TERMINAL_TEXT$,PROCESS_TEXT$,PORT"), 0, S("t"), S("")), 0);
  folder_.Write("shared.cfg", "PROCESS_TEXT$='Nuevo'\r\n");
  EXPECT_EQ(ReadBack(file_, "PROCESS_TEXT$"), "Nuevo");
}

// An include missing when the form opens: refused before the form, file untouched.
// One that goes missing while the form is open: the file is written over its text as
// read, include line and all, never from the edited entries alone.
TEST_F(ParamFormIncludeTest, AMissingIncludeNeverWipesTheFile) {
  ::rename(shared_.c_str(), (shared_ + ".away").c_str());
  acting_.QueueFormValues({"Sur"});
  EXPECT_EQ(ParamFormEdit(S(file_), S("TERMINAL_TEXT$"), 0, S("t"), S("")), 164);
  ErrorDetailClear();
  EXPECT_TRUE(acting_.forms().empty());
  EXPECT_EQ(folder_.Read("main.cfg"), text_);

  ::rename((shared_ + ".away").c_str(), shared_.c_str());
  acting_.Clear();
  acting_.while_open = [this] { ::rename(shared_.c_str(), (shared_ + ".away").c_str()); };
  acting_.QueueFormValues({"Sur"});
  EXPECT_EQ(ParamFormEdit(S(file_), S("TERMINAL_TEXT$"), 0, S("t"), S("")), 0);
  EXPECT_EQ(folder_.Read("main.cfg"),
            "TERMINAL_TEXT$=\"Sur\"\r\n#include\t" + InternalPath(shared_) + "\r\nTERMINAL_SERVER$='a'\r\n");
}

// The disk fills while the form is open: 131 naming the file, which stays byte for
// byte, and no temporary file is left beside it.
TEST_F(ParamFormIncludeTest, AFullDiskLeavesTheFileAsItWas) {
  FileReplaceFaults faults;
  faults.fail_after = 10;
  acting_.while_open = [&faults] { FileReplaceSetFaults(&faults); };
  acting_.QueueFormValues({"Sur"});
  EXPECT_EQ(ParamFormEdit(S(file_), S("TERMINAL_TEXT$"), 0, S("t"), S("")), 131);
  FileReplaceSetFaults(nullptr);
  EXPECT_NE(Str(ErrorDetailText()).find("main.cfg"), std::string::npos);
  ErrorDetailClear();
  EXPECT_EQ(folder_.Read("main.cfg"), text_);
  EXPECT_EQ(FolderNames(), (Strings{"main.cfg", "shared.cfg"}));
}

int g_kill_step = 0;
void KillAtStep(int step) {
  if (step == g_kill_step) ::raise(SIGKILL);
}

// A configuration write killed at any point leaves the old file or the new one; what
// the killed writers left beside it goes with the next write.
TEST_F(ParamFormIncludeTest, AWriteKilledAtAnyPointLeavesOldOrNew) {
  const std::string after =
      "TERMINAL_TEXT$=\"Sur\"\r\n#include\t" + InternalPath(shared_) + "\r\nTERMINAL_SERVER$='a'\r\n";
  int kills = 0;
  for (int k = 1; k <= 64; ++k) {
    SCOPED_TRACE(k);
    folder_.Write("main.cfg", text_);
    acting_.Clear();
    acting_.QueueFormValues({"Sur"});
    const pid_t child = ::fork();
    if (child == 0) {
      g_kill_step = k;
      FileReplaceFaults faults;
      faults.chunk = 5;
      faults.step = KillAtStep;
      FileReplaceSetFaults(&faults);
      ::_exit(ParamFormEdit(S(file_), S("TERMINAL_TEXT$"), 0, S("t"), S("")));
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = folder_.Read("main.cfg");
    EXPECT_TRUE(now == text_ || now == after) << now;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(now, after);
      break;  // killed after its last step
    }
    ++kills;
  }
  EXPECT_GT(kills, 10);
  acting_.Clear();
  acting_.QueueFormValues({"Oeste"});
  ASSERT_EQ(ParamFormEdit(S(file_), S("TERMINAL_TEXT$"), 0, S("t"), S("")), 0);
  EXPECT_EQ(FolderNames(), (Strings{"main.cfg", "shared.cfg"}));
}

}  // namespace
}  // namespace velora
