#pragma once

// The duplicate index of the reaching-tree builder: which numbered vertex, if any,
// a marking repeats. The vertices' markings are kept in one hash table per set of
// omega positions; every marking looked up holds omegas just where the initial
// marking does, so it matches a vertex of another set when it equals the vertex's
// marking after its own counts in that set's extra omega positions are read as
// omega. When several vertices match, the one seen last wins, which is the one
// numbered last: an attached duplicate, seen after them, repeats the number of the
// vertex that its (equal) marking matched then, so it never changes the answer and
// needs no entry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reaching/builder_support.h"

namespace reaching_detail {

class DuplicateIndex {
public:
    // markings: the numbered vertices' markings (by number).
    DuplicateIndex(const Pool<int32_t>& markings, const std::vector<int32_t>& initial, int32_t positions);

    // The number of the vertex that m (hash sum sum) repeats, if any.
    bool Find(const int32_t* m, uint64_t sum, int32_t& number);
    // Vertex v (its marking in the pool, with hash sum sum) was numbered.
    void AddVertex(uint32_t v, uint64_t sum);

    // With one set of omega positions the index matches markings exactly, so a
    // found number's own marking is the marking looked up.
    bool Exact() const { return m_groups.size() == 1; }
    // Hints for a lookup of the hash sum a few steps ahead (one set only).
    void Prefetch(uint64_t sum) const { m_groups[0].table.Prefetch(MixHash(sum)); }
    uint32_t HomeRef(uint64_t sum) const { return m_groups[0].table.Home(MixHash(sum)).Ref(); }

    size_t Bytes() const;
    size_t GrowthBytes() const;  // see IndexTable::GrowthBytes
    void Release();

private:
    // The entries whose omega positions are one set.
    struct Group {
        std::vector<uint8_t> omega;  // P flags
        std::vector<int32_t> blank;  // omega positions beyond the initial ones
        std::vector<uint8_t> blanked;  // P flags: the positions in blank
        IndexTable table;
    };

    const Pool<int32_t>& m_markings;
    int32_t m_P;
    size_t m_bytesP;
    std::vector<Group> m_groups;
    std::vector<uint64_t> m_keyHash;  // scratch of Find: each group's hash of the key
};

// The duplicate index of the search by tiers once markings hold omegas: the
// numbered vertices in one table per set of omega positions, looked up on all
// threads at once and filled on all threads between lookups. Every marking looked
// up holds omegas just where the initial marking does, so it matches a vertex of
// another set when it equals the vertex's marking after its own counts in that
// set's extra omega positions are read as omega; of several vertices it matches,
// the one numbered last is the one the one-thread search names (a duplicate's
// entry only ever repeats the number of the vertex it matched, so none is kept).
class TierDuplicateIndex {
public:
    TierDuplicateIndex(const Pool<int32_t>& markings, const std::vector<int32_t>& initial, int32_t positions);

    // The highest number of a vertex whose marking m (hash sum sum) matches, or
    // kNone; widened: whether that vertex's marking holds omegas that m lacks.
    uint32_t Find(const int32_t* m, uint64_t sum, bool& widened) const;
    // The hashes of m's keys, one a set, fetched ahead of a Find.
    void Prefetch(const int32_t* m, uint64_t sum) const;

    // The set of a vertex's marking w (made when it is new; one thread only).
    uint32_t GroupOf(const int32_t* w);
    // Room for more vertices in set g (one thread, between lookups).
    void Reserve(uint32_t g, size_t more) { m_groups[g]->table.Reserve(more); }
    // The same, moving the entries on several threads (see ConcurrentIndex::Reserve).
    template <class Run>
    void Reserve(uint32_t g, size_t more, Run&& run)
    {
        m_groups[g]->table.Reserve(more, run);
    }
    // Enters vertex v (marking w, hash sum of w: wsum) into set g, whose room was
    // reserved; several threads may enter vertices at once.
    void Insert(uint32_t g, uint32_t v, uint64_t wsum) { m_groups[g]->table.Insert(MixHash(wsum), v); }
    // Vertices entered into set g since the last call (one thread).
    void Added(uint32_t g, size_t n) { m_groups[g]->table.Added(n); }

    size_t Groups() const { return m_groups.size(); }
    size_t Bytes() const;

private:
    struct Group {
        std::vector<uint8_t> omega;    // P flags
        std::vector<int32_t> blank;    // omega positions beyond the initial ones
        std::vector<uint8_t> blanked;  // P flags: the positions in blank
        ConcurrentIndex table;
    };
    uint64_t KeySum(const Group& g, const int32_t* m, uint64_t sum) const
    {
        for (int32_t p : g.blank)
            sum += Term(p, -1) - Term(p, m[p]);
        return sum;
    }

    const Pool<int32_t>& m_markings;
    int32_t m_P;
    size_t m_bytesP;
    std::vector<std::unique_ptr<Group>> m_groups;  // the initial omegas' set first
};

}  // namespace reaching_detail
