// Texts that many end-to-end expectations share, built the way the binary
// prints them.
#pragma once
#include <regex>
#include <string>

namespace orvantil::test {

inline const std::string kBanner = "\nNGINX ORVANTIL - Advanced Log Analysis Tool\n";
// The store's release line for the first capacity of 1000 records.
inline const std::string kRelease = "\nDEBUG: 9024000 Bytes Speicher werden freigegeben\n";

// The first line of every CSV export.
inline const std::string kCsvHeader =
    "datetime,message,timestamp_desc,ip_address,method,url_path,status_code,bytes_sent,referrer,"
    "user_agent,parsing_timestamp,tag\n";

inline std::string summary_text(int loaded, const std::string& path, int patterns) {
  return "\nZUSAMMENFASSUNG:\nGeladen: " + std::to_string(loaded) + " Einträge aus " + path +
         "\nVerdächtige Muster automatisch erkannt: " + std::to_string(patterns) +
         "\n\nVerfügbare Modi:\n"
         "  -i    Interaktiver Modus für detaillierte Analyse\n"
         "  -e    CSV-Export für Timesketch\n"
         "  -f    Kommandozeilen-Filter anwenden\n"
         "  -h    Vollständige Hilfe anzeigen\n";
}

inline std::string loaded_file_text(const std::string& path, int records) {
  return "INFO: Lade Datei: " + path + "\n  -> " + std::to_string(records) +
         " Einträge aus dieser Datei geladen.\n";
}

// What a directory scan prints for "." and "..", and nothing for other names.
inline std::string dot_entry_text(const std::string& name) {
  if (name != "." && name != "..") return "";
  return "WARNING: Überspringe Datei " + name + ", unerwartete Dateisignatur\n";
}

// The first lines of the format error, and those of its timestamp variant.
// The two listings' header and their rules, which differ in the time column.
inline const std::string kListingHeader =
    "IP-Adresse       | Methode | URL                    | Status | Bytes | User Agent          "
    "                 | Zeit             | Annotation\n";
inline const std::string kFilteredRule =
    "-----------------|---------|------------------------|--------|-------|---------------------"
    "-----------------|---------------------|--------------------\n";
inline const std::string kAnnotatedRule =
    "-----------------|---------|------------------------|--------|-------|---------------------"
    "-----------------|------------------|--------------------\n";

inline const std::string kFormatError =
    "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";
inline const std::string kTimestampError =
    kFormatError +
    "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
    "[DD/MMM/YYYY:HH:MM:SS +0000]\n";

// The two lines of an export that wrote n records to file.
inline std::string exported_text(const std::string& file, int n) {
  return "\nINFO: Schreibe Datei " + file + "...\nINFO: " + std::to_string(n) +
         " Logeinträge erfolgreich als Timesketch-kompatible CSV-Datei nach '" + file +
         "' exportiert.\n";
}

// A CSV export with its parse times, which differ from run to run, as "PARSED".
inline std::string scrubbed_csv(const std::string& csv) {
  static const std::regex stamp(R"(,"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d",)");
  return std::regex_replace(csv, stamp, ",\"PARSED\",");
}

inline std::string total_text(int records) {
  return "INFO: Erfolgreich " + std::to_string(records) + " Einträge insgesamt geladen.\n";
}

}  // namespace orvantil::test
