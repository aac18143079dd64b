#include "reaching/ui/mark_graf.h"

#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <string>

#include "desktop/qt_dc.h"
#include "platform/dc.h"
#include "reaching/reaching_tree.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kArrowAngle = 2.8797932657906435;  // 165 degrees
constexpr int kVertexRadius = 10;
constexpr int kLoopRadius = 20;

int Trunc(double v)
{
    return static_cast<int>(v);
}

}  // namespace

void CMarkGrafDoc::BuildGraph(const CReachingTree& tree)
{
    m_layout = ::BuildGraph(tree);
}

CMarkGraf::CMarkGraf(std::shared_ptr<CMarkGrafDoc> document, QWidget* parent)
    : QAbstractScrollArea(parent), m_pDocument(std::move(document))
{
    m_pDocument->AddView(this);
    viewport()->setAutoFillBackground(true);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(pal);
    OnInitialUpdate();
}

CMarkGraf::~CMarkGraf()
{
    m_pDocument->RemoveView(this);
}

QSize CMarkGraf::TotalSize() const
{
    // Room for every vertex circle, its label and an outward loop.
    int right = kMinTotalSize, bottom = kMinTotalSize;
    for (const CPoint& p : m_pDocument->Layout().m_points) {
        right = std::max(right, p.x + 2 * kLoopRadius + 20);
        bottom = std::max(bottom, p.y + 2 * kLoopRadius + 20);
    }
    return {right, bottom};
}

void CMarkGraf::OnInitialUpdate()
{
    const QSize total = TotalSize();
    const QSize page = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, total.width() - page.width()));
    verticalScrollBar()->setRange(0, std::max(0, total.height() - page.height()));
    horizontalScrollBar()->setPageStep(std::max(1, total.width() / 10));
    verticalScrollBar()->setPageStep(std::max(1, total.height() / 10));
    horizontalScrollBar()->setSingleStep(std::max(1, total.width() / 100));
    verticalScrollBar()->setSingleStep(std::max(1, total.height() / 100));
}

void CMarkGraf::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    OnInitialUpdate();
}

void CMarkGraf::OnDraw(CDC& dc, const CRect* clip) const
{
    const GraphLayout& layout = m_pDocument->Layout();
    const int n = layout.VertexCount();
    // Whether a box (with room for pen widths and arrowheads) may reach into the clip.
    auto reaches = [clip](int left, int top, int right, int bottom) {
        constexpr int kMargin = 12;
        return !clip || (left - kMargin <= clip->right && right + kMargin >= clip->left &&
                         top - kMargin <= clip->bottom && bottom + kMargin >= clip->top);
    };
    for (const GraphEdge& e : layout.m_edges) {
        const CPoint from = layout.m_points[static_cast<std::size_t>(e.from)];
        const CPoint to = layout.m_points[static_cast<std::size_t>(e.to)];
        if (!reaches(std::min(from.x, to.x) - 2 * kLoopRadius, std::min(from.y, to.y) - 2 * kLoopRadius,
                     std::max(from.x, to.x) + 2 * kLoopRadius, std::max(from.y, to.y) + 2 * kLoopRadius))
            continue;
        if (from.x == to.x && from.y == to.y) {
            // A loop: a circle through the vertex, outward from the layout's centre.
            const double b = e.from * kTwoPi / n;
            const double cx = from.x + kLoopRadius * std::cos(b);
            const double cy = from.y + kLoopRadius * std::sin(b);
            dc.Ellipse({Trunc(cx - kLoopRadius), Trunc(cy - kLoopRadius), Trunc(cx + kLoopRadius),
                        Trunc(cy + kLoopRadius)});
            continue;
        }
        const double dx = to.x - from.x, dy = to.y - from.y;
        const double d = std::sqrt(dx * dx + dy * dy);
        const double f = 1.0 - kVertexRadius / d;
        const int ex = Trunc(from.x + f * dx), ey = Trunc(from.y + f * dy);
        dc.MoveTo(from.x, from.y);
        dc.LineTo(ex, ey);
        const double theta = std::atan2(static_cast<double>(ex - from.x), static_cast<double>(ey - from.y));
        const CPoint head[3] = {
            {ex, ey},
            {Trunc(ex + 10 * std::sin(theta + kArrowAngle)), Trunc(ey + 10 * std::cos(theta + kArrowAngle))},
            {Trunc(ex + 10 * std::sin(theta - kArrowAngle)), Trunc(ey + 10 * std::cos(theta - kArrowAngle))},
        };
        const BrushHandle black = dc.CreateSolidBrush(kBlack);
        const BrushHandle old = dc.SelectBrush(black);
        dc.Polygon(head, 3);
        dc.SelectBrush(old);
        dc.DeleteBrush(black);
    }
    for (int i = 0; i < n; ++i) {
        const CPoint p = layout.m_points[static_cast<std::size_t>(i)];
        // The label may run to the right of the circle: seven digits are some 60 pixels.
        if (!reaches(p.x - kVertexRadius, p.y - kVertexRadius, p.x + 80, p.y + 2 * kVertexRadius))
            continue;
        dc.Ellipse({p.x - kVertexRadius, p.y - kVertexRadius, p.x + kVertexRadius, p.y + kVertexRadius});
        dc.TextOut(i < 10 ? p.x - 4 : p.x - 7, p.y - 8, std::to_string(i));
    }
}

void CMarkGraf::paintEvent(QPaintEvent* event)
{
    const QRect exposed = event->rect().translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const CRect clip{exposed.left(), exposed.top(), exposed.right(), exposed.bottom()};
    QPainter painter(viewport());
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    painter.setFont(font);
    CQtDC dc(painter);
    OnDraw(dc, &clip);
}
