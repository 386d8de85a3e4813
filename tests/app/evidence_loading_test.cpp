// Loading evidence as it is found on a live system: logs being written,
// failing disks, odd directory entries, deep trees, endless streams, damaged
// archives and hostile names. Whole stdout and exit status of the binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::kBanner;
using test::kRelease;
using test::loaded_file_text;
using test::run_orvantil;
using test::TempDir;
using test::total_text;

// One "Git Access" hit per copy.
const std::string kLine =
    "0.0.0.0 - - [31/Aug/2025:00:11:42 +0000] \"GET /.git/config HTTP/1.1\" 400 255 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";
// No rule fires on this one.
const std::string kQuietLine =
    "192.0.2.1 - - [31/Aug/2025:08:00:00 +0000] \"GET /index.html HTTP/1.1\" 200 512 \"-\" "
    "\"Mozilla/5.0\" \"-\"\n";

const std::string kFormatError =
    "ERROR: Unerwartetes Log-Format. Lediglich mit standard-nginx-accesslog kompatibel.\n";
const std::string kTimestampError =
    kFormatError +
    "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
    "[DD/MMM/YYYY:HH:MM:SS +0000]\n";
const std::string kMethodError =
    kFormatError +
    "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten. Diese steht innerhalb eines Strings "
    "zusammen mit dem URL-Pfad:\n\"GET /.git/config HTTP/1.1\"\n";

// --- virtual hosts ---

TEST(EvidenceLoading, VirtualHostLinesAreRejected) {
  TempDir dir;
  const std::string vhost =
      "example.org 192.0.2.1 - - [31/Aug/2025:00:11:42 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" "
      "\"ua\"\n";
  dir.write("vhost.log", vhost);
  auto r = run_orvantil(dir.path(), {"vhost.log"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kBanner + "INFO: Lade Datei: vhost.log\n" + kTimestampError + "Logeintrag: " + vhost +
                "\n" + kRelease,
            r.out);

  dir.write("user.log",
            "192.0.2.1 - bob smith [31/Aug/2025:00:11:42 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" "
            "\"ua\"\n");
  auto user = run_orvantil(dir.path(), {"user.log", "-f", "--ip=192.0.2.1"});
  EXPECT_EQ(0, user.status);
  EXPECT_NE(std::string::npos,
            user.out.find("Geladen: 1 Einträge\nGefiltert: 1 Einträge entsprechen den Kriterien\n"));
}

}  // namespace
}  // namespace orvantil
