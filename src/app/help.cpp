/*
 * Prints the German help text and the one-line version report, both to stdout. The help is a table
 * of ready-made strings written in order, and position in that table decides whether a line gets
 * the program name filled in. The version line is put together from pieces chosen by the
 * preprocessor, so it reflects how the binary was built and not what is found at run time.
 */
#include "app/help.h"

#include <cstdio>
#include <cstring>

#include "base/text_util.h"

namespace orvantil {

namespace {
// clang-format off
constexpr const char* kHelpLines[] = {
    "\nNGINX ORVANTIL - Improved Version\n",
    "Verwendung:\n",
    "  %s <LOGDATEI|VERZEICHNIS> -i                         Interaktiver Modus (Filter/Analyse/Export)\n",
    "  %s <LOGDATEI|VERZEICHNIS> -e <DATEINAME(optional)>   Export generieren\n",
    "  %s <LOGDATEI|VERZEICHNIS> -f [FILTER...]             Mit Kommandozeilen-Filtern\n",
    "  %s                        -h                         Diese Hilfe anzeigen\n",
    "\nArgumente:\n",
    "  <LOGDATEI|VERZEICHNIS>   Pfad zu einer einzelnen *.log Datei ODER zu einem Ordner,\n",
    "                           der eine oder mehrere *.log / *.log.N Dateien enthält.\n",
    "\nFlags:\n",
    "  -i   Startet interaktiven Modus mit Filtern (Status, Methode, IP, Zeitraum,\n",
    "       User-Agent, URL-Teilstring, Annotationen), Vorschau, Statistiken und CSV-Export (Timesketch).\n",
    "  -e   Generiert Timesketch-kompatible CSV-Datei, nimmt optional Dateinamen entgegen.\n",
    "  -f   Aktiviert Kommandozeilen-Filter. Muss von Filter-Argumenten gefolgt werden.\n",
    "  -v   Verbose-Modus für detaillierte Debug-Informationen.\n",
    "  -h   Zeigt diese Hilfe an.\n",
    "\nKOMMANDOZEILEN-FILTER (nur mit -f Flag):\n",
    "  --status=CODE[,CODE...]      HTTP-Status-Codes (z.B. 200,404,500)\n",
    "  --ip=ADRESSE[,ADRESSE...]    IP-Adressen (exakte Übereinstimmung)\n",
    "  --method=METHODE[,METHODE...]  HTTP-Methoden (z.B. GET,POST,ATYPICAL)\n",
    "  --useragent=TEXT[,TEXT...]   User-Agent Teilstrings (z.B. bot,crawler)\n",
    "  --url=PFAD[,PFAD...]         URL-Pfad Teilstrings (z.B. .git,.php,wp-)\n",
    "  --annotated=true             Einträge mit/ohne Annotationen (true oder !true)\n",
    "  --annotation=TEXT[,TEXT...]  Annotations-Teilstrings (z.B. 'Long Payload')\n",
    "  --timerange=START:END[,...]  Zeiträume (Format: YYYY-MM-DD-HH-MM-SS:YYYY-MM-DD-HH-MM-SS)\n",
    "\nFILTER-SYNTAX:\n",
    "  Einschluss:  Wert            (nur Einträge MIT diesem Wert)\n",
    "  Ausschluss:  !Wert           (alle Einträge OHNE diesen Wert)\n",
    "  Mehrere:     Wert1,Wert2     (kommagetrennt, keine Leerzeichen)\n",
    "  Gemischt:    Wert1,!Wert2    (Wert1 einschließen, Wert2 ausschließen)\n",
    "\nZEITRAUM-SYNTAX:\n",
    "  Format:      YYYY-MM-DD-HH-MM-SS:YYYY-MM-DD-HH-MM-SS\n",
    "  Beispiel:    2025-08-31-08-00-00:2025-08-31-18-00-00\n",
    "  Ausschluss:  !2025-08-31-02-00-00:2025-08-31-06-00-00\n",
    "  Mehrere:     Start1:End1,!Start2:End2,Start3:End3\n",
    "\nFILTER-LOGIK (Vereinfacht):\n",
    "  - Ausschluss-Filter (!) haben IMMER Vorrang vor Einschluss-Filtern\n",
    "  - UND-Verknüpfung zwischen verschiedenen Filtertypen (IP UND Status UND Methode...)\n",
    "  - ODER-Verknüpfung innerhalb gleicher Filtertypen (Status 200 ODER 404)\n",
    "  - Einfache, vorhersagbare Logik ohne komplexe Modi\n",
    "\nUnterstützte Eingaben:\n",
    "  - Normale NGINX-Access-Logs: *.log\n",
    "  - Rotierte Logs: *.log.1, *.log.2, ... (rein textbasiert)\n",
    "  - GZIP-Archive (*.gz) werden automatisch dekomprimiert\n",
    "\nErwartetes NGINX-Logformat (default `log_format main`):\n",
    "  log_format  main  '$remote_addr - $remote_user [$time_local] \"$request\" '\n",
    "                        '$status $body_bytes_sent \"$http_referer\" '\n",
    "                        '\"$http_user_agent\" \"$http_x_forwarded_for\"';\n",
    "\nBeispielzeile (eine Zeile pro Request):\n",
    "  0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" \"Mozilla/5.0\" \"-\"\n",
    "\nCSV-Export (Timesketch-kompatibel):\n",
    "  Spalten: datetime, message timestamp_desc, ip_address, method, url_path, status_code,\n",
    "           bytes_sent, user_agent, source_file, parsing_timestamp, tag\n",
    "\nAnnotationen (Automatische Erkennung):\n",
    "  - Automatische Erkennung verdächtiger Muster (z.B. 'Long Payload', 'SQL Injection')\n",
    "  - Filterbar über --annotated und --annotation Parameter\n",
    "  - Sichtbar in interaktivem Modus und CSV-Export\n",
    "  - Über 13 verschiedene Angriffsmuster werden erkannt\n",
    "\nHinweise & Verbesserungen:\n",
    "  - Parser erwartet das obige Standardformat. Abweichungen können zum Abbruch führen.\n",
    "  - Verbesserte Speichersicherheit mit strncpy statt strcpy\n",
    "  - Vereinfachte, vorhersagbare Filterlogik ohne komplexe AND/OR-Modi\n",
    "  - Umfassende interaktive Benutzeroberfläche mit Navigation\n",
    "  - Automatische Anomalie-Erkennung für Sicherheitsanalysen\n",
    "  - ATYPICAL-Methode: für fehlerhafte/binäre Requests innerhalb der \"request\"-Spalte.\n",
};
// clang-format on

// Only the usage lines carry the program name; every other line is printed
// as it stands, so a "%" or "$" in it stays literal.
constexpr int kFirstUsageLine = 2, kLastUsageLine = 5;
}  // namespace

// Walks the table with a running index and writes each string without treating it as a format. The
// strings bring their own line breaks, leading ones included, so nothing is added between them.
// Inserting or removing a line above the usage block shifts the indexes: with one more line in
// front, the last usage line would sit at 6, outside 2 to 5, and show a bare "%s".
void print_help(const char* program) {
  int i = 0;
  for (const char* line : kHelpLines) {
    // Both conditions must hold: the index lies in the usage range and the line contains "%s". A
    // usage line without the marker gives nullptr and is printed whole, and only the first marker
    // in a line is replaced.
    const char* slot = (i >= kFirstUsageLine && i <= kLastUsageLine) ? std::strstr(line, "%s")
                                                                     : nullptr;
    if (slot) {
      // Writes just the part before the marker, which has no terminator of its own, hence fwrite
      // with a length. For the usage lines that is the two leading spaces, as slot - line is 2.
      std::fwrite(line, 1, static_cast<std::size_t>(slot - line), stdout);
      // The name comes from the caller and takes the escaping path, unlike the fixed text around
      // it.
      print_escaped(program);
      // Skips the two characters of "%s"; the rest starts with the padding that aligns the
      // columns.
      std::fputs(slot + 2, stdout);
    } else {
      std::fputs(line, stdout);
    }
    // Counts every line, filled in or not, since the index has to match the table position.
    ++i;
  }
}

// The two build switches are independent, so four different endings are possible. Each branch
// defines the same variable, which keeps the final printf free of conditions.
void print_version() {
#ifdef ORVANTIL_WITH_ISAL
  const char* gzip = "gzip ISA-L";
#else
  const char* gzip = "gzip zlib (ohne ISA-L)";
#endif
#ifdef ORVANTIL_HAVE_LIBEDIT
  const char* editing = "Zeilenbearbeitung libedit";
#else
  const char* editing = "ohne Zeilenbearbeitung (libedit fehlt)";
#endif
  // ORVANTIL_VERSION must expand to a C string, because it is passed for a "%s". With both
  // switches set, the line ends in ": gzip ISA-L, Zeilenbearbeitung libedit".
  std::printf("orvantil %s: %s, %s\n", ORVANTIL_VERSION, gzip, editing);
}

}  // namespace orvantil
