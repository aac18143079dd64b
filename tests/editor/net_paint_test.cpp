// Painting of a whole view: what is drawn in which order and colour, and that
// skipping the elements outside the visible area changes no pixel.

#include <QImage>
#include <QPainter>
#include <QtTest>
#include <climits>
#include <memory>
#include <random>

#include "desktop/qt_dc.h"
#include "editor/net_paint.h"
#include "editor/net_view.h"
#include "model/net_doc.h"
#include "tests/support/recording_dc.h"

namespace {

// Renders the area at 1:1 into an image the size of the area.
QImage Render(const COrvellaDoc& doc, const CRect& area, const CRect& painted, const NetPaintState& state)
{
    QImage image(area.right - area.left, area.bottom - area.top, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.translate(-area.left, -area.top);
    painter.setClipRect(QRect(area.left, area.top, image.width(), image.height()));
    painter.setFont(COrvellaView::NetFont(96));
    {
        CQtDC dc(painter);
        PaintNet(dc, painted, doc, state);
    }
    return image;
}

// A net whose nodes sit all around and across the edges of the area, with long
// labels and counts and connections that pass through it.
void Crowd(COrvellaDoc& doc, std::mt19937& rng)
{
    NetData net;
    std::uniform_int_distribution<int> coord(0, 1400), mark(-1, 12), big(0, 3);
    const int n = 160;
    for (int i = 0; i < n; ++i) {
        int m = mark(rng);
        if (big(rng) == 0)
            m = 1000000 + i;
        net.positions.push_back({i * 1000, coord(rng), coord(rng), m});
        net.transitions.push_back({i * 1000, coord(rng), coord(rng), i % 2, 1.0, 1.0});
        // Some nodes have names, a few of them long and wide.
        const std::string name = i % 5 == 0 ? "Ж" + std::string(40, 'W') : i % 3 == 0 ? "ready" : "";
        net.positionNames.push_back({name, ""});
        net.transitionNames.push_back({i % 7 == 0 ? "fire ✓" : "", ""});
    }
    net.nPositions = net.nTransitions = n * 1000;
    for (int i = 0; i < 2 * n; ++i) {
        NetData::Connection c;
        c.fromPosition = i % 2 == 0;
        c.from = (i * 7 % n) * 1000;
        c.to = (i * 13 % n) * 1000;
        if (i % 3 == 0)
            c.points.push_back({coord(rng), coord(rng)});
        net.connections.push_back(c);
    }
    // Numbers beyond the counters are kept as given.
    doc.Load(net);
}

}  // namespace

class NetPaintTest : public QObject {
    Q_OBJECT
private slots:
    void skippingInvisibleElementsKeepsEveryPixel();
    void orderColoursAndGrid();
    void selectionIsBlueAndLabelsStayBlack();
    void nodesFarOffTheSurfacePaintSafely();
};

void NetPaintTest::skippingInvisibleElementsKeepsEveryPixel()
{
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        COrvellaDoc doc;
        Crowd(doc, rng);
        const CNetVisual* selected = nullptr;
        for (const auto& e : doc.Elements())
            if (IsPosition(e.get()))
                selected = e.get();
        NetPaintState state{nullptr, selected, 40};
        const CRect area{300 + 37 * round, 280 + 11 * round, 900 + 37 * round, 760 + 11 * round};
        const QImage skipped = Render(doc, area, area, state);
        const QImage everything = Render(doc, area, {-200, -200, 1700, 1700}, state);
        QCOMPARE(skipped, everything);
    }
}

void NetPaintTest::orderColoursAndGrid()
{
    COrvellaDoc doc;
    doc.OnNewDocument();
    CNetPosition* p = doc.AddPosition(40, 40);
    CNetTransition* t = doc.AddTransition(200, 40);
    doc.AddPosition(2000, 2000);  // far outside
    auto c = std::make_unique<CNetConnection>();
    c->m_pFrom = p;
    c->m_pTo = t;
    doc.AddConnection(std::move(c));
    CNetConnection drawing;
    drawing.m_pFrom = t;
    drawing.m_points = {{200, 120}};

    RecordingDC dc;
    PaintNet(dc, {0, 0, 100, 80}, doc, {&drawing, p, 40});
    QCOMPARE(dc.calls.front().op, std::string("fill"));
    QCOMPARE(dc.calls.front().args, (std::vector<int>{0, 0, 100, 80}));
    QVERIFY(dc.calls.front().brush == kWhite);
    std::vector<std::vector<int>> pixels;
    for (const DrawCall& call : dc.Of("pixel")) {
        pixels.push_back(call.args);
        QVERIFY(call.pen == kBlack);
    }
    const std::vector<std::vector<int>> grid = {{0, 0},  {0, 40},  {0, 80},  {40, 0},  {40, 40},  {40, 80},
                                                {80, 0}, {80, 40}, {80, 80}, {120, 0}, {120, 40}, {120, 80}};
    QCOMPARE(pixels, grid);

    // The connection lies under the nodes, the one being drawn over them, the
    // selection last and in blue.
    std::vector<std::string> order;
    for (const DrawCall& call : dc.calls)
        if (call.op != "pixel" && call.op != "fill")
            order.push_back(call.op + (call.pen == kBlue ? "/blue" : ""));
    // The transition at (200, 40) lies outside: skipped.
    const std::vector<std::string> expected = {"line", "polygon", "ellipse",      "text",
                                               "line", "ellipse/blue", "text/blue"};
    QCOMPARE(order, expected);

    // Scrolled far away, only the grid and the connection being drawn remain.
    RecordingDC away;
    PaintNet(away, {5000, 5000, 5100, 5080}, doc, {&drawing, p, 40});
    QCOMPARE(away.Of("ellipse").size() + away.Of("rect").size() + away.Of("polygon").size(), std::size_t{0});
    QCOMPARE(away.Of("line").size(), std::size_t{1});
    QCOMPARE(away.Of("pixel").front().args, (std::vector<int>{5000, 5000}));
}

void NetPaintTest::selectionIsBlueAndLabelsStayBlack()
{
    COrvellaDoc doc;
    doc.OnNewDocument();
    CNetTransition* t = doc.AddTransition(100, 100);
    doc.SetMoment(t, true);
    CNetPosition* omega = doc.AddPosition(300, 100);
    doc.SetMarking(omega, -1);
    CNetTransition* plain = doc.AddTransition(500, 100);
    doc.SetMoment(plain, true);
    const CRect area{0, 0, 640, 200};
    auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60; };
    auto isBlack = [](QRgb c) { return qBlue(c) < 60 && qRed(c) < 60 && qGreen(c) < 60; };

    QImage image = Render(doc, area, area, {nullptr, t, 40});
    QVERIFY(isBlue(image.pixel(100, 100)));
    QVERIFY(isBlue(image.pixel(85, 100)));    // its outline
    QVERIFY(isBlack(image.pixel(500, 100)));  // the unselected moment transition
    QVERIFY(isBlack(image.pixel(300, 100)));  // omega, unselected
    image = Render(doc, area, area, {nullptr, omega, 40});
    QVERIFY(isBlue(image.pixel(300, 100)));
    // The label "P0" of the selected position stays black.
    bool blueLabel = false, blackLabel = false;
    for (int y = 69; y < 84; ++y)
        for (int x = 275; x < 295; ++x) {
            blueLabel = blueLabel || isBlue(image.pixel(x, y));
            blackLabel = blackLabel || isBlack(image.pixel(x, y));
        }
    QVERIFY(blackLabel);
    QVERIFY(!blueLabel);
}

void NetPaintTest::nodesFarOffTheSurfacePaintSafely()
{
    // A file may hold any coordinates; painting near them must not overflow.
    NetData net;
    net.positions = {{0, 100, 100, 3}, {1, INT32_MAX, INT32_MAX, 9}, {2, INT32_MIN, 40, -1}};
    net.transitions = {{0, 200, 100, 1, 1.0, 1.0}, {1, INT32_MAX - 5, 100, 0, 1.0, 1.0}};
    net.nPositions = 3;
    net.nTransitions = 2;
    net.connections = {{false, 0, 1, 1, {}}, {false, 0, 2, 1, {}}, {true, 0, 1, 1, {}}, {true, 2, 0, 1, {}}};
    COrvellaDoc doc;
    doc.Load(net);
    const CNetVisual* far = nullptr;
    for (const auto& e : doc.Elements())
        if (const CNetPosition* p = AsPosition(e.get()); p && p->m_nNumber == 1)
            far = p;
    for (const CRect& area : {CRect{0, 0, 400, 300}, CRect{INT32_MAX - 400, INT32_MAX - 300, INT32_MAX, INT32_MAX}}) {
        RecordingDC dc;
        PaintNet(dc, area, doc, {nullptr, far, 40});
        QVERIFY(!dc.calls.empty());
    }
    const QImage image = Render(doc, {0, 0, 400, 300}, {0, 0, 400, 300}, {nullptr, far, 40});
    QCOMPARE(qGray(image.pixel(100, 85)), 0);  // the near position's rim
}

QTEST_MAIN(NetPaintTest)
#include "net_paint_test.moc"
