/*
 * Checks CArchive in both directions: the exact bytes its writes leave in the buffer, and the
 * values its reads take back from such bytes in the same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/archive.h"

TEST(Archive, WritesLittleEndianAndReadsBack)
{
    CArchive out;
    out.WriteInt32(-1);
    out.WriteInt32(0x01020304);
    out.WriteDouble(1.0);
    out.WriteByte(0x7F);
    // As a double, 1.0 is 0x3FF0000000000000, so its low-byte-first form ends in F0 3F.
    const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0, 0, 0,
                                           0,    0,    0,    0xF0, 0x3F, 0x7F};
    ASSERT_EQ(out.Buffer(), expected);

    CArchive in{std::span<const uint8_t>(expected)};
    EXPECT_EQ(in.ReadInt32(), -1);
    EXPECT_EQ(in.ReadInt32(), 0x01020304);
    EXPECT_EQ(in.ReadDouble(), 1.0);
    EXPECT_EQ(in.ReadByte(), 0x7F);
    EXPECT_EQ(in.Remaining(), 0u);
}

TEST(Archive, ReadingPastTheEndThrowsAndConsumesNothing)
{
    const std::vector<uint8_t> bytes = {1, 2, 3};
    CArchive in{std::span<const uint8_t>(bytes)};
    EXPECT_THROW(in.ReadInt32(), CArchiveEndOfFile);
    // The failed four-byte read leaves the offset at 0, so the next byte read is still 1.
    EXPECT_EQ(in.Offset(), 0u);
    EXPECT_EQ(in.ReadByte(), 1);
    EXPECT_THROW(in.ReadDouble(), CArchiveEndOfFile);
}

TEST(Archive, DoublesKeepEveryBit)
{
    for (double d : {0.1, -0.0, 1e-310, std::nan(""), 1.0 / 3}) {
        CArchive out;
        out.WriteDouble(d);
        CArchive in{std::span<const uint8_t>(out.Buffer())};
        const double back = in.ReadDouble();
        // Bits are compared because NaN never equals itself and -0.0 equals 0.0.
        EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
    }
}
