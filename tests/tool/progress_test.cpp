// The text of ordella-record's progress line, by table.
#include "Progress.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, SaysHowFarWhereItCanBeTold) {
  static const struct {
    int64_t done, total, read, size;
    const char* doing;
    const char* text;
  } kCases[] = {
      {500, 1000, -1, -1, "", "ordella-record: 500 of 1000 records (50%)"},
      {1000, 1000, -1, -1, "", "ordella-record: 1000 of 1000 records (100%)"},
      {5000, -1, 450, 1000, "", "ordella-record: 5000 records, 45% of the input"},
      {5000, -1, 999, 1000, "checking: ", "ordella-record: checking: 5000 records, 99% of the input"},
      // A file that grew while it is read does not pass 100%.
      {5000, -1, 1500, 1000, "", "ordella-record: 5000 records, 100% of the input"},
      // A pipe: no end known.
      {5000, -1, 450, -1, "", "ordella-record: 5000 records"},
      {5000, -1, 0, 0, "", "ordella-record: 5000 records"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ProgressText(c.done, c.total, c.read, c.size, c.doing), c.text) << c.text;
}

}  // namespace
