/*
 * Checks FormSpecParse, which turns a form specification into a FormSpec of up to kFormMaxFields
 * fields. Each field carries a label, type, width, decimals, initial value, read-only flag, button
 * and bound index, and trailing /NAME$=value options are read back with FormSpecOption.
 * Specifications come from the message catalog, either raw or filled through StrFormat, or from
 * literal text. Describe flattens each field to one string, so a whole form is checked in a single
 * comparison. FormFieldYes decides which words count as yes.
 */
#include "runtime/form_fields.h"

#include <string>
#include <vector>

#include "runtime/catalog.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;

class FormSpecTest : public RuntimeTest {};

// A field as "label|type|width|decimals|default".
std::string Describe(const FormField& f) {
  auto Str = [](StrDesc d) { return std::string(d.view()); };
  return Str(f.label) + "|" + std::string(1, f.type) + "|" + std::to_string(f.width) + "|" +
         std::to_string(f.decimals) + "|" + Str(f.initial);
}

std::vector<std::string> DescribeAll(const FormSpec& spec) {
  std::vector<std::string> out;
  for (uint16_t i = 0; i < spec.count; ++i) out.push_back(Describe(spec.fields[i]));
  return out;
}

// The forms of the built-in catalog parse into the fields they show.
TEST_F(FormSpecTest, CatalogForms) {
  // These catalog texts are parsed unfilled, so a %s placeholder stays as a literal initial value.
  struct Case {
    const char* code;
    std::vector<std::string> fields;
  } cases[] = {
      {"0056", {"Nombre del Archivo:|A|40|0|"}},
      {"0092", {"Servidor:|A|30|0|%s", "Base:|A|30|0|", "Usuario:|A|30|0|postgres",
                "Contrase\xF1" "a:|P|30|0|"}},
      {"0093", {"Servidor:|A|30|0|%s", "Usuario:|A|30|0|postgres", "Contrase\xF1" "a:|P|30|0|"}},
      {"0094", {"Tipo de Actualizaci\xF3n Relacional:|N|1|0|"}},
      {"0095", {"Fichero:|A|255|0|%s", "Modo a\xF1" "adir:|L|1|0|1"}},
      {"0100", {"Expresion de Actualizaci\xF3n:|A|256|0|"}},
      {"0102", {"Usuario:|A|30|0|"}},
      {"0103", {"Contrase\xF1" "a:|P|30|0|"}},
      {"0104", {"Recordar (S/N):|L|1|0|"}},
      {"0113", {"Titulo del Documento:|A|40|0|", "Multilinea:|L|1|0|", "Evitar en menu:|L|1|0|"}},
      {"0116", {"Nueva Aplicacion:|A|20|0|"}},
      {"0118", {"Carpeta Servidor SQL:|A|80|0|%s", "Carpeta LAN:|A|80|0|%s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    FormSpec spec;
    ASSERT_EQ(FormSpecParse(MessageText(StrLit(c.code)), &spec), 0);
    EXPECT_EQ(DescribeAll(spec), c.fields);
  }
}

TEST_F(FormSpecTest, LoginFormWithDefaultsAndReadOnlyServer) {
  ScratchScope scope;
  // As the login dialogue builds it: the catalog form filled with remembered items,
  // one of them quoted around a comma, and the server made read-only.
  const StrDesc filled = StrFormat(
      4096, MessageText(StrLit("0091")),
      {"'localhost'", "empresa", "'admin'", "'se,creto'"});
  const StrDesc text = StrConcat(filled, StrLit(" /NOEDIT$=\"_SCRF1$\""));
  FormSpec spec;
  // The comma inside the quoted password keeps it one field, with the quotes removed. The fifth
  // field comes from the form text, though only four values were filled in.
  ASSERT_EQ(FormSpecParse(text, &spec), 0);
  EXPECT_EQ(DescribeAll(spec), (std::vector<std::string>{
                                   "Servidor:|A|30|0|localhost", "Base:|A|30|0|empresa",
                                   "Usuario:|A|30|0|admin", "Contrase\xF1" "a:|P|30|0|se,creto",
                                   "Recordar (S/N):|L|1|0|"}));
  std::vector<bool> read_only;
  for (uint16_t i = 0; i < spec.count; ++i) read_only.push_back(spec.fields[i].read_only);
  EXPECT_EQ(read_only, (std::vector<bool>{true, false, false, false, false}));
}

TEST_F(FormSpecTest, FolderButtonsGoToTheFieldOfTheirItem) {
  ScratchScope scope;
  const StrDesc text = StrFormat(4096, MessageText(StrLit("0118")), {"C:\\sql", "\\\\lan\\datos"});
  FormSpec spec;
  ASSERT_EQ(FormSpecParse(text, &spec), 0);
  ASSERT_EQ(spec.count, 2);
  EXPECT_EQ(spec.fields[0].button, FieldButton::kNone);
  EXPECT_EQ(spec.fields[1].button, FieldButton::kFolder);
  EXPECT_EQ(Str(spec.fields[1].initial), "\\\\lan\\datos");
  // The lowercase key still finds the option, so FormSpecOption ignores case. ",PATH" counts
  // positions by commas: the first field gets no button and the second a folder button.
  EXPECT_EQ(Str(FormSpecOption(spec, StrLit("fldbuttons$"))), ",PATH");
}

// A type '210' becomes type '2', width 10 and 2 decimals. 'D' takes width 8, a field with no type
// is 'A' of width 30, and 'A60' sets width 60. The text after a double colon is the initial value,
// quoted or bare.
TEST_F(FormSpecTest, OptionsAndTypes) {
  FormSpec spec;
  ASSERT_EQ(FormSpecParse(S("'Importe:':'210'::'12,50','Fecha:':'D','Nombre':'a','Codigo:':'N'::7,"
                            "'Fichero:':'A60' /NOEDIT$='_SCRF2$;_SCRF9$;4' /FLDBUTTONS$=',,,,FILE'"
                            " /TITLE$='Caja / Banco'"),
                          &spec),
            0);
  EXPECT_EQ(DescribeAll(spec), (std::vector<std::string>{
                                   "Importe:|2|10|2|12,50", "Fecha:|D|8|0|", "Nombre|A|30|0|",
                                   "Codigo:|N|10|0|7", "Fichero:|A|60|0|"}));
  // NOEDIT$ names fields either as _SCRFn$ or as a bare number, separated by semicolons. _SCRF9$
  // lies past the last field and is ignored.
  std::vector<bool> read_only;
  for (uint16_t i = 0; i < spec.count; ++i) read_only.push_back(spec.fields[i].read_only);
  EXPECT_EQ(read_only, (std::vector<bool>{false, true, false, true, false}))
      << "fields 2 and 4 named, field 9 does not exist";
  // Four leading commas in FLDBUTTONS$ put the FILE button on the fifth field.
  EXPECT_EQ(spec.fields[4].button, FieldButton::kFile);
  // A slash inside a quoted option value does not start a new option.
  EXPECT_EQ(Str(FormSpecOption(spec, StrLit("TITLE$"))), "Caja / Banco");
  EXPECT_EQ(Str(FormSpecOption(spec, StrLit("MISSING$"))), "");
}

// An item written n{...} is a key bound. Two of them in a row become "Desde:" and "Hasta:" fields
// of width 30, with any braced text, quoted or not, as the initial value and n as bound_index.
TEST_F(FormSpecTest, KeyBoundsAreLabelledFromAndTo) {
  ScratchScope scope;
  FormSpec spec;
  ASSERT_EQ(FormSpecParse(S("1{},1{}"), &spec), 0);
  EXPECT_EQ(DescribeAll(spec), (std::vector<std::string>{"Desde:|A|30|0|", "Hasta:|A|30|0|"}));
  EXPECT_EQ(spec.fields[0].bound_index, 1);
  ASSERT_EQ(FormSpecParse(S("2{'2020'},2{2021}"), &spec), 0);
  EXPECT_EQ(DescribeAll(spec), (std::vector<std::string>{"Desde:|A|30|0|2020", "Hasta:|A|30|0|2021"}));
  EXPECT_EQ(spec.fields[1].bound_index, 2);
}

// An empty text, a text of options only and a text of empty items all return 147. The error detail
// holds the options text, but stays empty for empty input. Exactly kFormMaxFields fields parse,
// and one more returns 168.
TEST_F(FormSpecTest, Refusals) {
  FormSpec spec;
  EXPECT_EQ(FormSpecParse(S(""), &spec), 147);
  EXPECT_EQ(Str(ErrorDetailText()), "");
  ErrorDetailClear();
  EXPECT_EQ(FormSpecParse(S(" /NOEDIT$='_SCRF1$'"), &spec), 147);
  EXPECT_EQ(Str(ErrorDetailText()), " /NOEDIT$='_SCRF1$'");
  ErrorDetailClear();
  EXPECT_EQ(FormSpecParse(S(",,"), &spec), 147) << "empty items add no field";
  ErrorDetailClear();

  std::string many;
  // Items are joined by commas, none before the first.
  for (int i = 0; i < kFormMaxFields; ++i) many += (i ? "," : "") + std::string("'F:':'A1'");
  EXPECT_EQ(FormSpecParse(S(many), &spec), 0);
  EXPECT_EQ(spec.count, kFormMaxFields);
  many += ",'G:':'A1'";
  EXPECT_EQ(FormSpecParse(S(many), &spec), 168);
}

// Leading blanks are skipped before the word is judged. 0, N, an empty string and other digits
// such as 2 are not yes.
TEST_F(FormSpecTest, YesWords) {
  struct Case {
    const char* value;
    bool yes;
  } cases[] = {{"1", true}, {"S", true}, {"si", true}, {" Y", true}, {"T", true},
               {"0", false}, {"N", false}, {"", false}, {"2", false}};
  for (const Case& c : cases) EXPECT_EQ(FormFieldYes(S(c.value)), c.yes) << c.value;
}

}  // namespace
}  // namespace velora
