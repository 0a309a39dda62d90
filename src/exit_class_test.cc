// SPDX-License-Identifier: MIT
#include "exit_class.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ExitClass, NamesAndStatusesAreApart) {
  std::set<std::string> names;
  std::set<int> statuses;
  for (const auto& row : exit_class_table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(statuses.insert(row.status).second) << row.name;
    EXPECT_TRUE(row.status == 0 || (row.status >= 64 && row.status <= 78)) << row.name;
    EXPECT_NE(*row.meaning, '\0') << row.name;
    // A word a program matches as it stands in the report.
    EXPECT_EQ(std::string(row.name).find_first_not_of("abcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
  }
}

TEST(ExitClass, WithoutExitCodesStatusesStayAsTheyWere) {
  for (const auto& row : exit_class_table) {
    EXPECT_EQ(exit_status(row.cls, true), row.status) << row.name;
    EXPECT_EQ(exit_status(row.cls, false), row.cls == exit_class::ok ? 0 : 254) << row.name;
  }
  EXPECT_EQ(no_catalogue_status(false), 255);
  EXPECT_EQ(no_catalogue_status(true), 70);
  EXPECT_EQ(exit_status(exit_class::tempfail, true), 75);
}

// One rule folds a file's outcomes and a run's: the first failure, but an output that could not
// be written gives way to any other.
TEST(ExitClass, FoldFirstFailureOutputsLast) {
  constexpr outcome ok = {};
  constexpr outcome bad = {exit_class::dataerr, 0};
  constexpr outcome missing = {exit_class::noinput, 2};
  constexpr outcome full = {exit_class::ioerr, 28};
  constexpr outcome pipe = {exit_class::ioerr, 32};
  const struct {
    outcome so_far, next, folded;
  } cases[] = {
      {ok, ok, ok},        {ok, bad, bad},          {bad, ok, bad},
      {bad, missing, bad}, {missing, bad, missing}, {full, bad, bad},
      {bad, full, bad},    {full, pipe, full},      {ok, full, full},
  };
  for (const auto& c : cases) {
    const outcome got = fold_outcome(c.so_far, c.next);
    EXPECT_EQ(got.cls, c.folded.cls)
        << exit_class_of(c.so_far.cls).name << " then " << exit_class_of(c.next.cls).name;
    EXPECT_EQ(got.err, c.folded.err);
  }
}

}  // namespace
