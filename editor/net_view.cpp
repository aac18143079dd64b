#include "editor/net_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

#include "editor/net_paint.h"
#include "editor/qt_dc.h"
#include "editor/dialog_hooks.h"
#include "model/net_doc.h"

namespace {
const char* const kConnectionRule = "Можно соединять только позицию с переходом или наоборот";
}  // namespace

COrvellaView::COrvellaView(std::shared_ptr<COrvellaDoc> document, QWidget* parent)
    : QAbstractScrollArea(parent), m_pDocument(std::move(document))
{
    m_font = NetFont(logicalDpiY());
    viewport()->setMouseTracking(true);
    // Every pixel is painted by the view; nothing needs erasing first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::ArrowCursor);
    horizontalScrollBar()->setSingleStep(kLineStep);
    verticalScrollBar()->setSingleStep(kLineStep);
    horizontalScrollBar()->setPageStep(kPageStep);
    verticalScrollBar()->setPageStep(kPageStep);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    UpdateScrollBars();
    if (m_pDocument)
        m_pDocument->AddView(this);
}

COrvellaView::~COrvellaView()
{
    // A connection still being drawn goes with the view.
    m_pNewConnection.reset();
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

QFont COrvellaView::NetFont(int dpiY)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(std::max(1, dpiY * 100 / 720));
    font.setWeight(QFont::Normal);
    return font;
}

void COrvellaView::SetMode(int mode)
{
    if (mode < kSelect || mode > kConnections)
        return;
    m_nMode = mode;
    Invalidate();
}

CPoint COrvellaView::ScrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

void COrvellaView::ScrollTo(int x, int y)
{
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
}

CPoint COrvellaView::SnapToGrid(CPoint point) const
{
    return {(point.x + m_nGrid / 2) / m_nGrid * m_nGrid, (point.y + m_nGrid / 2) / m_nGrid * m_nGrid};
}

CPoint COrvellaView::ToNetPoint(const QPoint& client) const
{
    const CPoint scroll = ScrollPosition();
    // A pointer outside the view while a button is held still lands on the surface.
    const int x = std::clamp(client.x() + scroll.x, 0, kSurfaceSize);
    const int y = std::clamp(client.y() + scroll.y, 0, kSurfaceSize);
    return SnapToGrid({x, y});
}

void COrvellaView::UpdateScrollBars()
{
    const QSize size = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, kSurfaceSize - size.width()));
    verticalScrollBar()->setRange(0, std::max(0, kSurfaceSize - size.height()));
}

void COrvellaView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void COrvellaView::scrollContentsBy(int, int)
{
    Invalidate();
}

void COrvellaView::OnDraw(CDC& dc, const CRect& visible) const
{
    NetPaintState state;
    state.pNewConnection = m_pNewConnection.get();
    state.pSelected = m_pSelected;
    state.nGrid = m_nGrid;
    PaintNet(dc, visible, *m_pDocument, state);
}

void COrvellaView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const CPoint scroll = ScrollPosition();
    const QSize size = viewport()->size();
    painter.translate(-scroll.x, -scroll.y);
    painter.setFont(m_font);
    CQtDC dc(painter);
    OnDraw(dc, {scroll.x, scroll.y, scroll.x + size.width(), scroll.y + size.height()});
}

void COrvellaView::PrintVisibleArea(QPainter& painter, double scale) const
{
    const CPoint scroll = ScrollPosition();
    const QSize size = viewport()->size();
    painter.save();
    // What lies beyond the page is cut off there.
    QRectF clip(0, 0, size.width() * scale, size.height() * scale);
    if (const QPaintDevice* device = painter.device())
        clip &= QRectF(0, 0, device->width(), device->height());
    painter.setClipRect(clip);
    painter.scale(scale, scale);
    painter.translate(-scroll.x, -scroll.y);
    painter.setFont(m_font);
    {
        CQtDC dc(painter);
        OnDraw(dc, {scroll.x, scroll.y, scroll.x + size.width(), scroll.y + size.height()});
    }
    painter.restore();
}

// --- Follow-up

void COrvellaView::Invalidate()
{
    emit refreshPanels();
    viewport()->update();
}

void COrvellaView::FullFollowUp()
{
    m_pDocument->UpdateAllViews(this);
    m_pDocument->SetModifiedFlag();
    Invalidate();
}

void COrvellaView::OnUpdate(CViewBase*, int hint, const void* object)
{
    if (hint == kHintRemovingElement && object) {
        if (m_pSelected == object)
            m_pSelected = nullptr;
        if (m_pNewConnection && m_pNewConnection->m_pFrom == object)
            m_pNewConnection.reset();
    }
    viewport()->update();
}

// --- Mouse

void COrvellaView::mousePressEvent(QMouseEvent* event)
{
    const CPoint p = ToNetPoint(event->position().toPoint());
    CNetVisual* hit = m_pDocument->ElementAt(p.x, p.y);
    if (event->button() == Qt::LeftButton) {
        switch (m_nMode) {
        case kSelect: SelectAt(hit); break;
        case kPositions: PlacePositionAt(p, hit); break;
        case kTransitions: PlaceTransitionAt(p, hit); break;
        case kConnections: ConnectAt(p, hit); break;
        default: break;
        }
    } else if (event->button() == Qt::RightButton) {
        OnRButtonDown(hit);
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void COrvellaView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click is two single clicks.
    mousePressEvent(event);
}

void COrvellaView::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(ToNetPoint(event->position().toPoint()), event->buttons() & Qt::LeftButton);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void COrvellaView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(ToNetPoint(event->position().toPoint()));
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// --- The tools

void COrvellaView::SelectAt(CNetVisual* hit)
{
    m_pSelected = hit;
    Invalidate();
}

void COrvellaView::PlacePositionAt(CPoint p, CNetVisual* hit)
{
    if (!hit) {
        m_pSelected = m_pDocument->AddPosition(p.x, p.y);
        FullFollowUp();
    } else if (CNetPosition* position = AsPosition(hit)) {
        const int32_t m = position->m_nMarking;
        m_pDocument->SetMarking(position, m < INT32_MAX ? m + 1 : m);
        FullFollowUp();
    }
}

void COrvellaView::PlaceTransitionAt(CPoint p, CNetVisual* hit)
{
    if (!hit) {
        m_pSelected = m_pDocument->AddTransition(p.x, p.y);
        FullFollowUp();
    } else if (CNetTransition* transition = AsTransition(hit)) {
        ToggleMoment(transition);
    }
}

void COrvellaView::ToggleMoment(CNetTransition* transition)
{
    m_pDocument->SetMoment(transition, transition->m_bMoment == 0);
    FullFollowUp();
}

void COrvellaView::ConnectAt(CPoint p, CNetVisual* hit)
{
    CNetNode* node = AsNode(hit);
    if (!m_pNewConnection) {
        if (!node)
            return;
        m_pNewConnection = std::make_unique<CNetConnection>();
        m_pNewConnection->m_pFrom = node;
        Invalidate();
        return;
    }
    if (!node) {
        m_pNewConnection->m_points.push_back(p);
        Invalidate();
        return;
    }
    if (IsSameClass(node, m_pNewConnection->m_pFrom)) {
        ui::Message(this, QString::fromUtf8(kConnectionRule), QMessageBox::Ok, QMessageBox::Warning);
        return;
    }
    m_pNewConnection->m_pTo = node;
    if (!m_pNewConnection->m_points.empty())
        m_pNewConnection->m_points.pop_back();
    m_pDocument->AddConnection(std::move(m_pNewConnection));
    FullFollowUp();
}

void COrvellaView::AbandonConnection()
{
    m_pNewConnection.reset();
}

void COrvellaView::OnRButtonDown(CNetVisual* hit)
{
    if (m_nMode == kConnections && m_pNewConnection) {
        if (!m_pNewConnection->m_points.empty())
            m_pNewConnection->m_points.pop_back();
        else
            AbandonConnection();
        Invalidate();
        return;
    }
    if (CNetPosition* position = AsPosition(hit)) {
        const int32_t m = position->m_nMarking;
        m_pDocument->SetMarking(position, m > -1 ? m - 1 : m);
        FullFollowUp();
    } else if (CNetTransition* transition = AsTransition(hit)) {
        ToggleMoment(transition);
    }
}

void COrvellaView::OnMouseMove(CPoint p, bool leftDown)
{
    if (m_pNewConnection) {
        if (!m_pNewConnection->m_points.empty())
            m_pNewConnection->m_points.pop_back();
        m_pNewConnection->m_points.push_back(p);
        Invalidate();
    }
    CNetNode* node = AsNode(m_pSelected);
    if (m_nMode == kSelect && node && leftDown && (p.x != node->m_x || p.y != node->m_y)) {
        m_pDocument->MoveNode(node, p.x, p.y);
        FullFollowUp();
    }
}

void COrvellaView::OnLButtonUp(CPoint p)
{
    CNetNode* node = AsNode(m_pSelected);
    if (m_nMode == kSelect && node && (p.x != node->m_x || p.y != node->m_y)) {
        m_pDocument->MoveNode(node, p.x, p.y);
        FullFollowUp();
    }
}

void COrvellaView::OnEditDelete()
{
    CNetNode* node = AsNode(m_pSelected);
    if (!node)
        return;
    // The document tells every view, this one included, before the node goes.
    m_pDocument->RemoveNode(node);
    m_pSelected = nullptr;
    FullFollowUp();
}
