#include "report/atomic_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace orvantil {
namespace {

using test::read_file;
using test::TempDir;

std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The target changes only by commit, and only after a complete finish.
TEST(AtomicOutput, TargetChangesOnlyByCommit) {
  TempDir dir;
  const std::string target = dir.write("t.csv", "old\n");
  {
    AtomicOutput out;
    ASSERT_TRUE(out.open(target.c_str()));
    std::fputs("dropped\n", out.file());
    out.abandon();
    out.abandon();
  }
  {
    AtomicOutput out;
    ASSERT_TRUE(out.open(target.c_str()));
    std::fputs("dropped too\n", out.file());
  }  // gone out of scope unfinished
  EXPECT_EQ("old\n", read_file(target));
  {
    AtomicOutput out;
    ASSERT_TRUE(out.open(target.c_str()));
    std::fputs("new\n", out.file());
    EXPECT_FALSE(out.commit());  // not finished yet
    ASSERT_TRUE(out.finish());
    EXPECT_EQ("old\n", read_file(target));
    ASSERT_TRUE(out.commit());
  }
  EXPECT_EQ("new\n", read_file(target));
  EXPECT_EQ(1u, entries_in(dir.path()));
}

TEST(AtomicOutput, WhatCannotBeOpenedSaysWhy) {
  TempDir dir;
  AtomicOutput out;
  EXPECT_FALSE(out.open(dir.file("missing/t.csv").c_str()));
  EXPECT_EQ(ENOENT, errno);
  // A directory is no regular file: it is opened in place, which fails.
  EXPECT_FALSE(out.open(dir.path().c_str()));
  EXPECT_EQ(EISDIR, errno);
  ASSERT_EQ(0, symlink("loop.csv", dir.file("loop.csv").c_str()));
  EXPECT_FALSE(out.open(dir.file("loop.csv").c_str()));
  EXPECT_EQ(ELOOP, errno);
  EXPECT_EQ(1u, entries_in(dir.path()));
}

}  // namespace
}  // namespace orvantil
