#pragma once

// The three whole outputs of a reaching tree, written in pieces to a sink: the
// export file (text), JSON and a Graphviz graph. The bytes are the same for every
// thread count; with more than one thread, pieces are formatted side by side and
// handed to the sink in order, always on the calling thread. A sink returning false
// stops the writer, which then returns false.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/file_io.h"
#include "reaching/reaching_tree.h"

enum class TreeFormat {
    Text,  // the export file: Windows-1251, header line, one line per tier-walk row
    Json,  // positions, transitions, moment flags, numbered vertices, every edge
    Dot,   // the marking graph for Graphviz
};

using TreeSink = std::function<bool(std::string_view)>;

// jobs: threads that format (1: the calling thread alone). Throws std::bad_alloc
// on the calling thread when the formatting runs out of memory. The first form
// hands the pieces' buffers to sink.Take, so that a writer takes them without a
// copy; the second copies each piece out to a plain function.
bool WriteTree(const CReachingTree& tree, TreeFormat format, const orvella::PieceSink& sink, int jobs = 1);
bool WriteTree(const CReachingTree& tree, TreeFormat format, const TreeSink& sink, int jobs = 1);
