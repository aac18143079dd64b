// PNML export and import: exact round trips of our own files, other tools' shapes,
// what gets left out, and malformed input.

#include "model/pnml.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model/net_doc.h"
#include "tests/support/random_net.h"

namespace {

// The .net bytes of a net: equal bytes mean equal nets, doubles compared bit for bit.
std::vector<uint8_t> Bytes(const NetData& net)
{
    COrvellaDoc doc;
    doc.Load(net);
    return doc.SaveToBytes();
}

std::string ReadData(const std::string& name)
{
    std::ifstream in(std::string(ORVELLA_PNML_DATA) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return s.str();
}

// ASCII text as UTF-16LE without a byte-order mark.
std::string Utf16Le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

double Bits(uint64_t b) { return std::bit_cast<double>(b); }

// A net with every value that is easy to lose on the way through text.
NetData OddNet()
{
    NetData net;
    net.nPositions = 4;
    net.nTransitions = 4;
    net.positions = {{2, 40, 40, -1}, {0, -80, 0, 0}, {3, 2147483647, -2147483647 - 1, 2147483647}, {1, 0, 0, -5}};
    net.transitions = {{1, 120, 40, 1, std::numeric_limits<double>::infinity(), -0.0},
                       {0, 200, 40, 0, std::numeric_limits<double>::quiet_NaN(), Bits(0x7ff0000000000001ULL)},
                       {2, 280, 40, -7, Bits(0xfff8000000000123ULL), 0.1},
                       {3, 360, 40, 0, 4.9406564584124654e-324, -1.7976931348623157e308}};
    net.connections = {
        {true, 2, 1, 3, {{80, 40}, {100, 60}}},
        {false, 0, 3, 1, {}},
        {true, 2, 1, -2, {}},                    // parallel to the first, other points and weight
        {true, 2, 1, 2147483647, {{-1, -1}}},    // and a third
        {false, 2, 0, 1, {{40, 0}}},
        {false, 0, 3, 0, {{1, 2}, {3, 4}, {5, 6}}},
    };
    return net;
}

TEST(PnmlRoundTrip, OddValuesComeBackBitForBit)
{
    const NetData net = OddNet();
    const PnmlImportResult back = ImportPnml(ExportPnml(net));
    ASSERT_TRUE(back) << back.error->reason;
    EXPECT_TRUE(back.dropped.empty()) << back.dropped.front();
    EXPECT_EQ(Bytes(back.net), Bytes(net)) << ExportPnml(net);
    EXPECT_TRUE(std::signbit(back.net.transitions[0].intensity));
    EXPECT_EQ(std::bit_cast<uint64_t>(back.net.transitions[2].g), 0xfff8000000000123ULL);
}

TEST(PnmlRoundTrip, RandomNetsComeBackExactly)
{
    std::mt19937 rng(20261222);
    const double odd[] = {0.1, -0.0, 1.0 / 3, 1e300, -2.5e-308, std::numeric_limits<double>::quiet_NaN(),
                          Bits(0x7ff4000000000abcULL), -std::numeric_limits<double>::infinity()};
    RandomNetOptions options;
    options.maxPositions = 7;
    options.maxTransitions = 7;
    options.maxConnections = 24;
    options.omegaChance = 0.2;
    options.momentChance = 0.5;
    options.maxBendPoints = 3;
    for (int round = 0; round < 300; ++round) {
        NetData net = RandomNet(rng, options);
        std::uniform_int_distribution<std::size_t> pick(0, std::size(odd) - 1);
        for (NetData::Transition& t : net.transitions) {
            if (rng() % 2)
                t.g = odd[pick(rng)];
            if (rng() % 2)
                t.intensity = odd[pick(rng)];
        }
        // Parallel connections with their own points and weights, anywhere in the list.
        const std::size_t n = net.connections.size();
        for (std::size_t i = 0; i < n; i += 3) {
            NetData::Connection twin = net.connections[i];
            twin.probability += 1;
            twin.points.push_back({static_cast<int32_t>(i), -40});
            net.connections.insert(net.connections.begin() + static_cast<std::ptrdiff_t>(rng() % (net.connections.size() + 1)),
                                   twin);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string xml = ExportPnml(net);
        const PnmlImportResult back = ImportPnml(xml);
        ASSERT_TRUE(back) << back.error->reason;
        ASSERT_TRUE(back.dropped.empty()) << back.dropped.front();
        ASSERT_EQ(Bytes(back.net), Bytes(net)) << xml;
        // Writing what was read gives the same document again.
        ASSERT_EQ(ExportPnml(back.net), xml);
    }
}

TEST(PnmlExport, WritesStandardPtNetForOtherTools)
{
    NetData net;
    net.nPositions = 2;
    net.nTransitions = 2;
    net.positions = {{1, 40, 80, 0}, {0, 120, 80, 4}};
    net.transitions = {{0, 200, 80, 1, 1.0, 1.0}, {1, 280, 80, 0, 1.0, 1.0}};
    net.connections = {{true, 0, 1, 1, {{160, 40}}}, {false, 0, 1, 1, {}}, {true, 0, 1, 2, {{1, 1}, {2, 2}}}};

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(ExportPnml(net).c_str()));
    const pugi::xml_node root = doc.child("pnml");
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.pnml.org/version-2009/grammar/pnml");
    const pugi::xml_node xnet = root.child("net");
    EXPECT_STREQ(xnet.attribute("type").value(), "http://www.pnml.org/version-2009/grammar/ptnet");
    EXPECT_FALSE(xnet.next_sibling("net"));
    const pugi::xml_node page = xnet.child("page");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page.next_sibling("page"));

    const pugi::xml_node p1 = page.child("place");
    EXPECT_STREQ(p1.child("name").child_value("text"), "P1");
    EXPECT_STREQ(p1.child("graphics").child("position").attribute("x").value(), "40");
    EXPECT_FALSE(p1.child("initialMarking"));  // 0 is left out
    EXPECT_STREQ(p1.next_sibling("place").child("initialMarking").child_value("text"), "4");
    const pugi::xml_node m0 = page.child("transition");
    EXPECT_STREQ(m0.child("name").child_value("text"), "m0");
    EXPECT_STREQ(m0.next_sibling("transition").child("name").child_value("text"), "t1");

    // Parallel connections make one arc, with the first one's bend points.
    std::vector<pugi::xml_node> arcs;
    for (pugi::xml_node a : page.children("arc"))
        arcs.push_back(a);
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_STREQ(arcs[0].attribute("source").value(), page.child("place").next_sibling("place").attribute("id").value());
    EXPECT_STREQ(arcs[0].attribute("target").value(), m0.next_sibling("transition").attribute("id").value());
    EXPECT_STREQ(arcs[0].child("inscription").child_value("text"), "2");
    EXPECT_EQ(std::distance(arcs[0].child("graphics").children("position").begin(),
                            arcs[0].child("graphics").children("position").end()),
              1);
    EXPECT_STREQ(arcs[0].child("graphics").child("position").attribute("x").value(), "160");
    EXPECT_STREQ(arcs[1].child("inscription").child_value("text"), "1");
    EXPECT_FALSE(arcs[1].child("graphics"));
}

NetData::Connection Arc(bool fromPosition, int32_t from, int32_t to, std::vector<CPoint> points = {})
{
    return {fromPosition, from, to, 1, std::move(points)};
}

// Files shaped as other tools write them, each with what it must read as.
TEST(PnmlImport, OtherToolsFilesReadWithoutLoss)
{
    struct Case {
        const char* file;
        NetData want;
    };
    auto net = [](std::vector<NetData::Position> p, std::vector<NetData::Transition> t,
                  std::vector<NetData::Connection> c) {
        NetData n;
        n.nPositions = static_cast<int32_t>(p.size());
        n.nTransitions = static_cast<int32_t>(t.size());
        n.positions = std::move(p);
        n.transitions = std::move(t);
        n.connections = std::move(c);
        return n;
    };
    const std::vector<CPoint> bends = {{80, 40}, {100, 40}};
    const Case cases[] = {
        {"no_page.pnml",
         net({{0, 120, 80, 3}, {1, 200, 80, 0}}, {{0, 40, 80, 0, 1.0, 1.0}, {1, 280, 80, 0, 1.0, 1.0}},
             {Arc(false, 0, 0, bends), Arc(false, 0, 0, bends), Arc(true, 0, 1), Arc(false, 1, 1)})},
        {"pages.pnml",
         net({{0, 40, 40, 1}, {1, 200, 40, 0}}, {{0, 120, 40, 0, 1.0, 1.0}, {1, 120, 120, 0, 1.0, 1.0}},
             {Arc(true, 0, 0), Arc(false, 0, 1), Arc(true, 1, 1), Arc(false, 1, 0)})},
        {"coremodel.pnml",
         net({{0, 160, 80, 0}, {1, 0, 80, 0}}, {{0, 80, 80, 0, 1.0, 1.0}}, {Arc(true, 1, 0), Arc(false, 0, 0)})},
        {"other_tool.pnml", net({{0, 40, 40, 2}}, {{0, 120, 40, 0, 1.0, 1.0}}, {Arc(true, 0, 0)})},
        // p0 has graphics at y 150; the four others go in a 2 x 2 block below it.
        {"no_graphics.pnml",
         net({{0, 300, 150, 0}, {1, 40, 240, 0}, {2, 120, 320, 0}},
             {{0, 120, 240, 0, 1.0, 1.0}, {1, 40, 320, 0, 1.0, 1.0}}, {Arc(true, 1, 0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PnmlImportResult r = ImportPnml(ReadData(c.file));
        ASSERT_TRUE(r) << r.error->line << ": " << r.error->reason;
        EXPECT_TRUE(r.dropped.empty()) << r.dropped.front();
        EXPECT_EQ(r.net, c.want);
    }
}

TEST(PnmlImport, ListsWhatItLeavesOut)
{
    struct Case {
        const char* file;
        std::vector<std::string> dropped;  // a fragment of each line, in order
        int32_t positions;
        int32_t transitions;
        std::size_t connections;
    };
    const Case cases[] = {
        {"special_arcs.pnml", {"line 9: arc 'inh': inhibitor arcs", "line 10: arc 'rst': reset arcs", "line 11: arc 'rd': read arcs"}, 1, 1, 1},
        {"values.pnml",
         {"place 'over': initial marking 2147483648 is out of range",
          "place 'negative': initial marking -1 is out of range",
          "place 'half': initial marking '1.5' is not a whole number",
          "place 'far': position (1e12, 40) is unusable; laid out on the grid",
          "arc 'k10001': inscription 10001 is out of range 1..10000",
          "arc 'k0': inscription 0 is out of range",
          "arc 'kreal': inscription '2.5' is not a whole number",
          "arc 'kexpr': inscription 'x+1' is not a whole number",
          "arc 'khuge': inscription 99999999999999999999999 is out of range",
          "arc 'bent', bend point: position (abc, 0) is unusable; left out"},
         5, 1, 10004},
        {"same_kind_arcs.pnml",
         {"place 'p1' repeats an id", "arc 'pp' joins two places", "arc 'tt' joins two transitions",
          "arc 'lost': target 'nowhere' names no place", "arc 'cycle': source 'loop1' names no place"},
         2, 2, 1},
        {"pipe_shape.pnml", {"line 27: arc 'T0 to P0': inhibitor arcs"}, 1, 1, 2},
        {"net_types.pnml", {"net 'coloured' of type", "symmetricnet", "net 'extra' left out"}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PnmlImportResult r = ImportPnml(ReadData(c.file));
        ASSERT_TRUE(r) << r.error->reason;
        std::string all;
        for (const std::string& line : r.dropped)
            all += line + "\n";
        std::size_t at = 0;
        for (const std::string& fragment : c.dropped) {
            const std::size_t found = all.find(fragment, at);
            ASSERT_NE(found, std::string::npos) << "missing '" << fragment << "' in\n" << all;
            at = found + fragment.size();
        }
        EXPECT_EQ(r.net.nPositions, c.positions);
        EXPECT_EQ(r.net.nTransitions, c.transitions);
        EXPECT_EQ(r.net.connections.size(), c.connections);
        EXPECT_EQ(r.net.positions.size(), static_cast<std::size_t>(c.positions));
        for (const NetData::Position& p : r.net.positions)
            EXPECT_GE(p.marking, 0);
    }
    const PnmlImportResult pipe = ImportPnml(ReadData("pipe_shape.pnml"));
    EXPECT_EQ(pipe.net.positions[0], (NetData::Position{0, 195, 165, 4}));
    EXPECT_EQ(pipe.net.connections, (std::vector<NetData::Connection>(2, Arc(true, 0, 0))));
    // Lines are those of the file, whatever its encoding.
    const PnmlImportResult wide = ImportPnml(Utf16Le(ReadData("special_arcs.pnml")));
    ASSERT_EQ(wide.dropped.size(), 3u);
    EXPECT_EQ(wide.dropped[2].rfind("line 11: arc 'rd'", 0), 0u) << wide.dropped[2];
    const PnmlImportResult values = ImportPnml(ReadData("values.pnml"));
    EXPECT_EQ(values.net.positions[0].marking, 2147483647);
    EXPECT_EQ(values.dropped.size(), 10u);
    EXPECT_EQ(values.net.positions[4], (NetData::Position{4, 40, 360, 0}));  // below the lowest node
    EXPECT_EQ(values.net.connections.back().points, (std::vector<CPoint>{{80, 80}}));
}

TEST(PnmlImport, MalformedInputFailsWithLineAndReason)
{
    struct Case {
        std::string xml;
        int line;
        const char* reason;  // a fragment
    };
    const Case cases[] = {
        {ReadData("malformed.pnml"), 7, "mismatch"},
        {Utf16Le(ReadData("malformed.pnml")), 7, "mismatch"},
        {"", 1, "No document element"},
        {"<?xml version=\"1.0\"?>\n<net id=\"n\"/>\n", 2, "not <pnml>"},
        {"<pnml>\n  <!-- nothing -->\n</pnml>\n", 1, "no <net>"},
        {"<pnml><net id=\"a\" type=\"ptnet\"><place id=\"p\"/></net>\n<pnml>", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const PnmlImportResult r = ImportPnml(c.xml);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error->line, c.line);
        EXPECT_NE(r.error->reason.find(c.reason), std::string::npos) << r.error->reason;
        EXPECT_EQ(r.net, NetData{});
        EXPECT_TRUE(r.dropped.empty());
    }
}

// Our own file after another tool has been at it: where our data no longer fits,
// the standard part is read instead, and the loss is listed.
TEST(PnmlImport, OwnDataThatNoLongerFitsIsIgnored)
{
    NetData net;
    net.nPositions = 2;
    net.nTransitions = 1;
    net.positions = {{1, 40, 40, -1}, {0, 120, 40, 2}};
    net.transitions = {{0, 80, 120, 1, 0.5, 2.0}};
    net.connections = {{true, 1, 0, 3, {{40, 80}}}, {true, 1, 0, 4, {}}, {false, 0, 0, 1, {}}};
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(ExportPnml(net).c_str()));
    pugi::xml_node page = doc.child("pnml").child("net").child("page");
    // The tool raised the inscription of the parallel pair to 3 and deleted place P0.
    page.find_child_by_attribute("arc", "id", "a0").child("inscription").child("text").text().set("3");
    page.remove_child(page.find_child_by_attribute("place", "id", "p0"));
    page.remove_child(page.find_child_by_attribute("arc", "id", "a1"));
    std::ostringstream edited;
    doc.save(edited);

    const PnmlImportResult r = ImportPnml(edited.str());
    ASSERT_TRUE(r) << r.error->reason;
    ASSERT_EQ(r.dropped.size(), 1u);
    EXPECT_NE(r.dropped[0].find("arc 'a0': Orvella connection data do not fit"), std::string::npos) << r.dropped[0];
    // P1 is the only place left: numbered 0 in document order, still omega.
    ASSERT_EQ(r.net.positions.size(), 1u);
    EXPECT_EQ(r.net.positions[0], (NetData::Position{0, 40, 40, -1}));
    EXPECT_EQ(r.net.transitions[0], (NetData::Transition{0, 80, 120, 1, 0.5, 2.0}));
    const NetData::Connection plain{true, 0, 0, 1, {{40, 80}}};
    EXPECT_EQ(r.net.connections, (std::vector<NetData::Connection>{plain, plain, plain}));
}

// Shapes that are legal but extreme: deep pages, long chains of references, and arcs
// that would expand into more connections than is sensible.
TEST(PnmlImport, ExtremeShapesStayBounded)
{
    const int depth = 20000;
    std::string xml = "<pnml><net id=\"n\" type=\"ptnet\">";
    for (int i = 0; i < depth; ++i)
        xml += "<page id=\"g" + std::to_string(i) + "\">";
    xml += "<place id=\"p\"/><transition id=\"t\"/>";
    for (int i = 0; i < depth; ++i)
        xml += "<referencePlace id=\"r" + std::to_string(i) + "\" ref=\"" + (i == 0 ? std::string("p") : "r" + std::to_string(i - 1)) +
               "\"/>";
    for (int i = 0; i < depth; i += 2)
        xml += "<arc id=\"a" + std::to_string(i) + "\" source=\"r" + std::to_string(i) + "\" target=\"t\"/>";
    for (int i = 0; i < depth; ++i)
        xml += "</page>";
    for (int i = 0; i < 100; ++i)
        xml += "<arc id=\"k" + std::to_string(i) + "\" source=\"t\" target=\"p\"><inscription><text>10000</text></inscription></arc>";
    xml += "</net></pnml>";

    const PnmlImportResult r = ImportPnml(xml);
    ASSERT_TRUE(r) << r.error->reason;
    EXPECT_EQ(r.net.nPositions, 1);
    EXPECT_EQ(r.net.connections.size(), 1000000u);
    ASSERT_EQ(r.dropped.size(), 1u);
    EXPECT_NE(r.dropped[0].find("arc 'k99': the net would have more than 1000000 connections"), std::string::npos);
    EXPECT_EQ(r.net.connections.front(), Arc(true, 0, 0));
    EXPECT_EQ(r.net.connections.back(), Arc(false, 0, 0));
}

}  // namespace
