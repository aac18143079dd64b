#pragma once

// The texts of a reaching tree (marking text, transition text, type texts), the
// tier walk that lists its edges, and the tab-separated export file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/net_texts.h"
#include "platform/file_io.h"
#include "reaching/reaching_tree.h"

// The vertex's marking text, "M3 (1,0,-1)" (model/net_texts.h).
std::string MarkingText(const CReachingTree& tree, const CTreeVertex& vertex);

// The transitions fired on the edge into vertex, ascending: "t0 m2 " (each piece
// "%c%d " with 'm' for a moment transition, 't' for a timed one); empty when none.
std::string TransitionText(const CReachingTree& tree, const CTreeVertex& vertex);
void AppendTransitionText(std::string& out, const CReachingTree& tree, const CTreeVertex& vertex);

// Type texts in UTF-8: the list's ("Терминальная" for terminal) and the export
// file's ("Теминальная"); both empty for ordinary.
std::string_view VertexTypeText(VertexType type);
std::string_view VertexTypeExportText(VertexType type);

// One row of the tier walk: an edge from an ordinary vertex to one of its children.
struct TierRow {
    int32_t tier = 0;    // 1 for the edges that leave the root
    int32_t branch = 0;  // 1, 2, 3, ... in row order
    const CTreeVertex* start = nullptr;
    const CTreeVertex* end = nullptr;
};

// Calls visit for every row in order; stops early when visit returns false.
void WalkTiers(const CReachingTree& tree, const std::function<bool(const TierRow&)>& visit);
// All rows at once (24 bytes a row), for a table that needs random access.
std::vector<TierRow> TierRows(const CReachingTree& tree);

// The export file: bytes in Windows-1251, line-feed ends, the 85-byte header line,
// then one line per tier-walk row.
std::string_view TreeExportHeader();  // Windows-1251 bytes, with its line feed
// Streams the whole file to sink in pieces of a few hundred kilobytes; stops and
// returns false as soon as sink returns false.
bool WriteTreeExport(const CReachingTree& tree, const std::function<bool(std::string_view)>& sink);
std::string TreeExportText(const CReachingTree& tree);
// Writes the file safely (a regular file replaces the target only when complete),
// formatting on this thread (or on jobs threads, in pieces handed over in order)
// while another writes; stops when cancelled returns true. The bytes are the same
// for every jobs.
orvella::IoResult ExportTreeFile(const CReachingTree& tree, const std::filesystem::path& path,
                                 const std::function<bool()>& cancelled = {}, int jobs = 1);
