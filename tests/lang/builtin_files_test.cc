/*
 * Exercises READ$, WRITE, FN#FLEN and the table of file handles, each test working inside its own
 * temporary folder. Paths are passed as language literals built by At. The default folder in the
 * session register and the _SAFE integer decide where bare names and variable files go and whether
 * a write is allowed. The handle tests call FileHandleOpen, FileHandleStream and FileHandleClose
 * directly and also reach the same handles by number from expressions; the fixture's TearDown
 * closes whatever is left open.
 */
#include "lang/builtin_files.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/hooks.h"
#include "runtime/registers.h"
#include "runtime/variables.h"
#include "tests/lang/builtin_fixture.h"

namespace velora {
namespace {

using testing::BuiltinTest;
using testing::TempFolder;

class BuiltinFilesTest : public BuiltinTest {
 protected:
  // The path of `name` in the temporary folder, as a literal of the language.
  std::string At(const std::string& name) const { return Lit(dir_.path() + "/" + name); }
  // Looks at the disk directly, so a refused write can be checked without going through the
  // language.
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.path() + "/" + name); }
  // The default folder is what %DOCPATH% expands to and where a bare variable-file name is saved.
  void SetDefaultFolder(const std::string& folder) {
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(folder)), 0);
  }
  // _SAFE is stored as a signed 16-bit integer, so bit patterns such as 0x300 are cast before the
  // write.
  void SetSafe(uint16_t bits) { ASSERT_EQ(VarIntWrite(kSysSafe, static_cast<int16_t>(bits)), 0); }

  // googletest builds a new fixture object for every test, so each test gets a fresh folder.
  TempFolder dir_;
};

// --- READ$ ----------------------------------------------------------------------------

TEST_F(BuiltinFilesTest, ReadByName) {
  // Nine bytes with a NUL at offset 6; the length form of the constructor keeps the bytes after
  // the NUL.
  dir_.Write("data.txt", std::string("ABCDEF\0GH", 9));
  // 70000 bytes is more than the 65,535-byte longest string, so only parts of this file can be
  // read.
  ASSERT_TRUE(dir_.Write("big.bin", std::string(70000, 'x')).size() > 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir_.path() + "/sub"));
  // Offsets count from 0, so ;2 starts at C, and ;7;10 has only GH left because a length past the
  // end is cut short. Reading the rest from 10000 gives 60000 bytes, which fits. A whole read of
  // the big file, or any length over 65,535, is error 146.
  struct Case {
    const char* name;
    std::string expr;
    std::string expected;
  } cases[] = {
      {"whole file, NUL byte kept", "READ$(" + At("data.txt") + ")", std::string("\"ABCDEF\0GH\"", 11)},
      {"from an offset", "READ$(" + At("data.txt") + ";2)", std::string("\"CDEF\0GH\"", 9)},
      {"offset and length", "READ$(" + At("data.txt") + ";1;3)", "\"BCD\""},
      {"length past the end", "READ$(" + At("data.txt") + ";7;10)", "\"GH\""},
      {"offset past the end", "READ$(" + At("data.txt") + ";50)", "\"\""},
      {"length 0", "READ$(" + At("data.txt") + ";0;0)", "\"\""},
      {"negative offset", "READ$(" + At("data.txt") + ";-1)", "\"\""},
      {"missing file", "READ$(" + At("none.txt") + ")", "\"\""},
      {"a folder", "READ$(" + At("sub") + ")", "\"\""},
      {"empty name", "READ$('')", "\"\""},
      {"part of a big file", "FN#SLEN(READ$(" + At("big.bin") + ";10;40000))", "40000"},
      {"the rest of a big file fits", "FN#SLEN(READ$(" + At("big.bin") + ";10000))", "60000"},
      {"a whole file past 65,535 bytes", "READ$(" + At("big.bin") + ")",
       "error 146: READ$(" + At("big.bin") + ")"},
      {"a length past 65,535 bytes", "READ$(" + At("big.bin") + ";0;65536)",
       "error 146: READ$(" + At("big.bin") + ";0;65536)"},
      {"no argument", "READ$()", "error 147: READ$()"},
      {"a string offset", "READ$(" + At("data.txt") + ";'1')", "error 128: READ$(" + At("data.txt") + ";'1')"},
  };
  // Missing files, folders, empty names and out-of-range offsets all read as the empty string;
  // only bad arguments give 147 or 128.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.name;
}

TEST_F(BuiltinFilesTest, ReadExpandsReferences) {
  dir_.Write("doc.txt", "hello");
  // DOCPATH names the default folder.
  SetDefaultFolder(dir_.path());
  // %DOCPATH% is replaced by the default folder before the file is opened.
  EXPECT_EQ(Eval("READ$('%DOCPATH%/doc.txt')"), "\"hello\"");
}

// --- WRITE ----------------------------------------------------------------------------

TEST_F(BuiltinFilesTest, WriteByPosition) {
  dir_.Write("f.txt", "0123456789");
  // The rows run in order on one file, each content building on the last. Writing Z at 12 in a
  // 10-byte file fills bytes 10 and 11 with NUL. -1 appends, and -3 starts the file again. -4 is
  // no position, so the file stays as it was.
  struct Case {
    const char* name;
    std::string expr;
    std::string result;
    std::string file;
    std::string content;
  } cases[] = {
      {"at an offset", "WRITE(" + At("f.txt") + ";2;'ab')", "0", "f.txt", "01ab456789"},
      {"past the end", "WRITE(" + At("f.txt") + ";12;'Z')", "0", "f.txt", std::string("01ab456789\0\0Z", 13)},
      {"appended", "WRITE(" + At("f.txt") + ";-1;'!')", "0", "f.txt", std::string("01ab456789\0\0Z!", 14)},
      {"made anew", "WRITE(" + At("f.txt") + ";-3;'new')", "0", "f.txt", "new"},
      {"appending makes the file", "WRITE(" + At("g.txt") + ";-1;'g')", "0", "g.txt", "g"},
      {"making it anew too", "WRITE(" + At("h.txt") + ";-3;'h')", "0", "h.txt", "h"},
      {"an offset needs the file", "WRITE(" + At("none.txt") + ";0;'x')", "164", "none.txt", ""},
      {"no such position", "WRITE(" + At("f.txt") + ";-4;'x')", "131", "f.txt", "new"},
      {"no folder to make it in", "WRITE(" + At("no/dir.txt") + ";-3;'x')", "131", "no/dir.txt", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.expr), c.result) << c.name;
    EXPECT_EQ(dir_.Read(c.file), c.content) << c.name;
  }
  // Offset 0 needs an existing file, so the failed write made nothing.
  EXPECT_FALSE(Exists("none.txt"));
  // All three arguments are needed: a numeric position and string data.
  EXPECT_EQ(Eval("WRITE(" + At("f.txt") + ";-1)"), "error 147: WRITE(" + At("f.txt") + ";-1)");
  EXPECT_EQ(Eval("WRITE(" + At("f.txt") + ";'0';'x')"), "error 128: WRITE(" + At("f.txt") + ";'0';'x')");
  EXPECT_EQ(Eval("WRITE(" + At("f.txt") + ";0;5)"), "error 128: WRITE(" + At("f.txt") + ";0;5)");
}

TEST_F(BuiltinFilesTest, WriteSavesVariablesIntoTheDefaultFolder) {
  SetDefaultFolder(dir_.path());
  dir_.Write("user.var", "OLD=1;_$(9;7;'old')");
  EXPECT_EQ(Eval("A=5;S$='it''s';WRITE('user.var';-2;'A,S$,_$(9;7)')"), "0");
  // The listed entries come first, in the list's order. _$(9;7) replaces the old entry with the
  // slot's current empty value. Entries not listed, like OLD=1, are kept after them.
  EXPECT_EQ(dir_.Read("user.var"), "A=5;S$=\"it''s\";_$(9;7;'');OLD=1");
  // The file is loaded again afterwards, so its other entries take effect.
  EXPECT_EQ(Eval("OLD"), "1");
}

// _SAFE: bit 0x100 on, bit 0x200 lets writing happen, and only inside the default folder.
TEST_F(BuiltinFilesTest, SafeRule) {
  const std::string inside = dir_.path() + "/in";
  ASSERT_TRUE(std::filesystem::create_directory(inside));
  // inx starts with the same letters as in, so it checks that a sibling folder is not counted as
  // inside.
  ASSERT_TRUE(std::filesystem::create_directory(inside + "x"));
  SetDefaultFolder(inside);
  // 0x100 turns the rule on and 0x200 allows writes, but only inside the default folder. The
  // folder's name is compared ignoring case, and climbing out with .. counts as outside. With
  // 0x100 off, the write bit alone restricts nothing.
  struct Case {
    const char* name;
    uint16_t safe;
    std::string path;  // as written in WRITE
    std::string result;
  } cases[] = {
      {"off", 0, inside + "x/a.txt", "0"},
      {"on without the write bit", 0x100, inside + "/a.txt", "175"},
      {"on with the write bit, inside", 0x300, inside + "/a.txt", "0"},
      {"the folder's name in other case", 0x300, dir_.path() + "/IN/b.txt", "0"},
      {"outside", 0x300, dir_.path() + "/c.txt", "175"},
      {"a folder whose name goes on", 0x300, inside + "x/d.txt", "175"},
      {"climbing out again", 0x300, inside + "/../e.txt", "175"},
      {"the write bit alone", 0x200, dir_.path() + "/f.txt", "0"},
  };
  for (const Case& c : cases) {
    SetSafe(c.safe);
    const std::string expr = "WRITE(" + Lit(c.path) + ";-3;'x')";
    const std::string got = Eval(expr);
    // A refusal is the plain result 175, not an error, and the path as written is kept as the
    // detail.
    if (c.result == "175") {
      // Refused with the name as the detail, and nothing written.
      EXPECT_EQ(got, "175") << c.name;
      EXPECT_EQ(std::string(ErrorDetailText().view()), c.path) << c.name;
      EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    } else {
      EXPECT_EQ(got, c.result) << c.name;
    }
  }
  // A variable file goes into the default folder, so a bare name is inside it.
  SetSafe(0x300);
  // A bare variable-file name is saved into the default folder and is allowed, while v.var in the
  // folder above it is refused.
  EXPECT_EQ(Eval("A=1;WRITE('v.var';-2;'A')"), "0");
  EXPECT_EQ(Eval("WRITE(" + Lit(dir_.path() + "/v.var") + ";-2;'A')"), "175");
  // Without a default folder nothing is inside it.
  SetDefaultFolder("");
  // With the default folder empty, even a path under inside is refused.
  EXPECT_EQ(Eval("WRITE(" + Lit(inside + "/g.txt") + ";-3;'x')"), "175");
  // Reading is not restricted.
  dir_.Write("r.txt", "r");
  // _SAFE is still 0x300 here, yet a file outside the default folder reads normally.
  EXPECT_EQ(Eval("READ$(" + At("r.txt") + ")"), "\"r\"");
}

// --- File handles -----------------------------------------------------------------

TEST_F(BuiltinFilesTest, OpenModesAndFailures) {
  const std::string name = dir_.path() + "/h.txt";
  const StrDesc n = StrLit(name);
  // A file that cannot be opened is made, unless flag 8 says not to.
  EXPECT_EQ(FileHandleOpen(n, kHandleNoUpdate | kHandleQuiet), 164);
  EXPECT_FALSE(Exists("h.txt"));
  // Flags 0 make the missing file and take the lowest free handle.
  const uint16_t h = FileHandleOpen(n, 0);
  EXPECT_EQ(h, kFirstOpenHandle);
  EXPECT_TRUE(Exists("h.txt"));
  ASSERT_NE(FileHandleStream(h), nullptr);
  FileHandleClose(h);
  // Closing clears the slot, so its stream reads back as nullptr.
  EXPECT_EQ(FileHandleStream(h), nullptr);

  // "CON" is a standard stream, chosen by the low five bits of the flags.
  EXPECT_EQ(FileHandleOpen(StrLit("CON"), kHandleWrite), 1);
  // The name CON matches in any case.
  EXPECT_EQ(FileHandleOpen(StrLit("con"), kHandleWrite | kHandleQuiet), 1);
  EXPECT_EQ(FileHandleOpen(StrLit("CON"), kHandleWrite | kHandleAppend), 0);
  EXPECT_EQ(FileHandleOpen(StrLit("CON"), 0), 0);
  // Handles 0 to 2 are stdin, stdout and stderr without any open.
  EXPECT_EQ(FileHandleStream(0), stdin);
  EXPECT_EQ(FileHandleStream(2), stderr);
  FileHandleClose(1);  // never closed
  EXPECT_EQ(FileHandleStream(1), stdout);

  // Names: empty or 384 bytes and more are refused; 383 bytes are only a name.
  EXPECT_EQ(FileHandleOpen(StrLit(""), kHandleQuiet), 163);
  EXPECT_EQ(FileHandleOpen(StrLit(std::string(384, 'a')), kHandleQuiet), 163);
  // The folder, a slash and 383 - size - 1 letters make exactly 383 bytes, which passes as a name.
  // So the failure is 164 for the missing file, not 163.
  EXPECT_EQ(FileHandleOpen(StrLit(dir_.path() + "/" + std::string(383 - dir_.path().size() - 1, 'a')),
                           kHandleNoUpdate | kHandleQuiet),
            164);
  // Without kHandleQuiet a failure is 0xFFFF and the name goes into the detail.
  ErrorDetailClear();
  const std::string missing = dir_.path() + "/no/such.txt";
  // The missing folder stops the file from being made, so the open fails.
  EXPECT_EQ(FileHandleOpen(StrLit(missing), 0), kErrAnonymous);
  EXPECT_EQ(std::string(ErrorDetailText().view()), missing);
}

TEST_F(BuiltinFilesTest, FortyHandles) {
  std::vector<uint16_t> handles;
  // Every slot from kFirstOpenHandle up to kFileHandles - 1 is filled in order, each open making a
  // new file.
  for (int i = 0; i < kFileHandles - kFirstOpenHandle; ++i) {
    const uint16_t h = FileHandleOpen(StrLit(dir_.path() + "/f" + std::to_string(i)), 0);
    ASSERT_EQ(h, kFirstOpenHandle + i);
    handles.push_back(h);
  }
  const std::string extra = dir_.path() + "/extra";
  // With every slot taken, the open gives 168.
  EXPECT_EQ(FileHandleOpen(StrLit(extra), kHandleQuiet), 168);
  // A freed slot is taken again, the lowest first.
  FileHandleClose(handles[5]);
  FileHandleClose(handles[2]);
  // handles[2] is lower than handles[5], so it is the one reused.
  EXPECT_EQ(FileHandleOpen(StrLit(extra), 0), handles[2]);
  BuiltinFilesReset();
  // After BuiltinFilesReset, no slot from kFirstOpenHandle up holds a stream.
  for (uint16_t h = kFirstOpenHandle; h < kFileHandles; ++h) EXPECT_EQ(FileHandleStream(h), nullptr) << h;
}

TEST_F(BuiltinFilesTest, ReadAndWriteThroughAHandle) {
  // The handle is opened for writing but is also read below, and every access moves one shared
  // position.
  const uint16_t h = FileHandleOpen(StrLit(dir_.path() + "/s.txt"), kHandleWrite);
  ASSERT_EQ(h, kFirstOpenHandle);
  const std::string hs = std::to_string(h);
  // Offset -1 uses the current position, while 0 or more sets it. After the two writes the
  // position is at the end, where a zero-length read gives the byte \x1A. Reading ;0;2 then ;-1;3
  // joins he and llo into hello. A closed handle, or 40, makes WRITE give 151, while READ$ on a
  // closed handle gives the empty string.
  struct Case {
    const char* name;
    std::string expr;
    std::string expected;
  } cases[] = {
      {"write", "WRITE(" + hs + ";-1;'hello')", "0"},
      {"write on at the current position", "WRITE(" + hs + ";-1;' world')", "0"},
      {"at its end", "READ$(" + hs + ";-1;0)", "\"\x1A\""},
      {"read at an offset", "READ$(" + hs + ";6;5)", "\"world\""},
      {"read from the current position", "READ$(" + hs + ";0;2)+READ$(" + hs + ";-1;3)", "\"hello\""},
      {"not yet at its end", "READ$(" + hs + ";-1;0)", "\"\""},
      {"the rest", "READ$(" + hs + ")", "\" world\""},
      {"write at an offset", "WRITE(" + hs + ";0;'J')", "0"},
      {"seen by a read", "READ$(" + hs + ";0;5)", "\"Jello\""},
      {"a handle that is not open", "WRITE(9;0;'x')", "151"},
      {"out of range", "WRITE(40;0;'x')", "151"},
      {"reading one gives nothing", "READ$(9;0;5)", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.name;
  // J replaced one byte, and both earlier writes remain.
  EXPECT_EQ(dir_.Read("s.txt"), "Jello world");
}

// --- FN#FLEN ----------------------------------------------------------------------

RuntimeError DataLayerLength(StrDesc name, int64_t* size) {
  // Only DATOS is answered, with a size over 65,535 to show the length is not bound by a string's
  // limit.
  if (name.view() == "DATOS") {
    *size = 70000;
    return 0;
  }
  // An error from the hook becomes the call's error.
  if (name.view() == "BROKEN") return 169;
  // Declined names fall through to the file system, as five.txt does below.
  return kVarHookDeclined;
}

TEST_F(BuiltinFilesTest, FileLength) {
  dir_.Write("five.txt", "12345");
  EXPECT_EQ(Eval("FN#FLEN(" + At("five.txt") + ")"), "5");
  // A missing file or an empty name gives 0, not an error.
  EXPECT_EQ(Eval("FN#FLEN(" + At("none.txt") + ")"), "0");
  EXPECT_EQ(Eval("FN#FLEN('')"), "0");
  // A number where a name belongs is error 128.
  EXPECT_EQ(Eval("FN#FLEN(5)"), "error 128: FN#FLEN(5)");
  // The data layer answers first for its own files.
  BuiltinSetFileLengthHook(DataLayerLength);
  EXPECT_EQ(Eval("FN#FLEN('DATOS')"), "70000");
  EXPECT_EQ(Eval("FN#FLEN('BROKEN')"), "error 169: FN#FLEN('BROKEN')");
  EXPECT_EQ(Eval("FN#FLEN(" + At("five.txt") + ")"), "5");
}

}  // namespace
}  // namespace velora
