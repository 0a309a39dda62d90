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

}  // namespace
