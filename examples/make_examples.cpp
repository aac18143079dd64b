// Writes the example nets of examples/ (or, with --check, compares them with what
// it would write). Run: make_examples [--check] DIR

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/net_doc.h"
#include "platform/file_io.h"

namespace {

using Pos = NetData::Position;
using Tr = NetData::Transition;
using Conn = NetData::Connection;

// The leading true marks a connection that starts at a position, so the from field holds the
// position's number and the to field the transition's. Out has them the other way round.
Conn In(int position, int transition, int probability = 1, std::vector<CPoint> points = {})
{
    return {true, position, transition, probability, std::move(points)};
}
// The weight is fixed at 1: the chain builder takes no weight from a connection that leaves a
// transition.
Conn Out(int transition, int position, std::vector<CPoint> points = {})
{
    return {false, transition, position, 1, std::move(points)};
}

// Takes the two counts from the lists, so it must be called after both are filled.
NetData Finish(NetData net)
{
    net.nPositions = static_cast<int32_t>(net.positions.size());
    net.nTransitions = static_cast<int32_t>(net.transitions.size());
    return net;
}

// A token going round two positions.
NetData TwoPositionCycle()
{
    NetData net;
    net.positions = {Pos{0, 160, 120, 1}, Pos{1, 400, 120, 0}};
    net.transitions = {Tr{0, 280, 40, 0, 1.0, 1.0}, Tr{1, 280, 200, 0, 1.0, 2.0}};
    // Each transition takes one token and gives one back, so the net keeps a single token.
    net.connections = {In(0, 0, 1, {{160, 40}}), Out(0, 1, {{400, 40}}), In(1, 1, 1, {{400, 200}}),
                       Out(1, 0, {{160, 200}})};
    return Finish(net);
}

// A producer fills a buffer of two slots; each item is either taken by the consumer
// or discarded, a moment choice weighed 3 : 1.
NetData ProducerConsumer()
{
    NetData net;
    net.positions = {Pos{0, 80, 120, 1},   // producer ready
                     Pos{1, 320, 120, 0},  // items in the buffer
                     Pos{2, 200, 280, 2},  // free slots
                     Pos{3, 440, 280, 1},  // consumer ready
                     Pos{4, 560, 120, 0}}; // consumer busy
    net.transitions = {Tr{0, 200, 120, 0, 1.0, 1.0},   // produce
                       Tr{1, 440, 120, 1, 1.0, 1.0},   // take
                       Tr{2, 320, 280, 1, 1.0, 1.0},   // discard
                       Tr{3, 560, 280, 0, 1.0, 2.0}};  // consume
    // Position 1 feeds transition 1 with weight 3 and transition 2 with weight 1, giving shares of
    // 3/4 and 1/4. Both return a slot to position 2, so items, free slots and items being produced
    // add up to two.
    net.connections = {In(0, 0),
                       In(2, 0),
                       Out(0, 0, {{200, 40}, {80, 40}}),
                       Out(0, 1),
                       In(1, 1, 3),
                       In(3, 1),
                       Out(1, 4),
                       Out(1, 2, {{480, 200}, {240, 200}}),
                       In(1, 2, 1),
                       Out(2, 2),
                       In(4, 3),
                       Out(3, 3)};
    return Finish(net);
}

struct Example {
    const char* file;
    NetData (*make)();
};
// A further example needs a row here: main writes and checks what this table lists.
const Example kExamples[] = {{"two-position-cycle.net", TwoPositionCycle}, {"producer-consumer.net", ProducerConsumer}};

}  // namespace

int main(int argc, char** argv)
{
    // Two arguments of which the first is not --check fail both tests and end in the usage text
    // with exit code 2.
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !check) {
        std::fputs("usage: make_examples [--check] DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[argc - 1];
    int failures = 0;
    for (const Example& e : kExamples) {
        COrvellaDoc doc;
        doc.Load(e.make());
        const std::string path = dir + "/" + e.file;
        if (check) {
            std::vector<uint8_t> bytes;
            // A file that cannot be read counts as a difference, like one whose bytes differ.
            if (!orvella::ReadWholeFile(path, bytes) || bytes != doc.SaveToBytes()) {
                std::fprintf(stderr, "%s is not what make_examples writes\n", path.c_str());
                ++failures;
            }
        } else if (!doc.OnSaveDocument(path)) {
            // The loop goes on after a failure, so one run reports each example at fault.
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ++failures;
        }
    }
    if (check && failures == 0)
        std::puts("examples are up to date");
    return failures ? 1 : 0;
}
