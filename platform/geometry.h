#pragma once

#include <cstdint>

// Logical drawing units: x grows to the right, y downward, one unit per pixel at 1:1.
struct CPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const CPoint&, const CPoint&) = default;
};

// A rectangle whose four edges all count as inside.
struct CRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool Contains(int32_t x, int32_t y) const
    {
        return left <= x && x <= right && top <= y && y <= bottom;
    }
    friend bool operator==(const CRect&, const CRect&) = default;
};
