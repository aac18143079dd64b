#include "reaching/reaching_tree.h"

#include "reaching/tree_storage.h"

static_assert(std::is_trivially_destructible_v<CTreeVertex>);
static_assert(sizeof(void*) != 8 || sizeof(CTreeVertex) == 40, "one vertex record per edge: keep it small");

CReachingTree::CReachingTree() = default;
CReachingTree::~CReachingTree() = default;
CReachingTree::CReachingTree(CReachingTree&&) noexcept = default;
CReachingTree& CReachingTree::operator=(CReachingTree&&) noexcept = default;

void CReachingTree::Clear()
{
    m_storage.reset();
    m_vertices.clear();
    m_vertices.shrink_to_fit();
    m_pMoment.clear();
    m_pRoot = nullptr;
    m_nPositions = 0;
    m_nTransitions = 0;
}

int64_t CReachingTree::EdgeCount() const
{
    int64_t n = 0;
    for (const CTreeVertex* v : m_vertices)
        n += static_cast<int64_t>(v->m_children.size());
    return n;
}
