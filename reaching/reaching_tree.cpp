/*
 * Empties the tree and works out what the small records leave unsaid: a record's offset in the
 * edge array is the key by which its parent or its own marking is found through binary search,
 * while numbered vertices look their parent up directly.
 */
#include "reaching/reaching_tree.h"

#include <algorithm>

#include "reaching/tree_storage.h"

static_assert(std::is_trivially_destructible_v<CTreeVertex>);
static_assert(sizeof(CTreeVertex) == 8, "one vertex record per edge: keep it small");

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
    m_pEdges = nullptr;
    m_nEdges = 0;
    m_firstChild = {};
    m_parents = {};
    m_markingChunks = {};
    m_narrowMarkings = nullptr;
    m_markingShift = 0;
    m_markingWidth = 1;
    m_firedSets = {};
    m_ownMarkings = {};
}

const CTreeVertex* CReachingTree::Parent(const CTreeVertex& v) const
{
    const auto index = static_cast<uint64_t>(&v - m_pEdges);
    if (index == 0)
        return nullptr;
    if (v.HasOwnNumber())
        return m_vertices[m_parents[static_cast<size_t>(v.m_nNumber)]];
    // The numbered vertex whose children's stretch holds the record.
    const auto after = std::upper_bound(m_firstChild.begin(), m_firstChild.end(), index);
    // Stepping back from the first greater start also passes over childless vertices: with starts
    // 1, 3, 3, 5, record 3 gives vertex 2, not the empty vertex 1.
    return m_vertices[static_cast<size_t>(after - m_firstChild.begin() - 1)];
}

const int32_t* CReachingTree::OwnMarking(const CTreeVertex& v) const
{
    const auto index = static_cast<uint64_t>(&v - m_pEdges);
    // Needs m_ownMarkings sorted by record index and an entry for v; CopyMarking calls this only
    // when kOwnMarking is set.
    const auto it = std::lower_bound(m_ownMarkings.begin(), m_ownMarkings.end(), index,
                                     [](const auto& e, uint64_t x) { return e.first < x; });
    return it->second;
}
