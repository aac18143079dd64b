// orvella-cli simulate: the two formats, the options and the exit codes.

#include <algorithm>
#include <bit>
#include <filesystem>

#include <gtest/gtest.h>

#include "model/net_doc.h"
#include "simulation/modelling_engine.h"
#include "tests/simulation/net_builder.h"
#include "tests/support/cli_fixture.h"

namespace {

namespace fs = std::filesystem;

class CliSimulate : public CliFixture {
protected:
    CliSimulate() : CliFixture("simulate") {}
};

TEST_F(CliSimulate, TextTableWithTheDefaultTime)
{
    const std::string net = Net("loop.net", TwoPositionLoop());
    ASSERT_EQ(Run(net), 0) << m_err;
    EXPECT_EQ(m_out,
              "Маркировка\tКоличество входов\tВремя\n"
              "M0 (1,0)\t45\t49.6785\n"
              "M1 (0,1)\t45\t50.3215\n");
    EXPECT_EQ(m_err, "");
    ASSERT_EQ(Run(net + " --time -2.5 --format text"), 0) << m_err;
    EXPECT_EQ(m_out, "Маркировка\tКоличество входов\tВремя\nM0 (1,0)\t1\t-2.5\n");
}

TEST_F(CliSimulate, JsonTimesReadBackToTheSameBits)
{
    const std::string net = Net("loop.net", TwoPositionLoop());
    ModellingEngine engine;
    COrvellaDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(net).status == COrvellaDoc::OpenStatus::Ok);
    ASSERT_TRUE(engine.Run(doc.Snapshot(), 3.0).Ok());
    ASSERT_EQ(engine.RecordCount(), 2u);

    ASSERT_EQ(Run(net + " --format json --time 3"), 0) << m_err;
    const std::string head = "{\"model_time\":3,\"positions\":2,\"records\":[";
    ASSERT_EQ(m_out.substr(0, head.size()), head);
    std::size_t at = 0;
    for (std::size_t i = 0; i < engine.RecordCount(); ++i) {
        at = m_out.find("\"time\":", at);
        ASSERT_NE(at, std::string::npos);
        at += 7;
        const double t = std::strtod(m_out.c_str() + at, nullptr);
        EXPECT_EQ(std::bit_cast<uint64_t>(t), std::bit_cast<uint64_t>(engine.Record(i).m_dTimeSpent));
    }
    EXPECT_NE(m_out.find("{\"index\":0,\"marking\":[1,0],\"entries\":3,\"time\":"), std::string::npos);
    EXPECT_NE(m_out.find("{\"index\":1,\"marking\":[0,1],\"entries\":2,\"time\":"), std::string::npos);
    EXPECT_EQ(m_out.substr(m_out.size() - 4), "}]}\n");
}

TEST_F(CliSimulate, RunsThatCannotFinishExitWithOneLine)
{
    NetBuilder cycle;
    cycle.Position(1);
    cycle.Position(0);
    cycle.Position(0);
    cycle.Position(0);
    for (int i = 0; i < 5; ++i)
        cycle.Moment();
    cycle.In(0, 0).Out(0, 1).In(1, 1).Out(1, 2).In(2, 4).Out(4, 1).In(3, 2).In(3, 3);
    NetBuilder noInputs;
    noInputs.Position(1);
    noInputs.Timed();
    noInputs.Timed();
    noInputs.In(0, 0).Out(0, 0).Out(1, 0);
    NetData negative = TwoPositionLoop();
    negative.transitions[1].g = -1.0;

    struct Case {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {Net("cycle.net", cycle.net), "Moment transitions m1, m4 fire without end"},
        {Net("inputs.net", noInputs.net), "Timed transition t1 has no input connections and starts without end"},
        {Net("negative.net", negative), "t1: g= must not be negative"},
        {Net("loop.net", TwoPositionLoop()) + " --max-events 88", "The run passed 88 completed firings"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), 1) << c.args;
        EXPECT_EQ(m_out, "") << c.args;
        EXPECT_NE(m_err.find(c.message), std::string::npos) << m_err;
        EXPECT_EQ(std::count(m_err.begin(), m_err.end(), '\n'), 1) << m_err;
    }
    EXPECT_EQ(Run(Net("loop.net", TwoPositionLoop()) + " --max-events=89"), 0) << m_err;
}

TEST_F(CliSimulate, UsageAndFileErrors)
{
    const std::string net = Net("loop.net", TwoPositionLoop());
    for (const std::string& args : {std::string(""), net + " --time inf", net + " --time nan", net + " --time 1e999",
                                   net + " --time x", net + " --time", net + " --format xml", net + " " + net,
                                   net + " --max-events -1", net + " --max-events 1.5", net + " --seed 3"}) {
        EXPECT_EQ(Run(args), 2) << args;
        EXPECT_EQ(m_out, "") << args;
    }
    EXPECT_EQ(Run((m_dir / "missing.net").string()), 3);
    std::ofstream((m_dir / "junk.net").string()) << "not a net";
    EXPECT_EQ(Run((m_dir / "junk.net").string()), 3);
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_NE(m_out.find("--max-events"), std::string::npos);
}

}  // namespace
