#include "input/log_loader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
      {"access.log", 1},  {"access.log.1", 1}, {"site-access_log", 1}, {"redirect.txt", 1},
      {"combined", 1},    {"x.log", 1},        {"notes.txt", 0},       {"access.log.2.gz", 0},
      {".hidden.log", 0}, {"error.log", 0},    {"ACCESS.LOG", 0},      {"", 0},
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

// Whole lines in what zlib inflates from bytes, one gzip member that may be
// cut short: the lines a cut leaves intact, known without the loader.
int whole_lines_inflated(const std::string& bytes) {
  z_stream zs{};
  if (inflateInit2(&zs, 31) != Z_OK) std::abort();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out(std::size_t{1} << 16, '\0');
  int lines = 0;
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    lines += static_cast<int>(std::count(out.begin(), out.end() - zs.avail_out, '\n'));
  } while (rc == Z_OK && zs.avail_out == 0);
  inflateEnd(&zs);
  return lines;
}

class GzipLoad : public test::AtThreadCount {};
INSTANTIATE_TEST_SUITE_P(Loaders, GzipLoad, ::testing::ValuesIn(test::kLoaderThreads),
                         test::thread_name);

TEST_P(GzipLoad, KeepsEverythingBeforeDamageAndReportsIt) {
  const std::string text = many_lines(3000);  // well over one 64 KiB chunk
  const std::string gz = test::gzip_of(text);
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);

  struct GzCase {
    const char* name;
    std::string bytes;
    bool warns;
    int exact_count;  // -1: an intact first third, then whatever garbage
                      // parses before the fault
  } cases[] = {
      {"two members", test::gzip_of(many_lines(2)) + test::gzip_of(log_line(2)), false, 3},
      {"zero padding after the last member", test::gzip_of(many_lines(2)) + std::string(512, '\0'),
       false, 2},
      {"zero bytes", "", false, 0},
      {"last line without a break", test::gzip_of(many_lines(1) + log_line(1).substr(0, 80)), false,
       2},
      {"cut in the middle", gz.substr(0, gz.size() / 2), true,
       whole_lines_inflated(gz.substr(0, gz.size() / 2))},
      {"trailer missing", gz.substr(0, gz.size() - 8), true, 3000},
      {"flipped byte", flipped, true, -1},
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

// A line of the fixture as the records must show it.
struct FixtureLine {
  std::string ip, url, agent;
  int bytes;
};

// Lines with a pseudo-random token each, which compresses poorly: a few dozen
// make a gzip file of a few KiB, every line's bytes spread over many cuts.
std::vector<FixtureLine> varied_lines(int n) {
  std::vector<FixtureLine> lines;
  std::uint32_t state = 12345;
  for (int i = 0; i < n; ++i) {
    std::string token;
    for (int k = 0; k < 24; ++k) {
      state = state * 1103515245u + 12345u;
      token += "0123456789abcdef"[(state >> 16) & 15];
    }
    lines.push_back({"10.0." + std::to_string(i) + ".7",
                     "/item/" + std::to_string(i) + "?k=" + token, "agent-" + token.substr(0, 8),
                     100 + i});
  }
  return lines;
}

std::string text_of(const std::vector<FixtureLine>& lines) {
  std::string text;
  for (const FixtureLine& l : lines) {
    text += l.ip + " - - [01/Jan/2025:00:00:00 +0000] \"GET " + l.url + " HTTP/1.1\" 200 " +
            std::to_string(l.bytes) + " \"-\" \"" + l.agent + "\"\n";
  }
  return text;
}

// Truncation at every byte, as a copy cut off anywhere leaves the file:
// exactly the lines whose bytes are whole in the cut survive, in order, so
// the count never falls as the cut grows; every cut but the whole file
// reports the damage (an empty file is no gzip stream yet, so none).
TEST_P(GzipLoad, EveryCutKeepsTheWholeLinesBeforeItInOrder) {
  const std::vector<FixtureLine> lines = varied_lines(40);
  const std::string gz = test::gzip_of(text_of(lines));
  ASSERT_GT(gz.size(), 1000u);
  test::TempDir dir;
  const std::string path = dir.file("cut.gz");
  int previous = 0;
  std::vector<bool> count_seen(lines.size() + 1, false);
  for (std::size_t cut = 0; cut <= gz.size(); ++cut) {
    SCOPED_TRACE("first " + std::to_string(cut) + " of " + std::to_string(gz.size()) + " bytes");
    const std::string bytes = gz.substr(0, cut);
    dir.write("cut.gz", bytes);
    const std::string out = capture_stdout([&] { load_log_file(path.c_str()); });
    const int whole = whole_lines_inflated(bytes);
    ASSERT_EQ(whole, total_entries);
    ASSERT_GE(total_entries, previous);
    previous = total_entries;
    count_seen[static_cast<std::size_t>(whole)] = true;
    for (int i = 0; i < total_entries; ++i) {
      const FixtureLine& l = lines[static_cast<std::size_t>(i)];
      const LogEntry& e = all_entries[i];
      ASSERT_EQ(l.ip, e.ip_address()) << "record " << i;
      ASSERT_EQ(l.url, e.url_path()) << "record " << i;
      ASSERT_EQ(l.agent, e.user_agent()) << "record " << i;
      ASSERT_EQ(l.bytes, e.bytes_sent) << "record " << i;
    }
    std::string expected = "INFO: Dekomprimiere Datei: " + path + "\n -> " + std::to_string(whole) +
                           " Einträge aus dieser Datei geladen.\n";
    if (cut > 0 && cut < gz.size()) {
      expected += "WARNING: GZIP-Datei '" + path +
                  "' ist beschädigt oder unvollständig, nur der lesbare Teil wurde geladen.\n";
    }
    expected += "INFO: Erfolgreich " + std::to_string(whole) + " Einträge insgesamt geladen.\n";
    ASSERT_EQ(expected, out);
  }
  EXPECT_EQ(static_cast<int>(lines.size()), previous);
  // Each count from none to all is some cut's: the first line's bytes are in
  // long before the end, and every line after it arrives at its own cut.
  for (std::size_t n = 0; n < count_seen.size(); ++n) EXPECT_TRUE(count_seen[n]) << n << " lines";
}

// The same on a file well past the reader's first buffer, cut at every tenth.
TEST_P(GzipLoad, CutAtEveryTenthKeepsTheWholeLinesBeforeIt) {
  const std::string gz = test::gzip_of(many_lines(5000));
  std::size_t previous = 0;
  for (int tenth = 1; tenth < 10; ++tenth) {
    SCOPED_TRACE(tenth);
    test::TempDir dir;
    const std::string bytes = gz.substr(0, gz.size() * tenth / 10);
    std::string path = dir.write("cut.gz", bytes);
    total_entries = 0;
    capture_stdout([&] { load_log_file(path.c_str()); });
    std::vector<std::string> urls = loaded_urls();
    ASSERT_EQ(static_cast<std::size_t>(whole_lines_inflated(bytes)), urls.size());
    ASSERT_GT(urls.size(), previous);
    previous = urls.size();
    for (std::size_t i = 0; i < urls.size(); ++i) ASSERT_EQ("/item/" + std::to_string(i), urls[i]);
  }
}

class PlainLoad : public test::AtThreadCount {};
INSTANTIATE_TEST_SUITE_P(Loaders, PlainLoad, ::testing::ValuesIn(test::kLoaderThreads),
                         test::thread_name);

TEST_P(PlainLoad, LinesOfAnyLengthAndAtTheBufferEdge) {
  // The reader's first buffer is 256 KiB: lines that end right at it, span
  // it or are longer than it must each stay one record.
  std::string text;
  constexpr std::size_t kBuffer = std::size_t{1} << 18;
  std::vector<std::size_t> lengths = {20000,       kBuffer - 120, kBuffer,
                                      kBuffer + 1, 3 * kBuffer,   4u << 20};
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
    EXPECT_EQ(414, all_entries[static_cast<int>(i)].status_code());
    EXPECT_EQ("long", all_entries[static_cast<int>(i)].user_agent());
  }
  EXPECT_EQ("/item/99", all_entries[total_entries - 1].url_path());
}

}  // namespace
}  // namespace orvantil
