#pragma once

// The marking-graph window: a document that holds a reaching tree laid out on a
// circle (and, once asked for, in layers), and the scrolling, zooming view that draws
// it. The graph is computed once, when the window opens, and never follows later
// builds or edits.

#include <QAbstractScrollArea>

#include <memory>

#include "platform/document.h"
#include "platform/geometry.h"
#include "reaching/graph_layout.h"

class CArchive;
class CDC;
class CReachingTree;

class CMarkGrafDoc : public CDocumentBase {
public:
    CMarkGrafDoc() = default;

    // Lays the tree out: a place for every numbered vertex and an edge for every
    // tree edge. The document keeps no reference to the tree.
    void BuildGraph(const CReachingTree& tree);
    void SetLayout(GraphLayout layout) { m_layout = std::move(layout); }
    // A marking graph is never stored: it writes and reads nothing.
    void Serialize(CArchive&) {}
    bool OnNewDocument() { return true; }

    // The layout shown: the circle, or the layered one while that is chosen.
    const GraphLayout& Layout() const { return m_bLayered ? m_layered : m_layout; }
    const GraphLayout& CircleLayout() const { return m_layout; }

    // The layered places of the circle layout's vertices (same edges), once computed.
    bool HasLayered() const { return !m_layered.m_points.empty(); }
    void SetLayeredPoints(std::vector<CPoint> points);
    bool IsLayered() const { return m_bLayered; }
    // Shows the layered layout (when there is one) or the circle.
    void ShowLayered(bool layered) { m_bLayered = layered && HasLayered(); }

private:
    GraphLayout m_layout;
    GraphLayout m_layered;
    bool m_bLayered = false;
};

class CMarkGraf : public QAbstractScrollArea, public CViewBase {
    Q_OBJECT
public:
    // The smallest scrollable area; it grows to hold every place and loop.
    static constexpr int kMinTotalSize = 1000;

    explicit CMarkGraf(std::shared_ptr<CMarkGrafDoc> document, QWidget* parent = nullptr);
    ~CMarkGraf() override;

    CMarkGrafDoc* GetDocument() const { return m_pDocument.get(); }
    const std::shared_ptr<CMarkGrafDoc>& SharedDocument() const { return m_pDocument; }

    // Sets the scroll sizes: the total size, a page of a tenth, a line of a hundredth
    // (in device pixels: logical units times the zoom).
    void OnInitialUpdate();
    // The scrollable area in logical units (one unit a pixel at 100 %, y downward).
    QSize TotalSize() const;
    // The box of the vertices with their labels and loops, in logical units.
    QRect GraphBox() const;
    // Paints the graph: the edges (loops as circles, others as arrows that stop at the
    // end vertex's rim), then the numbered vertices on top. With clip (logical units),
    // only what may reach into it: a graph of a million vertices scrolls smoothly.
    // Without details, the vertex numbers and arrowheads are left out (far too small
    // to see when the picture is shown at a fraction of its size).
    void OnDraw(CDC& dc, const CRect* clip = nullptr, bool details = true) const;

    // The zoom, as in a net view: steps of 25 % to 400 %, Ctrl+wheel around the
    // pointer; Fit may go below 25 % to show a large graph whole.
    double Zoom() const { return m_dZoom; }
    void SetZoom(double percent, QPoint anchor);
    void SetZoom(double percent);  // around the middle of the window
    void ZoomIn();
    void ZoomOut();
    void ActualSize();
    // The largest zoom (at most 400 %) at which the whole graph fits the window,
    // scrolled to show it.
    void FitGraph();
    // The logical area shown; right and bottom lie just outside it.
    CRect VisibleArea() const;
    // Until the user zooms, a window whose graph is larger than it shows the graph
    // fitted, whatever size it is given.
    bool FitsOnResize() const { return m_bAutoFit; }

    // View > Layered Layout: computes the layered layout once (off the user-interface
    // thread, with progress and Cancel; a refusal or failure is told and changes
    // nothing) and shows it, or goes back to the circle. True when the view changed.
    bool ShowLayered(bool layered);

    void OnUpdate(CViewBase*, int, const void*) override {}

    // The zoom below which vertex numbers and arrowheads are not drawn.
    static constexpr double kDetailZoom = 25.0;
    // The smallest zoom Fit goes to.
    static constexpr double kLowestZoom = 0.5;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void FitIfLarger();

    std::shared_ptr<CMarkGrafDoc> m_pDocument;
    double m_dZoom = 100.0;
    bool m_bAutoFit = true;
};
