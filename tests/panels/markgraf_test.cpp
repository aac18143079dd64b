// The marking-graph view's drawing, on a recording context, and its scrollable area.

#include <QScrollBar>
#include <QTest>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/dc.h"
#include "reaching/ui/mark_graf.h"

namespace {

// Records every figure as one line of text.
class RecordingDC final : public CDC {
public:
    std::vector<std::string> calls;

    void MoveTo(int x, int y) override { Add("move", {x, y}); }
    void LineTo(int x, int y) override { Add("line", {x, y}); }
    void Ellipse(const CRect& b) override { Add(m_brush ? "ellipse-filled" : "ellipse", {b.left, b.top, b.right, b.bottom}); }
    void Rectangle(const CRect& b) override { Add("rect", {b.left, b.top, b.right, b.bottom}); }
    void Polygon(const CPoint* p, int n) override
    {
        std::vector<int> v;
        for (int i = 0; i < n; ++i)
            v.insert(v.end(), {p[i].x, p[i].y});
        Add(m_brush ? "polygon-black" : "polygon", v);
    }
    void TextOut(int x, int y, const std::string& text) override { Add("text " + text, {x, y}); }
    void SetPixel(int x, int y, CColor) override { Add("pixel", {x, y}); }
    void FillSolidRect(const CRect& b, CColor) override { Add("fill", {b.left, b.top, b.right, b.bottom}); }
    CColor SelectPen(CColor c) override { return std::exchange(m_pen, c); }
    BrushHandle CreateSolidBrush(CColor c) override
    {
        m_colors.push_back(c);
        return static_cast<BrushHandle>(m_colors.size());
    }
    BrushHandle SelectBrush(BrushHandle b) override { return std::exchange(m_brush, b); }
    void DeleteBrush(BrushHandle b) override
    {
        if (b == m_brush)
            Add("deleted-selected-brush", {});
    }

private:
    void Add(const std::string& what, const std::vector<int>& v)
    {
        std::string s = what;
        for (int i : v)
            s += " " + std::to_string(i);
        calls.push_back(s);
    }
    CColor m_pen = kBlack;
    BrushHandle m_brush = 0;
    std::vector<CColor> m_colors;
};

std::vector<std::string> Draw(GraphLayout layout, const CRect* clip = nullptr)
{
    auto doc = std::make_shared<CMarkGrafDoc>();
    doc->SetLayout(std::move(layout));
    CMarkGraf view(doc);
    RecordingDC dc;
    view.OnDraw(dc, clip);
    return dc.calls;
}

using Calls = std::vector<std::string>;

}  // namespace

class MarkGrafTest : public QObject {
    Q_OBJECT
private slots:
    void singleVertex()
    {
        QCOMPARE(Draw({{{80, 70}}, {}}), (Calls{"ellipse 70 60 90 80", "text 0 76 62"}));
    }

    void arrowStopsAtTheRimWithABlackHead()
    {
        // Two vertices, 1 -> 0 and 0 -> 1: lines end 10 units short of the centre.
        const Calls calls = Draw({{{100, 80}, {60, 80}}, {{0, 1}, {1, 0}}});
        const Calls expected{
            "move 100 80", "line 70 80", "polygon-black 70 80 79 82 79 77",
            "move 60 80",  "line 90 80", "polygon-black 90 80 80 77 80 82",
            "ellipse 90 70 110 90", "text 0 96 72", "ellipse 50 70 70 90", "text 1 56 72",
        };
        QCOMPARE(calls, expected);
    }

    void clippedDrawingLeavesOutWhatCannotReachTheClip()
    {
        // Vertices far apart on the left, right and bottom; edges 0 -> 1 along the top and
        // 0 -> 2 down the left, a loop on 1.
        const GraphLayout layout{{{100, 100}, {5000, 100}, {100, 5000}}, {{0, 1}, {0, 2}, {1, 1}}};
        const Calls whole = Draw(layout);
        auto count = [](const Calls& calls, const std::string& prefix) {
            return std::count_if(calls.begin(), calls.end(),
                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        };
        // Around vertex 0: both edges start there, neither far vertex nor the loop shows.
        const CRect nearZero{0, 0, 200, 200};
        const Calls zero = Draw(layout, &nearZero);
        QCOMPARE(count(zero, "move"), 2);
        QCOMPARE(count(zero, "text"), 1);
        QVERIFY(count(zero, "text 0 "));
        QCOMPARE(count(zero, "ellipse"), 1);
        // Halfway along the top edge: that edge only.
        const CRect midTop{2400, 50, 2600, 150};
        QCOMPARE(Draw(layout, &midTop), (Calls{"move 100 100", "line 4990 100", whole[2]}));
        // Nowhere near anything: nothing; a clip holding everything: all of it.
        const CRect empty{2000, 2000, 2100, 2100};
        QVERIFY(Draw(layout, &empty).empty());
        const CRect all{0, 0, 6000, 6000};
        QCOMPARE(Draw(layout, &all), whole);
        // A label of a far vertex still shows when only its right end is exposed.
        const CRect label{5020, 90, 5060, 110};
        QCOMPARE(count(Draw(layout, &label), "text 1 "), 1);
    }

    void loopIsAnOutwardCircleWithoutHead()
    {
        // Vertex 0 of one is at the right: its loop lies further right.
        QCOMPARE(Draw({{{80, 70}}, {{0, 0}}}),
                 (Calls{"ellipse 80 50 120 90", "ellipse 70 60 90 80", "text 0 76 62"}));
        // Vertex 1 of two is at the left (angle pi): the loop lies to its left.
        const Calls calls = Draw({{{100, 80}, {60, 80}}, {{1, 1}}});
        QCOMPARE(calls.front(), std::string("ellipse 20 60 60 100"));
    }

    void longLabelsStartFurtherLeft()
    {
        GraphLayout layout;
        for (int i = 0; i < 12; ++i)
            layout.m_points.push_back({100 + 30 * i, 100});
        const Calls calls = Draw(layout);
        QVERIFY(std::find(calls.begin(), calls.end(), "text 9 366 92") != calls.end());
        QVERIFY(std::find(calls.begin(), calls.end(), "text 10 393 92") != calls.end());
    }

    void scrollAreaHoldsTheWholeGraph()
    {
        auto small = std::make_shared<CMarkGrafDoc>();
        small->SetLayout({{{80, 70}}, {}});
        QCOMPARE(CMarkGraf(small).TotalSize(), QSize(1000, 1000));

        // 47 vertices: R = 470, the rightmost place at x = 1000, the lowest at y = 1000.
        GraphLayout big;
        for (int i = 0; i < 47; ++i)
            big.m_points.push_back({i == 0 ? 1000 : 530, i == 12 ? 1000 : 530});
        auto doc = std::make_shared<CMarkGrafDoc>();
        doc->SetLayout(big);
        CMarkGraf view(doc);
        const QSize total = view.TotalSize();
        QVERIFY(total.width() >= 1000 + 10 + 40);   // circle and an outward loop
        QVERIFY(total.height() >= 1000 + 10 + 40);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.horizontalScrollBar()->maximum(), total.width() - view.viewport()->width());
        QCOMPARE(view.verticalScrollBar()->maximum(), total.height() - view.viewport()->height());
    }
};

QTEST_MAIN(MarkGrafTest)
#include "markgraf_test.moc"
