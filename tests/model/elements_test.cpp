#include <gtest/gtest.h>

#include "model/elements.h"

TEST(Elements, ConstructionDefaults)
{
    const CNetTransition t(40, 80, 0);
    EXPECT_EQ(t.m_bMoment, 0);
    EXPECT_EQ(t.Letter(), 't');
    EXPECT_EQ(t.m_dG, 1.0);
    EXPECT_EQ(t.m_dIntensity, 1.0);
    EXPECT_EQ(t.m_nNumber, 0);

    const CNetConnection c;
    EXPECT_EQ(c.m_nProbability, 1);
    EXPECT_TRUE(c.m_points.empty());
    EXPECT_EQ(c.m_pFrom, nullptr);
    EXPECT_EQ(c.m_pTo, nullptr);

    const CNetPosition omega(0, 0, -1);
    EXPECT_EQ(omega.m_nMarking, -1);
}

TEST(Elements, HitRectanglesCountTheirEdges)
{
    const CNetPosition p(40, 80, 0);
    const CRect r = p.GetRect();
    EXPECT_EQ(r, (CRect{25, 65, 55, 95}));
    EXPECT_TRUE(r.Contains(25, 65));
    EXPECT_TRUE(r.Contains(55, 95));
    EXPECT_FALSE(r.Contains(56, 95));
    EXPECT_EQ(CNetTransition(40, 80, 1).GetRect(), r);

    // No point with non-negative coordinates is inside a connection.
    const CRect c = CNetConnection().GetRect();
    EXPECT_FALSE(c.Contains(0, 0));
    EXPECT_TRUE(c.Contains(-1, -1));
}

TEST(Elements, ClassTests)
{
    CNetPosition p;
    CNetTransition t;
    CNetConnection c;
    EXPECT_TRUE(IsPosition(&p));
    EXPECT_FALSE(IsPosition(&t));
    EXPECT_TRUE(IsTransition(&t));
    EXPECT_TRUE(IsConnection(&c));
    EXPECT_NE(AsNode(&p), nullptr);
    EXPECT_EQ(AsNode(&c), nullptr);
    CNetPosition p2;
    EXPECT_TRUE(IsSameClass(&p, &p2));
    EXPECT_FALSE(IsSameClass(&p, &t));
}
