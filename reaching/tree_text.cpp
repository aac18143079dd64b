/*
 * Turns the vertices and edges of a reaching tree into text. One breadth-first walk feeds the
 * public visitor, the row table and the serial export, and goes below ordinary vertices only. The
 * serial export formats rows straight into one buffer and hands it to the sink each time it passes
 * the chunk size, while the file export leaves formatting to WriteTree inside a streamed writer.
 * The fixed Windows-1251 texts are converted once and shared by all rows.
 */
#include "reaching/tree_text.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "platform/encoding.h"
#include "reaching/tree_formats.h"

namespace {

void AppendInt(std::string& out, int64_t value)
{
    // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room
    // here. It writes no terminating zero, hence the append by pointer range.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

struct ExportTexts {
    std::string header;
    std::string types[4];
};

const ExportTexts& Texts()
{
    // Built on first use and kept until the program ends, so the view TreeExportHeader returns
    // stays valid.
    static const ExportTexts texts = [] {
        ExportTexts t;
        t.header = orvella::Utf8ToCp1251(
            "N яруса |\tN ветви |\tНач. вершина |\tЗапускаемые переходы |\tКон. вершина |\tТип вершины\n");
        for (int i = 0; i < 4; ++i)
            t.types[i] = orvella::Utf8ToCp1251(VertexTypeExportText(static_cast<VertexType>(i)));
        return t;
    }();
    return texts;
}

std::span<const int32_t> Counts(const int32_t* marking, int32_t positions)
{
    // A negative count would turn into a huge size_t, so it gives an empty span instead.
    return {marking, static_cast<size_t>(positions > 0 ? positions : 0)};
}

}  // namespace

std::string MarkingText(const CReachingTree& tree, const CTreeVertex& vertex)
{
    const std::vector<int32_t> m = tree.Marking(vertex);
    return MarkingText(vertex.m_nNumber, Counts(m.data(), tree.m_nPositions));
}

void AppendTransitionText(std::string& out, const CReachingTree& tree, const CTreeVertex& vertex)
{
    const uint8_t* fired = tree.Fired(vertex);
    for (int32_t t = 0; t < tree.m_nTransitions; ++t) {
        if (!fired[t])
            continue;
        out += TransitionLetter(tree.m_pMoment[static_cast<size_t>(t)]);
        AppendInt(out, t);
        out += ' ';
    }
}

std::string TransitionText(const CReachingTree& tree, const CTreeVertex& vertex)
{
    std::string s;
    AppendTransitionText(s, tree, vertex);
    return s;
}

std::string_view VertexTypeText(VertexType type)
{
    switch (type) {
    case duplicate: return "Дублирующая";
    case covering: return "Покрывающая";
    case terminal: return "Терминальная";
    case ordinary: break;
    }
    return {};
}

std::string_view VertexTypeExportText(VertexType type)
{
    // The file has always spelt this one without its first "р".
    return type == terminal ? std::string_view("Теминальная") : VertexTypeText(type);
}

namespace {

// The tier walk for any visitor returning false to stop.
template <class Visit>
void Walk(const CReachingTree& tree, Visit&& visit)
{
    if (!tree.m_pRoot)
        return;
    // Two lists hold the tier being read and the one below it. The branch number runs on across
    // tiers: a root with two ordinary children of one child each gives tier and branch 1 1, 1 2, 2
    // 3, 2 4.
    std::vector<const CTreeVertex*> current{tree.m_pRoot}, next;
    TierRow row;
    row.tier = 1;
    row.branch = 1;
    while (!current.empty()) {
        next.clear();
        for (const CTreeVertex* a : current) {
            for (const CTreeVertex& b : tree.Children(*a)) {
                row.start = a;
                row.end = &b;
                if (!visit(row))
                    return;
                ++row.branch;
                // A vertex of another type still appears as the end of a row but never as a start.
                if (b.m_nType == ordinary)
                    next.push_back(&b);
            }
        }
        ++row.tier;
        current.swap(next);
    }
}

}  // namespace

void WalkTiers(const CReachingTree& tree, const std::function<bool(const TierRow&)>& visit)
{
    Walk(tree, visit);
}

std::vector<TierRow> TierRows(const CReachingTree& tree)
{
    std::vector<TierRow> rows;
    rows.reserve(static_cast<size_t>(tree.EdgeCount()));
    Walk(tree, [&](const TierRow& r) {
        rows.push_back(r);
        return true;
    });
    return rows;
}

std::string_view TreeExportHeader() { return Texts().header; }

bool WriteTreeExport(const CReachingTree& tree, const std::function<bool(std::string_view)>& sink)
{
    constexpr size_t kChunk = 512 * 1024;
    const int32_t P = tree.m_nPositions;
    // Upper bound for a row without its two cached texts. The 48 covers two numbers of up to 10
    // digits with their tabs (22), an 11-byte type text, and the last tab and line feed.
    const size_t room = 48 + 2 * MarkingTextRoom(static_cast<size_t>(P)) + 12 * static_cast<size_t>(tree.m_nTransitions);
    std::string buf(kChunk + room, '\0');
    size_t used = 0;
    auto flush = [&] {
        const bool ok = sink(std::string_view(buf.data(), used));
        used = 0;
        return ok;
    };
    const std::string_view header = TreeExportHeader();
    std::memcpy(buf.data(), header.data(), header.size());
    used = header.size();

    // The start vertex's text is the same for all its rows, and the transition
    // text the same for every edge with the same fired set.
    const CTreeVertex* start = nullptr;
    std::string startText;
    std::unordered_map<const uint8_t*, std::string> firedTexts;
    std::vector<int32_t> counts(static_cast<size_t>(std::max(P, 1)));
    bool ok = true;
    Walk(tree, [&](const TierRow& row) {
        // Comparing with the previous start is enough, because the walk lists all children of one
        // vertex in a row.
        if (row.start != start) {
            start = row.start;
            startText.clear();
            tree.CopyMarking(*start, counts.data());
            AppendMarkingText(startText, start->m_nNumber, Counts(counts.data(), P));
            startText += '\t';
        }
        // Keyed by the address of the fired set, not its contents; an equal set at another address
        // is only formatted once more.
        auto fired = firedTexts.find(tree.Fired(*row.end));
        if (fired == firedTexts.end()) {
            std::string text;
            AppendTransitionText(text, tree, *row.end);
            text += '\t';
            fired = firedTexts.emplace(tree.Fired(*row.end), std::move(text)).first;
        }
        // The row is written through a raw pointer without further checks, so the buffer must grow
        // first. Growing may move it, which is why p is taken afterwards.
        if (used + room + startText.size() + fired->second.size() > buf.size()) {
            buf.resize(used + room + startText.size() + fired->second.size());
        }
        char* p = buf.data() + used;
        char num[24];
        for (int32_t v : {row.tier, row.branch}) {
            // Right-aligned to seven characters: 12 gets five spaces in front, while a number of
            // eight digits is written whole.
            const auto len = static_cast<size_t>(std::to_chars(num, num + sizeof num, v).ptr - num);
            for (size_t k = len; k < 7; ++k)
                *p++ = ' ';
            std::memcpy(p, num, len);
            p += len;
            *p++ = '\t';
        }
        std::memcpy(p, startText.data(), startText.size());
        p += startText.size();
        std::memcpy(p, fired->second.data(), fired->second.size());
        p += fired->second.size();
        // Reusing counts is fine here, since the start marking already lives on as text in
        // startText.
        tree.CopyMarking(*row.end, counts.data());
        p = PutMarkingText(p, row.end->m_nNumber, Counts(counts.data(), P));
        *p++ = '\t';
        // The mask keeps the index within the four type texts.
        const std::string& type = Texts().types[row.end->m_nType & 3];
        std::memcpy(p, type.data(), type.size());
        p += type.size();
        *p++ = '\n';
        used = static_cast<size_t>(p - buf.data());
        // Checked only after a whole row, so every piece ends with a line feed and may run
        // somewhat past kChunk.
        if (used >= kChunk)
            ok = flush();
        return ok;
    });
    // Sends the remainder, which for an empty tree is the header alone. After a refused piece ok
    // is false and the sink is not called again.
    if (ok && used > 0)
        ok = flush();
    return ok;
}

std::string TreeExportText(const CReachingTree& tree)
{
    std::string all;
    WriteTreeExport(tree, [&](std::string_view piece) {
        all += piece;
        return true;
    });
    return all;
}

orvella::IoResult ExportTreeFile(const CReachingTree& tree, const std::filesystem::path& path,
                                 const std::function<bool()>& cancelled, int jobs)
{
    return orvella::WriteStreamed(
        path,
        [&](const orvella::PieceSink& sink) {
            return WriteTree(tree, TreeFormat::Text, sink, jobs);
        },
        cancelled);
}
