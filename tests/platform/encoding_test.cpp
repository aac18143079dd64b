/*
 * Checks the conversion between UTF-8 and Windows-1251 with known texts, a round trip and bad
 * input.
 */
#include <gtest/gtest.h>

#include "platform/encoding.h"

using orvella::Cp1251ToUtf8;
using orvella::Utf8ToCp1251;

TEST(Encoding, RussianTextsMapToWindows1251)
{
    EXPECT_EQ(Utf8ToCp1251("Терминальная"), "\xD2\xE5\xF0\xEC\xE8\xED\xE0\xEB\xFC\xED\xE0\xFF");
    EXPECT_EQ(Utf8ToCp1251("Ёё№ M0 (1,-1)"), "\xA8\xB8\xB9 M0 (1,-1)");
}

TEST(Encoding, RoundTripsEveryAssignedByte)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != 0x98)
            all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Encoding, UnmappableAndBrokenInputBecomesQuestionMarks)
{
    // Three bytes make one mark. The literal is split because "b" would otherwise extend the hex
    // escape.
    EXPECT_EQ(Utf8ToCp1251("a\xE4\xB8\xAD" "b"), "a?b");   // a CJK character
    EXPECT_EQ(Utf8ToCp1251("a\xD0"), "a?");                // cut in the middle
    EXPECT_EQ(Utf8ToCp1251("\xFF" "x"), "?x");
}
