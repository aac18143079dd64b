/*
 * Lays a graph out in a forked child that runs Graphviz and sends the centres back through a pipe,
 * while the parent watches for data, cancellation and the time limit. LayeredLayout first checks
 * the edge ends, because later steps index arrays by them; DistinctEdges then drops loops and
 * repeats, and BreadthFirstTree, run in the child, thins the rest to the edges that dot sees. The
 * parent takes the points only when byte count, status word and exit status all agree. Once the
 * fork has succeeded, the child is waited for before any return.
 */
#include "reaching/layered/layered_layout.h"

#include <graphviz/gvc.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace {

// What the child writes: a status word, then two int32 per vertex.
constexpr int32_t kChildOk = 0;
constexpr int32_t kChildFailed = 1;
constexpr int kMargin = 60;  // the first vertex centre lies this far in, as on the circle

// A pipe may take only part of a large block, so the rest is offered again until nothing is left.
// An interrupted call is repeated; any other error, or a return of zero, ends with false.
bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Runs in the child: lays the graph out with dot and writes the centres to fd.
[[noreturn]] void RunChild(int fd, int32_t n, const std::vector<GraphEdge>& edges)
{
    GVC_t* gvc = gvContext();
    Agraph_t* g = agopen(const_cast<char*>("g"), Agdirected, nullptr);
    if (!gvc || !g) {
        // A lone status word is shorter than the answer for even one vertex, so the parent's byte
        // count already tells the failure. _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        WriteAll(fd, &kChildFailed, sizeof kChildFailed);
        ::_exit(1);
    }
    // Small fixed circles without labels; no edge routing (the window draws straight
    // arrows); crossing reduction bounded for large graphs.
    agattr(g, AGRAPH, const_cast<char*>("rankdir"), const_cast<char*>("TB"));
    agattr(g, AGRAPH, const_cast<char*>("splines"), const_cast<char*>("none"));
    // Separations and node sizes are in inches, but coordinates come back in points, 72 to the
    // inch: a width of 0.28 is 20.16 points, so points serve as logical units without scaling.
    agattr(g, AGRAPH, const_cast<char*>("nodesep"), const_cast<char*>("0.35"));
    agattr(g, AGRAPH, const_cast<char*>("ranksep"), const_cast<char*>("0.6"));
    agattr(g, AGRAPH, const_cast<char*>("mclimit"), const_cast<char*>(n > 1000 ? "0.3" : "1"));
    agattr(g, AGRAPH, const_cast<char*>("newrank"), const_cast<char*>("true"));
    agattr(g, AGNODE, const_cast<char*>("shape"), const_cast<char*>("circle"));
    agattr(g, AGNODE, const_cast<char*>("fixedsize"), const_cast<char*>("true"));
    agattr(g, AGNODE, const_cast<char*>("width"), const_cast<char*>("0.28"));
    agattr(g, AGNODE, const_cast<char*>("height"), const_cast<char*>("0.28"));
    agattr(g, AGNODE, const_cast<char*>("label"), const_cast<char*>(""));
    std::vector<Agnode_t*> nodes(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = std::to_string(i);
        nodes[static_cast<std::size_t>(i)] = agnode(g, const_cast<char*>(name.c_str()), 1);
    }
    for (const GraphEdge& e : edges)
        agedge(g, nodes[static_cast<std::size_t>(e.from)], nodes[static_cast<std::size_t>(e.to)], nullptr, 1);
    if (gvLayout(gvc, g, "dot") != 0) {
        WriteAll(fd, &kChildFailed, sizeof kChildFailed);
        ::_exit(1);
    }
    std::vector<int32_t> out;
    out.reserve(2 * static_cast<std::size_t>(n) + 1);
    out.push_back(kChildOk);
    // The extremes must be known before any centre can be written, hence two passes. With maxY =
    // 200, a centre at y = 140 is sent as 200 - 140 + 60 = 120.
    double minX = 0, maxY = 0;
    for (int32_t i = 0; i < n; ++i) {
        const pointf c = ND_coord(nodes[static_cast<std::size_t>(i)]);
        minX = i == 0 ? c.x : std::min(minX, c.x);
        maxY = i == 0 ? c.y : std::max(maxY, c.y);
    }
    // Graphviz's y runs upward; ours downward.
    for (int32_t i = 0; i < n; ++i) {
        const pointf c = ND_coord(nodes[static_cast<std::size_t>(i)]);
        out.push_back(static_cast<int32_t>(std::lround(c.x - minX)) + kMargin);
        out.push_back(static_cast<int32_t>(std::lround(maxY - c.y)) + kMargin);
    }
    const bool written = WriteAll(fd, out.data(), out.size() * sizeof(int32_t));
    // No clean-up: the process ends here, and with it everything Graphviz holds.
    ::_exit(written ? 0 : 1);
}

// Serves the outcomes settled before a child runs: points stay empty and seconds stays 0.
LayeredResult Fail(LayeredStatus status, std::string message)
{
    LayeredResult r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

}  // namespace

std::vector<GraphEdge> DistinctEdges(const std::vector<GraphEdge>& edges)
{
    std::vector<GraphEdge> distinct;
    std::unordered_set<uint64_t> seen;
    seen.reserve(edges.size());
    for (const GraphEdge& e : edges) {
        if (e.from == e.to)
            continue;
        // Both ends packed into one number, start in the upper half, so direction counts: 1 to 2
        // gives 4294967298, 2 to 1 gives 8589934593. The first of equal edges is kept, in input
        // order.
        const uint64_t key = (uint64_t{static_cast<uint32_t>(e.from)} << 32) | static_cast<uint32_t>(e.to);
        if (seen.insert(key).second)
            distinct.push_back(e);
    }
    return distinct;
}

std::vector<GraphEdge> BreadthFirstTree(int32_t vertexCount, const std::vector<GraphEdge>& edges)
{
    const std::size_t n = static_cast<std::size_t>(std::max(vertexCount, 0));
    // The edges by start vertex, in their order (a counting sort).
    std::vector<std::size_t> first(n + 1, 0);
    // Counting one slot further on lets the running sum turn first[v] into the start of v's
    // stretch and first[v + 1] into its end. For 0-1, 2-0, 0-2 the counts 0, 2, 0, 1 become 0, 2,
    // 2, 3, and targets becomes 1, 2, 0.
    for (const GraphEdge& e : edges)
        ++first[static_cast<std::size_t>(e.from) + 1];
    for (std::size_t v = 0; v < n; ++v)
        first[v + 1] += first[v];
    std::vector<int32_t> targets(edges.size());
    // A separate copy advances while targets is filled, because the search below still needs the
    // starts in first.
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (const GraphEdge& e : edges)
        targets[next[static_cast<std::size_t>(e.from)]++] = e.to;

    std::vector<GraphEdge> tree;
    tree.reserve(n);
    std::vector<char> reached(n, 0);
    std::vector<int32_t> queue;
    queue.reserve(n);
    for (std::size_t root = 0; root < n; ++root) {
        if (reached[root])
            continue;
        reached[root] = 1;
        queue.assign(1, static_cast<int32_t>(root));
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const auto v = static_cast<std::size_t>(queue[head]);
            for (std::size_t i = first[v]; i < first[v + 1]; ++i) {
                const auto w = static_cast<std::size_t>(targets[i]);
                // Vertices are marked when queued, not when taken out, so a vertex with two
                // possible parents gets one edge: of 0-1, 0-2, 1-3, 2-3 the last is left out.
                if (!reached[w]) {
                    reached[w] = 1;
                    tree.push_back({static_cast<int32_t>(v), targets[i]});
                    queue.push_back(targets[i]);
                }
            }
        }
    }
    return tree;
}

LayeredResult LayeredLayout(int32_t vertexCount, const std::vector<GraphEdge>& allEdges, const LayeredOptions& options)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto elapsed = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    // This must come before the edges are used: BreadthFirstTree and RunChild index by edge ends
    // without checking them. It also makes any edge in a graph of no vertices a failure.
    for (const GraphEdge& e : allEdges)
        if (e.from < 0 || e.to < 0 || e.from >= vertexCount || e.to >= vertexCount)
            return Fail(LayeredStatus::Failed, "an edge ends outside the graph");
    if (vertexCount <= 0)
        return {LayeredStatus::Ok, {}, {}, 0.0};
    const std::vector<GraphEdge> edges = DistinctEdges(allEdges);
    if (vertexCount > options.maxVertices || static_cast<int64_t>(edges.size()) > options.maxEdges)
        return Fail(LayeredStatus::TooLarge,
                    "the graph has " + std::to_string(vertexCount) + " vertices and " + std::to_string(edges.size()) +
                        " distinct edges; the layered layout takes at most " + std::to_string(options.maxVertices) +
                        " vertices and " + std::to_string(options.maxEdges) + " edges");

    int fds[2];
    if (::pipe(fds) != 0)
        return Fail(LayeredStatus::Failed, std::string("cannot start the layout: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Kept at once, since the close calls may overwrite errno.
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return Fail(LayeredStatus::Failed, std::string("cannot start the layout: ") + std::strerror(err));
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The tree is built in the child, so that work too can be killed at the time limit.
        // RunChild never returns, which keeps the child out of the parent's code below.
        RunChild(fds[1], vertexCount, BreadthFirstTree(vertexCount, edges));
    }
    ::close(fds[1]);

    // Reads what the child writes until it closes its end, the time is up or the
    // caller cancels.
    const std::size_t expected = sizeof(int32_t) * (1 + 2 * static_cast<std::size_t>(vertexCount));
    // One status word and two per vertex: 3 vertices make 7 words, 28 bytes. Reading into int32_t
    // storage keeps the words aligned.
    std::vector<int32_t> data((expected + sizeof(int32_t) - 1) / sizeof(int32_t));
    std::size_t got = 0;
    LayeredStatus stopped = LayeredStatus::Ok;
    std::string error;
    for (;;) {
        const double seconds = elapsed();
        if (options.keepGoing && !options.keepGoing(seconds)) {
            stopped = LayeredStatus::Cancelled;
            break;
        }
        if (seconds > options.maxSeconds) {
            stopped = LayeredStatus::TimedOut;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // The 50 ms limit bounds how long a silent child can delay the next look at keepGoing and
        // the clock. A closed pipe also wakes poll, and read then returns 0.
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            stopped = LayeredStatus::Failed;
            error = std::strerror(errno);
            break;
        }
        if (ready == 0)
            continue;
        char* buffer = reinterpret_cast<char*>(data.data());
        const ssize_t n = ::read(fds[0], buffer + got, expected - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            stopped = LayeredStatus::Failed;
            error = std::strerror(errno);
            break;
        }
        // Zero means that the child's end is closed, which shows only because the parent closed
        // its own copy of the write end. A short answer leaves got below expected and is refused
        // later.
        if (n == 0 || got + static_cast<std::size_t>(n) >= expected) {
            got += static_cast<std::size_t>(n);
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    // Without the kill, the wait below would last until dot finished by itself.
    if (stopped != LayeredStatus::Ok)
        ::kill(pid, SIGKILL);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }

    LayeredResult result;
    result.seconds = elapsed();
    // The parent's own reason for stopping is reported first; the wait status would otherwise show
    // just the signal it sent.
    switch (stopped) {
    case LayeredStatus::Cancelled:
        result.status = stopped;
        result.message = "the layered layout was cancelled";
        return result;
    case LayeredStatus::TimedOut:
        result.status = stopped;
        result.message = "the layered layout took longer than " +
                         std::to_string(static_cast<long long>(options.maxSeconds)) + " seconds and was stopped";
        return result;
    case LayeredStatus::Failed:
        result.status = stopped;
        result.message = "the layered layout failed: " + error;
        return result;
    default:
        break;
    }
    const bool exited = WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    // The byte count is tested first because data starts zeroed and kChildOk is 0: an answer that
    // never came would look like success by its status word.
    if (got != expected || data[0] != kChildOk || !exited) {
        result.status = LayeredStatus::Failed;
        result.message = WIFSIGNALED(wstatus)
                             ? "Graphviz stopped with signal " + std::to_string(WTERMSIG(wstatus))
                             : std::string("Graphviz could not lay the graph out");
        return result;
    }
    result.status = LayeredStatus::Ok;
    result.points.resize(static_cast<std::size_t>(vertexCount));
    // Word 0 is the status, so vertex 3 is read from words 7 and 8.
    for (std::size_t i = 0; i < result.points.size(); ++i)
        result.points[i] = {data[1 + 2 * i], data[2 + 2 * i]};
    return result;
}
