#include "input/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvantil {
namespace {

struct Source {
  std::string bytes;
  std::size_t at = 0;
  std::size_t chunk;  // bytes per read, to force refills anywhere
  bool damaged = false;
};

long read_chunk(void* p, char* dst, std::size_t cap) {
  auto* s = static_cast<Source*>(p);
  if (s->at == s->bytes.size()) return s->damaged ? -1 : 0;
  std::size_t n = std::min({cap, s->chunk, s->bytes.size() - s->at});
  s->bytes.copy(dst, n, s->at);
  s->at += n;
  return static_cast<long>(n);
}

TEST(LineReader, LineStaysValidUntilTheRefillHook) {
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 400; ++i) {
    // Short lines and lines longer than the first buffer, mixed.
    std::string line = std::to_string(i) + std::string(i % 50 == 0 ? 300000 + i : i * 7, 'x') +
                       "\n";
    lines.push_back(line);
    text += line;
  }
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{1} << 18}) {
    SCOPED_TRACE(chunk);
    Source src{text, 0, chunk};
    LineReader reader(read_chunk, &src);
    std::string_view previous, line;
    bool held = false;  // previous is a line the reader still vouches for
    std::size_t n = 0, refills = 0;
    auto before_refill = [&] {
      // The held line must still be intact when the hook lets go of it.
      if (held) {
        EXPECT_EQ(lines[n - 1], previous) << "line " << n - 1 << " moved before the hook";
      }
      held = false;
      ++refills;
    };
    while (reader.next(&line, before_refill)) {
      ASSERT_LT(n, lines.size());
      EXPECT_EQ(lines[n], line);
      if (held) {
        ASSERT_EQ(lines[n - 1], previous) << "line " << n - 1 << " moved";
      }
      previous = line;
      held = true;
      ++n;
    }
    EXPECT_EQ(lines.size(), n);
    EXPECT_GT(refills, 1u);
  }
}

TEST(LineReader, FaultWithinReach) {
  struct Case {
    const char* name;
    std::size_t after;  // bytes after the first line
    bool damaged;
    std::size_t reach;
    bool expected;
  } cases[] = {
      {"fault right after the line", 0, true, 100, true},
      {"fault just within the reach", 99, true, 100, true},
      // The reader stops once it holds the reach; a fault that would show
      // on the next read lies beyond it.
      {"fault right after the reach", 100, true, 100, false},
      {"clean end within reach", 10, false, 100, false},
      {"fault far beyond a small chunk", 5000, true, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string after(c.after, 'y');
    for (std::size_t i = 9; i < after.size(); i += 10) after[i] = '\n';
    Source src{"first\n" + after, 0, 7, c.damaged};
    LineReader reader(read_chunk, &src);
    std::string_view line;
    ASSERT_TRUE(reader.next(&line));
    EXPECT_EQ(c.expected, reader.fault_within(c.reach));
    // What was read ahead comes out as lines all the same, up to the fault
    // or the reach.
    std::string rest;
    while (reader.next(&line)) rest += line;
    std::string whole = after.substr(0, after.rfind('\n') + 1);
    if (!c.damaged) whole = after;
    EXPECT_EQ(whole, rest);
  }
}

TEST(LineReader, TornTailIsDroppedOnlyAfterDamage) {
  for (bool damaged : {false, true}) {
    Source src{"a\nb\nhalf", 0, 3, damaged};
    LineReader reader(read_chunk, &src);
    std::vector<std::string> got;
    std::string_view line;
    while (reader.next(&line)) got.emplace_back(line);
    std::vector<std::string> expected = {"a\n", "b\n"};
    if (!damaged) expected.push_back("half");
    EXPECT_EQ(expected, got);
    EXPECT_EQ(damaged, reader.damaged());
  }
}

}  // namespace
}  // namespace orvantil
