/*
 * Supplies the shared geometry of net nodes, their constructors and the test for equal concrete
 * class.
 */
#include "model/elements.h"

#include <algorithm>
#include <typeinfo>

void CNetVisual::Draw(CDC&, bool) const {}

CNetNode::CNetNode(int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
}

CRect CNetNode::GetRect() const
{
    // Computed in 64 bits so that nodes far off the surface cannot overflow.
    auto clamp = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    return {clamp(int64_t{m_x} - 15), clamp(int64_t{m_y} - 15), clamp(int64_t{m_x} + 15),
            clamp(int64_t{m_y} + 15)};
}

// Labels of up to 4 characters give 43 - 25 = 18; 5 give 44 - 25 = 19; from 16 on it stays at 132
// - 25 = 107.
int32_t CNetNode::NameOffset(std::size_t labelLength)
{
    const std::size_t past = 8 * std::min<std::size_t>(labelLength, 16) + 4;
    return static_cast<int32_t>(std::max<std::size_t>(past, 43)) - 25;
}

CNetPosition::CNetPosition(int32_t x, int32_t y, int32_t marking) : CNetNode(x, y), m_nMarking(marking) {}

CNetTransition::CNetTransition(int32_t x, int32_t y, uint8_t moment) : CNetNode(x, y), m_bMoment(moment) {}

bool IsSameClass(const CNetVisual* a, const CNetVisual* b)
{
    // typeid of a dereferenced polymorphic object gives its dynamic type; a null on either side
    // yields false first.
    return a && b && typeid(*a) == typeid(*b);
}
