#pragma once

// Paints the visible part of a net on a drawing context: white background, grid
// dots, every element, the connection being drawn, and the selection again in blue.
// Elements that lie wholly outside the visible area are skipped.

#include "platform/dc.h"
#include "platform/geometry.h"

class COrvellaDoc;
class CNetConnection;
class CNetVisual;

struct NetPaintState {
    const CNetConnection* pNewConnection = nullptr;
    const CNetVisual* pSelected = nullptr;
    int nGrid = 40;
};

// visible: the area in logical units; right and bottom lie just outside it.
void PaintNet(CDC& dc, const CRect& visible, const COrvellaDoc& doc, const NetPaintState& state);

// True when the element may put a pixel inside the area (conservative).
bool MayTouch(const CNetVisual& element, const CRect& visible);
