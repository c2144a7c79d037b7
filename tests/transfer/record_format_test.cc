/*
 * Tests the record transfer layer against a five-field data file T: LayoutParse and
 * RecordFormatInit build a RecordFormat, RecordParser splits incoming records into T's record
 * buffer, RecordReader and RecordWriter move lines between file descriptors and cp1252 text, and
 * RecordBuild and RecordHeader produce outgoing records and listing headers. Each test runs on a
 * fresh fixture whose SetUp defines file 1 and its fields and makes it the current file before any
 * format is built. Descriptors opened through the fixture are kept in fds_ and closed in TearDown
 * before the base teardown runs. The last test chains writer, reader and parser to check that
 * exported records read back byte for byte.
 */
#include "transfer/record_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "data/field_hooks.h"
#include "lang/field_values.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;
using testing::TempFolder;

// Stream plus delimited, the flag pair most delimited cases below use.
constexpr uint16_t kDelimitedStream = kFormatStream | kFormatDelimited;

// A file T: CODE A6, NAME A20, QTY N5, PRICE 2/9, NOTE A12 (record of 52 bytes).
class RecordFormatTest : public DataTest {
 protected:
  // The order is needed: fields are defined after FileDefine, keys and the record area follow, and
  // kSysCurFil is set to 1 so later calls act on T. The widths 6+20+5+9+12 = 52 are the record
  // length SetRecord checks and the width an empty spec yields.
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(FileDefine(1, S("T"), StrLit(InternalPath(dir_.path()))), 0);
    ASSERT_EQ(FieldDefine(S("CODE"), 6, 'A'), 0);
    ASSERT_EQ(FieldDefine(S("NAME"), 20, 'A'), 0);
    ASSERT_EQ(FieldDefine(S("QTY"), 5, 'N'), 0);
    ASSERT_EQ(FieldDefine(S("PRICE"), 9, '2'), 0);
    ASSERT_EQ(FieldDefine(S("NOTE"), 12, 'A'), 0);
    ASSERT_EQ(DefaultKeys(1), 0);
    ASSERT_EQ(RecordAreaCreate(1), 0);
    ASSERT_EQ(VarIntWrite(kSysCurFil, 1), 0);
    FieldHooksInstall();
  }

  // A parse error from LayoutParse is returned at once, before RecordFormatInit runs. Every call
  // overwrites the shared layout_, whose address is handed to the RecordFormat. A buffsize of 0
  // leaves the width to the flags and spec, as DelimiterIsTheValueOfFldelim shows.
  RuntimeError Format(const char* spec, uint16_t flags, const char* fldelim, RecordFormat* out,
                      uint32_t buffsize = 0) {
    if (RuntimeError rc = LayoutParse(S(spec), 1, &layout_)) return rc;
    return RecordFormatInit(1, &layout_, flags, S(fldelim), buffsize, out);
  }

  // The fields of T's record buffer joined by '|': text trimmed at the right, numbers
  // at both sides.
  static std::string Fields() {
    // Empty fields still add their separator, so a record with only CODE set shows as "CD||||".
    std::string out;
    for (uint16_t j = 1; j <= 5; ++j) {
      FieldEntry e;
      FieldEntryOf(1, j, &e);
      if (j > 1) out += '|';
      // Trim mode 3 is used for numeric types and 2 for text, so a NOTE of " xy" keeps its leading
      // blank.
      out += Str(StrTrim(FieldGet(1, j, 1), FieldIsNumeric(static_cast<char>(e.type)) ? 3 : 2));
    }
    return out;
  }
  // text must not be longer than width, since the difference is computed in unsigned size_t.
  static std::string Pad(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }
  static std::string Record() { return Str(RecordView(1, 1)); }
  static void SetRecord(const std::string& record) {
    ASSERT_EQ(record.size(), 52u);
    // The register receives two copies of the record, 104 bytes in all.
    ASSERT_EQ(RegWrite(kRegRecordAreas, 0, StrLit(record + record)), 0);
  }

  // A descriptor that reads `bytes` from a file in the temporary folder.
  int Open(const std::string& bytes) {
    // files_ is shared with Create, so every file made in one test gets a distinct name (ext0,
    // out1, ext2, ...).
    const std::string path = dir_.Write("ext" + std::to_string(files_++), bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    fds_.push_back(fd);
    return fd;
  }
  // The full path is written back so the test can reopen the file or read it through dir_.
  int Create(std::string* path) {
    *path = dir_.path() + "/out" + std::to_string(files_++);
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    // Covers every descriptor pushed by tests as well, such as /dev/full and reopened output
    // files.
    for (int fd : fds_) ::close(fd);
    DataTest::TearDown();
  }

  TempFolder dir_;
  RecordLayout layout_;
  std::vector<int> fds_;
  int files_ = 0;
};

TEST_F(RecordFormatTest, DelimiterIsTheValueOfFldelim) {
  struct Case {
    const char* fldelim;
    char delimiter;
    bool nul_split;
  } cases[] = {
      {"", ',', false},     {"';'", ';', false},  {"9", '\t', false}, {"255", ',', false},
      {"';*'", ';', true},  {";", ';', false},    {"|", '|', false},  {"'\xff'", ',', false},
  };
  // Per the table: an empty fldelim or 255 gives ',', a quoted character gives that character, 9
  // gives tab, an unquoted ';' or '|' is used as written, '\xff' falls back to ',', and only ';*'
  // sets nul_split.
  for (const Case& c : cases) {
    RecordFormat format;
    ASSERT_EQ(Format("", kDelimitedStream, c.fldelim, &format), kOk) << c.fldelim;
    EXPECT_EQ(format.delimiter, c.delimiter) << c.fldelim;
    EXPECT_EQ(format.nul_split, c.nul_split) << c.fldelim;
  }
  // Widths: variable with STREAM, else BUFFSIZE, the STRUCT$ widths, the record length.
  RecordFormat format;
  // STREAM makes the width variable whatever the spec says.
  ASSERT_EQ(Format("3;CODE,NOTE", kFormatStream, "", &format), kOk);
  EXPECT_EQ(format.width, kRecordVariable);
  // BUFFSIZE wins over the spec: 40, not the 15 of the next case.
  ASSERT_EQ(Format("3;CODE,NOTE", 0, "", &format, 40), kOk);
  EXPECT_EQ(format.width, 40u);
  // 15 is the sum of the STRUCT$ widths, 3 for CODE and 12 for NOTE.
  ASSERT_EQ(Format("3;CODE,NOTE", 0, "", &format), kOk);
  EXPECT_EQ(format.width, 15u);
  // With no spec the whole 52-byte record is one fixed item.
  ASSERT_EQ(Format("", 0, "", &format), kOk);
  EXPECT_EQ(format.width, 52u);
}

TEST_F(RecordFormatTest, DelimitedRecordsSplitByTheQuoteRules) {
  struct Case {
    const char* name;
    const char* spec;
    const char* fldelim;
    const char* record;
    const char* fields;  // CODE|NAME|QTY|PRICE|NOTE
    int flds;
  } cases[] = {
      {"plain", "", "", "A1,Smith,3,1.5,x", "A1|Smith|3|1.5|x", 5},
      {"apostrophes unquoted", "", "", "A2,O'Brien,4,2,L'Hospitalet", "A2|O'Brien|4|2|L'Hospitalet", 5},
      {"doubled quote and delimiter inside", "", "", "A3,\"Say \"\"hi\"\", ok\",1,,", "A3|Say \"hi\", ok|1||", 5},
      {"blanks around a quoted field", "", "", "  A4 ,  \"  lead\"  , 8 ,,", "A4|  lead|8||", 5},
      {"single quotes hide delimiters, kept", "", "", "A5,'x,y',1", "A5|'x,y'|1||", 3},
      {"a quote without partner is a character", "", "", "A6,'Tis,7", "A6|'Tis|7||", 3},
      {"a quote inside a field is a character", "CODE,NAME,NOTE", "", "A7,ab\"c,d\"", "A7|ab\"c|||d\"", 3},
      {"partner followed by text is no partner", "CODE,NAME", "", "A8,\"a\"b\",c", "A8|a\"b|||", 3},
      {"empty quoted field", "", "", "A9,\"\",2", "A9||2||", 3},
      {";* splits inside quotes", "CODE,NAME,NOTE", "';*'", "B1;\"a;b\";x", "B1|\"a|||b\"", 4},
      {";* unquotes a whole item", "CODE,NAME", "';*'", "B2;\"q\"", "B2|q|||", 2},
      {"tab delimiter", "", "9", "B3\t Bob \t12", "B3|Bob|12||", 3},
      {"STRUCT$ widths play no part", "2;CODE,NAME", "", "B4567,N", "B4567|N|||", 2},
  };
  for (const Case& c : cases) {
    RecordFormat format;
    ASSERT_EQ(Format(c.spec, kDelimitedStream, c.fldelim, &format), kOk) << c.name;
    RecordParser parser(format);
    // Clearing before each parse keeps fields a case does not reach from holding values of the
    // previous case.
    ASSERT_EQ(RecordClear(1), 0);
    ASSERT_EQ(parser.Parse(StrLit(c.record)), kOk) << c.name;
    EXPECT_EQ(Fields(), c.fields) << c.name;
    // kSysFlds counts the items in the record, which can exceed the spec's targets, as in the ';*'
    // case where four items meet three fields and NOTE gets the third.
    EXPECT_EQ(VarIntRead(kSysFlds), c.flds) << c.name;
  }
}

// Records whose fields hold no quote split exactly as the list rules split them.
TEST_F(RecordFormatTest, RecordsWithoutQuotesSplitAsLists) {
  // A fixed seed makes the 300 records the same on every run.
  std::mt19937 random(7);
  // The alphabet holds comma, semicolon, tab, blanks, two high bytes, a digit and a dot but no
  // quote, so only the plain list rules can apply.
  const std::string alphabet = "ab ,;\t\xe9\xf1" "1.";
  RecordFormat format;
  ASSERT_EQ(Format("NAME,NOTE,CODE", kDelimitedStream, "", &format), kOk);
  RecordParser parser(format);
  // Field numbers of NAME, NOTE and CODE in T, matching the order of the spec.
  const uint16_t fields[] = {2, 5, 1};
  for (int n = 0; n < 300; ++n) {
    std::string record;
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) record += alphabet[random() % alphabet.size()];
    ASSERT_EQ(RecordClear(1), 0);
    ASSERT_EQ(parser.Parse(StrLit(record)), kOk) << record;
    ASSERT_EQ(parser.fields(), ItemCount(StrLit(record), ',')) << record;
    for (uint16_t i = 1; i <= 3; ++i) {
      ScratchScope scope;
      FieldEntry e;
      ASSERT_TRUE(FieldEntryOf(1, fields[i - 1], &e));
      // The expected value is the comma item, trimmed and fitted as text into the field's length,
      // e.g. an item longer than CODE's 6 bytes is fitted to 6.
      const StrDesc want = FieldFit('A', StrTrim(ItemGet(StrLit(record), ',', i)), e.length);
      ASSERT_EQ(Str(FieldGet(1, fields[i - 1], 1)), Str(want)) << record << " item " << i;
    }
  }
}

TEST_F(RecordFormatTest, FixedRecordsCutByWidthAndTargetsReadRegister30) {
  RecordFormat format;
  ASSERT_EQ(Format("2;CODE,3;NOTE{}=_$(),4;QTY", 0, "", &format), kOk);
  // 9 is the sum of the item widths 2, 3 and 4.
  EXPECT_EQ(format.width, 9u);
  RecordParser parser(format);
  // The depth of register 30 is taken before parsing so the test can show that Parse leaves it as
  // it found it.
  const uint16_t depth = RegCount(kRegExternalField);
  ASSERT_EQ(RecordClear(1), 0);
  ASSERT_EQ(parser.Parse(S("AB xy  12")), kOk);
  // CODE gets "AB", NOTE gets " xy" through the expression, and QTY gets "  12" read as 12.
  EXPECT_EQ(Fields(), "AB||12|| xy");  // NOTE gets the text with its blank as read
  EXPECT_EQ(VarIntRead(kSysFlds), 3);
  EXPECT_EQ(RegCount(kRegExternalField), depth);
  // A short record leaves the fields past its end empty.
  ASSERT_EQ(RecordClear(1), 0);
  // Only two bytes arrive, so NOTE and QTY find nothing to read.
  ASSERT_EQ(parser.Parse(S("CD")), kOk);
  EXPECT_EQ(Fields(), "CD||||");

  // An expression sees the fields stored before it, and they stay stored after it.
  ASSERT_EQ(Format("2;CODE,1;NOTE{}=CODE{},3;NAME", 0, "", &format), kOk);
  RecordParser reading(format);
  ASSERT_EQ(RecordClear(1), 0);
  // CODE takes "EF", the one-byte NOTE item "-" is replaced by CODE's value, and NAME takes "Ana".
  ASSERT_EQ(reading.Parse(S("EF-Ana")), kOk);
  EXPECT_EQ(Fields(), "EF|Ana|||EF");

  // A failing target names itself and leaves register 30 as it was.
  ASSERT_EQ(Format("2;CODE,3;NOTE{}=NOSUCH(", 0, "", &format), kOk);
  RecordParser failing(format);
  ErrorClear();
  const RuntimeError rc = failing.Parse(S("ABxyz"));
  EXPECT_GE(rc, kFirstError);
  EXPECT_NE(Str(ErrorDetailText()).find("NOTE{}=NOSUCH("), std::string::npos) << Str(ErrorDetailText());
  EXPECT_EQ(RegCount(kRegExternalField), depth);
  // A number too long for its field.
  ASSERT_EQ(Format("2;CODE,9;QTY", 0, "", &format), kOk);
  RecordParser wide(format);
  ErrorClear();
  EXPECT_EQ(wide.Parse(S("AB123456789")), kErrDataBounds);
  EXPECT_NE(Str(ErrorDetailText()).find("QTY"), std::string::npos) << Str(ErrorDetailText());
}

TEST_F(RecordFormatTest, WithoutFieldsTheRecordIsCopiedAndNumbersRewritten) {
  RecordFormat format;
  // An empty spec with the DOS table flag copies the record whole, converting its bytes.
  ASSERT_EQ(Format("", kFormatDosTable, "", &format), kOk);
  RecordParser parser(format);
  // QTY " 12x " reads as 12; PRICE "  1.50" holds only a number between blanks and stays.
  const std::string record = Pad("A1", 6) + Pad("N\xa5o Ca\xa4" "a", 20) + " 12x " + "     1.50" + Pad("B\x82", 12);
  ASSERT_EQ(RecordClear(1), 0);
  ASSERT_EQ(parser.Parse(StrLit(record)), kOk);
  // The expected bytes show \xa5, \xa4 and \x82 turning into \xd1, \xf1 and \xe9, and QTY
  // rewritten right-aligned in its 5 bytes.
  EXPECT_EQ(Record(), Pad("A1", 6) + Pad("N\xd1o Ca\xf1" "a", 20) + "   12" + "     1.50" + Pad("B\xe9", 12));
  EXPECT_EQ(parser.fields(), 0);
}

TEST_F(RecordFormatTest, DelimitedFieldsPastTheDataFileAreRefused) {
  RecordFormat format;
  ASSERT_EQ(Format("", kDelimitedStream, "", &format), kOk);
  RecordParser parser(format);
  ASSERT_EQ(RecordClear(1), 0);
  // Two extra items beyond T's five fields are accepted because they are empty.
  EXPECT_EQ(parser.Parse(S("a,b,1,2,c,,")), kOk);  // empty extra items are nothing lost
  ErrorClear();
  // A sixth item with text would be dropped, so the parse fails and the detail names it.
  EXPECT_EQ(parser.Parse(S("a,b,1,2,c,lost")), kErrData);
  EXPECT_NE(Str(ErrorDetailText()).find("lost"), std::string::npos);
}

TEST_F(RecordFormatTest, StreamLinesEndAtLfWithOrWithoutCr) {
  std::string long_line(kStreamLineMax, 'x');
  // The long line holds exactly kStreamLineMax bytes, the longest a line may be.
  const std::string file = "a\r\nbb\nc\r\n\r\n\x1b" "esc\n" + long_line + "\nmid\rcr\nlast";
  RecordReader reader(Open(file), RecordCharset::kCp1252);
  struct Want {
    RuntimeError rc;
    std::string record;
    uint32_t length;
  } wants[] = {{kOk, "a", 3},
               {kOk, "bb", 3},
               {kOk, "c", 3},
               {kNoticeNoData, "", 2},
               {kNoticeNoData, "\x1b" "esc", 5},
               {kOk, long_line, kStreamLineMax + 1},
               {kOk, "mid\rcr", 7},
               {kOk, "last", 4}};
  for (const Want& w : wants) {
    ASSERT_FALSE(reader.AtEnd());
    StrDesc record;
    ASSERT_EQ(reader.Next(kRecordVariable, &record), w.rc) << w.record;
    EXPECT_EQ(Str(record), w.record);
    EXPECT_EQ(reader.last_length(), w.length) << w.record;
  }
  EXPECT_TRUE(reader.AtEnd());
  StrDesc record;
  EXPECT_EQ(reader.Next(kRecordVariable, &record), kErrAnonymous);
  // number() counts the eight lines read; the failing read past the end adds none.
  EXPECT_EQ(reader.number(), 8u);

  // One byte more than the longest line is refused with its line number.
  RecordReader too_long(Open("ok\n" + long_line + "y\r\n"), RecordCharset::kCp1252);
  ASSERT_EQ(too_long.Next(kRecordVariable, &record), kOk);
  ErrorClear();
  EXPECT_EQ(too_long.Next(kRecordVariable, &record), kErrTooLong);
  EXPECT_NE(Str(ErrorDetailText()).find("line 2"), std::string::npos) << Str(ErrorDetailText());
  // An empty file is at its end at once.
  RecordReader empty(Open(""), RecordCharset::kCp1252);
  EXPECT_TRUE(empty.AtEnd());
  EXPECT_EQ(empty.Next(kRecordVariable, &record), kErrAnonymous);
}

TEST_F(RecordFormatTest, FixedTailsOfLineEndsEndTheFileOthersAreErrors) {
  StrDesc record;
  RecordReader esc(Open("abcd\x1b" "efg\r\n"), RecordCharset::kCp1252);
  ASSERT_EQ(esc.Next(4, &record), kOk);
  EXPECT_EQ(Str(record), "abcd");
  // The second 4-byte record begins with ESC, which ends the data.
  EXPECT_EQ(esc.Next(4, &record), kNoticeNoData);  // begins with ESC
  EXPECT_EQ(esc.Next(4, &record), kErrAnonymous);
  struct Case {
    const char* file;
    int records;
    RuntimeError last;
  } cases[] = {
      {"abcdefgh", 2, kErrAnonymous},
      {"abcdefgh\r\n", 2, kErrAnonymous},
      {"abcdefgh\x1a", 2, kErrAnonymous},
      {"abcdefghij", 2, kErrFileIo},
  };
  for (const Case& c : cases) {
    RecordReader reader(Open(c.file), RecordCharset::kCp1252);
    for (int i = 0; i < c.records; ++i) ASSERT_EQ(reader.Next(4, &record), kOk) << c.file;
    ErrorClear();
    EXPECT_EQ(reader.Next(4, &record), c.last) << c.file;
    if (c.last == kErrFileIo) {
      EXPECT_NE(Str(ErrorDetailText()).find("record 3"), std::string::npos);
    }
  }
  RecordReader reader(Open("abc"), RecordCharset::kCp1252);
  ErrorClear();
  // A fixed read needs a positive width; 0 is refused with this fixed message.
  EXPECT_EQ(reader.Next(0, &record), kErrData);
  EXPECT_EQ(Str(ErrorDetailText()), "No Target width defined for non secuencial read");
}

TEST_F(RecordFormatTest, Utf8FilesAreConvertedAndUnmappableCharactersNamed) {
  StrDesc record;
  // A byte-order mark is dropped; ñ, €, ú become their cp1252 bytes.
  RecordReader reader(Open("\xEF\xBB\xBF" "a\xC3\xB1o,\xE2\x82\xAC" "5\r\nok\n\xE4\xB8\xAD\n"), RecordCharset::kUtf8);
  ASSERT_EQ(reader.Next(kRecordVariable, &record), kOk);
  EXPECT_EQ(Str(record), "a\xf1o,\x80" "5");
  // 11 counts the UTF-8 bytes after the mark: a(1) ñ(2) o(1) ,(1) €(3) 5(1) CR LF(2).
  EXPECT_EQ(reader.last_length(), 11u);
  ASSERT_EQ(reader.Next(kRecordVariable, &record), kOk);
  ErrorClear();
  EXPECT_EQ(reader.Next(kRecordVariable, &record), kErrData);
  // The column counts characters, not bytes, and the line number continues from the lines before.
  EXPECT_EQ(Str(ErrorDetailText()), "line 3: character U+4E2D at column 1 has no cp1252 byte");

  struct Bad {
    const char* bytes;
    const char* detail;
  } bads[] = {
      {"x\xff", "line 1: byte FF at column 2 is not UTF-8"},
      {"\xC0\x80", "line 1: byte C0 at column 1 is not UTF-8"},          // overlong NUL
      {"\xED\xA0\x80", "line 1: byte ED at column 1 is not UTF-8"},      // a surrogate
      {"ab\xC2\x80", "line 1: character U+0080 at column 3 has no cp1252 byte"},
      {"\xF0\x9F\x98\x80", "line 1: character U+1F600 at column 1 has no cp1252 byte"},
  };
  for (const Bad& b : bads) {
    RecordReader bad(Open(b.bytes), RecordCharset::kUtf8);
    ErrorClear();
    EXPECT_EQ(bad.Next(kRecordVariable, &record), kErrData) << b.detail;
    EXPECT_EQ(Str(ErrorDetailText()), b.detail);
  }
  // Fixed-width UTF-8 records count characters.
  RecordReader fixed(Open("\xC3\xB1" "a\xE2\x82\xAC" "xyz"), RecordCharset::kUtf8);
  // Width 3 means three characters: ñ, a and € take 6 bytes, as last_length shows.
  ASSERT_EQ(fixed.Next(3, &record), kOk);
  EXPECT_EQ(Str(record), "\xf1" "a\x80");
  EXPECT_EQ(fixed.last_length(), 6u);
  ASSERT_EQ(fixed.Next(3, &record), kOk);
  EXPECT_EQ(Str(record), "xyz");

  RecordCharset charset;
  // Surrounding blanks are ignored; an empty name selects cp1252.
  EXPECT_EQ(RecordCharsetParse(S(" utf-8 "), &charset), kOk);
  EXPECT_EQ(charset, RecordCharset::kUtf8);
  EXPECT_EQ(RecordCharsetParse(S(""), &charset), kOk);
  EXPECT_EQ(charset, RecordCharset::kCp1252);
  EXPECT_EQ(RecordCharsetParse(S("latin9"), &charset), kErrData);
}

TEST_F(RecordFormatTest, WriterConvertsToUtf8AndReportsShortWrites) {
  std::string path;
  {
    RecordWriter writer(Create(&path), RecordCharset::kUtf8);
    // \xd1 and \xfa become two-byte sequences, \x80 becomes the three-byte euro sign, \x81 becomes
    // U+0081, and true appends CR LF.
    ASSERT_EQ(writer.WriteRecord("\xd1" "and\xfa \x80\x81", true), kOk);
    // The inner scope ends the writer before the file is read back.
    ASSERT_EQ(writer.Flush(), kOk);
  }
  // dir_.Read takes a name relative to the folder, so the folder path and its slash are cut off.
  EXPECT_EQ(dir_.Read(path.substr(dir_.path().size() + 1)), "\xC3\x91" "and\xC3\xBA \xE2\x82\xAC\xC2\x81\r\n");
  // Every write to /dev/full fails with ENOSPC.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  fds_.push_back(full);
  RecordWriter writer(full, RecordCharset::kCp1252);
  // Write of "abc" succeeds because the failure appears only when Flush reaches the device; the
  // next Write fails too.
  ASSERT_EQ(writer.Write("abc"), kOk);
  EXPECT_EQ(writer.Flush(), kErrAnonymous);
  EXPECT_EQ(writer.Write("more"), kErrAnonymous);
}

TEST_F(RecordFormatTest, ExportedRecords) {
  // CODE, NAME, QTY, PRICE, NOTE.
  const std::string zero_qty = std::string("A1    ") + "Say \"hi\"            " + "    0" + "      1.5" + " lead       ";
  // NOTE is all blanks here, so it exports as an empty text field.
  const std::string apostrophe = std::string("B2    ") + "O'Brien             " + "   12" + "    -0.25" + "            ";
  struct Case {
    const char* name;
    const std::string& record;
    uint16_t flags;
    const char* spec;
    const char* want;
  } cases[] = {
      {"delimited, 0 is two delimiters in a row", zero_qty, kDelimitedStream, "",
       "\"A1\",\"Say \"\"hi\"\"\",,1.5,\" lead\""},
      {"delimited, empty text is two quotes", apostrophe, kFormatDelimited, "", "\"B2\",\"O'Brien\",12,-0.25,\"\""},
      {"IS_SQL stream quotes every field with '", apostrophe, kFormatStream | kFormatIsSql, "",
       "'B2','O''Brien','12','-0.25',''"},
      {"fixed widths", apostrophe, 0, "3;CODE,8;NAME,QTY,7;PRICE", "B2 O'Brien    12  -0.25"},
      {"fields read after expressions", zero_qty, kFormatDelimited, "X=1+1,NAME,Y$='a',CODE",
       "2,\"Say \"\"hi\"\"\",\"a\",\"A1\""},
      {"expressions: strings quoted, numbers not", apostrophe, kFormatDelimited, "CODE,X=1+1,Y$='a,b'",
       "\"B2\",2,\"a,b\""},
  };
  for (const Case& c : cases) {
    RecordFormat format;
    ASSERT_EQ(Format(c.spec, c.flags, "", &format), kOk) << c.name;
    // SetRecord fills T's buffer, which RecordBuild reads.
    SetRecord(c.record);
    std::string out;
    ASSERT_EQ(RecordBuild(format, &out), kOk) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
  // A number wider than its item is refused, not cut.
  RecordFormat format;
  // The buffer still holds the last case's record, whose QTY of 12 needs two bytes but gets one.
  ASSERT_EQ(Format("1;QTY", 0, "", &format), kOk);
  std::string out;
  EXPECT_EQ(RecordBuild(format, &out), kErrDataBounds);
}

TEST_F(RecordFormatTest, HumanReadableListingAndHeaders) {
  RecordFormat format;
  ASSERT_EQ(Format("CODE,5;NAME,PRICE", kFormatStream | kFormatHumanRead, "", &format), kOk);
  std::string header;
  ASSERT_EQ(RecordHeader(format, S(""), &header), kOk);
  // Each name is padded to its field's width (6, 5, 9) with one blank between, then a line of '='
  // of the same widths, each line ending in CR LF.
  EXPECT_EQ(header, "CODE   NAME  PRICE    \r\n====== ===== =========\r\n");
  ASSERT_EQ(RecordHeader(format, S("Listado"), &header), kOk);
  // A given header text replaces the generated one.
  EXPECT_EQ(header, "Listado\r\n");  // STREAM ends HEADER$ with CR LF
  SetRecord(std::string("C3    ") + "Ana                 " + "    7" + "   1234.5" + "            ");
  std::string out;
  ASSERT_EQ(RecordBuild(format, &out), kOk);
  // The price through its mask «#####.##» in its width of 9, blanks between fields.
  ScratchScope scope;
  EXPECT_EQ(out, "C3     Ana   " + Str(FieldShow('2', S("   1234.5"), 9)));
  // 22 bytes: CODE 6, NAME cut to 5, PRICE 9, and two blanks between.
  EXPECT_EQ(out.size(), 6u + 1 + 5 + 1 + 9);
  EXPECT_NE(out.find("1234"), std::string::npos);
  ASSERT_EQ(Format("", kFormatDelimited, "", &format), kOk);
  ASSERT_EQ(RecordHeader(format, S(""), &header), kOk);
  // Without the human-read flag no header is produced.
  EXPECT_EQ(header, "");
}

// Generated records survive an export and an import byte for byte, in every format
// and both character sets.
TEST_F(RecordFormatTest, RoundTripOfGeneratedRecords) {
  // A fixed seed makes the 400 records the same on every run.
  std::mt19937 random(19);
  // Delimiters, both quotes, blanks, high cp1252 bytes, no control bytes.
  const std::string text_bytes = std::string(",;\"' ab\xe9\xf1\x80\x9f\xff\xa0") + "Zz0";
  auto text = [&](uint16_t width) {
    // Two of five draws give a partly filled text, one an all-blank text, one a full-width text.
    switch (random() % 5) {
      case 0: return std::string(width, ' ');                       // empty
      case 1: {                                                      // full width
        std::string t;
        for (uint16_t i = 0; i < width; ++i) t += text_bytes[random() % text_bytes.size()];
        return t;
      }
      default: {
        std::string t;
        const uint16_t n = static_cast<uint16_t>(random() % (width + 1));
        for (uint16_t i = 0; i < n; ++i) t += text_bytes[random() % text_bytes.size()];
        return t + std::string(width - n, ' ');
      }
    }
  };
  auto number = [&](uint16_t width, int decimals) {
    std::string t;
    if (random() % 6 != 0) {
      // Values run from 1 to 999, so a drawn number is never 0, which would come back as blanks.
      const long v = static_cast<long>(random() % 999) + 1;  // 0 exports as an empty field
      t = (random() % 4 == 0 ? "-" : "") + std::to_string(v);
      if (decimals > 0 && random() % 2) t += "." + std::to_string(1 + random() % 9);
    }
    // Numbers are right-aligned in their width, as T stores them; one draw in six leaves the field
    // blank.
    return std::string(width - t.size(), ' ') + t;
  };
  std::vector<std::string> records;
  for (int i = 0; i < 400; ++i) {
    std::string code = text(6);
    // A CODE beginning with ESC would make the reader return kNoticeNoData for the record.
    if (code[0] == '\x1b') code[0] = 'x';
    records.push_back(code + text(20) + number(5, 0) + number(9, 2) + text(12));
  }
  struct Case {
    const char* name;
    uint16_t flags;
    const char* spec;
    const char* fldelim;
  } cases[] = {
      {"delimited stream", kDelimitedStream, "", ""},
      {"delimited stream, STRUCT$", kDelimitedStream, "CODE,NAME,QTY,PRICE,NOTE", "';'"},
      {"fixed", 0, "6;CODE,20;NAME,5;QTY,9;PRICE,12;NOTE", ""},
      {"fixed, no STRUCT$", 0, "", ""},
      {"stream", kFormatStream, "", ""},
  };
  for (const RecordCharset charset : {RecordCharset::kCp1252, RecordCharset::kUtf8}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (charset == RecordCharset::kUtf8 ? ", UTF-8" : "");
      RecordFormat format;
      ASSERT_EQ(Format(c.spec, c.flags, c.fldelim, &format), kOk) << name;
      std::string path;
      {
        RecordWriter writer(Create(&path), charset);
        std::string out;
        for (const std::string& r : records) {
          SetRecord(r);
          ASSERT_EQ(RecordBuild(format, &out), kOk) << name;
          // Stream formats end each record with a line end, as the true argument did in the writer
          // test.
          ASSERT_EQ(writer.WriteRecord(out, (c.flags & kFormatStream) != 0), kOk);
        }
        ASSERT_EQ(writer.Flush(), kOk);
      }
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      fds_.push_back(fd);
      RecordReader reader(fd, charset);
      RecordParser parser(format);
      size_t i = 0;
      // Each record read must equal, byte for byte, the 52-byte record it was built from.
      while (!reader.AtEnd()) {
        ASSERT_LT(i, records.size()) << name;
        ASSERT_EQ(RecordImportNext(&reader, &parser), kOk) << name << " record " << i << " " << Str(ErrorDetailText());
        ASSERT_EQ(Record(), records[i]) << name << " record " << i;
        ++i;
      }
      // The reader must not stop early, so the count must match too.
      EXPECT_EQ(i, records.size()) << name;
    }
  }
}

}  // namespace
}  // namespace velora
