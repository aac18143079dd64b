// orvella-cli tree NET [-o FILE] [--format text|json|dot] [--jobs N] [--max-vertices N] [--max-memory BYTES]

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <algorithm>

#include "cli/cli_util.h"
#include "model/net_doc.h"
#include "platform/file_io.h"
#include "reaching/reaching_tree.h"
#include "reaching/tree_text.h"

namespace {

constexpr std::string_view kTypeNames[] = {"ordinary", "duplicate", "covering", "terminal"};

void PrintHelp()
{
    std::cout << "Usage: orvella-cli tree NET [-o FILE] [--format text|json|dot] [--jobs N]\n"
                 "                        [--max-vertices N] [--max-memory BYTES]\n"
                 "\n"
                 "Builds the reaching tree of the net from its current marking.\n"
                 "\n"
                 "  --format text   the export file: a header line and one tab-separated line per\n"
                 "                  edge, tier by tier, in Windows-1251 (the default)\n"
                 "  --format json   one object: positions, transitions, moment flags, the numbered\n"
                 "                  vertices and every edge (omega is -1)\n"
                 "  --format dot    the marking graph for Graphviz\n"
                 "  -o FILE         write to FILE (replaced only once complete) instead of stdout\n"
                 "  --jobs N        build and write on N threads (default: all cores); every N\n"
                 "                  gives the same bytes, 1 works on one thread\n"
                 "  --max-vertices N    stop with an error beyond N numbered vertices\n"
                 "  --max-memory BYTES  stop with an error before the build needs more memory\n"
                 "                      (default: half of the physical memory)\n"
                 "\n"
                 "Exit status: 0 success, 1 the build could not finish (moment transitions firing\n"
                 "without end, a count overflow, a limit), 2 usage error, 3 a file that cannot\n"
                 "be read or written.\n";
}

void AppendInt(std::string& out, int64_t value)
{
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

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

// Appends to a buffer and hands it to the sink now and then.
class Writer {
public:
    explicit Writer(const orvella::PieceSink& out) : m_out(out) {}
    std::string& Buffer() { return m_buf; }
    bool Step()
    {
        if (m_buf.size() < (size_t{1} << 18))
            return true;
        const bool ok = m_out(m_buf);
        m_buf.clear();
        return ok;
    }
    bool Done()
    {
        const bool ok = m_buf.empty() || m_out(m_buf);
        m_buf.clear();
        return ok;
    }

private:
    const orvella::PieceSink& m_out;
    std::string m_buf;
};

bool WriteJson(const CReachingTree& tree, const orvella::PieceSink& out)
{
    Writer w(out);
    std::string& s = w.Buffer();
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
        AppendCounts(s, v->m_pMarking, P);
        s += ",\"parent\":";
        if (v->m_pParent)
            AppendInt(s, v->m_pParent->m_nNumber);
        else
            s += "null";
        s += '}';
        if (!w.Step())
            return false;
    }
    s += "],\"edges\":[";
    first = true;
    for (const CTreeVertex* v : tree.m_vertices) {
        for (const CTreeVertex& c : v->m_children) {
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
                if (!c.m_pFired[t])
                    continue;
                if (!firstFired)
                    s += ',';
                firstFired = false;
                AppendInt(s, t);
            }
            s += "],\"marking\":";
            AppendCounts(s, c.m_pMarking, P);
            s += '}';
            if (!w.Step())
                return false;
        }
    }
    s += "]}\n";
    return w.Done();
}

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

bool WriteDot(const CReachingTree& tree, const orvella::PieceSink& out)
{
    Writer w(out);
    std::string& s = w.Buffer();
    s += "digraph reaching {\n  node [shape=box];\n";
    for (const CTreeVertex* v : tree.m_vertices) {
        s += "  v";
        AppendInt(s, v->m_nNumber);
        s += " [label=";
        AppendDotString(s, MarkingText(tree, *v));
        s += "];\n";
        if (!w.Step())
            return false;
    }
    for (const CTreeVertex* v : tree.m_vertices) {
        for (const CTreeVertex& c : v->m_children) {
            s += "  v";
            AppendInt(s, v->m_nNumber);
            s += " -> v";
            AppendInt(s, c.m_nNumber);
            s += " [label=";
            AppendDotString(s, TransitionText(tree, c));
            s += "];\n";
            if (!w.Step())
                return false;
        }
    }
    s += "}\n";
    return w.Done();
}

}  // namespace

int RunTree(cli::Args args)
{
    std::string net, output, format = "text";
    BuildOptions options;
    options.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (cli::IsHelp(a)) {
            PrintHelp();
            return cli::kOk;
        }
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "-o" || a == "--output") {
            const auto v = value();
            if (!v)
                return cli::UsageError("tree", std::string(a) + " needs a FILE");
            output = std::string(*v);
        } else if (a == "--format") {
            const auto v = value();
            if (!v || (*v != "text" && *v != "json" && *v != "dot"))
                return cli::UsageError("tree", "--format takes text, json or dot");
            format = std::string(*v);
        } else if (a == "--jobs" || a == "-j") {
            const auto v = value();
            const auto n = v ? cli::ParseInteger(*v) : std::nullopt;
            if (!n || *n <= 0 || *n > 1024)
                return cli::UsageError("tree", std::string(a) + " takes a whole number from 1 to 1024");
            options.jobs = static_cast<int>(*n);
        } else if (a == "--max-vertices" || a == "--max-memory") {
            const auto v = value();
            const auto n = v ? cli::ParseUnsigned(*v) : std::nullopt;
            if (!n || *n == 0 || (a == "--max-vertices" && *n > uint64_t(INT64_MAX)))
                return cli::UsageError("tree", std::string(a) + " takes a positive whole number");
            if (a == "--max-vertices")
                options.maxVertices = static_cast<int64_t>(*n);
            else
                options.maxMemory = *n;
        } else if (a.size() > 1 && a[0] == '-') {
            return cli::UsageError("tree", "unknown option '" + std::string(a) + "'");
        } else if (net.empty()) {
            net = std::string(a);
        } else {
            return cli::UsageError("tree", "tree takes one NET file");
        }
    }
    if (net.empty())
        return cli::UsageError("tree", "tree takes one NET file");
    const std::string inputs[] = {net};
    if (!output.empty() && output != "-")
        if (const auto refused = cli::CheckOutputName("tree", output, inputs))
            return *refused;

    CReachingTree tree;
    {
        COrvellaDoc doc;
        if (!cli::LoadNet(net, doc))
            return cli::kBadFile;
        const BuildResult r = tree.Build(doc.Snapshot(), options);
        if (!r) {
            cli::Error(net + ": " + r.message);
            return cli::kFailed;
        }
    }

    // Written as it is made; a regular file replaces the old one only when complete.
    const orvella::IoResult written = orvella::WriteStreamed(output, [&](const orvella::PieceSink& sink) {
        if (format == "json")
            return WriteJson(tree, sink);
        if (format == "dot")
            return WriteDot(tree, sink);
        return WriteTreeExport(tree, sink);
    });
    if (!written) {
        cli::Error((output.empty() || output == "-" ? std::string("standard output") : output) + ": " + written.error);
        return cli::kBadFile;
    }
    return cli::kOk;
}
