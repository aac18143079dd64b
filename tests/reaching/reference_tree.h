#pragma once

// The reaching tree built the straightforward way: every duplicate test scans the
// whole seen list, every covering test walks all ancestors, every moment-made
// vertex is compared with all earlier ones. Slow, but easy to check by eye; the
// tests hold the fast builder to it and the benchmarks measure against it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/net_data.h"
#include "reaching/reaching_tree.h"

struct RefVertex {
    RefVertex* parent = nullptr;
    int32_t number = 0;
    int32_t type = ordinary;
    std::vector<int32_t> marking;
    std::vector<uint8_t> fired;
    std::vector<RefVertex*> children;
};

struct RefTree {
    int32_t positions = 0;
    int32_t transitions = 0;
    std::vector<uint8_t> moment;
    std::vector<RefVertex*> vertices;
    RefVertex* root = nullptr;
    std::vector<std::unique_ptr<RefVertex>> owned;
    BuildResult result;
};

RefTree BuildReferenceTree(const NetData& net, int64_t maxVertices = 0);

// One line per numbered vertex and one per edge, for comparing trees in tests.
std::string DumpTree(const RefTree& tree);
std::string DumpTree(const CReachingTree& tree);
