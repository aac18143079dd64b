#pragma once

// The reaching tree of a net: every marking reachable from the net's current
// marking, found breadth-first, with duplicate, covering (omega) and terminal
// vertices. Moment transitions fire at once, so markings in which one is enabled
// are passed through; the transitions fired on the way are gathered on the edge
// that leads to the next marking without an enabled moment transition.
//
// The tree is a snapshot: it is built from a NetData copy (so it can be built on a
// worker thread) and keeps no reference to the net. A failed or cancelled build
// leaves the tree as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct NetData;

enum VertexType : uint32_t {
    ordinary = 0,
    duplicate = 1,
    covering = 2,
    terminal = 3,
};

struct CTreeVertex;

// The children of a vertex: a block of vertex records side by side, with a 32-bit
// count, so that the vertex record stays at 40 bytes.
class CTreeChildren {
public:
    CTreeChildren() = default;
    CTreeChildren(CTreeVertex* data, size_t size) : m_data(data), m_size(static_cast<uint32_t>(size)) {}

    CTreeVertex* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    CTreeVertex* begin() const { return m_data; }
    inline CTreeVertex* end() const;
    inline CTreeVertex& operator[](size_t i) const;

private:
    CTreeVertex* m_data = nullptr;
    uint32_t m_size = 0;
};

// One vertex of the tree. Vertices are owned by their CReachingTree and stay where
// they are until the tree is cleared; all pointers here point into that tree.
struct CTreeVertex {
    // The vertex from which this one was reached; null only for the root.
    CTreeVertex* m_pParent = nullptr;
    // P counts (the tree's m_nPositions), -1 standing for omega. A duplicate whose
    // marking equals that of the vertex it repeats shares that vertex's array.
    const int32_t* m_pMarking = nullptr;
    // T flags (the tree's m_nTransitions): entry t is 1 when transition t fired on the
    // way from m_pParent to this vertex. Equal sets share one array.
    const uint8_t* m_pFired = nullptr;
    // The vertices reached from this one, in the order in which they were attached.
    // Duplicates and terminal vertices have none; covering vertices keep theirs (the
    // tier walk does not list them, the graph draws them). The number and type below
    // share the room after the count.
    [[no_unique_address]] CTreeChildren m_children;
    // Own number for ordinary, covering and terminal vertices (0, 1, 2, ... in the
    // order of m_vertices); for a duplicate, the number of the vertex it repeats.
    // A tree holds fewer than kMaxTreeVertices numbered vertices.
    int32_t m_nNumber : 30 = 0;
    VertexType m_nType : 2 = ordinary;

    bool HasOwnNumber() const { return m_nType != duplicate; }
};

// The numbers that CTreeVertex::m_nNumber can hold.
constexpr int64_t kMaxTreeVertices = int64_t{1} << 29;

inline CTreeVertex* CTreeChildren::end() const { return m_data + m_size; }
inline CTreeVertex& CTreeChildren::operator[](size_t i) const { return m_data[i]; }

enum class BuildStatus {
    Ok,
    MomentGrowth,   // moment transitions fire without end, the marking growing
    MomentTrap,     // moment transitions fire without end, no tangible marking reached
    Overflow,       // a count would pass 2147483647
    VertexLimit,    // more numbered vertices than BuildOptions::maxVertices
    MemoryLimit,    // the build would need more than BuildOptions::maxMemory bytes
    Cancelled,      // the progress callback asked to stop
};

struct BuildResult {
    BuildStatus status = BuildStatus::Ok;
    std::string message;  // one line, empty when Ok
    // Moment transitions named by MomentGrowth and MomentTrap, ascending.
    std::vector<int32_t> transitions;

    explicit operator bool() const { return status == BuildStatus::Ok; }
};

struct BuildOptions {
    // Largest number of numbered vertices; 0 means no limit.
    int64_t maxVertices = 0;
    // Memory budget of the build in bytes; 0 means half of the physical memory.
    uint64_t maxMemory = 0;
    // Called now and then with the count of numbered vertices so far (from the
    // building thread); returning false cancels the build.
    std::function<bool(int64_t vertices)> progress;
    // Threads that build together; 1 builds on the calling thread alone. Every
    // count gives the same tree.
    int jobs = 1;
};

class CReachingTree {
public:
    CReachingTree();
    virtual ~CReachingTree();
    CReachingTree(CReachingTree&&) noexcept;
    CReachingTree& operator=(CReachingTree&&) noexcept;
    CReachingTree(const CReachingTree&) = delete;
    CReachingTree& operator=(const CReachingTree&) = delete;

    // Builds the reaching tree of the net. On success the previous tree is replaced;
    // on failure (see BuildStatus) the tree is left untouched.
    BuildResult Build(const NetData& net, const BuildOptions& options = {});

    // Releases every vertex; the tree is empty afterwards.
    void Clear();

    bool IsEmpty() const { return m_pRoot == nullptr; }
    // The number of tree edges (children of all numbered vertices).
    int64_t EdgeCount() const;

    int32_t m_nPositions = 0;
    int32_t m_nTransitions = 0;
    // T entries: 1 when the transition was a moment transition at build time.
    std::vector<uint8_t> m_pMoment;
    // Every vertex with a number of its own, in numbering order (m_vertices[i] has
    // number i); the root is m_vertices[0].
    std::vector<CTreeVertex*> m_vertices;
    // The initial vertex; null when the tree is empty.
    CTreeVertex* m_pRoot = nullptr;

    struct Storage;  // the blocks that hold the vertices (defined by the builder)

private:
    friend class CTreeBuilder;
    std::unique_ptr<Storage> m_storage;
};
