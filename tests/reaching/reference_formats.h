#pragma once

// Straightforward JSON and Graphviz writers of a reaching tree, one append at a
// time: the bytes that the fast writers must give for every thread count.

#include <string>

#include "reaching/reaching_tree.h"

std::string ReferenceJson(const CReachingTree& tree);
std::string ReferenceDot(const CReachingTree& tree);
