// Bytes from logs and from the keyboard that a terminal would obey: the
// binary on a small log, whole stdout against texts built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kRelease;
using test::run_orvantil;
using test::TempDir;

// A user agent that sets the terminal's title and clears the screen, a URL
// that turns the text red, a client address that rings the bell.
const std::string kLog =
    "10.0.0.1 - - [31/Aug/2025:08:00:01 +0000] \"GET /.git/config\x1b[31m HTTP/1.1\" 200 512 \"-\" "
    "\"evil\x1b]0;owned\x07\x1b[2J\" \"-\"\n"
    "10.0.0.2\x07 - - [31/Aug/2025:08:05:10 +0000] \"GET /b HTTP/1.1\" 404 153 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

using test::kAnnotatedRule;
using test::kFilteredRule;
using test::kListingHeader;

// The rows as they must reach the terminal: control bytes shown as \xHH, and
// the columns padded to the text as shown.
const std::string kEvilRowStart =
    "10.0.0.1         | GET     | /.git/config\\x1B[31m   | 200    | 512   | "
    "evil\\x1B]0;owned\\x07\\x1B[2J          | 31.08.2025 08:00:01 | ";
// The listing sets the annotation flush right in its column, while the annotated listing starts it
// at the left edge. The shared row start therefore stops just before that cell, and each caller
// adds its own ending.
const std::string kEvilRow = kEvilRowStart + "                     Git Access\n";
// Padding counts the escaped text: the single bell byte shows as the four characters \x07, so the
// address is 12 characters wide and gets 4 spaces to fill its 16. A width taken from the raw bytes
// would shift the columns after it.
const std::string kBellRow =
    "10.0.0.2\\x07     | GET     | /b                     | 404    | 153   | "
    "Mozilla/5.0                          | 31.08.2025 08:05:10 |                                \n";

// The same block appears inside the status screen and as the answer to "show all records", so both
// are built here and differ only in the text around them.
std::string logdaten(const std::string& rows) {
  return "\nLOGDATEN:\n" + kListingHeader + kFilteredRule + rows;
}

// The status screen; filter_line is the -f line, empty while no filter is set.
std::string status_screen(const std::string& rows, int passing,
                          const std::string& filter_line = "") {
  // Only the passing count and the rows vary. The total of 2, the memory figure and the single
  // unusual pattern are fixed, so this text fits only logs of two records with one annotated. The
  // pattern count stays 1 even when a filter hides that record.
  std::string s =
      "\nPREVIEW:\n" + logdaten(rows) + "\nInsgesamt " + std::to_string(passing) +
      " Einträge in der Vorschau.\n"
      "\nSTATUS\n    2 Logzeilen in Datenstruktur\n    Speicherbelegung: 9024000 Bytes\n"
      "\n  Aktive Filter:\n";
  if (filter_line.empty()) {
    s += "    -> keine Filter gesetzt\n";
  } else {
    // The filter line goes in verbatim, so a caller must pass it with the trailing blank the
    // program prints, as in "-f --url=/b ".
    s += "\n      " + filter_line +
         "\n    <Verwendbar als Startargument>\n"
         "    Ausschlussfilter (!) haben Vorrang, dann Einschlussfilter\n"
         "    Filter-Logik: UND-Verknüpfung zwischen Kategorien\n";
  }
  return s + "\n  DATENSATZ: \n    " + std::to_string(passing) +
         " von 2 Einträgen entsprechen den Filtern\n    Außergewöhnliche Muster gefunden: 1\n";
}

// There is no newline at the end: the cursor waits behind the prompt. Piped answers are not
// echoed, so in the expected texts the next output follows "Auswahl: " directly.
const std::string kNavigation = "Navigation: [b]Zurück [m]Hauptmenü [q]Beenden\nAuswahl: ";
const std::string kMainMenu =
    "\nHAUPTMENÜ\n1. Filter verwalten\n2. Daten anzeigen und exportieren\n"
    "3. Export (CSV, Timesketch-kompatibel)\n4. Programm beenden\n" +
    kNavigation;
// Both counts are fixed at 2, so this menu is right only while no filter is set.
const std::string kDataViewMenu =
    "\nDATEN ANZEIGEN UND EXPORTIEREN\nVerfügbare Einträge: 2 (gefiltert von 2)\n\n"
    "1. Alle gefilterten Einträge anzeigen\n2. Als CSV exportieren (Timesketch-kompatibel)\n"
    "3. Top 20 IP-Adressen anzeigen\n4. Top 20 User-Agents anzeigen\n"
    "5. Annotierte Einträge anzeigen\n" +
    kNavigation;
const std::string kAddMenu =
    "\nFILTER HINZUFÜGEN\n1. Status-Code (exakte Suche)\n2. IP-Adresse (exakte Suche)\n"
    "3. Zeitraum (Start- und Endzeit)\n4. User-Agent (Teilstring-Suche)\n"
    "5. HTTP-Methode (Teilstring-Suche)\n6. URL-Pfad (Teilstring-Suche)\n7. Hat Annotation\n"
    "8. Annotation (Teilstring-Suche)\n" +
    kNavigation;
const std::string kManagementMenu =
    "\nFILTER VERWALTEN\n1. Filter hinzufügen\n2. Filter löschen\n3. Alle Filter zurücksetzen\n"
    "4. Filter-Dokumentation anzeigen\n" +
    kNavigation;

// Every console transcript here begins with this text; it too expects exactly two records from
// access.log.
std::string loaded() {
  return kBanner + test::loaded_file_text("access.log", 2) + test::total_text(2);
}

// Each call gets a fresh directory, so runs share no files. The script holds one answer per line
// and has to lead to the end of the program by itself.
test::RunResult run_console(const std::string& script) {
  TempDir dir;
  dir.write("access.log", kLog);
  return run_orvantil(dir.path(), {"access.log", "-i"}, script);
}

TEST(TerminalSafety, LogTextsReachTheConsoleEscapedInTheirColumns) {
  // Data view: full listing, both rankings, annotated listing; back; end.
  test::RunResult r = run_console("2\n1\n3\n4\n5\nb\n4\n");
  const std::string both_rows = kEvilRow + kBellRow;
  // With no filter set the status screen never changes, so one text serves three places: at the
  // start, on entering the data view and after going back. Inside the data view only the menu is
  // drawn again.
  const std::string first = status_screen(both_rows, 2);
  // The agent is 27 characters once escaped. The listing pads it to 36, the ranking to 35, which
  // leaves 8 spaces before the bar.
  std::string expected =
      loaded() + first + kMainMenu + first + kDataViewMenu + logdaten(both_rows) +
      "\nInsgesamt 2 Einträge gefunden.\n" + kDataViewMenu +
      "\nTOP 20 IP-ADRESSEN\nRang | IP-Adresse       | Anzahl Anfragen\n"
      "-----|------------------|----------------\n"
      "1    | 10.0.0.1         | 1\n"
      "2    | 10.0.0.2\\x07     | 1\n"
      "\nInsgesamt 2 verschiedene IP-Adressen gefunden.\n" +
      kDataViewMenu +
      "\nTOP 20 USER AGENTS\nRang | User Agent                          | Anzahl Anfragen\n"
      "-----|--------------------------------------|----------------\n"
      "1    | evil\\x1B]0;owned\\x07\\x1B[2J        | 1\n"
      "2    | Mozilla/5.0                        | 1\n"
      "\nInsgesamt 2 verschiedene User Agents gefunden.\n" +
      kDataViewMenu + "\nLOGEINTRÄGE MIT ANNOTATION\n" + kListingHeader + kAnnotatedRule +
      kEvilRowStart + "Git Access        \n\nInsgesamt 1 annotierte Einträge angezeigt.\n" +
      kDataViewMenu + first + kMainMenu + kRelease;
  EXPECT_EQ(expected, r.out);
  EXPECT_EQ(0, r.status);
}

// The NUL line needs the constructor with a length, since a plain literal would end at its first
// byte. After the two refusals "/b" is taken, 1 includes it, m returns to the main menu and 4 ends
// the run.
TEST(TerminalSafety, ControlBytesTypedAtATextPromptAreRefused) {
  // URL dialogue: a NUL byte, an arrow key (ESC [ A), then a real text.
  const std::string script = "1\n1\n6\n" + std::string("\0\n", 2) + "\x1b[A\n" + "/b\n1\nm\n4\n";
  test::RunResult r = run_console(script);
  const std::string prompt = "URL-Pfad Suchtext eingeben (z.B. '.git', '.php', '/admin', 'wp-'): ";
  const std::string invalid = "ERROR: Ungültige Eingabe. Bitte erneut versuchen.\n";
  const std::string before = status_screen(kEvilRow + kBellRow, 2);
  // Only the second record's URL contains "/b", so one of the two rows is left.
  const std::string after = status_screen(kBellRow, 1, "-f --url=/b \n");
  // A refusal asks the same question again instead of leaving the dialogue, hence three prompts
  // around two errors. Once the filter is added, the add menu returns, now below the filtered
  // status screen.
  std::string expected =
      loaded() + before + kMainMenu + before + kManagementMenu + before + kAddMenu + prompt +
      invalid + prompt + invalid + prompt +
      "\nFilter-Typ wählen:\n1. Einschließen (nur URLs mit '/b')\n"
      "2. Ausschließen (URLs mit '/b' NICHT anzeigen)\nAuswahl: URL-Filter hinzugefügt. Gesamt: 1\n" +
      after + kAddMenu + after + kMainMenu + kRelease;
  EXPECT_EQ(expected, r.out);
  EXPECT_EQ(0, r.status);
}

// A C1 control in UTF-8 (C2 9B is CSI) shows as two escapes in every column
// it reaches; a 0x9B that continues another character (U+201B) stays. The
// CSV keeps the bytes.
TEST(TerminalSafety, C1ControlsInLogTextsAreEscapedOnScreenOnly) {
  // The literal is split after \x9B because a hex escape takes in every hex digit that follows,
  // and the 2 of "2J" would become part of it.
  const std::string agent =
      "x\xC2\x9B"
      "2J\xE2\x80\x9B";
  const std::string shown = "x\\xC2\\x9B2J\xE2\x80\x9B";
  TempDir dir;
  // Only the first record is replaced. The rest of kLog after its first newline is kept, so
  // kBellRow still describes the second row.
  dir.write("access.log",
            "10.0.0.1 - - [31/Aug/2025:08:00:01 +0000] \"GET /.git/config HTTP/1.1\" "
            "200 512 \"-\" \"" +
                agent + "\" \"-\"\n" + kLog.substr(kLog.find('\n') + 1));
  test::RunResult r = run_orvantil(dir.path(), {"access.log", "-i"}, "2\n1\n4\nb\n4\n");
  const auto padded = [](const std::string& text, std::size_t width) {
    // The width counts bytes, not characters: the shown agent has 14 bytes, so a width of 36 adds
    // 22 spaces. The text must not be longer than the width, as the unsigned difference would
    // wrap.
    return text + std::string(width - text.size(), ' ');
  };
  const std::string row =
      "10.0.0.1         | GET     | /.git/config           | 200    | 512   | " +
      padded(shown, 36) + " | 31.08.2025 08:00:01 |                      Git Access\n";
  const std::string first = status_screen(row + kBellRow, 2);
  std::string expected = loaded() + first + kMainMenu + first + kDataViewMenu +
                         logdaten(row + kBellRow) + "\nInsgesamt 2 Einträge gefunden.\n" +
                         kDataViewMenu +
                         "\nTOP 20 USER AGENTS\nRang | User Agent                          | "
                         "Anzahl Anfragen\n"
                         "-----|--------------------------------------|----------------\n"
                         "1    | " +
                         padded(shown, 35) +
                         "| 1\n"
                         "2    | Mozilla/5.0                        | 1\n"
                         "\nInsgesamt 2 verschiedene User Agents gefunden.\n" +
                         kDataViewMenu + first + kMainMenu + kRelease;
  EXPECT_EQ(expected, r.out);
  EXPECT_EQ(0, r.status);

  // This second run uses the same directory and takes the export name from the command line, so it
  // asks nothing. A failed run stops the test before the file is read.
  ASSERT_EQ(0, run_orvantil(dir.path(), {"access.log", "-e", "t"}).status);
  EXPECT_NE(std::string::npos, test::read_file(dir.file("t.csv")).find(",\"" + agent + "\","));
}

// The terminal sees the typed name escaped; the file system and the CSV get
// the bytes as they are.
TEST(TerminalSafety, ExportShowsTheTypedNameEscapedAndKeepsStoredBytes) {
  TempDir dir;
  dir.write("access.log", kLog);
  // Here -e comes without a name, so the program asks for one and reads it from standard input.
  test::RunResult r = run_orvantil(dir.path(), {"access.log", "-e"}, "t\x1b[2J\n");
  const std::string shown = "t\\x1B[2J.csv";
  EXPECT_EQ(loaded() + "Dateiname für Timesketch-Export eingeben (ohne .csv): " +
                "\nINFO: Schreibe Datei " + shown +
                "...\nINFO: 2 Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '" +
                shown + "' exportiert.\n" + kRelease,
            r.out);
  EXPECT_EQ(0, r.status);
  // Opening the file by its raw name shows that the escape byte went into the file name unchanged;
  // ".csv" is added by the program.
  std::string csv = test::read_file(dir.file("t\x1b[2J.csv"));
  EXPECT_NE(std::string::npos,
            csv.find("\"10.0.0.1\",\"GET\",\"/.git/config\x1b[31m\",200,512,\"-\","
                     "\"evil\x1b]0;owned\x07\x1b[2J\","))
      << csv;
  EXPECT_NE(std::string::npos, csv.find("\"10.0.0.2\x07\",\"GET\",\"/b\",404,153,")) << csv;
}

}  // namespace
}  // namespace orvantil
