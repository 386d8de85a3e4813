/*
 * Checks the progress line shown while a log loads: German number formats, the choice of unit, the
 * percentage, and how the line shrinks to fit the terminal. Each table row is one call of
 * progress_text with the exact text it must return.
 */
#include "input/progress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace orvantil {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

// A size of 0 means unknown, and the text then gives the bytes read without total or percentage.
// The text may fill one column less than columns: with 20, the expected line has 19 characters.
struct TextCase {
  const char* name;
  std::string file;
  std::uint64_t done, size;
  long long records;
  int columns;
  std::string text;
};

// GoogleTest finds this by the type's namespace and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ProgressTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressTextTest, ReadsAsGermanFiguresWithinTheTerminal) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.text, progress_text(c.file, c.done, c.size, c.records, c.columns));
}

// The total picks the unit for both figures: 64 KiB of 1 MiB reads 0,1 von 1,0 MiB, and 6.25 % is
// cut to 6. At 16 columns, 15 are usable; "Lade ", 8 for the name and ": " use them up, so the
// result is empty.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressTextTest,
    ::testing::Values(
        TextCase{"size_in_the_unit_of_the_total", "access.log", 1288490189, 10 * kGiB, 5123456, 120,
                 "Lade access.log: 1,2 von 10,0 GiB (12 %), 5.123.456 Einträge"},
        TextCase{"small_file_in_bytes", "a.log", 500, 1000, 3, 120,
                 "Lade a.log: 500 von 1.000 B (50 %), 3 Einträge"},
        TextCase{"compressed_bytes_of_a_gzip_file", "logs/access.log.2.gz", 64 * kKiB, kMiB, 999,
                 120, "Lade logs/access.log.2.gz: 0,1 von 1,0 MiB (6 %), 999 Einträge"},
        TextCase{"a_growing_file_stops_at_100", "live.log", 2 * kKiB, kKiB, 1000, 120,
                 "Lade live.log: 2,0 von 1,0 KiB (100 %), 1.000 Einträge"},
        TextCase{"unknown_size_of_a_pipe", "/dev/stdin", 1536 * kKiB, 0, 1234567, 120,
                 "Lade /dev/stdin: 1,5 MiB gelesen, 1.234.567 Einträge"},
        TextCase{"nothing_read_yet", "access.log", 0, 0, 0, 120,
                 "Lade access.log: 0 B gelesen, 0 Einträge"},
        // 39 columns: "Lade ", ": " and the figures leave 9 for the name.
        TextCase{"long_name_cut_at_its_start", "/var/log/nginx/very/long/path/access.log", 0, 0, 0,
                 40, "Lade …cess.log: 0 B gelesen, 0 Einträge"},
        TextCase{"cut_counts_characters_not_bytes", "grüße/übel.log", 0, 0, 0, 40,
                 "Lade …übel.log: 0 B gelesen, 0 Einträge"},
        // Below that the name keeps 8 columns and the line is cut at its end.
        TextCase{"narrow_terminal_cuts_the_figures_tail", "/var/log/nginx/access.log", 1288490189,
                 10 * kGiB, 5123456, 30, "Lade …ess.log: 1,2 von 10,0 G"},
        TextCase{"short_name_kept_whole", "a.log", 0, 0, 0, 20, "Lade a.log: 0 B gel"},
        TextCase{"not_even_one_figure_fits", "access.log", 0, 0, 0, 16, ""},
        // A wide character takes two columns, cut or not.
        TextCase{"wide_characters_count_two", "日志/访问.log", 0, 0, 0, 30,
                 "Lade …问.log: 0 B gelesen, 0 "},
        TextCase{"wide_name_that_fits", "访问.log", 0, 0, 0, 40,
                 "Lade 访问.log: 0 B gelesen, 0 Einträge"},
        TextCase{"invalid_bytes_count_one_each", "\xff\xfe.log", 0, 0, 0, 40,
                 "Lade \xff\xfe.log: 0 B gelesen, 0 Einträge"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvantil
