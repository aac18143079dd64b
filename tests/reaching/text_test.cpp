#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/encoding.h"
#include "reaching/row_number.h"
#include "reaching/tree_text.h"
#include "tests/support/test_nets.h"

namespace {

std::string Cp(std::string_view utf8) { return orvella::Utf8ToCp1251(utf8); }

TEST(TreeText, TransitionTextFollowsNumbersNotFiringOrder)
{
    // t1 fires, then the moment transitions m0 and m2: the text is in number order.
    const NetData net = MakeNet({1, 0, 0, 0}, {Moment({1}, {2}), Timed({0}, {1}), Moment({2}, {3})});
    CReachingTree tree;
    ASSERT_TRUE(tree.Build(net));
    ASSERT_EQ(tree.Children(*tree.m_pRoot).size(), 1u);
    EXPECT_EQ(TransitionText(tree, tree.Children(*tree.m_pRoot)[0]), "m0 t1 m2 ");
    EXPECT_EQ(TransitionText(tree, *tree.m_pRoot), "");
}

// Counted up in place across every change of width: into the padding, past the
// padding, and past a width without padding.
TEST(TreeText, RowNumbersCountUpLikePrintf)
{
    for (const int64_t first : {1LL, 9LL, 99LL, 999990LL, 9999990LL, 99999990LL, 12345678912340LL}) {
        CRowNumber row(first);
        std::string got, want;
        for (int64_t n = first; n < first + 20; ++n) {
            char out[64];
            got.append(out, row.Put(out));
            char text[40];
            want.append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%7lld\t", static_cast<long long>(n))));
        }
        EXPECT_EQ(got, want) << first;
    }
}

TEST(TreeText, TypeTexts)
{
    EXPECT_EQ(VertexTypeText(ordinary), "");
    EXPECT_EQ(VertexTypeText(duplicate), "Дублирующая");
    EXPECT_EQ(VertexTypeText(covering), "Покрывающая");
    EXPECT_EQ(VertexTypeText(terminal), "Терминальная");
    EXPECT_EQ(VertexTypeExportText(terminal), "Теминальная");
    EXPECT_EQ(VertexTypeExportText(duplicate), "Дублирующая");
    EXPECT_EQ(TreeExportHeader().size(), 85u);
    EXPECT_EQ(TreeExportHeader(), Cp("N яруса |\tN ветви |\tНач. вершина |\tЗапускаемые переходы |\tКон. вершина |\tТип "
                                     "вершины\n"));
}

TEST(TreeText, WorkedExportExample)
{
    const NetData net = MakeNet({1, 0}, {Timed({0}, {1}), Timed({1}, {0})});
    CReachingTree tree;
    ASSERT_TRUE(tree.Build(net));
    const std::vector<TierRow> rows = TierRows(tree);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].tier, 1);
    EXPECT_EQ(rows[1].tier, 2);
    EXPECT_EQ(rows[1].branch, 2);
    EXPECT_EQ(MarkingText(tree, *rows[1].end), "M0 (1,0)");
    const std::string expected = std::string(TreeExportHeader()) +
                                 "      1\t      1\tM0 (1,0)\tt0 \tM1 (0,1)\t\n"
                                 "      2\t      2\tM1 (0,1)\tt1 \tM0 (1,0)\t" +
                                 Cp("Дублирующая") + "\n";
    EXPECT_EQ(TreeExportText(tree), expected);

    const auto path = std::filesystem::temp_directory_path() / "orvella_tree_export_test.txt";
    ASSERT_TRUE(ExportTreeFile(tree, path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), expected);
    std::filesystem::remove(path);

    // Written on several threads, in pieces of a few thousand rows: the same bytes.
    CReachingTree ring;
    ASSERT_TRUE(ring.Build(TokenRing(10, 6)));
    ASSERT_GT(ring.EdgeCount(), 20000);
    ASSERT_TRUE(ExportTreeFile(ring, path, {}, 4));
    std::ifstream again(path, std::ios::binary);
    std::stringstream many;
    many << again.rdbuf();
    EXPECT_TRUE(many.str() == TreeExportText(ring));
    std::filesystem::remove(path);
}

TEST(TreeText, TierWalkSkipsWhatLiesBelowNonOrdinaryVertices)
{
    // Vertex 1 covers the root; its children are in the tree but not in the walk.
    CReachingTree tree;
    ASSERT_TRUE(tree.Build(MakeNet({0}, {Timed({}, {0})})));
    ASSERT_EQ(tree.Children(*tree.m_vertices[1]).size(), 1u);
    EXPECT_EQ(TreeExportText(tree), std::string(TreeExportHeader()) + "      1\t      1\tM0 (0)\tt0 \tM1 (-1)\t" +
                                        Cp("Покрывающая") + "\n");

    // A terminal root: no rows, a header-only file; terminal reads differently in the file.
    ASSERT_TRUE(tree.Build(MakeNet({0}, {Timed({0}, {})})));
    EXPECT_TRUE(TierRows(tree).empty());
    EXPECT_EQ(TreeExportText(tree), TreeExportHeader());
    ASSERT_TRUE(tree.Build(MakeNet({1}, {Timed({0}, {})})));
    EXPECT_EQ(TreeExportText(tree), std::string(TreeExportHeader()) + "      1\t      1\tM0 (1)\tt0 \tM1 (0)\t" +
                                        Cp("Теминальная") + "\n");

    // Tiers: the ring of three places gives one edge a tier until the markings repeat.
    ASSERT_TRUE(tree.Build(MakeNet({1, 0, 0}, {Timed({0}, {1}), Timed({1}, {2}), Timed({2}, {0})})));
    std::vector<std::pair<int, int>> seen;
    WalkTiers(tree, [&](const TierRow& r) {
        seen.emplace_back(r.tier, r.branch);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}}));
}

TEST(TreeText, DuplicateShowsItsOwnMarkingWithTheRepeatedNumber)
{
    CReachingTree tree;
    ASSERT_TRUE(tree.Build(MakeNet({0}, {Timed({}, {0})})));
    const CTreeVertex& dup = tree.Children(*tree.m_vertices[1])[0];
    EXPECT_EQ(MarkingText(tree, dup), "M1 (2)");
}

TEST(TreeText, ExportFailsCleanly)
{
    CReachingTree tree;
    ASSERT_TRUE(tree.Build(MakeNet({1}, {Timed({0}, {})})));
    EXPECT_FALSE(ExportTreeFile(tree, "/nonexistent-folder/tree.txt"));
    int pieces = 0;
    EXPECT_FALSE(WriteTreeExport(tree, [&](std::string_view) { return ++pieces > 5; }));
    EXPECT_EQ(pieces, 1);
}

}  // namespace
