// Repaint time of a net view showing part of a large net: 10,000 nodes and 20,000
// connections, one 1600 x 1000 view scrolled into the middle of the net.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <memory>

#include "desktop/qt_dc.h"
#include "editor/net_paint.h"
#include "editor/net_view.h"
#include "model/net_doc.h"

namespace {

constexpr int kSide = 100;  // 100 x 100 nodes, 80 units apart
constexpr int kSpacing = 80;

// A checkerboard of positions and transitions, each joined to its right and lower
// neighbour, with a few long connections across the net: 10,000 nodes, 20,000 connections.
NetData LargeNet()
{
    NetData net;
    auto number = [](int r, int c) { return (r * kSide + c) / 2; };
    auto isPosition = [](int r, int c) { return (r + c) % 2 == 0; };
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            const int x = 40 + c * kSpacing, y = 40 + r * kSpacing;
            if (isPosition(r, c))
                net.positions.push_back({number(r, c), x, y, (r * 7 + c) % 12 - 1});
            else
                net.transitions.push_back({number(r, c), x, y, (r + c / 2) % 2, 1.0, 1.0});
        }
    auto join = [&](int r0, int c0, int r1, int c1, std::vector<CPoint> points = {}) {
        const bool fromPosition = isPosition(r0, c0);
        net.connections.push_back({fromPosition, number(r0, c0), number(r1, c1), 1, std::move(points)});
    };
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            if (c + 1 < kSide)
                join(r, c, r, c + 1);
            if (r + 1 < kSide)
                join(r, c, r + 1, c);
        }
    for (int i = 0; net.connections.size() < 20000; ++i) {
        const int r = (i * 37) % kSide, c = (i * 53) % (kSide - 1);
        const int r1 = (i * 11 + 50) % kSide;
        const int c1 = (r1 - r) % 2 != 0 ? c : c + 1;  // the other kind
        if (isPosition(r, c) == isPosition(r1, c1))
            continue;
        join(r, c, r1, c1, {{40 + c * kSpacing + 20, 40 + r1 * kSpacing - 20}});
    }
    net.nPositions = static_cast<int32_t>(net.positions.size());
    net.nTransitions = static_cast<int32_t>(net.transitions.size());
    return net;
}

COrvellaDoc& Doc()
{
    static COrvellaDoc doc;
    static bool loaded = false;
    if (!loaded) {
        doc.Load(LargeNet());
        loaded = true;
    }
    return doc;
}

void Paint(benchmark::State& state, const CRect& visible, const CRect& painted)
{
    COrvellaDoc& doc = Doc();
    QImage image(visible.right - visible.left, visible.bottom - visible.top, QImage::Format_RGB32);
    const QFont font = COrvellaView::NetFont(96);
    NetPaintState paintState;
    for (auto _ : state) {
        QPainter painter(&image);
        painter.translate(-visible.left, -visible.top);
        painter.setFont(font);
        CQtDC dc(painter);
        PaintNet(dc, painted, doc, paintState);
    }
    state.counters["elements"] = static_cast<double>(doc.Elements().size());
}

// What a repaint of the view does: the visible area only.
void BM_PaintVisibleArea(benchmark::State& state)
{
    const CRect visible{4000, 4000, 5600, 5000};
    Paint(state, visible, visible);
}
BENCHMARK(BM_PaintVisibleArea)->Unit(benchmark::kMillisecond);

// The same view over an empty corner of the surface: background, grid and the walk
// over the element list, with nothing to draw.
void BM_PaintEmptyCorner(benchmark::State& state)
{
    const CRect visible{8200, 8800, 9800, 9800};
    Paint(state, visible, visible);
}
BENCHMARK(BM_PaintEmptyCorner)->Unit(benchmark::kMillisecond);

// For comparison: every element drawn (clipped by the image), as without skipping.
void BM_PaintEveryElement(benchmark::State& state)
{
    Paint(state, {4000, 4000, 5600, 5000}, {-100, -100, 10100, 10100});
}
BENCHMARK(BM_PaintEveryElement)->Unit(benchmark::kMillisecond);

// The view widget itself, scrolled into the middle, painted through Qt's paint event.
void BM_ViewRepaint(benchmark::State& state)
{
    auto doc = std::make_shared<COrvellaDoc>();
    doc->Load(LargeNet());
    COrvellaView view(doc);
    view.resize(1600, 1000);
    view.show();
    view.ScrollTo(4000, 4000);
    state.counters["width"] = view.viewport()->width();
    state.counters["height"] = view.viewport()->height();
    QImage image(view.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state)
        view.viewport()->render(&image);
}
BENCHMARK(BM_ViewRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
