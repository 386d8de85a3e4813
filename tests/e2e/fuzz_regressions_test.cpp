// Every input a fuzz target once failed on, replayed through the binary. The
// first byte of a loader input chooses the file kind as the target does: a
// plain log, raw .gz bytes, or the rest gzip-compressed (cut by the second byte).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace orvantil {
namespace {

TEST(FuzzRegressions, LoaderInputsEndCleanly) {
  std::filesystem::path dir = test::source_path("tests/fuzz_regressions/loader");
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::string bytes = test::read_file(entry.path().string());
    ASSERT_GE(bytes.size(), 2u);
    int mode = static_cast<unsigned char>(bytes[0]) % 3;
    unsigned cut = static_cast<unsigned char>(bytes[1]);
    std::string data = bytes.substr(2);
    test::TempDir tmp;
    std::string name = mode == 0 ? "in.log" : mode == 1 ? "in.gz" : "in.log.gz";
    if (mode == 2) {
      data = test::gzip_of(data);
      if (cut) data.resize(data.size() * cut / 256);
    }
    tmp.write(name, data);
    auto r = test::run_orvantil(tmp.path(), {name});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    EXPECT_NE(std::string::npos, r.out.find("Bytes Speicher werden freigegeben\n"));
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace orvantil
