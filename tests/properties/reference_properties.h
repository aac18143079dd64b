#pragma once

// Net properties the straightforward way, for holding the fast analysis to them:
// the behaviour read from the reference builder's tree with a reachability set per
// node (components are the pairs that reach each other, a bottom node is one that
// every node it reaches reaches back), and the semiflows by trying every subset of
// rows as a support (exact rational elimination: a subset is a minimal support when
// the semiflows within it form a line spanned by a vector with no zero entry). Slow,
// for small nets only.

#include <optional>
#include <vector>

#include "model/net_data.h"
#include "properties/net_properties.h"

// Behaviour and structure of the net, or nullopt when the reference tree fails to
// build (its status in *status). Notes and the semiflow limit play no part here.
std::optional<NetProperties> ReferenceProperties(const NetData& net, int64_t maxVertices = 0,
                                                BuildStatus* status = nullptr);

// Every minimal-support y >= 0 with y^T A = 0 (A rows x columns, row-major), gcd 1,
// sorted by support; by trying all 2^rows subsets.
std::vector<std::vector<int64_t>> BruteForceSemiflows(const std::vector<int64_t>& a, int32_t rows, int32_t columns);
