#include "reaching/duplicate_index.h"

#include <algorithm>
#include <cstring>

namespace reaching_detail {

DuplicateIndex::DuplicateIndex(const Pool<int32_t>& markings, const std::vector<int32_t>& initial, int32_t positions)
    : m_markings(markings), m_P(positions), m_bytesP(static_cast<size_t>(positions) * sizeof(int32_t))
{
    Group base;
    base.omega.assign(static_cast<size_t>(m_P), 0);
    for (int32_t p = 0; p < m_P; ++p)
        base.omega[static_cast<size_t>(p)] = initial[static_cast<size_t>(p)] == -1;
    base.blanked.assign(static_cast<size_t>(m_P), 0);
    m_groups.push_back(std::move(base));
}

bool DuplicateIndex::Find(const int32_t* m, uint64_t sum, int32_t& number)
{
    if (m_groups.size() == 1) {
        IndexTable::Slot* s = m_groups[0].table.Find(
            MixHash(sum), [&](uint32_t ref) { return std::memcmp(m_markings.At(ref), m, m_bytesP) == 0; });
        if (s->Ref() == kNone)
            return false;
        number = static_cast<int32_t>(s->Ref());
        return true;
    }
    // The groups' keys are hashed and their home slots fetched first, so that the
    // lookups of all groups wait on memory together; a key is compared in place
    // (m with the group's extra omegas read as omega), never copied.
    m_keyHash.resize(m_groups.size());
    for (size_t gi = 0; gi < m_groups.size(); ++gi) {
        const Group& g = m_groups[gi];
        uint64_t keySum = sum;
        for (int32_t p : g.blank)
            keySum += Term(p, -1) - Term(p, m[p]);
        m_keyHash[gi] = MixHash(keySum);
        g.table.Prefetch(m_keyHash[gi]);
    }
    // Then the markings their home slots point to, when the tags agree.
    for (size_t gi = 0; gi < m_groups.size(); ++gi) {
        const Group& g = m_groups[gi];
        const IndexTable::Slot& home = g.table.Home(m_keyHash[gi]);
        if (home.inverted != 0 && home.tag == static_cast<uint32_t>(m_keyHash[gi]))
            __builtin_prefetch(m_markings.At(home.Ref()));
    }
    // A vertex of another set that matches m was numbered after any vertex whose
    // marking is m (else m would have matched it then), so the initial set's table
    // is looked at only when no other set has m.
    uint32_t best = kNone;
    for (size_t gi = 1; gi < m_groups.size(); ++gi) {
        Group& g = m_groups[gi];
        IndexTable::Slot* s = g.table.Find(m_keyHash[gi], [&](uint32_t ref) {
            const int32_t* other = m_markings.At(ref);
            for (int32_t p = 0; p < m_P; ++p)
                if (other[p] != (g.blanked[static_cast<size_t>(p)] ? -1 : m[p]))
                    return false;
            return true;
        });
        if (s->Ref() != kNone && (best == kNone || s->Ref() > best))
            best = s->Ref();
    }
    if (best == kNone)
        best = m_groups[0]
                   .table
                   .Find(m_keyHash[0], [&](uint32_t ref) { return std::memcmp(m_markings.At(ref), m, m_bytesP) == 0; })
                   ->Ref();
    if (best == kNone)
        return false;
    number = static_cast<int32_t>(best);
    return true;
}

void DuplicateIndex::AddVertex(uint32_t v, uint64_t sum)
{
    const int32_t* m = m_markings.At(v);
    size_t gi = 0;
    for (; gi < m_groups.size(); ++gi) {
        bool same = true;
        for (int32_t p = 0; p < m_P && same; ++p)
            same = (m[p] == -1) == (m_groups[gi].omega[static_cast<size_t>(p)] != 0);
        if (same)
            break;
    }
    if (gi == m_groups.size()) {
        Group g;
        g.omega.resize(static_cast<size_t>(m_P));
        g.blanked.assign(static_cast<size_t>(m_P), 0);
        for (int32_t p = 0; p < m_P; ++p) {
            g.omega[static_cast<size_t>(p)] = m[p] == -1;
            if (m[p] == -1 && !m_groups[0].omega[static_cast<size_t>(p)]) {
                g.blank.push_back(p);
                g.blanked[static_cast<size_t>(p)] = 1;
            }
        }
        m_groups.push_back(std::move(g));
    }
    Group& g = m_groups[gi];
    const uint64_t h = MixHash(sum);
    // A new vertex never repeats a vertex of the index (it would have matched it).
    IndexTable::Slot* s = g.table.Find(h, [](uint32_t) { return false; });
    g.table.Fill(s, h, v);
}

size_t DuplicateIndex::Bytes() const
{
    size_t bytes = 0;
    for (const Group& g : m_groups)
        bytes += g.table.Bytes();
    return bytes;
}

size_t DuplicateIndex::GrowthBytes() const
{
    size_t bytes = 0;
    for (const Group& g : m_groups)
        bytes = std::max(bytes, g.table.GrowthBytes());
    return bytes;
}

void DuplicateIndex::Release()
{
    std::vector<Group>().swap(m_groups);
}

TierDuplicateIndex::TierDuplicateIndex(const Pool<int32_t>& markings, const std::vector<int32_t>& initial,
                                       int32_t positions)
    : m_markings(markings), m_P(positions), m_bytesP(static_cast<size_t>(positions) * sizeof(int32_t))
{
    auto base = std::make_unique<Group>();
    base->omega.assign(static_cast<size_t>(m_P), 0);
    for (int32_t p = 0; p < m_P; ++p)
        base->omega[static_cast<size_t>(p)] = initial[static_cast<size_t>(p)] == -1;
    base->blanked.assign(static_cast<size_t>(m_P), 0);
    m_groups.push_back(std::move(base));
}

void TierDuplicateIndex::Prefetch(const int32_t* m, uint64_t sum) const
{
    for (const auto& g : m_groups)
        g->table.Prefetch(MixHash(KeySum(*g, m, sum)));
}

uint32_t TierDuplicateIndex::Find(const int32_t* m, uint64_t sum, bool& widened) const
{
    // A vertex of another set that matches m was numbered after any vertex whose
    // marking is m, so the initial set's table is looked at only when no other set
    // has m.
    uint32_t best = kNone;
    widened = false;
    for (size_t gi = 1; gi < m_groups.size(); ++gi) {
        const Group& g = *m_groups[gi];
        const uint32_t ref = g.table.Find(MixHash(KeySum(g, m, sum)), [&](uint32_t r) {
            const int32_t* other = m_markings.At(r);
            for (int32_t p = 0; p < m_P; ++p)
                if (other[p] != (g.blanked[static_cast<size_t>(p)] ? -1 : m[p]))
                    return false;
            return true;
        });
        if (ref != kNone && (best == kNone || ref > best)) {
            best = ref;
            widened = true;
        }
    }
    if (best == kNone)
        best = m_groups[0]->table.Find(
            MixHash(sum), [&](uint32_t ref) { return std::memcmp(m_markings.At(ref), m, m_bytesP) == 0; });
    return best;
}

uint32_t TierDuplicateIndex::GroupOf(const int32_t* w)
{
    for (size_t gi = 0; gi < m_groups.size(); ++gi) {
        const std::vector<uint8_t>& omega = m_groups[gi]->omega;
        bool same = true;
        for (int32_t p = 0; p < m_P && same; ++p)
            same = (w[p] == -1) == (omega[static_cast<size_t>(p)] != 0);
        if (same)
            return static_cast<uint32_t>(gi);
    }
    auto g = std::make_unique<Group>();
    g->omega.resize(static_cast<size_t>(m_P));
    g->blanked.assign(static_cast<size_t>(m_P), 0);
    const std::vector<uint8_t>& initial = m_groups[0]->omega;
    for (int32_t p = 0; p < m_P; ++p) {
        g->omega[static_cast<size_t>(p)] = w[p] == -1;
        if (w[p] == -1 && !initial[static_cast<size_t>(p)]) {
            g->blank.push_back(p);
            g->blanked[static_cast<size_t>(p)] = 1;
        }
    }
    m_groups.push_back(std::move(g));
    return static_cast<uint32_t>(m_groups.size() - 1);
}

size_t TierDuplicateIndex::Bytes() const
{
    size_t bytes = 0;
    for (const auto& g : m_groups)
        bytes += g->table.Bytes();
    return bytes;
}

}  // namespace reaching_detail
