#pragma once

// The window in which a net is shown and edited: a 10000 x 10000 scrolling surface
// with four edit modes, shown at a zoom of 25 % to 400 %. Every change of the net is
// one undoable command on the document's undo stack; the view tells the world
// through refreshPanels(), and the commands tell the document's views.

#include <QAbstractScrollArea>
#include <QFont>
#include <memory>

#include "model/elements.h"
#include "platform/document.h"
#include "platform/geometry.h"

class COrvellaDoc;
class QPainter;
class QUndoCommand;
class QUndoStack;
class CDC;

class COrvellaView : public QAbstractScrollArea, public CViewBase {
    Q_OBJECT
public:
    enum Mode : int { kSelect = 0, kPositions = 1, kTransitions = 2, kConnections = 3 };
    static constexpr int kSurfaceSize = 10000;
    static constexpr int kPageStep = 1000;
    static constexpr int kLineStep = 100;

    explicit COrvellaView(std::shared_ptr<COrvellaDoc> document, QWidget* parent = nullptr);
    ~COrvellaView() override;

    COrvellaDoc* GetDocument() const { return m_pDocument.get(); }
    const std::shared_ptr<COrvellaDoc>& SharedDocument() const { return m_pDocument; }

    int GetMode() const { return m_nMode; }
    // A mode command: changes the mode and nothing else.
    void SetMode(int mode);
    CNetVisual* Selected() const { return m_pSelected; }
    const CNetConnection* NewConnection() const { return m_pNewConnection.get(); }
    int Grid() const { return m_nGrid; }

    // The scroll position: the net point shown at the top-left corner.
    CPoint ScrollPosition() const;
    void ScrollTo(int x, int y);

    // The zoom in percent (zoom::kMin .. zoom::kMax); at 100 one net unit is one pixel.
    int Zoom() const { return m_nZoom; }
    // Changes the zoom keeping the net point under the client point where it is.
    void SetZoom(int percent, QPoint anchor);
    void SetZoom(int percent);  // around the middle of the window
    void ZoomIn();
    void ZoomOut();
    void ActualSize();
    // The largest zoom at which the whole net fits the window, scrolled to show it.
    void FitNet();
    // The net area shown, in net units; right and bottom lie just outside it.
    CRect VisibleNetArea() const;
    // The document's undo stack, which every edit of this view goes to.
    QUndoStack& UndoStack() const;
    CPoint SnapToGrid(CPoint point) const;
    // A client point as a snapped net point, clamped to the surface first.
    CPoint ToNetPoint(const QPoint& client) const;

    bool CanDelete() const { return m_pSelected != nullptr; }
    void OnEditDelete();

    // Paints the visible area (logical units) with the view's state.
    void OnDraw(CDC& dc, const CRect& visible) const;
    // The font of every text in the net, for a device of the given vertical resolution.
    static QFont NetFont(int dpiY);
    // Prints the net area the view shows at the size it has on the screen at 100 %
    // (whatever the zoom), at the top left of the printable area.
    // scale: printer dots per screen pixel.
    void PrintVisibleArea(QPainter& painter, double scale) const;

    void OnUpdate(CViewBase* sender, int hint, const void* object) override;

signals:
    // The view changed the net or its own state and asks for a repaint: the panels
    // and the command states should catch up.
    void refreshPanels();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Left button down, one function per mode.
    void SelectAt(CNetVisual* hit);
    void PlacePositionAt(CPoint p, CNetVisual* hit);
    void PlaceTransitionAt(CPoint p, CNetVisual* hit);
    void ConnectAt(CPoint p, CNetVisual* hit);
    void OnRButtonDown(CNetVisual* hit);
    void OnMouseMove(CPoint p, bool leftDown);
    void OnLButtonUp(CPoint p);
    void ToggleMoment(CNetTransition* transition);
    void AbandonConnection();

    // Pushes one edit on the undo stack (the command tells every view), then brings
    // the panels and this view up to date.
    void Push(QUndoCommand* command);
    // After a change of the editing state only.
    void Invalidate();
    void UpdateScrollBars();

    std::shared_ptr<COrvellaDoc> m_pDocument;
    QFont m_font;
    int m_nMode = kSelect;
    int m_nGrid = 40;
    int m_nZoom = 100;
    int m_nDrag = 0;  // the number of the current drag: its moves merge into one step
    std::unique_ptr<CNetConnection> m_pNewConnection;
    CNetVisual* m_pSelected = nullptr;
};
