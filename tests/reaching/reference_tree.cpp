/*
 * Builds a reaching tree breadth first with plain vectors and linear searches, and prints trees as
 * text for comparison. Each vertex taken from the queue is first tested for enabled moment
 * transitions; if there are some, their results are queued in its place. Otherwise it is tested
 * against the vertices seen so far, and if new it is numbered, expanded and compared with its
 * ancestors. The first failure is stored in the tree's result and ends the loop. Both DumpTree
 * overloads share the same line format, so equal trees give equal text.
 */
#include "tests/reaching/reference_tree.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <sstream>

namespace {

struct Pending {
    RefVertex* v = nullptr;
    // An index and not a pointer, because the records vector reallocates as it grows.
    int record = -1;  // its moment record when made by a moment firing
};

// A vertex made by a moment firing, or the vertex (made by a timed firing, or the
// initial one) from which such firings started.
struct MomentRecord {
    std::vector<int32_t> marking;
    std::vector<uint8_t> fired;
    // The vertex the finished edge will start from, not the vanishing vertex in between; maker
    // gives that one.
    RefVertex* parent = nullptr;
    int maker = -1;   // record of the vertex it was made from; -1 for an origin
    int madeBy = -1;  // the moment transition fired to make it
    int cascade = 0;
};

// Follows all moment firings that start from one origin. pending counts their vertices still in
// the queue; tangible is set once one of them enables no moment transition. Reaching zero without
// it means a trap.
struct Cascade {
    int pending = 0;
    bool tangible = false;
};

struct Reference {
    const NetData& net;
    int64_t maxVertices;
    int P = 0, T = 0;
    // Arc weights with one row per transition: transition t and position p meet at t * P + p.
    std::vector<int32_t> in, out;
    RefTree tree;
    std::vector<MomentRecord> records;
    std::vector<Cascade> cascades;

    Reference(const NetData& n, int64_t limit) : net(n), maxVertices(limit) {}

    // A count of -1 satisfies any demand, and a transition without input arcs is enabled in every
    // marking.
    bool Enabled(const std::vector<int32_t>& m, int t) const
    {
        for (int p = 0; p < P; ++p)
            if (m[static_cast<size_t>(p)] != -1 && m[static_cast<size_t>(p)] < in[static_cast<size_t>(t * P + p)])
                return false;
        return true;
    }

    // Enablement is not checked here; callers test it first, or counts could drop below zero.
    // Entries of -1 stay as they are. On overflow the result is only partly updated and must not
    // be used.
    bool Fire(const std::vector<int32_t>& m, int t, std::vector<int32_t>& result)
    {
        result = m;
        for (int p = 0; p < P; ++p) {
            if (m[static_cast<size_t>(p)] == -1)
                continue;
            // The sum is taken in 64 bits so that 2147483647 + 1 can be noticed. Only the net
            // change counts: a transition that takes one token and returns one still fires at the
            // maximum.
            const int64_t v = int64_t{m[static_cast<size_t>(p)]} + out[static_cast<size_t>(t * P + p)] -
                              in[static_cast<size_t>(t * P + p)];
            if (v > std::numeric_limits<int32_t>::max()) {
                Fail(BuildStatus::Overflow, "The count of position P" + std::to_string(p) + " would pass 2147483647");
                return false;
            }
            result[static_cast<size_t>(p)] = static_cast<int32_t>(v);
        }
        return true;
    }

    // A -1 on either side matches any count, so (1,-1) matches (1,5). The relation is not
    // transitive: (1) and (2) both match (-1) but not each other.
    static bool Match(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
    {
        for (size_t p = 0; p < a.size(); ++p)
            if (a[p] != b[p] && a[p] != -1 && b[p] != -1)
                return false;
        return true;
    }

    void Fail(BuildStatus status, std::string message, std::vector<int32_t> transitions = {})
    {
        // The first failure wins; later calls leave its status and message alone.
        if (tree.result.status != BuildStatus::Ok)
            return;
        tree.result.status = status;
        tree.result.message = std::move(message);
        tree.result.transitions = std::move(transitions);
    }

    // The set gives ascending numbers without repeats, so the message does not depend on firing
    // order.
    void FailMoment(BuildStatus status, std::set<int32_t> fired)
    {
        std::string text = "Moment transitions ";
        bool first = true;
        for (int32_t t : fired) {
            text += (first ? "m" : ", m") + std::to_string(t);
            first = false;
        }
        text += status == BuildStatus::MomentGrowth ? " fire without end"
                                                    : " fire without end and never reach a tangible marking";
        Fail(status, text, std::vector<int32_t>(fired.begin(), fired.end()));
    }

    // The tree owns each vertex on the heap, so raw pointers stay valid while the owned list
    // grows, even for vertices that never enter the tree's lists.
    RefVertex* NewVertex()
    {
        tree.owned.push_back(std::make_unique<RefVertex>());
        return tree.owned.back().get();
    }

    void Run()
    {
        P = net.nPositions;
        T = net.nTransitions;
        tree.positions = P;
        tree.transitions = T;
        tree.moment.assign(static_cast<size_t>(T), 0);
        in.assign(static_cast<size_t>(T * P), 0);
        out.assign(static_cast<size_t>(T * P), 0);
        std::vector<int32_t> initial(static_cast<size_t>(P), 0);
        for (const auto& p : net.positions)
            initial[static_cast<size_t>(p.number)] = p.marking;
        for (const auto& t : net.transitions)
            tree.moment[static_cast<size_t>(t.number)] = t.moment != 0;
        // Each connection adds one to the weight, so two parallel arcs from a position demand two
        // tokens.
        for (const auto& c : net.connections) {
            if (c.fromPosition)
                ++in[static_cast<size_t>(c.to * P + c.from)];
            else
                ++out[static_cast<size_t>(c.from * P + c.to)];
        }

        RefVertex* root = NewVertex();
        root->marking = initial;
        root->fired.assign(static_cast<size_t>(T), 0);
        tree.root = root;

        // First in, first out: vertices are handled, and so numbered, level by level.
        std::deque<Pending> queue{{root, -1}};
        std::vector<RefVertex*> seen;
        int32_t counter = 0;
        std::vector<int32_t> m;
        while (!queue.empty() && tree.result.status == BuildStatus::Ok) {
            Pending item = queue.front();
            queue.pop_front();
            RefVertex* s = item.v;

            // Vanishing test.
            std::vector<int> enabled;
            for (int o = 0; o < T; ++o)
                if (tree.moment[static_cast<size_t>(o)] && Enabled(s->marking, o))
                    enabled.push_back(o);
            if (!enabled.empty()) {
                int rec = item.record;
                // A vertex made by a timed firing, or the root, opens a cascade and gets an origin
                // record. The record's madeBy of -1 keeps it out of the repeat test and the lists
                // of fired transitions.
                if (rec < 0) {
                    cascades.push_back({});
                    records.push_back({s->marking, s->fired, s->parent, -1, -1,
                                       static_cast<int>(cascades.size()) - 1});
                    rec = static_cast<int>(records.size()) - 1;
                }
                const int cascade = records[static_cast<size_t>(rec)].cascade;
                // The root is the one vanishing vertex that stays in the tree, so it is numbered
                // here and not below.
                if (s == root) {
                    s->number = counter++;
                    tree.vertices.push_back(s);
                }
                for (int o : enabled) {
                    MomentRecord u;
                    if (!Fire(s->marking, o, u.marking))
                        break;
                    // Flags accumulate along the chain: timed transition 0 followed by moments 2
                    // and 3 yields one edge with 0, 2 and 3 set.
                    u.fired = s->fired;
                    u.fired[static_cast<size_t>(o)] = 1;
                    // Vanishing vertices are bypassed, so the edge starts at the parent of s. The
                    // root has no parent and serves as the start itself.
                    u.parent = s == root ? root : s->parent;
                    u.maker = rec;
                    u.madeBy = o;
                    u.cascade = cascade;
                    // Firing m2 then m3 or m3 then m2 can give the same marking, fired set and
                    // parent; the second is dropped. This also ends cycles: once no new flag is
                    // added, the next round repeats a known record.
                    bool repeat = false;
                    for (const MomentRecord& r : records)
                        if (r.madeBy >= 0 && r.marking == u.marking && r.fired == u.fired && r.parent == u.parent)
                            repeat = true;
                    if (repeat)
                        continue;
                    // Growth along the chain that made u, the nearest vertex first.
                    std::set<int32_t> between{o};
                    // Before each comparison, between holds the transitions fired after r on the
                    // way to u, so the one that made r is added only afterwards. If m1 takes one
                    // token and returns two, (1) becomes (2), and growth is reported with m1
                    // alone.
                    for (int w = rec; w >= 0; w = records[static_cast<size_t>(w)].maker) {
                        const MomentRecord& r = records[static_cast<size_t>(w)];
                        bool ge = true, gt = false;
                        for (int p = 0; p < P; ++p) {
                            ge = ge && u.marking[static_cast<size_t>(p)] >= r.marking[static_cast<size_t>(p)];
                            gt = gt || u.marking[static_cast<size_t>(p)] > r.marking[static_cast<size_t>(p)];
                        }
                        if (ge && gt) {
                            FailMoment(BuildStatus::MomentGrowth, between);
                            break;
                        }
                        if (r.madeBy >= 0)
                            between.insert(r.madeBy);
                    }
                    if (tree.result.status != BuildStatus::Ok)
                        break;
                    RefVertex* v = NewVertex();
                    v->marking = u.marking;
                    v->fired = u.fired;
                    v->parent = u.parent;
                    // The record is moved away here, so the vertex has to copy its fields first.
                    records.push_back(std::move(u));
                    ++cascades[static_cast<size_t>(cascade)].pending;
                    queue.push_back({v, static_cast<int>(records.size()) - 1});
                }
                if (tree.result.status != BuildStatus::Ok)
                    break;
                Cascade& c = cascades[static_cast<size_t>(cascade)];
                // A vertex made by a moment firing was counted when queued. It is taken off only
                // after its successors were added, so zero means that nothing of the cascade is
                // left to handle.
                if (item.record >= 0)
                    --c.pending;
                if (c.pending == 0 && !c.tangible) {
                    // A trap names the moments of all branches of the cascade, not just those on
                    // the last chain.
                    std::set<int32_t> fired;
                    for (const MomentRecord& r : records)
                        if (r.cascade == cascade && r.madeBy >= 0)
                            fired.insert(r.madeBy);
                    FailMoment(BuildStatus::MomentTrap, fired);
                }
                continue;  // s is released (the root stays)
            }
            if (item.record >= 0) {
                Cascade& c = cascades[static_cast<size_t>(records[static_cast<size_t>(item.record)].cascade)];
                // Set before the duplicate test, since a tangible marking that repeats a known one
                // also ends the cascade properly.
                c.tangible = true;
                --c.pending;
            }

            // Duplicate test.
            bool dup = false, exact = false;
            // The scan does not stop at the first match: the number comes from the last one, and a
            // later entry may still prove to be the same edge.
            for (RefVertex* w : seen) {
                if (!Match(w->marking, s->marking))
                    continue;
                dup = true;
                s->type = duplicate;
                s->number = w->number;
                if (w->fired == s->fired && w->parent == s->parent)
                    exact = true;
            }
            if (dup) {
                // A duplicate becomes an edge of its parent but gets no number of its own and no
                // expansion. An exact repeat of an edge is dropped. Kept duplicates join seen so
                // that later copies of the same edge are recognised.
                if (s->parent && !exact) {
                    s->parent->children.push_back(s);
                    seen.push_back(s);
                }
                continue;
            }

            // Only new vertices count, and the check comes before numbering: with a limit of 3 the
            // fourth one fails. Zero or less means no limit.
            if (maxVertices > 0 && counter >= maxVertices) {
                Fail(BuildStatus::VertexLimit,
                     "The reaching tree has more than " + std::to_string(maxVertices) + " vertices");
                break;
            }
            // Appending and numbering go together, so a vertex's number is also its index in
            // tree.vertices.
            tree.vertices.push_back(s);
            s->number = counter++;

            // Successors are made before the covering test alters s, so they start from its plain
            // counts. With one transition that only adds a token, vertex (1) queues (2), then
            // turns into (-1), and (2) later matches it as a duplicate.
            int successors = 0;
            for (int o = 0; o < T; ++o) {
                if (tree.moment[static_cast<size_t>(o)] || !Enabled(s->marking, o))
                    continue;
                RefVertex* u = NewVertex();
                if (!Fire(s->marking, o, u->marking))
                    break;
                u->fired.assign(static_cast<size_t>(T), 0);
                u->fired[static_cast<size_t>(o)] = 1;
                u->parent = s;
                queue.push_back({u, -1});
                ++successors;
            }
            if (tree.result.status != BuildStatus::Ok)
                break;

            // Covering test against the ancestors, from the root down.
            std::vector<RefVertex*> ancestors;
            for (RefVertex* a = s->parent; a; a = a->parent)
                ancestors.push_back(a);
            std::reverse(ancestors.begin(), ancestors.end());
            // Only the first fitting ancestor, the one nearest the root, is used. With w = (1,0)
            // and s = (1,2) the result is (1,-1). A -1 in the ancestor lies below every count, so
            // its unbounded positions pass on to s as well.
            for (RefVertex* w : ancestors) {
                bool le = true;
                for (int p = 0; p < P && le; ++p)
                    le = w->marking[static_cast<size_t>(p)] <= s->marking[static_cast<size_t>(p)] ||
                         s->marking[static_cast<size_t>(p)] == -1;
                if (!le)
                    continue;
                s->type = covering;
                for (int p = 0; p < P; ++p)
                    if (w->marking[static_cast<size_t>(p)] < s->marking[static_cast<size_t>(p)])
                        s->marking[static_cast<size_t>(p)] = -1;
                break;
            }
            // Added with its final marking and before its successors leave the queue, so they are
            // compared with the -1 entries too.
            seen.push_back(s);
            if (s->parent)
                s->parent->children.push_back(s);
            // Comes last so that terminal replaces covering when both apply.
            if (successors == 0)
                s->type = terminal;
        }
    }
};

// Takes plain numbers and a pointer so that both tree types can use it; a line part looks like 3 1
// (0,-1).
void DumpVertex(std::ostringstream& os, int32_t number, int32_t type, const int32_t* marking, int P)
{
    os << number << ' ' << type << " (";
    for (int p = 0; p < P; ++p)
        os << (p ? "," : "") << marking[p];
    os << ')';
}

// Flags 0 and 2 print as [ 0 2 ], and no flags as [ ].
void DumpFired(std::ostringstream& os, const uint8_t* fired, int T)
{
    os << " [";
    for (int t = 0; t < T; ++t)
        if (fired[t])
            os << ' ' << t;
    os << " ]";
}

}  // namespace

RefTree BuildReferenceTree(const NetData& net, int64_t maxVertices)
{
    Reference r(net, maxVertices);
    r.Run();
    // The explicit move is needed because a member is not moved on return by itself, and the
    // tree's unique pointers cannot be copied. The vertices stay where they are, so the links
    // between them hold.
    return std::move(r.tree);
}

std::string DumpTree(const RefTree& tree)
{
    std::ostringstream os;
    // A failed build prints its error alone; vertices made before the failure are left out.
    if (!tree.result)
        os << "error " << static_cast<int>(tree.result.status) << ": " << tree.result.message << '\n';
    else
        for (const RefVertex* v : tree.vertices) {
            os << "vertex ";
            DumpVertex(os, v->number, v->type, v->marking.data(), tree.positions);
            os << " parent " << (v->parent ? v->parent->number : -1) << '\n';
            for (const RefVertex* c : v->children) {
                os << "  -> ";
                DumpVertex(os, c->number, c->type, c->marking.data(), tree.positions);
                DumpFired(os, c->fired.data(), tree.transitions);
                os << '\n';
            }
        }
    return os.str();
}

// Unlike the other overload this one prints no error line, so a failed build has to be compared by
// its result.
std::string DumpTree(const CReachingTree& tree)
{
    std::ostringstream os;
    for (const CTreeVertex* v : tree.m_vertices) {
        os << "vertex ";
        DumpVertex(os, v->m_nNumber, v->m_nType, tree.Marking(*v).data(), tree.m_nPositions);
        os << " parent " << (tree.Parent(*v) ? tree.Parent(*v)->m_nNumber : -1) << '\n';
        for (const CTreeVertex& c : tree.Children(*v)) {
            os << "  -> ";
            DumpVertex(os, c.m_nNumber, c.m_nType, tree.Marking(c).data(), tree.m_nPositions);
            DumpFired(os, tree.Fired(c), tree.m_nTransitions);
            os << '\n';
        }
    }
    return os.str();
}
