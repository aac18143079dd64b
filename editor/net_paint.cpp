/*
 * Paints a net back to front: white ground, grid dots, halos, highlight frames, the elements, the
 * connection being drawn, and last the selected element again in blue. The order matters, because
 * later layers cover earlier ones. Elements, halos and frames are first tested against the visible
 * area with one generous box test. Pens and brushes changed on the drawing context are put back
 * before the next layer.
 */
#include "editor/net_paint.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "model/elements.h"
#include "model/net_doc.h"

namespace {

// How far a node's painting reaches around its centre: the circle or square of
// half-side 15 (a highlight frame 22), the label from (x - 25, y - 31), and a count
// from (x - 7, y - 7), with room for eleven characters of text.
constexpr int64_t kReachLeft = 26, kReachUp = 32, kReachRight = 120, kReachDown = 23;
// The arrowhead lies within 15 units of the tip.
constexpr int64_t kArrowReach = 17;

struct Box {
    int64_t left, top, right, bottom;
    // The box includes its right and bottom edges, the area does not. For an area from 50 to 100,
    // a box ending at 50 meets it and one starting at 100 does not.
    bool Meets(const CRect& r) const
    {
        return left < r.right && right >= r.left && top < r.bottom && bottom >= r.top;
    }
};

// Rounds down, where plain division rounds towards zero: -5 by 40 gives -1, not 0. The grid needs
// this to start at or before the area's edge when that edge is negative.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

bool Listed(const std::vector<int32_t>& numbers, int32_t n)
{
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

// Halos behind the nodes the overlay picks out: a disc or square a little larger than
// the node, which then paints over its middle.
void PaintHalos(CDC& dc, const CRect& visible, const COrvellaDoc& doc, const NetOverlay& overlay)
{
    constexpr int kHalo = 22;
    // The support colour comes second with the same box, so a position in both lists ends up
    // green.
    for (const CColor colour : {kWarnHalo, kSupportHalo}) {
        const BrushHandle brush = dc.CreateSolidBrush(colour);
        const BrushHandle oldBrush = dc.SelectBrush(brush);
        const CColor oldPen = dc.SelectPen(colour);
        for (const auto& e : doc.Elements()) {
            if (!MayTouch(*e, visible))
                continue;
            const CRect box{e->m_x - kHalo, e->m_y - kHalo, e->m_x + kHalo, e->m_y + kHalo};
            if (const CNetPosition* p = AsPosition(e.get())) {
                const bool on = colour == kWarnHalo ? Listed(overlay.warnPositions, p->m_nNumber)
                                                    : Listed(overlay.supportPositions, p->m_nNumber);
                if (on)
                    dc.Ellipse(box);
            } else if (const CNetTransition* t = AsTransition(e.get())) {
                if (colour == kWarnHalo && Listed(overlay.warnTransitions, t->m_nNumber))
                    dc.Rectangle(box);
            }
        }
        // The old pen and brush go back before the brush is deleted, so it is never deleted while
        // selected.
        dc.SelectPen(oldPen);
        dc.SelectBrush(oldBrush);
        dc.DeleteBrush(brush);
    }
}

}  // namespace

void PaintHighlight(CDC& dc, int x, int y)
{
    // Four strips that do not overlap: top and bottom take the full width, the sides only the
    // height between. Around (100, 100) the top strip covers x 78 to 122 and y 78 to 82, the left
    // one x 78 to 82 and y 82 to 118.
    const int i = kHighlightInner, o = kHighlightOuter;
    dc.FillSolidRect({x - o, y - o, x + o, y - i}, kHighlight);
    dc.FillSolidRect({x - o, y + i, x + o, y + o}, kHighlight);
    dc.FillSolidRect({x - o, y - i, x - i, y + i}, kHighlight);
    dc.FillSolidRect({x + i, y - i, x + o, y + i}, kHighlight);
}

bool MayTouch(const CNetVisual& element, const CRect& visible)
{
    if (const CNetConnection* c = AsConnection(&element)) {
        if (!c->m_pFrom)
            return false;
        // Starts as the single point of the start node and grows over the bends and the end. The
        // 64-bit values keep the margins added later from overflowing.
        Box box{c->m_pFrom->m_x, c->m_pFrom->m_y, c->m_pFrom->m_x, c->m_pFrom->m_y};
        auto add = [&box](int64_t x, int64_t y) {
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        };
        for (const CPoint& p : c->m_points)
            add(p.x, p.y);
        // The end node may be absent; the box then reaches only as far as the bends.
        if (c->m_pTo)
            add(c->m_pTo->m_x, c->m_pTo->m_y);
        box = {box.left - kArrowReach, box.top - kArrowReach, box.right + kArrowReach, box.bottom + kArrowReach};
        return box.Meets(visible);
    }
    const int64_t x = element.m_x, y = element.m_y;
    int64_t right = kReachRight;
    if (const CNetNode* node = AsNode(&element); node && !node->m_strName.empty()) {
        // A name beside the label: no glyph is wider than 9 units a byte of its UTF-8 text.
        const std::size_t label = 1 + std::to_string(node->m_nNumber).size();
        // For number 12 the label counts as 3 characters, and a name of 10 bytes adds 90 units
        // after its offset. Letters of several bytes make the box too wide, which only costs a
        // needless draw.
        right = std::max<int64_t>(right, CNetNode::NameOffset(label) + 9 * static_cast<int64_t>(node->m_strName.size()));
    }
    return Box{x - kReachLeft, y - kReachUp, x + right, y + kReachDown}.Meets(visible);
}

void PaintNet(CDC& dc, const CRect& visible, const COrvellaDoc& doc, const NetPaintState& state)
{
    dc.FillSolidRect(visible, kWhite);

    // A grid of 0 or less would divide by zero or never end the loops, so it falls back to 40.
    const int64_t g = state.nGrid > 0 ? state.nGrid : 40;
    // With a grid of 40 and an area from 50 to 130, the columns are 40, 80, 120 and 160: the loop
    // begins at or before the edge and runs up to one step past it.
    for (int64_t x = g * FloorDiv(visible.left, g); x < int64_t{visible.right} + g; x += g)
        for (int64_t y = g * FloorDiv(visible.top, g); y < int64_t{visible.bottom} + g; y += g)
            dc.SetPixel(static_cast<int>(x), static_cast<int>(y), kBlack);

    if (state.pOverlay)
        PaintHalos(dc, visible, doc, *state.pOverlay);
    // A missing list, a negative number or one past the end counts as not flagged, so lists
    // shorter than the net are fine.
    auto flagged = [](const std::vector<uint8_t>* flags, int32_t number) {
        return flags && number >= 0 && static_cast<size_t>(number) < flags->size() &&
               (*flags)[static_cast<size_t>(number)] != 0;
    };
    if (state.pHighlightedTransitions || state.pHighlightedPositions)
        for (const auto& e : doc.Elements()) {
            const CNetNode* node = AsNode(e.get());
            if (!node || !MayTouch(*e, visible))
                continue;
            const bool on = IsTransition(node) ? flagged(state.pHighlightedTransitions, node->m_nNumber)
                                               : flagged(state.pHighlightedPositions, node->m_nNumber);
            if (on)
                PaintHighlight(dc, node->m_x, node->m_y);
        }

    for (const auto& e : doc.Elements()) {
        if (!MayTouch(*e, visible))
            continue;
        const CNetPosition* p = state.pShownMarking ? AsPosition(e.get()) : nullptr;
        // Positions without an entry in the shown marking fall through to Draw and keep their own
        // count.
        if (p && p->m_nNumber >= 0 && static_cast<size_t>(p->m_nNumber) < state.pShownMarking->size())
            p->DrawWithMarking(dc, false, (*state.pShownMarking)[static_cast<size_t>(p->m_nNumber)]);
        else
            e->Draw(dc, false);
    }
    if (state.pNewConnection)
        state.pNewConnection->Draw(dc, false);

    // Drawn a second time after everything else, so no later element covers the blue one. It takes
    // its count from the same shown marking, or the two drawings would show different numbers.
    if (state.pSelected && MayTouch(*state.pSelected, visible)) {
        const CColor old = dc.SelectPen(kBlue);
        const CNetPosition* p = state.pShownMarking ? AsPosition(state.pSelected) : nullptr;
        if (p && p->m_nNumber >= 0 && static_cast<size_t>(p->m_nNumber) < state.pShownMarking->size())
            p->DrawWithMarking(dc, true, (*state.pShownMarking)[static_cast<size_t>(p->m_nNumber)]);
        else
            state.pSelected->Draw(dc, true);
        dc.SelectPen(old);
    }
}
