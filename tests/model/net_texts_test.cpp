/*
 * Checks the texts for labels, markings and warnings against exact strings. A marking's text can
 * be returned, appended to a string or written straight into a buffer, and one table drives all
 * three so that they cannot drift apart.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "model/net_texts.h"

TEST(NetTexts, LabelsAndMarkings)
{
    EXPECT_EQ(PositionLabel(0), "P0");
    EXPECT_EQ(PositionLabel(12), "P12");
    EXPECT_EQ(TransitionLabel(3, true), "m3");
    EXPECT_EQ(TransitionLabel(30, false), "t30");
    EXPECT_EQ(MarkingLabel(7), "M7");

    struct Case {
        int32_t number;
        std::vector<int32_t> counts;
        const char* marking;
        const char* counts_only;
    };
    // An omega count, -1, stays -1 in the marking text but becomes ω in the counts alone.
    const Case cases[] = {
        {0, {}, "M0 )", "()"},
        {3, {1, 0, -1}, "M3 (1,0,-1)", "(1,0,ω)"},
        {INT32_MAX, {INT32_MAX, INT32_MIN, 10}, "M2147483647 (2147483647,-2147483648,10)",
         "(2147483647,-2147483648,10)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MarkingText(c.number, c.counts), c.marking);
        EXPECT_EQ(CountsText(c.counts), c.counts_only);
        // Appended after what is there, and written in place within its room.
        std::string out = "x";
        AppendMarkingText(out, c.number, c.counts);
        EXPECT_EQ(out, std::string("x") + c.marking);
        std::string room(MarkingTextRoom(c.counts.size()), '\0');
        // PutMarkingText returns the end of what it wrote, so the difference is the length;
        // MarkingTextRoom only has to be large enough.
        room.resize(static_cast<size_t>(PutMarkingText(room.data(), c.number, c.counts) - room.data()));
        EXPECT_EQ(room, c.marking);
    }
}

TEST(NetTexts, MarkingText)
{
    const int32_t m[] = {1, 0, -1};
    EXPECT_EQ(MarkingText(3, m), "M3 (1,0,-1)");
    EXPECT_EQ(MarkingText(0, std::span<const int32_t>()), "M0 )");
    // No fixed buffer: a marking of a thousand positions is written whole.
    std::vector<int32_t> big(1000, 2147483647);
    // The M7, a space and the opening bracket make 4 characters; each ten-digit number brings one
    // more, a comma or the closing bracket.
    EXPECT_EQ(MarkingText(7, big).size(), 4 + 1000 * 11);
}

TEST(NetTexts, MomentsWithoutEnd)
{
    const std::vector<int32_t> one{1}, two{1, 4};
    EXPECT_EQ(MomentsWithoutEndText(one, true), "Moment transition m1 fires without end");
    EXPECT_EQ(MomentsWithoutEndText(two, true), "Moment transitions m1, m4 fire without end");
    // With false, even a single transition gets the plural wording.
    EXPECT_EQ(MomentsWithoutEndText(one, false), "Moment transitions m1 fire without end");
    EXPECT_EQ(MomentsWithoutEndText(two, false, " and never reach a tangible marking"),
              "Moment transitions m1, m4 fire without end and never reach a tangible marking");
}
