#include "reaching/tree_formats.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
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

// A piece's bytes, written through a raw pointer: Room(n) makes room for n more
// bytes and returns where they go, Done(p) marks what was written up to p. Its
// memory is kept for the next piece.
class Buffer {
public:
    std::string_view View() const { return {m_data.get(), m_used}; }
    void Clear() { m_used = 0; }
    char* Room(size_t n)
    {
        if (m_used + n > m_capacity) {
            const size_t capacity = std::max({m_capacity * 2, m_used + n, size_t{1} << 16});
            std::unique_ptr<char[]> grown(new char[capacity]);
            if (m_used)
                std::memcpy(grown.get(), m_data.get(), m_used);
            m_data = std::move(grown);
            m_capacity = capacity;
        }
        return m_data.get() + m_used;
    }
    void Done(char* p) { m_used = static_cast<size_t>(p - m_data.get()); }
    void Append(std::string_view text)
    {
        char* p = Room(text.size());
        std::memcpy(p, text.data(), text.size());
        Done(p + text.size());
    }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0, m_used = 0;
};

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

// Calls format(i, out) for the pieces i = 0 .. n-1 and hands their bytes to sink in
// order. With a pool, rounds of pieces are formatted on its threads while the
// calling thread hands the round before to the sink.
template <class Format>
bool WritePieces(size_t n, WorkerPool* pool, const TreeSink& sink, Format&& format)
{
    constexpr size_t kFlush = size_t{1} << 19;
    if (!pool || n < 4) {
        Buffer buf;
        for (size_t i = 0; i < n; ++i) {
            format(i, buf);
            if (buf.View().size() >= kFlush) {
                if (!sink(buf.View()))
                    return false;
                buf.Clear();
            }
        }
        return buf.View().empty() || sink(buf.View());
    }
    const size_t width = static_cast<size_t>(pool->Threads()) * 4;
    std::vector<Buffer> ready(width), next(width);
    std::atomic<bool> outOfMemory{false};
    auto round = [&](size_t r, std::vector<Buffer>& bufs) {
        const size_t from = r * width, count = std::min(width, n - from);
        pool->Run(count, [&](size_t k) {
            try {
                bufs[k].Clear();
                format(from + k, bufs[k]);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
        });
    };
    const size_t rounds = (n + width - 1) / width;
    if (rounds > 0)
        round(0, ready);
    for (size_t r = 0; r < rounds; ++r) {
        std::thread ahead;
        if (r + 1 < rounds && !outOfMemory)
            ahead = std::thread([&, r] { round(r + 1, next); });
        bool ok = !outOfMemory;
        const size_t count = std::min(width, n - r * width);
        for (size_t k = 0; k < count && ok; ++k)
            if (!ready[k].View().empty())
                ok = sink(ready[k].View());
        if (ahead.joinable())
            ahead.join();
        if (outOfMemory)
            throw std::bad_alloc();
        if (!ok)
            return false;
        ready.swap(next);
    }
    return true;
}

constexpr size_t kRowsPerPiece = 8192;

// The export file. Pieces are runs of start vertices of one tier with about
// kRowsPerPiece rows.
bool WriteText(const CReachingTree& tree, WorkerPool* pool, const TreeSink& sink)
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

bool WriteJson(const CReachingTree& tree, WorkerPool* pool, const TreeSink& sink)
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

bool WriteDot(const CReachingTree& tree, WorkerPool* pool, const TreeSink& sink)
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

bool WriteTree(const CReachingTree& tree, TreeFormat format, const TreeSink& sink, int jobs)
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
        return WriteTreeExport(tree, sink);
    return WriteText(tree, pool.get(), sink);
}
