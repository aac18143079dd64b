/*
 * Turns a finished tree into one string by walking m_vertices, and for the edges the children of
 * each vertex. The tree is only read, and the output order is that of the vertex list and then of
 * the child lists. An edge takes its source from the parent and its target from the child's
 * number, so a duplicate child becomes an edge back to the vertex it repeats. The small helpers
 * append to the caller's string and never clear it.
 */
#include "tests/reaching/reference_formats.h"

#include <charconv>
#include <string_view>

#include "reaching/tree_text.h"

namespace {

// Indexed by the type code, so the order must follow the codes. The mask with 3 at the uses keeps
// the index within these four entries.
constexpr std::string_view kTypeNames[] = {"ordinary", "duplicate", "covering", "terminal"};

void AppendInt(std::string& out, int64_t value)
{
    // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run
    // out of room. to_chars writes no terminator; the returned pointer marks the end.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// Unbounded counts stay -1, as in [1,-1,0]; n = 0 gives [].
void AppendCounts(std::string& out, const int32_t* counts, int32_t n)
{
    out += '[';
    for (int32_t i = 0; i < n; ++i) {
        if (i)
            out += ',';
        AppendInt(out, counts[i]);
    }
    out += ']';
}

// Only quotes and backslashes are escaped, so a"b becomes "a\"b"; other characters pass unchanged.
void AppendDotString(std::string& out, const std::string& text)
{
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string ReferenceJson(const CReachingTree& tree)
{
    std::string s;
    const int32_t P = tree.m_nPositions, T = tree.m_nTransitions;
    s += "{\"positions\":";
    AppendInt(s, P);
    s += ",\"transitions\":";
    AppendInt(s, T);
    s += ",\"moment\":[";
    for (int32_t t = 0; t < T; ++t) {
        if (t)
            s += ',';
        s += tree.m_pMoment[static_cast<size_t>(t)] ? '1' : '0';
    }
    s += "],\"vertices\":[";
    bool first = true;
    for (const CTreeVertex* v : tree.m_vertices) {
        s += first ? "\n{\"number\":" : ",\n{\"number\":";
        first = false;
        AppendInt(s, v->m_nNumber);
        s += ",\"type\":\"";
        s += kTypeNames[v->m_nType & 3];
        s += "\",\"marking\":";
        AppendCounts(s, tree.Marking(*v).data(), P);
        s += ",\"parent\":";
        if (tree.Parent(*v))
            AppendInt(s, tree.Parent(*v)->m_nNumber);
        else
            s += "null";
        s += '}';
    }
    s += "],\"edges\":[";
    // The edges form a new array, so its first element must again go without a comma.
    first = true;
    for (const CTreeVertex* v : tree.m_vertices) {
        for (const CTreeVertex& c : tree.Children(*v)) {
            s += first ? "\n{\"from\":" : ",\n{\"from\":";
            first = false;
            AppendInt(s, v->m_nNumber);
            s += ",\"to\":";
            AppendInt(s, c.m_nNumber);
            s += ",\"type\":\"";
            s += kTypeNames[c.m_nType & 3];
            s += "\",\"fired\":[";
            bool firstFired = true;
            for (int32_t t = 0; t < T; ++t) {
                // The flags become a list of indices: 1, 0, 1 is written as [0,2]. The comma needs
                // its own marker because the first flag may be clear.
                if (!tree.Fired(c)[t])
                    continue;
                if (!firstFired)
                    s += ',';
                firstFired = false;
                AppendInt(s, t);
            }
            s += "],\"marking\":";
            AppendCounts(s, tree.Marking(c).data(), P);
            s += '}';
        }
    }
    s += "]}\n";
    return s;
}

std::string ReferenceDot(const CReachingTree& tree)
{
    std::string s = "digraph reaching {\n  node [shape=box];\n";
    for (const CTreeVertex* v : tree.m_vertices) {
        s += "  v";
        AppendInt(s, v->m_nNumber);
        s += " [label=";
        AppendDotString(s, MarkingText(tree, *v));
        s += "];\n";
    }
    // Each child gives one line, so parallel edges and loops are kept. If vertex 1 has a duplicate
    // child that repeats it, the line starts with v1 -> v1.
    for (const CTreeVertex* v : tree.m_vertices) {
        for (const CTreeVertex& c : tree.Children(*v)) {
            s += "  v";
            AppendInt(s, v->m_nNumber);
            s += " -> v";
            AppendInt(s, c.m_nNumber);
            s += " [label=";
            AppendDotString(s, TransitionText(tree, c));
            s += "];\n";
        }
    }
    s += "}\n";
    return s;
}
