#include "reaching/tree_text.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "platform/encoding.h"

namespace {

void AppendInt(std::string& out, int64_t value)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// "%7d": right-aligned in seven characters.
void AppendPadded(std::string& out, int64_t value)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    const auto len = static_cast<size_t>(r.ptr - buf);
    if (len < 7)
        out.append(7 - len, ' ');
    out.append(buf, len);
}

struct ExportTexts {
    std::string header;
    std::string types[4];
};

const ExportTexts& Texts()
{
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

}  // namespace

void AppendMarkingText(std::string& out, int32_t number, const int32_t* marking, int32_t positions)
{
    out += 'M';
    AppendInt(out, number);
    out += ' ';
    for (int32_t p = 0; p < positions; ++p) {
        out += p == 0 ? '(' : ',';
        AppendInt(out, marking[p]);
    }
    out += ')';
}

std::string MarkingText(int32_t number, const int32_t* marking, int32_t positions)
{
    std::string s;
    AppendMarkingText(s, number, marking, positions);
    return s;
}

std::string MarkingText(const CReachingTree& tree, const CTreeVertex& vertex)
{
    return MarkingText(vertex.m_nNumber, vertex.m_pMarking, tree.m_nPositions);
}

void AppendTransitionText(std::string& out, const CReachingTree& tree, const CTreeVertex& vertex)
{
    for (int32_t t = 0; t < tree.m_nTransitions; ++t) {
        if (!vertex.m_pFired[t])
            continue;
        out += tree.m_pMoment[static_cast<size_t>(t)] ? 'm' : 't';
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
    std::vector<const CTreeVertex*> current{tree.m_pRoot}, next;
    TierRow row;
    row.tier = 1;
    row.branch = 1;
    while (!current.empty()) {
        next.clear();
        for (const CTreeVertex* a : current) {
            for (const CTreeVertex& b : a->m_children) {
                row.start = a;
                row.end = &b;
                if (!visit(row))
                    return;
                ++row.branch;
                if (b.m_nType == ordinary)
                    next.push_back(&b);
            }
        }
        ++row.tier;
        current.swap(next);
    }
}

char* PutInt(char* p, int64_t v)
{
    if (v >= 0 && v < 10) {
        *p++ = static_cast<char>('0' + v);
        return p;
    }
    return std::to_chars(p, p + 24, v).ptr;
}

// "M%d (counts)" straight into p, which has room for it.
char* PutMarking(char* p, int32_t number, const int32_t* marking, int32_t positions)
{
    *p++ = 'M';
    p = PutInt(p, number);
    *p++ = ' ';
    for (int32_t i = 0; i < positions; ++i) {
        *p++ = i == 0 ? '(' : ',';
        p = PutInt(p, marking[i]);
    }
    *p++ = ')';
    return p;
}

size_t MarkingRoom(int32_t positions) { return 16 + 12 * static_cast<size_t>(positions); }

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

void AppendTreeExportLine(std::string& out, const CReachingTree& tree, const TierRow& row)
{
    AppendPadded(out, row.tier);
    out += '\t';
    AppendPadded(out, row.branch);
    out += '\t';
    AppendMarkingText(out, row.start->m_nNumber, row.start->m_pMarking, tree.m_nPositions);
    out += '\t';
    AppendTransitionText(out, tree, *row.end);
    out += '\t';
    AppendMarkingText(out, row.end->m_nNumber, row.end->m_pMarking, tree.m_nPositions);
    out += '\t';
    out += Texts().types[row.end->m_nType & 3];
    out += '\n';
}

bool WriteTreeExport(const CReachingTree& tree, const std::function<bool(std::string_view)>& sink)
{
    constexpr size_t kChunk = 512 * 1024;
    const int32_t P = tree.m_nPositions;
    const size_t room = 48 + 2 * MarkingRoom(P) + 12 * static_cast<size_t>(tree.m_nTransitions);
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
    bool ok = true;
    Walk(tree, [&](const TierRow& row) {
        if (row.start != start) {
            start = row.start;
            startText.resize(MarkingRoom(P));
            startText.resize(static_cast<size_t>(
                PutMarking(startText.data(), start->m_nNumber, start->m_pMarking, P) - startText.data()));
            startText += '\t';
        }
        auto fired = firedTexts.find(row.end->m_pFired);
        if (fired == firedTexts.end()) {
            std::string text;
            AppendTransitionText(text, tree, *row.end);
            text += '\t';
            fired = firedTexts.emplace(row.end->m_pFired, std::move(text)).first;
        }
        if (used + room + startText.size() + fired->second.size() > buf.size()) {
            buf.resize(used + room + startText.size() + fired->second.size());
        }
        char* p = buf.data() + used;
        char num[24];
        for (int32_t v : {row.tier, row.branch}) {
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
        p = PutMarking(p, row.end->m_nNumber, row.end->m_pMarking, P);
        *p++ = '\t';
        const std::string& type = Texts().types[row.end->m_nType & 3];
        std::memcpy(p, type.data(), type.size());
        p += type.size();
        *p++ = '\n';
        used = static_cast<size_t>(p - buf.data());
        if (used >= kChunk)
            ok = flush();
        return ok;
    });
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
                                 const std::function<bool()>& cancelled)
{
    return orvella::WriteStreamed(
        path, [&](const orvella::PieceSink& sink) { return WriteTreeExport(tree, sink); }, cancelled);
}
