#include "reaching/tree_formats.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/encoding.h"
#include "reaching/tree_text.h"
#include "reaching/worker_pool.h"

namespace {

using reaching_detail::WorkerPool;

constexpr std::string_view kTypeNames[] = {"ordinary", "duplicate", "covering", "terminal"};

using Buffer = orvella::ByteBuffer;

char* PutInt(char* p, int64_t v)
{
    if (v >= 0 && v < 10) {
        *p++ = static_cast<char>('0' + v);
        return p;
    }
    return std::to_chars(p, p + 24, v).ptr;
}

char* Put(char* p, std::string_view s)
{
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// "%7d".
char* PutPadded(char* p, int64_t v)
{
    char num[24];
    const auto len = static_cast<size_t>(std::to_chars(num, num + sizeof num, v).ptr - num);
    for (size_t k = len; k < 7; ++k)
        *p++ = ' ';
    std::memcpy(p, num, len);
    return p + len;
}

size_t CountsRoom(int32_t positions) { return 12 * static_cast<size_t>(positions) + 1; }

char* PutCounts(char* p, const int32_t* marking, int32_t positions)
{
    for (int32_t i = 0; i < positions; ++i) {
        if (i)
            *p++ = ',';
        p = PutInt(p, marking[i]);
    }
    return p;
}

// The counts of every numbered vertex's marking ("1,0,-1"), formatted once for all
// the rows and entries that show it.
class CountTexts {
public:
    CountTexts(const CReachingTree& tree, WorkerPool* pool) : m_tree(tree)
    {
        const size_t n = tree.m_vertices.size();
        const int32_t P = tree.m_nPositions;
        m_offsets.assign(n + 1, 0);
        constexpr size_t kChunk = 8192;
        const size_t chunks = (n + kChunk - 1) / kChunk;
        auto each = [&](auto&& job) {
            if (pool)
                pool->Run(chunks, job);
            else
                for (size_t c = 0; c < chunks; ++c)
                    job(c);
        };
        // Lengths first, then the texts straight into place.
        std::vector<uint64_t> chunkBytes(chunks, 0);
        each([&](size_t c) {
            char scratch[24];
            uint64_t total = 0;
            std::vector<int32_t> counts(static_cast<size_t>(std::max(P, 1)));
            const int32_t* m = counts.data();
            for (size_t v = c * kChunk; v < std::min(n, (c + 1) * kChunk); ++v) {
                tree.CopyMarking(*tree.m_vertices[v], counts.data());
                uint64_t len = P > 0 ? static_cast<uint64_t>(P - 1) : 0;
                for (int32_t p = 0; p < P; ++p)
                    len += static_cast<uint64_t>(PutInt(scratch, m[p]) - scratch);
                m_offsets[v + 1] = len;
                total += len;
            }
            chunkBytes[c] = total;
        });
        uint64_t at = 0;
        for (size_t c = 0; c < chunks; ++c) {
            const uint64_t bytes = chunkBytes[c];
            chunkBytes[c] = at;
            at += bytes;
        }
        m_text.reset(new char[at + CountsRoom(P)]);
        each([&](size_t c) {
            uint64_t offset = chunkBytes[c];
            std::vector<int32_t> counts(static_cast<size_t>(std::max(P, 1)));
            for (size_t v = c * kChunk; v < std::min(n, (c + 1) * kChunk); ++v) {
                const uint64_t len = m_offsets[v + 1];
                m_offsets[v] = offset;
                tree.CopyMarking(*tree.m_vertices[v], counts.data());
                PutCounts(m_text.get() + offset, counts.data(), P);
                offset += len;
            }
        });
        m_offsets[n] = at;
    }

    std::string_view Of(int32_t number) const
    {
        const auto v = static_cast<size_t>(number);
        return {m_text.get() + m_offsets[v], static_cast<size_t>(m_offsets[v + 1] - m_offsets[v])};
    }
    // The counts of a vertex record: its number's, unless it has a marking of its own
    // (a duplicate matched through omegas).
    char* Put(char* p, const CTreeVertex& c) const
    {
        if (!(c.m_nFired & CReachingTree::kOwnMarking))
            return ::Put(p, Of(c.m_nNumber));
        return PutCounts(p, m_tree.Marking(c).data(), m_tree.m_nPositions);
    }
    size_t Room() const { return CountsRoom(m_tree.m_nPositions); }

private:
    const CReachingTree& m_tree;
    std::vector<uint64_t> m_offsets;  // by number; one more at the end
    std::unique_ptr<char[]> m_text;
};

// The marking text of model/net_texts.h, "M3 (1,0,-1)" ("M0 )" without positions),
// its counts copied from the texts made once per vertex number.
char* PutMarking(char* p, const CountTexts& counts, const CTreeVertex& v, int32_t positions)
{
    *p++ = 'M';
    p = PutInt(p, v.m_nNumber);
    *p++ = ' ';
    if (positions > 0)
        *p++ = '(';
    p = counts.Put(p, v);
    *p++ = ')';
    return p;
}

// Texts of fired sets, by the set's array (equal sets share one), made once per
// piece that meets them.
template <class Make>
class FiredTexts {
public:
    explicit FiredTexts(Make make) : m_make(std::move(make)) {}
    const std::string& Of(const uint8_t* fired)
    {
        if (fired == m_last)
            return *m_lastText;
        auto it = m_texts.find(fired);
        if (it == m_texts.end())
            it = m_texts.emplace(fired, m_make(fired)).first;
        m_last = fired;
        m_lastText = &it->second;
        return it->second;
    }

private:
    Make m_make;
    std::unordered_map<const uint8_t*, std::string> m_texts;
    const uint8_t* m_last = nullptr;
    const std::string* m_lastText = nullptr;
};

// Calls format(i, out) for the pieces i = 0 .. n-1 and hands their buffers to sink
// in order, always on the calling thread. With a pool, the pool's threads format the
// pieces side by side into a window of threads × 4 slots: piece i goes into slot
// i % window once piece i - window has been handed, so memory stays bounded
// whatever the sink's pace. The sink takes a slot's buffer whole and leaves memory
// of its own in its place. Each slot has two counters that only its formatter and
// the caller wait on: the piece it is free for and the piece it holds.
template <class Format>
bool WritePieces(size_t n, WorkerPool* pool, const orvella::PieceSink& sink, Format&& format)
{
    constexpr size_t kFlush = size_t{1} << 19;
    if (!pool || n < 4) {
        Buffer buf;
        for (size_t i = 0; i < n; ++i) {
            format(i, buf);
            if (buf.Size() >= kFlush && !sink.Take(buf))
                return false;
        }
        return buf.Empty() || sink.Take(buf);
    }
    if (n >= UINT32_MAX)
        throw std::bad_alloc();  // more pieces than the counters number
    const size_t window = static_cast<size_t>(pool->Threads()) * 4;
    struct Slot {
        Buffer buffer;
        std::atomic<uint32_t> freeFor{0};  // the piece the slot may take next; kStopped: none
        std::atomic<uint32_t> holds{0};    // 1 + the piece formatted into it
    };
    constexpr uint32_t kStopped = UINT32_MAX;
    std::vector<Slot> slots(window);
    for (size_t s = 0; s < window; ++s)
        slots[s].freeFor.store(static_cast<uint32_t>(s), std::memory_order_relaxed);
    std::atomic<bool> outOfMemory{false}, stopped{false};
    auto formatOne = [&](size_t i) {
        Slot& slot = slots[i % window];
        const auto piece = static_cast<uint32_t>(i);
        for (uint32_t v; (v = slot.freeFor.load(std::memory_order_acquire)) != piece && v != kStopped;)
            slot.freeFor.wait(v, std::memory_order_acquire);
        if (!stopped.load(std::memory_order_relaxed) && !outOfMemory.load(std::memory_order_relaxed)) {
            try {
                slot.buffer.Clear();
                format(i, slot.buffer);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
        }
        slot.holds.store(piece + 1, std::memory_order_release);
        slot.holds.notify_one();
    };
    std::thread formatters([&] { pool->Run(n, formatOne); });
    // The formatters are released and joined on every way out, a throwing sink's too.
    struct Joiner {
        std::thread& thread;
        std::vector<Slot>& slots;
        std::atomic<bool>& stopped;
        ~Joiner()
        {
            stopped = true;
            for (Slot& slot : slots) {
                slot.freeFor.store(kStopped, std::memory_order_release);
                slot.freeFor.notify_all();
            }
            thread.join();
        }
    } joiner{formatters, slots, stopped};
    for (size_t i = 0; i < n; ++i) {
        Slot& slot = slots[i % window];
        const auto piece = static_cast<uint32_t>(i);
        for (uint32_t v; (v = slot.holds.load(std::memory_order_acquire)) != piece + 1;)
            slot.holds.wait(v, std::memory_order_acquire);
        if (outOfMemory)
            break;
        if (!slot.buffer.Empty() && !sink.Take(slot.buffer))
            return false;
        slot.freeFor.store(static_cast<uint32_t>(i + window), std::memory_order_release);
        slot.freeFor.notify_one();
    }
    if (outOfMemory)
        throw std::bad_alloc();
    return true;
}

constexpr size_t kRowsPerPiece = 8192;

// The export file. Pieces are runs of start vertices of one tier with about
// kRowsPerPiece rows.
bool WriteText(const CReachingTree& tree, WorkerPool* pool, const orvella::PieceSink& sink)
{
    if (!sink(TreeExportHeader()))
        return false;
    if (!tree.m_pRoot)
        return true;
    const int32_t P = tree.m_nPositions;
    struct Piece {
        int32_t tier;
        int64_t branch;  // of its first row
        size_t from, to;  // in starts
    };
    std::vector<const CTreeVertex*> starts{tree.m_pRoot};
    std::vector<Piece> pieces;
    int64_t branch = 1;
    size_t tierBegin = 0;
    for (int32_t tier = 1; tierBegin < starts.size(); ++tier) {
        const size_t tierEnd = starts.size();
        size_t rows = 0, from = tierBegin;
        const int64_t pieceBranch = branch;
        int64_t at = pieceBranch;
        for (size_t i = tierBegin; i < tierEnd; ++i) {
            const CTreeVertex* a = starts[i];
            for (const CTreeVertex& b : tree.Children(*a))
                if (b.m_nType == ordinary)
                    starts.push_back(&b);
            rows += tree.Children(*a).size();
            if (rows >= kRowsPerPiece || i + 1 == tierEnd) {
                if (rows > 0)
                    pieces.push_back({tier, at, from, i + 1});
                at += static_cast<int64_t>(rows);
                rows = 0;
                from = i + 1;
            }
        }
        branch = at;
        tierBegin = tierEnd;
    }

    const CountTexts counts(tree, pool);
    std::string types[4];
    for (int k = 0; k < 4; ++k)
        types[k] = orvella::Utf8ToCp1251(VertexTypeExportText(static_cast<VertexType>(k)));
    const size_t markingRoom = 32 + counts.Room();
    return WritePieces(pieces.size(), pool, sink, [&](size_t i, Buffer& out) {
        const Piece& piece = pieces[i];
        FiredTexts fired([&](const uint8_t* set) {
            std::string text;
            for (int32_t t = 0; t < tree.m_nTransitions; ++t) {
                if (!set[t])
                    continue;
                text += TransitionLetter(tree.m_pMoment[static_cast<size_t>(t)]);
                text += std::to_string(t);
                text += ' ';
            }
            text += '\t';
            return text;
        });
        std::string start;
        int64_t row = piece.branch;
        for (size_t k = piece.from; k < piece.to; ++k) {
            const CTreeVertex* a = starts[k];
            start.resize(markingRoom + 1);
            char* e = PutMarking(start.data(), counts, *a, P);
            *e++ = '\t';
            start.resize(static_cast<size_t>(e - start.data()));
            for (const CTreeVertex& b : tree.Children(*a)) {
                const std::string& firedText = fired.Of(tree.Fired(b));
                const std::string& type = types[b.m_nType & 3];
                char* p = out.Room(64 + start.size() + firedText.size() + markingRoom + type.size());
                p = PutPadded(p, piece.tier);
                *p++ = '\t';
                p = PutPadded(p, row++);
                *p++ = '\t';
                p = Put(p, start);
                p = Put(p, firedText);
                p = PutMarking(p, counts, b, P);
                *p++ = '\t';
                p = Put(p, type);
                *p++ = '\n';
                out.Done(p);
            }
        }
    });
}

// Pieces over the numbered vertices: runs of about kRowsPerPiece vertices, then
// runs of vertices with about kRowsPerPiece children between them.
struct Runs {
    std::vector<std::pair<size_t, size_t>> vertices, edges;
    size_t firstWithChildren = 0;

    explicit Runs(const CReachingTree& tree)
    {
        const size_t n = tree.m_vertices.size();
        for (size_t v = 0; v < n; v += kRowsPerPiece)
            vertices.emplace_back(v, std::min(n, v + kRowsPerPiece));
        size_t rows = 0, from = 0;
        firstWithChildren = n;
        for (size_t v = 0; v < n; ++v) {
            const size_t c = tree.Children(*tree.m_vertices[v]).size();
            if (c > 0 && firstWithChildren == n)
                firstWithChildren = v;
            rows += c;
            if (rows >= kRowsPerPiece || v + 1 == n) {
                edges.emplace_back(from, v + 1);
                rows = 0;
                from = v + 1;
            }
        }
    }
    size_t Pieces() const { return 2 + vertices.size() + edges.size(); }
};

bool WriteJson(const CReachingTree& tree, WorkerPool* pool, const orvella::PieceSink& sink)
{
    const int32_t P = tree.m_nPositions, T = tree.m_nTransitions;
    const Runs runs(tree);
    const CountTexts counts(tree, pool);
    const size_t room = 96 + counts.Room();
    return WritePieces(runs.Pieces(), pool, sink, [&](size_t i, Buffer& out) {
        if (i == 0) {
            std::string head = "{\"positions\":" + std::to_string(P) + ",\"transitions\":" + std::to_string(T) +
                               ",\"moment\":[";
            for (int32_t t = 0; t < T; ++t) {
                if (t)
                    head += ',';
                head += tree.m_pMoment[static_cast<size_t>(t)] ? '1' : '0';
            }
            head += "],\"vertices\":[";
            out.Append(head);
            return;
        }
        --i;
        if (i < runs.vertices.size()) {
            const auto [from, to] = runs.vertices[i];
            for (size_t v = from; v < to; ++v) {
                const CTreeVertex& x = *tree.m_vertices[v];
                char* p = out.Room(room);
                p = Put(p, v == 0 ? std::string_view("\n{\"number\":") : std::string_view(",\n{\"number\":"));
                p = PutInt(p, x.m_nNumber);
                p = Put(p, ",\"type\":\"");
                p = Put(p, kTypeNames[x.m_nType & 3]);
                p = Put(p, "\",\"marking\":[");
                p = counts.Put(p, x);
                p = Put(p, "],\"parent\":");
                const CTreeVertex* parent = tree.Parent(x);
                p = parent ? PutInt(p, parent->m_nNumber) : Put(p, "null");
                *p++ = '}';
                out.Done(p);
            }
            if (i + 1 == runs.vertices.size())
                out.Append("],\"edges\":[");
            return;
        }
        i -= runs.vertices.size();
        if (i < runs.edges.size()) {
            if (runs.vertices.empty() && i == 0)
                out.Append("],\"edges\":[");
            FiredTexts fired([&](const uint8_t* set) {
                std::string text;
                for (int32_t t = 0; t < T; ++t) {
                    if (!set[t])
                        continue;
                    if (!text.empty())
                        text += ',';
                    text += std::to_string(t);
                }
                return text;
            });
            const auto [from, to] = runs.edges[i];
            for (size_t v = from; v < to; ++v) {
                const CTreeVertex& a = *tree.m_vertices[v];
                bool firstOfAll = v == runs.firstWithChildren;
                for (const CTreeVertex& c : tree.Children(a)) {
                    const std::string& firedText = fired.Of(tree.Fired(c));
                    char* p = out.Room(room + firedText.size());
                    p = Put(p, firstOfAll ? std::string_view("\n{\"from\":") : std::string_view(",\n{\"from\":"));
                    firstOfAll = false;
                    p = PutInt(p, a.m_nNumber);
                    p = Put(p, ",\"to\":");
                    p = PutInt(p, c.m_nNumber);
                    p = Put(p, ",\"type\":\"");
                    p = Put(p, kTypeNames[c.m_nType & 3]);
                    p = Put(p, "\",\"fired\":[");
                    p = Put(p, firedText);
                    p = Put(p, "],\"marking\":[");
                    p = counts.Put(p, c);
                    p = Put(p, "]}");
                    out.Done(p);
                }
            }
            return;
        }
        if (runs.vertices.empty() && runs.edges.empty())
            out.Append("],\"edges\":[");
        out.Append("]}\n");
    });
}

bool WriteDot(const CReachingTree& tree, WorkerPool* pool, const orvella::PieceSink& sink)
{
    const int32_t P = tree.m_nPositions;
    const Runs runs(tree);
    const CountTexts counts(tree, pool);
    const size_t room = 64 + counts.Room();
    return WritePieces(runs.Pieces(), pool, sink, [&](size_t i, Buffer& out) {
        if (i == 0) {
            out.Append("digraph reaching {\n  node [shape=box];\n");
            return;
        }
        --i;
        if (i < runs.vertices.size()) {
            const auto [from, to] = runs.vertices[i];
            for (size_t v = from; v < to; ++v) {
                const CTreeVertex& x = *tree.m_vertices[v];
                char* p = out.Room(room);
                p = Put(p, "  v");
                p = PutInt(p, x.m_nNumber);
                p = Put(p, " [label=\"");
                p = PutMarking(p, counts, x, P);
                p = Put(p, "\"];\n");
                out.Done(p);
            }
            return;
        }
        i -= runs.vertices.size();
        if (i < runs.edges.size()) {
            FiredTexts fired([&](const uint8_t* set) {
                std::string text;
                for (int32_t t = 0; t < tree.m_nTransitions; ++t) {
                    if (!set[t])
                        continue;
                    text += TransitionLetter(tree.m_pMoment[static_cast<size_t>(t)]);
                    text += std::to_string(t);
                    text += ' ';
                }
                return text;
            });
            const auto [from, to] = runs.edges[i];
            for (size_t v = from; v < to; ++v) {
                const CTreeVertex& a = *tree.m_vertices[v];
                for (const CTreeVertex& c : tree.Children(a)) {
                    const std::string& firedText = fired.Of(tree.Fired(c));
                    char* p = out.Room(64 + firedText.size());
                    p = Put(p, "  v");
                    p = PutInt(p, a.m_nNumber);
                    p = Put(p, " -> v");
                    p = PutInt(p, c.m_nNumber);
                    p = Put(p, " [label=\"");
                    p = Put(p, firedText);
                    p = Put(p, "\"];\n");
                    out.Done(p);
                }
            }
            return;
        }
        out.Append("}\n");
    });
}

}  // namespace

bool WriteTree(const CReachingTree& tree, TreeFormat format, const orvella::PieceSink& sink, int jobs)
{
    // Small trees are formatted in the same pieces, on the calling thread alone.
    std::unique_ptr<WorkerPool> pool;
    if (jobs > 1 && tree.EdgeCount() >= static_cast<int64_t>(4 * kRowsPerPiece))
        pool = std::make_unique<WorkerPool>(jobs);
    switch (format) {
    case TreeFormat::Json: return WriteJson(tree, pool.get(), sink);
    case TreeFormat::Dot: return WriteDot(tree, pool.get(), sink);
    case TreeFormat::Text: break;
    }
    if (jobs <= 1)
        return WriteTreeExport(tree, [&](std::string_view piece) { return sink(piece); });
    return WriteText(tree, pool.get(), sink);
}

bool WriteTree(const CReachingTree& tree, TreeFormat format, const TreeSink& sink, int jobs)
{
    class Copying final : public orvella::PieceSink {
    public:
        explicit Copying(const TreeSink& sink) : m_sink(sink) {}
        bool operator()(std::string_view piece) const override { return m_sink(piece); }

    private:
        const TreeSink& m_sink;
    };
    return WriteTree(tree, format, Copying(sink), jobs);
}
