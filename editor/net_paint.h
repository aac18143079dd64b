#pragma once

// Paints the visible part of a net on a drawing context: white background, grid
// dots, every element, the connection being drawn, and the selection again in blue.
// Elements that lie wholly outside the visible area are skipped.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dc.h"
#include "platform/geometry.h"

class COrvellaDoc;
class CNetConnection;
class CNetVisual;

// What an analysis's report shows on the net for a while: a marking in place of the
// document's, and nodes picked out by a halo (by number; ignored where out of range).
struct NetOverlay {
    std::vector<int32_t> shownMarking;  // P counts, -1 for omega; empty: the document's marking
    std::string shownLabel;             // what the view's banner says while a marking is shown
    std::vector<int32_t> warnPositions;       // red halo (say, unbounded positions)
    std::vector<int32_t> warnTransitions;     // red halo (say, dead transitions)
    std::vector<int32_t> supportPositions;    // green halo (say, a semiflow's support)

    bool Empty() const
    {
        return shownMarking.empty() && warnPositions.empty() && warnTransitions.empty() &&
               supportPositions.empty();
    }
};

inline constexpr CColor kWarnHalo{255, 185, 185};
inline constexpr CColor kSupportHalo{170, 230, 170};

struct NetPaintState {
    const CNetConnection* pNewConnection = nullptr;
    const CNetVisual* pSelected = nullptr;
    int nGrid = 40;
    // A marking drawn instead of the net's own, by position number (a played marking,
    // or one an analysis shows); positions beyond it keep their own.
    const std::vector<int32_t>* pShownMarking = nullptr;
    // Nodes drawn highlighted, by number (nonzero entries): a thick frame around the
    // node, in an orange that still reads as a frame in grey print.
    const std::vector<uint8_t>* pHighlightedTransitions = nullptr;
    const std::vector<uint8_t>* pHighlightedPositions = nullptr;
    // An analysis's report: halos behind nodes (its shown marking goes in pShownMarking).
    const NetOverlay* pOverlay = nullptr;
};

// The colour and the frame of a highlighted node: from 18 to 22 units off its centre.
inline constexpr CColor kHighlight{213, 94, 0};
inline constexpr int kHighlightInner = 18;
inline constexpr int kHighlightOuter = 22;

// visible: the area in logical units; right and bottom lie just outside it.
void PaintNet(CDC& dc, const CRect& visible, const COrvellaDoc& doc, const NetPaintState& state);

// The highlight frame around the node at (x, y).
void PaintHighlight(CDC& dc, int x, int y);

// True when the element may put a pixel inside the area (conservative).
bool MayTouch(const CNetVisual& element, const CRect& visible);
