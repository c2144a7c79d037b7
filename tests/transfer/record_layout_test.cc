/*
 * Checks how a record layout spec becomes a list of items: LayoutParse splits it on commas, takes
 * an optional width before ';', and resolves each field against the data file whose number it is
 * given, while LayoutItems splits the same way but resolves nothing. Describe flattens a layout
 * into one string, so each case is a spec paired with the string it must produce. A blank spec
 * stands for every field of the data file. An item that resolves to no field fails with a syntax
 * error whose detail text names that item.
 */
#include "transfer/record_layout.h"

#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"

namespace velora {
namespace {

using testing::DataTest;

// Fixture that loads dictionary "AB" before each test, so file 1 and file 2 exist with the fields
// listed beside the Load call.
class RecordLayoutTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(Load("AB"), 0);  // 1 CLIENTES: CODE NAME N_LINE; 2 FACTURAS: NUMBER FECHA TOTAL
  }
  // "width:kind:file.field" of each item, blank-separated.
  static std::string Describe(const RecordLayout& layout) {
    std::string out;
    for (const LayoutField& field : layout.fields) {
      if (!out.empty()) out += ' ';
      // The width is printed even when it is 0, which is how unresolved expressions without a
      // width show up in the expected strings.
      out += std::to_string(field.width) + ":";
      // Expression items are printed as "=" plus their text, because they resolve to no file
      // field; every other item is printed as file.number.
      if (field.kind == LayoutTarget::kExpression) {
        out += "=" + field.target;
      } else {
        out += std::to_string(field.field.file) + "." + std::to_string(field.field.number);
      }
    }
    return out;
  }
};

TEST_F(RecordLayoutTest, ItemsGiveWidthsTargetsAndFields) {
  FieldEntry code, name, total;
  // Items without a width take the dictionary length of their field, so those expected strings are
  // built from these entries rather than from fixed numbers.
  ASSERT_TRUE(FieldEntryOf(1, 1, &code) && FieldEntryOf(1, 2, &name) && FieldEntryOf(2, 3, &total));
  struct Case {
    const char* spec;
    std::string want;
  } cases[] = {
      // Bare names, "{}" of the data file, a number in braces, widths of one to three digits.
      {"CODE,5;NAME{},120;2{}", std::to_string(code.length) + ":1.1 5:1.2 120:1.2"},
      // A reference into another file; an expression keeps its text and has no field.
      {"TOTAL{FACTURAS},8;X=1", std::to_string(total.length) + ":2.3 8:=X=1"},
      // A quoted comma does not split; a ';' after a non-number belongs to the target.
      {"A=\"x,y\",B=C;D", "0:=A=\"x,y\" 0:=B=C;D"},
  };
  for (const Case& c : cases) {
    RecordLayout layout;
    // Data file 1 is the default, so bare names and "{}" resolve in CLIENTES; only an explicit
    // {FACTURAS} reaches file 2.
    ASSERT_EQ(LayoutParse(S(c.spec), 1, &layout), kOk) << c.spec;
    EXPECT_EQ(Describe(layout), c.want) << c.spec;
    // from_file stays false whenever the spec lists its items explicitly.
    EXPECT_FALSE(layout.from_file);
  }
}

TEST_F(RecordLayoutTest, EmptySpecIsEveryFieldOfTheDataFile) {
  RecordLayout layout;
  // A spec of only blanks counts as empty.
  ASSERT_EQ(LayoutParse(S("  "), 2, &layout), kOk);
  // FACTURAS has three fields, so the layout gets one item per field, in field order, each as wide
  // as its field.
  ASSERT_EQ(layout.fields.size(), 3u);
  EXPECT_TRUE(layout.from_file);
  uint32_t sum = 0;
  for (uint16_t j = 1; j <= 3; ++j) {
    FieldEntry e;
    ASSERT_TRUE(FieldEntryOf(2, j, &e));
    EXPECT_EQ(layout.fields[j - 1].field.number, j);
    EXPECT_EQ(layout.fields[j - 1].width, e.length);
    sum += e.length;
  }
  // WidthSum must equal the sum of the three field lengths added up in the loop above.
  EXPECT_EQ(layout.WidthSum(), sum);
  // Generated items still carry the field name as their target; field 2 of FACTURAS is FECHA.
  EXPECT_EQ(layout.fields[1].target, "FECHA");
}

TEST_F(RecordLayoutTest, AnItemThatNamesNoFieldIs147NamingIt) {
  // In every spec the second item is the bad one: an unknown name, a field number past the file's
  // fields, an unknown file, and a four-digit prefix that is not taken as a width, so the whole
  // "1234;NAME" becomes the target.
  for (const char* spec : {"CODE,NOSUCH", "CODE,9{}", "CODE,NAME{NOFILE}", "CODE,1234;NAME"}) {
    RecordLayout layout;
    EXPECT_EQ(LayoutParse(S(spec), 1, &layout), kErrSyntax) << spec;
    // The error detail must contain the offending item, which ItemGet takes out as comma item 2.
    EXPECT_NE(Str(ErrorDetailText()).find(Str(ItemGet(S(spec), ',', 2))), std::string::npos) << spec;
  }
  RecordLayout layout;
  // A data file number that names no file gives kErrFileBounds rather than a syntax error.
  EXPECT_EQ(LayoutParse(S("CODE"), 9, &layout), kErrFileBounds);
}

TEST_F(RecordLayoutTest, ItemsWithoutADataFileStayUnresolved) {
  RecordLayout layout;
  // Blanks around NOSUCH are trimmed, and the ';' inside the quoted string stays part of the
  // expression.
  ASSERT_EQ(LayoutItems(S("5;CODE, NOSUCH ,12;X=\"a;b\",1234;NAME"), &layout), kOk);
  ASSERT_EQ(layout.fields.size(), 4u);
  const struct {
    uint16_t width;
    LayoutTarget kind;
    const char* target;
  } want[] = {{5, LayoutTarget::kField, "CODE"},
              {0, LayoutTarget::kField, "NOSUCH"},
              {12, LayoutTarget::kExpression, "X=\"a;b\""},
              {0, LayoutTarget::kField, "1234;NAME"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(layout.fields[i].width, want[i].width) << i;
    EXPECT_EQ(layout.fields[i].kind, want[i].kind) << i;
    EXPECT_EQ(layout.fields[i].target, want[i].target) << i;
    // Nothing is looked up here, so every field reference keeps file 0.
    EXPECT_EQ(layout.fields[i].field.file, 0) << i;
  }
  // A blank spec replaces the four items already in the layout instead of adding to them.
  ASSERT_EQ(LayoutItems(S(" "), &layout), kOk);
  EXPECT_TRUE(layout.fields.empty());
}

}  // namespace
}  // namespace velora
