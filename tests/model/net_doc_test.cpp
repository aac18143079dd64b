/*
 * Checks the net document in memory: how nodes are numbered and ordered, which element a point
 * hits, and what removing, restoring, clearing and loading leave behind. Nodes and connections
 * belong to the document, and the tests keep plain pointers to them. Whole-net comparisons go
 * through SaveToBytes or Snapshot, so a wrong number, order or coordinate shows up. RemoveNode
 * returns what RestoreNode needs to undo the removal.
 */
#include <gtest/gtest.h>

#include <memory>

#include "model/net_doc.h"

namespace {

// Both ends must be set before AddConnection, which throws std::invalid_argument for ends it does
// not accept. Ownership moves to the document; the returned pointer only refers to the stored
// connection.
CNetConnection* Connect(COrvellaDoc& doc, CNetNode* from, CNetNode* to)
{
    auto c = std::make_unique<CNetConnection>();
    c->m_pFrom = from;
    c->m_pTo = to;
    return doc.AddConnection(std::move(c));
}

// Keeps the addresses passed with removal hints, in order of arrival. They are only compared,
// never followed.
struct RecordingView : CViewBase {
    std::vector<const void*> removed;
    void OnUpdate(CViewBase*, int hint, const void* object) override
    {
        if (hint == kHintRemovingElement)
            removed.push_back(object);
    }
};

}  // namespace

TEST(NetDoc, AddingNumbersNodesPerKindAndKeepsConnectionsFirst)
{
    COrvellaDoc doc;
    CNetPosition* p0 = doc.AddPosition(40, 40);
    CNetTransition* t0 = doc.AddTransition(80, 40);
    CNetPosition* p1 = doc.AddPosition(120, 40);
    EXPECT_EQ(p0->m_nNumber, 0);
    EXPECT_EQ(p1->m_nNumber, 1);
    EXPECT_EQ(t0->m_nNumber, 0);
    EXPECT_EQ(doc.PositionCount(), 2);
    EXPECT_EQ(doc.TransitionCount(), 1);
    EXPECT_TRUE(doc.IsModified());

    CNetConnection* c1 = Connect(doc, p0, t0);
    CNetConnection* c2 = Connect(doc, t0, p1);
    std::vector<const CNetVisual*> order;
    for (const auto& e : doc.Elements())
        order.push_back(e.get());
    // Each new connection goes to the very front, so c2 precedes c1, while nodes follow in the
    // order they were added, both kinds mixed.
    EXPECT_EQ(order, (std::vector<const CNetVisual*>{c2, c1, p0, t0, p1}));

    EXPECT_THROW(Connect(doc, p0, p1), std::invalid_argument);
    // The kinds are right here; the node is refused because it is not in this document.
    CNetTransition foreign;
    EXPECT_THROW(Connect(doc, p0, &foreign), std::invalid_argument);
}

TEST(NetDoc, ElementAtReturnsTheFirstInListOrder)
{
    COrvellaDoc doc;
    CNetPosition* a = doc.AddPosition(40, 40);
    doc.AddTransition(60, 40);  // overlaps a
    EXPECT_EQ(doc.ElementAt(50, 40), a);
    // (25, 25) is the corner of the square reaching 15 units from a's centre, 40 - 15, so the hit
    // test takes the square with its edge, not the drawn circle.
    EXPECT_EQ(doc.ElementAt(25, 25), a);
    EXPECT_EQ(doc.ElementAt(0, 0), nullptr);
}

TEST(NetDoc, RemovingRenumbersTheHighestAndTakesItsConnections)
{
    COrvellaDoc doc;
    CNetPosition* p0 = doc.AddPosition(40, 40);
    doc.AddPosition(80, 40);
    CNetPosition* p2 = doc.AddPosition(120, 40);
    CNetTransition* t0 = doc.AddTransition(40, 120);
    Connect(doc, p0, t0);
    CNetConnection* kept = Connect(doc, t0, p2);
    RecordingView view;
    doc.AddView(&view);

    CRemovedNode removed = doc.RemoveNode(p0);
    EXPECT_EQ(doc.PositionCount(), 2);
    // Numbers stay without gaps: p2, the highest at 2, takes the freed 0 and the middle position
    // keeps 1.
    EXPECT_EQ(p2->m_nNumber, 0);
    EXPECT_EQ(doc.Elements().size(), 4u);
    EXPECT_EQ(doc.Elements().front().get(), kept);
    EXPECT_EQ(view.removed.size(), 2u);  // the connection, then the node
    EXPECT_EQ(view.removed.back(), p0);

    // Removing the highest number renumbers nothing.
    doc.RemoveNode(p2);
    EXPECT_EQ(doc.PositionCount(), 1);
    EXPECT_EQ(doc.Elements().size(), 2u);
    doc.RemoveView(&view);
}

TEST(NetDoc, RestoringARemovedNodePutsEverythingBackExactly)
{
    COrvellaDoc doc;
    CNetPosition* p0 = doc.AddPosition(40, 40);
    doc.AddPosition(80, 40);
    CNetPosition* p2 = doc.AddPosition(120, 40);
    CNetTransition* t0 = doc.AddTransition(40, 120);
    Connect(doc, p2, t0);
    Connect(doc, p0, t0);
    Connect(doc, t0, p2);
    Connect(doc, t0, p0);
    // The list now runs t0-p0, t0-p2, p0-t0, p2-t0, so the connections of p0 are interleaved with
    // ones that stay, and each must return to its own place.
    const std::vector<uint8_t> before = doc.SaveToBytes();

    CRemovedNode removed = doc.RemoveNode(p0);
    EXPECT_NE(doc.SaveToBytes(), before);
    doc.RestoreNode(std::move(removed));
    EXPECT_EQ(doc.SaveToBytes(), before);
    EXPECT_EQ(p2->m_nNumber, 2);
}

TEST(NetDoc, NewDocumentEmptiesTheNet)
{
    COrvellaDoc doc;
    doc.AddPosition(0, 0);
    doc.AddTransition(0, 0);
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_TRUE(doc.Elements().empty());
    EXPECT_EQ(doc.PositionCount(), 0);
    EXPECT_EQ(doc.TransitionCount(), 0);
    EXPECT_FALSE(doc.IsModified());
}

// Names and ids travel with their nodes: through Load and Snapshot, and through a removal
// and its undo. Only names are what the .net format loses.
TEST(NetDoc, NamesAndIdsStayWithTheirNodes)
{
    NetData net;
    net.nPositions = 2;
    net.nTransitions = 1;
    net.positions = {{1, 40, 40, 0}, {0, 120, 40, 2}};
    net.transitions = {{0, 80, 120, 0, 1.0, 1.0}};
    net.connections = {{true, 1, 0, 1, {}}, {false, 0, 0, 1, {}}};
    // Name lists run parallel to the records, not to the numbers: Buffer belongs to the first
    // record, which has number 1.
    net.positionNames = {{"Buffer", "buf"}, {"", ""}};
    net.transitionNames = {{"", "t-go"}};

    COrvellaDoc doc;
    doc.Load(net);
    EXPECT_EQ(doc.Snapshot(), net);
    CNetNode* buffer = nullptr;
    for (const auto& e : doc.Elements())
        if (CNetPosition* p = AsPosition(e.get()); p && p->m_nNumber == 1)
            buffer = p;
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->m_strName, "Buffer");
    CRemovedNode removed = doc.RemoveNode(buffer);
    // The remaining position has neither name nor id, yet the list is present with an empty entry,
    // because the transition still has an id.
    EXPECT_EQ(doc.Snapshot().positionNames, (std::vector<NetData::NodeName>{{"", ""}}));
    doc.RestoreNode(std::move(removed));
    EXPECT_EQ(doc.Snapshot(), net);
    EXPECT_EQ(NetFileLeftOut(net), std::vector<std::string>{"names"});

    // Ids alone are not listed, and a net without either snapshots with no name lists.
    net.positionNames[0].name.clear();
    EXPECT_TRUE(NetFileLeftOut(net).empty());
    COrvellaDoc plain;
    plain.AddPosition(0, 0);
    EXPECT_TRUE(plain.Snapshot().positionNames.empty());
    EXPECT_TRUE(plain.Snapshot().transitionNames.empty());
}
