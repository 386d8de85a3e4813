#include "input/log_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/entry_store.h"
#include "support/test_support.h"

namespace orvantil {
namespace {

using test::capture_stdout;

TEST(IsLogFile, NameRule) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"access.log", 1},      {"access.log.1", 1}, {"site-access_log", 1}, {"redirect.txt", 1},
      {"combined", 1},        {"x.log", 1},        {"notes.txt", 0},       {"access.log.2.gz", 0},
      {".hidden.log", 0},     {"error.log", 0},    {"ACCESS.LOG", 0},      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, is_log_file(c.name)) << c.name;
}

std::string log_line(int i) {
  return "10.0.0.1 - - [01/Jan/2025:00:00:00 +0000] \"GET /item/" + std::to_string(i) +
         " HTTP/1.1\" 200 1 \"-\" \"ua\"\n";
}

std::string many_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += log_line(i);
  return text;
}

std::vector<std::string> loaded_urls() {
  std::vector<std::string> urls;
  for (int i = 0; i < total_entries; ++i) urls.emplace_back(all_entries[i].url_path());
  return urls;
}

class GzipLoad : public test::StateTest {};

TEST_F(GzipLoad, KeepsEverythingBeforeDamageAndReportsIt) {
  const std::string text = many_lines(3000);  // well over one 64 KiB chunk
  const std::string gz = test::gzip_of(text);
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);

  struct GzCase {
    const char* name;
    std::string bytes;
    bool warns;
    int exact_count;  // -1: a prefix of the lines, fewer than all; -2: an intact
                      // first third, then whatever garbage parses before the fault
  } cases[] = {
      {"two members", test::gzip_of(many_lines(2)) + test::gzip_of(log_line(2)), false, 3},
      {"zero padding after the last member", test::gzip_of(many_lines(2)) + std::string(512, '\0'),
       false, 2},
      {"zero bytes", "", false, 0},
      {"last line without a break", test::gzip_of(many_lines(1) + log_line(1).substr(0, 80)), false,
       2},
      {"cut in the middle", gz.substr(0, gz.size() / 2), true, -1},
      {"trailer missing", gz.substr(0, gz.size() - 8), true, 3000},
      {"flipped byte", flipped, true, -2},
      {"not gzip at all", "not gzip at all\n", true, 0},
      {"garbage after a member", test::gzip_of(many_lines(2)) + "junk", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::string path = dir.write("x.gz", c.bytes);
    total_entries = 0;
    std::string out = capture_stdout([&] { load_gz_file(path.c_str()); });
    std::vector<std::string> urls = loaded_urls();
    std::size_t intact = urls.size();
    if (c.exact_count >= 0) {
      ASSERT_EQ(static_cast<std::size_t>(c.exact_count), urls.size());
    } else if (c.exact_count == -1) {
      ASSERT_LT(urls.size(), 3000u);
    } else {
      intact = 1000;
      ASSERT_GE(urls.size(), intact);
    }
    for (std::size_t i = 0; i < intact; ++i) {
      ASSERT_EQ("/item/" + std::to_string(i), urls[i]) << "record " << i;
    }
    std::string expected = "INFO: Dekomprimiere Datei: " + path + "\n -> " +
                           std::to_string(urls.size()) + " Einträge aus dieser Datei geladen.\n";
    if (c.warns) {
      expected += "WARNING: GZIP-Datei '" + path +
                  "' ist beschädigt oder unvollständig, nur der lesbare Teil wurde geladen.\n";
    }
    EXPECT_EQ(expected, out);
  }
}

TEST_F(GzipLoad, CutAtEveryTenthKeepsWholeLinesOnly) {
  const std::string gz = test::gzip_of(many_lines(5000));
  for (int tenth = 1; tenth < 10; ++tenth) {
    SCOPED_TRACE(tenth);
    test::TempDir dir;
    std::string path = dir.write("cut.gz", gz.substr(0, gz.size() * tenth / 10));
    total_entries = 0;
    capture_stdout([&] { load_gz_file(path.c_str()); });
    std::vector<std::string> urls = loaded_urls();
    for (std::size_t i = 0; i < urls.size(); ++i) ASSERT_EQ("/item/" + std::to_string(i), urls[i]);
  }
}

class PlainLoad : public test::StateTest {};

TEST_F(PlainLoad, LinesOfAnyLengthAndAtTheBufferEdge) {
  // The reader's first buffer is 256 KiB: lines that end right at it, span
  // it or are longer than it must each stay one record.
  std::string text;
  constexpr std::size_t kBuffer = std::size_t{1} << 18;
  std::vector<std::size_t> lengths = {20000, kBuffer - 120, kBuffer, kBuffer + 1, 3 * kBuffer, 4u << 20};
  for (std::size_t len : lengths) {
    text += "10.0.0.1 - - [01/Jan/2025:00:00:00 +0000] \"GET /" + std::string(len, 'a') +
            " HTTP/1.1\" 414 7 \"-\" \"long\"\n";
  }
  text += log_line(99).substr(0, log_line(99).size() - 1);  // no final break
  test::TempDir dir;
  std::string path = dir.write("access.log", text);
  capture_stdout([&] { load_regular_file(path.c_str()); });
  ASSERT_EQ(static_cast<int>(lengths.size()) + 1, total_entries);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(8191u, all_entries[static_cast<int>(i)].url_path().size());
    EXPECT_EQ(414, all_entries[static_cast<int>(i)].status_code);
    EXPECT_EQ("long", all_entries[static_cast<int>(i)].user_agent());
  }
  EXPECT_EQ("/item/99", all_entries[total_entries - 1].url_path());
}

}  // namespace
}  // namespace orvantil
