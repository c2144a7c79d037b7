/*
 * Exercises the message catalog, where MessageText looks a four-digit code up in the built-in
 * Spanish texts or, once a language file has been found in the default folder, in the texts loaded
 * from it. The fixture writes the language code and the default folder into session registers
 * before any lookup. LanguageState starts untried, becomes missing or loaded on the first lookup,
 * and returns to untried after CatalogReset. Further tests cover the language file's line format,
 * the 256-slot offset table, language-suffixed file names, LanguageIndex and the accent folding of
 * DisplayText.
 */
#include "runtime/catalog.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "runtime/cp1252.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/support/runtime_fixture.h"

namespace velora {
namespace {

using testing::RuntimeTest;
using testing::TempFolder;

// One row of kBuiltIn: a four-digit code and the exact bytes MessageText must return for it,
// already cut at any embedded TAB.
struct Entry {
  const char* code;
  const char* text;  // cp1252, as MessageText returns it
};

// Every built-in text, as far as MessageText returns it (up to an embedded TAB).
const Entry kBuiltIn[] = {
      {"0001", "Error al inicializar la Memoria"},
      {"0002", "Error al efectuar la inicializacion"},
      {"0003", "Errores de Memoria detectados"},
      {"0004", "Fichero no encontrado:%s"},
      {"0005", "Proceso Completado Satisfactoriamente"},
      {"0006", "Cancelado por el Usuario"},
      {"0007", "Datos no Encontrados"},
      {"0008", "Precauci\xF3n "},
      {"0009", "Error "},
      {"0010", "No definido"},
      {"0011", "Ss,Nn"},
      {"0012", "Mensaje Informativo"},
      {"0013", "Alerta de Mensaje Fatal"},
      {"0014", "Solicitud de Informaci\xF3n"},
      {"0015", "Permiso denegado"},
      {"0016", "Proceso en progreso....."},
      {"0017", "Parametros incorrectos para campo de pantalla%s\r\n (%s)"},
      {"0018", "Posible perdida de datos. Por favor confirmar"},
      {"0019", ",.'0123456789,-D',' NS','  ,NO,SI'"},
      {"0020", "Cancelar"},
      {"0021", "Error de conexi\xF3n SQL"},
      {"0022", "Mantenimiento de Ficheros,Captura de Datos"},
      {"0023", "Clave no encontrada,Fin de fichero,,,Clave incorrecta,Clave Repetida,Datos Cambiados. Grabaci\xF3n canceleda,Datos Cambiados. Confirmar,Contrase\xF1" "as no coinciden"},
      {"0024", "Modificaci\xF3n de Clave descartada"},
      {"0025", "\xBF" "Anular Registro(s)?"},
      {"0026", "Visualizar,Insertar,Eliminar,Buscar"},
      {"0027", "Datos Cabecera,Tipo de Documento,Busqueda [AvPag/RePag],Edicion [AvPag/RePag],Edicion de lineas,Edicion de res\xFAmen,Datos grabados,Nueva alta,Modificaci\xF3n,Modo Inserci\xF3n,Modo Mantenimiento,Impresi\xF3n Desact.,Impresi\xF3n Activada,Solo Consulta"},
      {"0028", "Nuevo,Inic.,Ant.,Sig.,Ult.,Buscar,Grabar,Borrar"},
      {"0029", "Cancelar,Buscar,Grabar,Insertar,Anular Lin.,Importar,Anular Doc.,Modo Impr."},
      {"0030", "Cancelar,PgAnt.,PgSig.,Grabar,Insertar,Anular,Importar,Modo"},
      {"0031", "Proceso no definido"},
      {"0032", "Aun hay ventanas abiertas (%i Pantallas, %i Ventanas)"},
      {"0033", "Recuerde sus Copias de Seguridad"},  // the rest follows a TAB
      {"0034", "Selecci\xF3n de Aplicaci\xF3n"},
      {"0035", "Debe efectuar una configuraci\xF3n en la carpeta por defecto.\r\nConsulte la documentaci\xF3n"},
      {"0036", "%s (Aplicaci\xF3n desconocida)"},
      {"0037", "Solo disponible en Busqueda"},
      {"0038", "Solo disponible en Modo Mantenimiento,Para a\xF1" "adir datos es recomendable usar el mode de Inserci\xF3n"},
      {"0039", "\xBF" "Continuar?"},
      {"0040", "\xBF" "Desea ver Incidencias?"},
      {"0041", "Pagina Html no definida"},
      {"0042", "Error en Html Parser/Nav"},
      {"0043", "Html environ initialization Error"},
      {"0044", "DefParms File Load Error"},
      {"0045", "Parsing page Error"},
      {"0046", "Control Command Error"},
      {"0047", "Form Log failure"},
      {"0048", "Query Params Error"},
      {"0049", "Seleccione su opci\xF3n"},
      {"0050", "Sobreescribir?"},
      {"0051", "Confirmaci\xF3n de Transacci\xF3n"},
      {"0052", "No se ha definido ning\xFAn modo de Transacci\xF3n"},
      {"0053", "No se ha definido ninguna tabla de Transacci\xF3n"},
      {"0054", "tabla SQL externa no definida"},
      {"0055", "Datos de Transacci\xF3n necesarios"},
      {"0056", "'Nombre del Archivo:':'A40'"},
      {"0057", "L\xEDmites de Transacci\xF3n"},
      {"0058", "Ventana de Importaci\xF3n"},
      {"0059", "Eliminando %s en %s,Actualizando %s en %s"},
      {"0060", "Todos (%s),%s"},
      {"0061", "Ficheros de Estructura (%s),%s"},
      {"0062", "Ficheros de Pantalla (%s),%s"},
      {"0063", "Ficheros de Plantilla de Impresi\xF3n (%s),%s"},
      {"0064", "Ficheros de Procedimientos (%s),%s"},
      {"0065", "Ficheros de Selecci\xF3n de Aplicaci\xF3n (%s),%s"},
      {"0066", "Ficheros de Men\xFA (%s),%s"},
      {"0067", "Ficheros PDF (%s),%s"},
      {"0068", "Ficheros de Texto (%s),%s"},
      {"0069", "Carpeta,Archivo"},
      {"0070", "Ayuda"},
      {"0071", "P\xE1ginas de Ayuda"},
      {"0072", "Pagina de Ayuda no definida"},
      {"0073", "Ventana Desconocida %s"},
      {"0074", "Variables y Funciones"},
      {"0075", "Acerca de"},
      {"0076", "\xA9 %s Velora\r\n%s\r\nVersi\xF3n %s revisi\xF3n %s  Idioma: %s %s\r\nA\xF1o base: %s\r\n"
               "Programa: %s\r\nCarpeta por defecto: %s\r\nCarpeta de datos: %s"},
      {"0077", "AvPag/RePag Disp."},
      {"0078", "Destino es mas reciente que el origen"},
      {"0079", "Configuraci\xF3n"},
      {"0080", "(Mayor que),(Menor que), (Igual a),(Desde),(Hasta),(Distinto de)"},
      {"0081", "Captura de Limites de Informe"},
      {"0082", "Selecci\xF3n de Dispositivo"},
      {"0083", "Vel.:,Paridad:,Lineas:,Ancho:,Paso:,Mostrar"},
      {"0084", "No se ha seleccionado nada"},
      {"0085", "Selecci\xF3n de Tabla"},
      {"0086", "Selecci\xF3n de Campos de Limites"},
      {"0087", "Actualizacion Relacional"},
      {"0088", "Selecci\xF3n de Fichero"},
      {"0089", "Relativa,Secuencial,Delimitada,Listado"},
      {"0090", "Acceso a Datos"},
      {"0091", "'Servidor:':'A30'::%s,'Base:':'A30'::%s,'Usuario:':'A30'::%s,'Contrase\xF1" "a:':'P30'::%s,'Recordar (S/N):':'L1'"},
      {"0092", "'Servidor:':'A30'::%s,'Base:':'A30','Usuario:':'A30'::'postgres','Contrase\xF1" "a:':'P30'"},
      {"0093", "'Servidor:':'A30'::%s,'Usuario:':'A30'::'postgres','Contrase\xF1" "a:':'P30'"},
      {"0094", "'Tipo de Actualizaci\xF3n Relacional:':'N1'"},
      {"0095", "'Fichero:':'A255'::'%s','Modo a\xF1" "adir:':'L1'::'1'"},
      {"0096", "Selecci\xF3n de Campos"},
      {"0097", "\xBFSalvar esta Configuraci\xF3n?"},
      {"0098", "Selecci\xF3n de Transacci\xF3n"},
      {"0099", "Expresion de Actualizaci\xF3n"},
      {"0100", "'Expresion de Actualizaci\xF3n:':'A256'"},
      {"0101", "Contados %s registros en %s"},
      {"0102", "'Usuario:':'A30'"},
      {"0103", "'Contrase\xF1" "a:':'P30'"},
      {"0104", "'Recordar (S/N):':'L1'"},
      {"0105", "Cerrar la conexi\xF3n %s ?"},
      {"0110", "'Informes','\r\n"},  // menu lines follow TABs
      {"0111", "'Transacciones','\r\n"},
      {"0112", "Un Programa Externo ha terminado con un error %s"},
      {"0113", "'Titulo del Documento:':'A40','Multilinea:':'L1','Evitar en menu:':'L1'"},
      {"0114", "Selection de Informe"},
      {"0115", "Ultima sesion interrumpida. Recuperacion de datos"},
      {"0116", "'Nueva Aplicacion:':'A20'"},
      {"0117", "'Enero,Febrero,Marzo,Abril,Mayo,Junio,Julio,Agosto,Septiembre,Octubre,Noviembre,Diciembre','[D] de [M] de [Y]'"},
      {"0118", "'Carpeta Servidor SQL:':'A80'::'%s','Carpeta LAN:':'A80'::'%s' /FLDBUTTONS$=',PATH'"},
      {"0119", "'Reorganizacion,Reorg'"},
      {"0120", "'Ayuda','\r\n"},
      {"0121", "Solo se realiz\xF3 la copia del Servidor"},
      {"0122", "Se ha recibido un formulario con la siguiente informacion:"},
      {"0123", "Este es un envio autom\xE1tico. Por favor, no responda."},
      {"0130", "Salir,Imprimir,Grabar"},
      {"0132", "Conectando a %s"},
      {"0133", "Disconectando %s"},
      {"1001", "Tipos de IVA no definidos. Facturas no generadas"},
      {"1002", "Configuracion de Terminal Trans"},
      {"1003", "No se ha seleccionado Proceso"},
      {"1004", "No se ha seleccionado Terminal"},
      {"1005", "No Se ha encontrado Fichero de configuraci\xF3n. \xBF" "Desea crear uno con el asistente?."},
      {"1006", "Error de Configuraci\xF3n (%s)"},
      {"1007", "La configuraci\xF3n actual va a eliminarse, \xBF" "Esta Vd. seguro?"},
      {"1008", "La conexi\xF3n ha fallado. Reintentar?"},

};

// Owns a temporary folder for language files, plus a deque of kept strings whose elements stay at
// fixed addresses as more are added, so references from earlier calls remain valid.
class CatalogTest : public RuntimeTest {
 protected:
  // The "/none" folder is never created, so no language file can be found and every lookup falls
  // back to the built-in texts.
  void SetUp() override {
    RuntimeTest::SetUp();
    // Built-in texts unless a test names a folder: an empty language code would look
    // for any language file in the current folder.
    SetLanguage("ES");
    SetFolder(dir_.path() + "/none");
  }
  void SetLanguage(const std::string& code) {
    ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, S(Keep(code))), 0);
  }
  // The native path is converted to the internal form before being stored, and a failing register
  // write stops the test at once.
  void SetFolder(const std::string& native) {
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, S(Keep(InternalPath(native)))), 0);
  }
  // Writes a language file into the temporary folder and makes it the default folder.
  void LanguageFile(const std::string& name, const std::string& bytes) {
    dir_.Write(name, bytes);
    SetFolder(dir_.path());
  }
  // The text is copied into a std::string before the ScratchScope closes.
  std::string Text(const std::string& code) {
    ScratchScope scope;
    return Str(MessageText(S(Keep(code))));
  }
  // Every code and register value goes through here, so the string it refers to lives as long as
  // the fixture.
  const std::string& Keep(const std::string& s) { return kept_.emplace_back(s); }

  TempFolder dir_;
  std::deque<std::string> kept_;
};

TEST_F(CatalogTest, EveryBuiltInTextIsFoundByteForByte) {
  for (const Entry& e : kBuiltIn) {
    EXPECT_EQ(Text(e.code), e.text) << "code " << e.code;
  }
  // No file exists in the fixture's folder, so the first lookup left the state at missing.
  EXPECT_EQ(LanguageState(), kLanguageMissing);
}

// The search is a substring search: a code must never be found inside another
// entry's text, and a code the catalog lacks must give nothing.
TEST_F(CatalogTest, CodesOutsideTheTableAreEmpty) {
  // Codes 1001 to 1008 also fall inside 0 to 1100, so every listed code is skipped by the loop and
  // checked must equal 1101 minus the table size.
  std::set<std::string> listed;
  for (const Entry& e : kBuiltIn) listed.insert(e.code);
  int checked = 0;
  for (int n = 0; n <= 1100; ++n) {
    char code[8];
    std::snprintf(code, sizeof code, "%04d", n);
    if (listed.count(code) != 0) continue;
    EXPECT_EQ(Text(code), "") << "code " << code;
    ++checked;
  }
  EXPECT_EQ(checked, 1101 - static_cast<int>(listed.size()));
  // These cover gaps inside the table (0106, 0131), codes beyond the loop, a non-numeric code and
  // an empty one.
  for (const char* code : {"0106", "0131", "0999", "0000", "abcd", "9999", ""}) {
    EXPECT_EQ(Text(code), "") << "code " << code;
  }
}

// No returned text may hold a TAB. 0033 is cut short, and its neighbour 0034 shows that the cut
// part does not leak into the next entry.
TEST_F(CatalogTest, TextStopsAtAnEmbeddedTab) {
  for (const Entry& e : kBuiltIn) {
    EXPECT_EQ(Text(e.code).find('\t'), std::string::npos) << "code " << e.code;
  }
  EXPECT_EQ(Text("0033"), "Recuerde sus Copias de Seguridad");
  EXPECT_EQ(Text("0034"), "Selecci\xF3n de Aplicaci\xF3n");  // the hidden rest hides nothing
  EXPECT_EQ(Text("0112"), "Un Programa Externo ha terminado con un error %s");
}

// The parts behind the TABs are never returned, so they are checked in the source
// the blocks are generated from.
TEST_F(CatalogTest, EntriesWithHiddenPartsAreComplete) {
  // VELORA_SOURCE_DIR is a macro naming the source tree, and the text file is read in binary mode.
  std::ifstream in(std::string(VELORA_SOURCE_DIR) + "/runtime/catalog_es.txt", std::ios::binary);
  ASSERT_TRUE(in) << "catalog_es.txt not found";
  std::map<std::string, std::string> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::string text;
    // From index 5 on, after the four-character code and a separator, \t, \r and \n become control
    // bytes and any other escaped byte stands for itself. A backslash at the very end of a line is
    // kept as it is.
    for (size_t i = 5; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        text += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
      } else {
        text += line[i];
      }
    }
    // The source is UTF-8, so converting it to cp1252 makes it comparable with the byte strings
    // below. A repeated code overwrites the earlier entry.
    entries[line.substr(0, 4)] = Utf8ToCp1252(text);
  }
  // The TAB that MessageText stops at sits right after "Seguridad", followed by LF, CR and the
  // longer question.
  EXPECT_EQ(entries["0033"],
            "Recuerde sus Copias de Seguridad\t\n\r\xBF"
            "Desea Cerrar la aplicacion? (%i Pantallas, %i Ventanas)");
  EXPECT_EQ(entries["0110"], "'Informes','\r\n\tCrear Nuevo,[$]','\r\n\tInformes,[$]%APNAME%report.ppn'");
  EXPECT_EQ(entries["0120"], "'Ayuda','\r\n\tAyuda,Help','\r\n\tAcerca de,Help About'");
  const std::string menu = entries["0111"];
  std::vector<std::string> lines;
  // Splits at each CRLF. The piece after the last CRLF runs to the end of the string, so the final
  // menu line is kept even though no CRLF follows it.
  for (size_t at = 0;;) {
    const size_t crlf = menu.find("\r\n", at);
    lines.push_back(menu.substr(at, crlf == std::string::npos ? std::string::npos : crlf - at));
    if (crlf == std::string::npos) break;
    at = crlf + 2;
  }
  // Nesting is shown by leading TABs: one for a submenu heading, two for each of its items.
  const std::vector<std::string> expected = {
      "'Transacciones','",
      "\tSafety Backups','",
      "\t\tConfiguraci\xF3n,[$]','",
      "\t\tCopiar,[$]','",
      "\t\tRestaurar,[$]','",
      "\tExportaciones','",
      "\t\tRelativa,4','",
      "\t\tSecuencial,20','",
      "\t\tDelimitada,52','",
      "\t\tListado,16404','",
      "\tImportaciones','",
      "\t\tRelativa,5','",
      "\t\tSecuencial,21','",
      "\t\tDelimitada,53','",
      "\tInternas','",
      "\t\tContador,128','",
      "\t\tActualizacion,1','",
      "\t\tActualizacion Relacional,3','",
      "\t\tDesactualizacion Relacional,11','",
      "\t\tAnulacion,8','",
      "\tPredefinidas,0'",
  };
  EXPECT_EQ(lines, expected);  // the heading and twenty menu lines
}

// Text after the code and a blank is returned whether or not the code is in the catalog. A bare
// code, or a code with only a blank after it, gives nothing, even for a known code like 0033.
TEST_F(CatalogTest, CodeWithItsOwnText) {
  const struct {
    const char* name;
    const char* code;
    const char* text;
  } cases[] = {
      {"unknown code, own text", "0500 Texto propio", "Texto propio"},
      {"unknown code alone", "0500", ""},
      {"known code, own text wins", "0033 Otro", "Otro"},
      {"code and blank only", "0033 ", ""},
      {"zero code searches the whole string", "0000 x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.code), c.text) << c.name;
}

// LoadLanguage still returns 0 when no file is found, and the state stays missing while the
// built-in texts keep answering.
TEST_F(CatalogTest, MissingLanguageFileKeepsBuiltIns) {
  EXPECT_EQ(LanguageState(), kLanguageUntried);
  EXPECT_EQ(Text("0005"), "Proceso Completado Satisfactoriamente");
  EXPECT_EQ(LanguageState(), kLanguageMissing);
  EXPECT_EQ(LoadLanguage(), 0);
  EXPECT_EQ(LanguageState(), kLanguageMissing);
}

// The file uses CR LF, LF and no line end at all, and writes a line break inside a text as a
// backslash-n escape. Byte 0xE9 passes through unchanged.
TEST_F(CatalogTest, LanguageFileReplacesTexts) {
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ",
               "0002 Two\\nlines\r\n"
               "0004 Four with CR LF\r\n"
               "0005 Caf\xE9\n"
               "0007 Last line without a line end");
  // Once a file is loaded, only its own codes answer; skipped codes and those outside its range
  // give empty text even when they are built in.
  const struct {
    const char* code;
    const char* text;
  } cases[] = {
      {"0001", ""},  // before the first loaded code
      {"0002", "Two\r\nlines"},
      {"0003", ""},  // skipped by the file
      {"0004", "Four with CR LF"},
      {"0005", "Caf\xE9"},
      {"0006", ""},
      {"0007", "Last line without a line end"},
      {"0008", ""},  // past the last loaded code, though built in
      {"0500 Texto propio", ""},
      {"0000", ""},  // code 0: built-in search, which finds nothing
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.code), c.text) << "code " << c.code;
  EXPECT_EQ(LanguageState(), kLanguageLoaded);
  // The load leaves nothing behind in the line queue.
  EXPECT_EQ(RegCount(kRegLineQueue), 0);
  // The loaded texts are stored back to back, with no separator, in the message-file slot.
  EXPECT_EQ(Str(RegRead(kRegMessages, kSlotMessageFile)), "Two\r\nlinesFour with CR LFCaf\xE9Last line without a line end");
}

// The file is read only on the first lookup, so deleting it changes nothing until CatalogReset.
// After the reset no file is found, and 0001 gives its built-in text again.
TEST_F(CatalogTest, LanguageFileIsLoadedOnce) {
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ", "0001 One\n");
  EXPECT_EQ(Text("0001"), "One");
  std::remove((dir_.path() + "/QV_LANG_EN.MSJ").c_str());
  EXPECT_EQ(Text("0001"), "One");
  CatalogReset();
  EXPECT_EQ(LanguageState(), kLanguageUntried);
  EXPECT_EQ(Text("0001"), "Error al inicializar la Memoria");
}

// The remark counts as a line, so 0003 sits on the fourth line. Its 30000 bytes after the 40000 of
// 0002 no longer fit, and the load fails with 146, with the file and that line as the detail.
TEST_F(CatalogTest, TextsPastTheirRoomNameTheLine) {
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ", "0001 One\n; remark\n0002 " + std::string(40000, 'a') + "\n0003 " +
                                     std::string(30000, 'b') + "\n");
  ErrorDetailClear();
  EXPECT_EQ(LoadLanguage(), 146);
  EXPECT_EQ(Str(ErrorDetailText()), dir_.path() + "/QV_LANG_EN.MSJ:4");
}

// Blank lines, remark lines and lines whose first four characters are not digits are passed over,
// and the codes after them are still found.
TEST_F(CatalogTest, LinesWithoutACodeAreSkipped) {
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ", "\n; comment\nabcd text\n0001 One\n\n0002 Two\n");
  EXPECT_EQ(Text("0001"), "One");
  EXPECT_EQ(Text("0002"), "Two");
}

// A file with no code lines counts as missing, so the built-in texts stay in force.
TEST_F(CatalogTest, FileWithoutCodesLeavesBuiltIns) {
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ", "; nothing here\n");
  EXPECT_EQ(Text("0005"), "Proceso Completado Satisfactoriamente");
  EXPECT_EQ(LanguageState(), kLanguageMissing);
}

// The file holds codes 0001 to 0300 with text "Text n". Only 256 slots exist, so 0256 is the last
// code found, and 0257 and 0300 give empty text.
TEST_F(CatalogTest, OffsetTableHoldsAtMost256Texts) {
  std::string file;
  for (int n = 1; n <= 300; ++n) file += std::to_string(10000 + n).substr(1) + " Text " + std::to_string(n) + "\n";
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ", file);
  EXPECT_EQ(Text("0001"), "Text 1");
  EXPECT_EQ(Text("0255"), "Text 255");
  EXPECT_EQ(Text("0256"), "Text 256");
  EXPECT_EQ(Text("0257"), "");
  EXPECT_EQ(Text("0300"), "");
  // Later lines still go into the text, though no entry finds them.
  const std::string all = Str(RegRead(kRegMessages, kSlotMessageFile));
  // "Text 300" is exactly the final 8 bytes of the stored text.
  EXPECT_EQ(all.substr(all.size() - 8), "Text 300");
}

// The slot follows the code's number, not how many lines came before it. 0256 takes the last slot
// despite the gap, 0100 is empty, and 0257 has no slot.
TEST_F(CatalogTest, GapsCountTowardsTheOffsetTable) {
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ", "0001 One\n0256 Last entry\n0257 No entry\n");
  EXPECT_EQ(Text("0001"), "One");
  EXPECT_EQ(Text("0100"), "");
  EXPECT_EQ(Text("0256"), "Last entry");
  EXPECT_EQ(Text("0257"), "");
}

// A line queued by another reader before the load is still there afterwards, at index 0, untouched
// by the catalog's reading.
TEST_F(CatalogTest, LinesOfAnotherReaderStayQueued) {
  ASSERT_EQ(RegPush(kRegLineQueue, S("line of another file")), 0);
  SetLanguage("EN");
  LanguageFile("QV_LANG_EN.MSJ", "0001 One\n0002 Two\n");
  EXPECT_EQ(LoadLanguage(), 0);
  EXPECT_EQ(Text("0002"), "Two");
  ASSERT_EQ(RegCount(kRegLineQueue), 1);
  EXPECT_EQ(Str(RegRead(kRegLineQueue, 0)), "line of another file");
}

TEST_F(CatalogTest, LanguageFileNameIgnoresCase) {
  SetLanguage("EN");
  LanguageFile("qv_lang_en.msj", "0001 One\n");
  EXPECT_EQ(Text("0001"), "One");
}

// Without a language code any language file will do; the first in alphabetical
// order, case ignored, is taken.
TEST_F(CatalogTest, WildcardTakesTheFirstFileAlphabetically) {
  // The .bak file does not match the name pattern, and DE sorts before fr and IT once case is
  // ignored.
  SetLanguage("");
  dir_.Write("qv_lang_fr.msj", "0001 Un\n");
  dir_.Write("QV_LANG_IT.MSJ", "0001 Uno\n");
  dir_.Write("QV_LANG_DE.MSJ.bak", "0001 Backup\n");
  LanguageFile("QV_LANG_DE.MSJ", "0001 Eins\n");
  EXPECT_EQ(Text("0001"), "Eins");
}

// The file is still found when the stored folder ends in a separator.
TEST_F(CatalogTest, DefaultFolderWithTrailingSeparator) {
  SetLanguage("EN");
  dir_.Write("QV_LANG_EN.MSJ", "0001 One\n");
  SetFolder(dir_.path() + "/");
  EXPECT_EQ(Text("0001"), "One");
}

// Only the upper-case codes EN, ES, FR, DE and IT map to 1 through 5; lower case, unknown or empty
// codes give 0.
TEST_F(CatalogTest, LanguageIndex) {
  const struct {
    const char* code;
    uint16_t index;
  } cases[] = {{"EN", 1}, {"ES", 2}, {"FR", 3}, {"DE", 4}, {"IT", 5}, {"es", 0}, {"PT", 0}, {"", 0}};
  for (const auto& c : cases) {
    SetLanguage(c.code);
    EXPECT_EQ(LanguageIndex(), c.index) << c.code;
  }
}

// The suffix goes before the last dot of the final path component. In C:\dir.v2\help the dot
// belongs to the folder, so _de is appended at the end. Languages 0 and 6 leave the name
// unchanged, and kCurrentLanguage takes the session language, IT here.
TEST_F(CatalogTest, LanguageFileNameInsertsTheSuffix) {
  SetLanguage("IT");
  const struct {
    const char* name;
    uint16_t language;
    const char* result;
  } cases[] = {
      {"help.htm", 2, "help_es.htm"},
      {"help.tar.htm", 1, "help.tar_en.htm"},
      {"help", 3, "help_fr"},
      {"C:\\dir.v2\\help", 4, "C:\\dir.v2\\help_de"},
      {"C:\\dir.v2\\help.htm", 4, "C:\\dir.v2\\help_de.htm"},
      {"help.htm", 0, "help.htm"},
      {"help.htm", 6, "help.htm"},
      {"help.htm", kCurrentLanguage, "help_it.htm"},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    EXPECT_EQ(Str(LanguageFileName(S(c.name), c.language)), c.result) << c.name << " " << c.language;
  }
  // An unknown session language gives no suffix, and an error value comes back as its error text.
  SetLanguage("XX");
  EXPECT_EQ(Str(LanguageFileName(S("help.htm"), kCurrentLanguage)), "help.htm");
  EXPECT_EQ(Str(LanguageFileName(StrError(164), 1)), "<error 164>");
}

// Accented lower-case vowels and ñ or Ñ lose their accents. Every other byte, 0xC1, 0xBF and 0x80
// included, widens to the UTF-16 unit of the same value. An embedded NUL is kept, and empty input
// gives empty output.
TEST_F(CatalogTest, DisplayTextDropsAccentsAndWidensBytes) {
  const std::string text("\xE1\xE9\xED\xF3\xFA\xF1\xD1 \xC1\xBF\x80");
  EXPECT_EQ(DisplayText(S(text)), std::u16string(u"aeiounN \u00C1\u00BF\u0080"));
  EXPECT_EQ(DisplayText(S(std::string_view("a\0b", 3))), std::u16string(u"a\0b", 3));
  EXPECT_EQ(DisplayText(S("")), std::u16string());
}

}  // namespace
}  // namespace velora
