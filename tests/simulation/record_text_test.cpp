/*
 * Pins the exact text that a marking record turns into: the numbered marking with its counts, the
 * number of entries and the time, for ordinary, empty, very long and very large values.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulation/record_text.h"

namespace {

TEST(RecordText, MarkingTexts)
{
    const std::vector<int32_t> counts = {1, 0, -1};
    EXPECT_EQ(MarkingText(3, counts), "M3 (1,0,-1)");
    EXPECT_EQ(MarkingText(0, std::span<const int32_t>()), "M0 )");
    EXPECT_EQ(MarkingText(12, std::vector<int32_t>{2147483647}), "M12 (2147483647)");

    // Long markings are written whole.
    const std::vector<int32_t> many(5000, 7);
    const std::string text = MarkingText(0, many);
    // The four characters of "M0 (" plus two for each count, a digit and then a comma or the
    // closing bracket, make 10004.
    EXPECT_EQ(text.size(), 4 + 2 * many.size());
    EXPECT_EQ(text.substr(0, 6), "M0 (7,");
    EXPECT_EQ(text.substr(text.size() - 3), ",7)");
}

TEST(RecordText, RecordFields)
{
    const int32_t marking[] = {1, 0, 2};
    MarkingRecord r{4, marking, 5000000000LL, 49.67853312};
    EXPECT_EQ(MarkingText(r, 3), "M4 (1,0,2)");
    EXPECT_EQ(MarkingText(r, 0), "M4 )");
    EXPECT_EQ(EntriesText(r), "5000000000");
    EXPECT_EQ(TimeText(r), "49.6785");
    r.m_dTimeSpent = 1e6;
    EXPECT_EQ(TimeText(r), "1e+06");
    r.m_dTimeSpent = 100.0;
    EXPECT_EQ(TimeText(r), "100");
}

}  // namespace
