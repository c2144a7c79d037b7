#include "runtime/param_form.h"

#include <string>
#include <vector>

#include "runtime/errors.h"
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

}  // namespace
}  // namespace velora
