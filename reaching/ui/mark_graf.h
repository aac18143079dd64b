#pragma once

// The marking-graph window: a document that holds a reaching tree laid out on a
// circle, and the scrolling view that draws it. The graph is computed once, when the
// window opens, and never follows later builds or edits.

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

    const GraphLayout& Layout() const { return m_layout; }

private:
    GraphLayout m_layout;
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

    // Sets the scroll sizes: the total size, a page of a tenth, a line of a hundredth.
    void OnInitialUpdate();
    // The scrollable area in logical units (one unit a pixel, y downward).
    QSize TotalSize() const;
    // Paints the graph: the edges (loops as circles, others as arrows that stop at the
    // end vertex's rim), then the numbered vertices on top. With clip (logical units),
    // only what may reach into it: a graph of a million vertices scrolls smoothly.
    void OnDraw(CDC& dc, const CRect* clip = nullptr) const;

    void OnUpdate(CViewBase*, int, const void*) override {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<CMarkGrafDoc> m_pDocument;
};
