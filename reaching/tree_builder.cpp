#include "model/net_data.h"
#include "reaching/reaching_tree.h"

BuildResult CReachingTree::Build(const NetData&, const BuildOptions&)
{
    return {};
}
