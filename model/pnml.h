#pragma once

// PNML interchange: place/transition nets in the XML format that other Petri-net tools
// read and write. What PNML cannot hold (omega markings, moment transitions, g and
// Intensity, probability weights, the bend points of each single connection, node
// numbers) travels in a <toolspecific tool="Orvella" version="1.0"> block, so that a net
// written here reads back exactly as it was: element for element and in list order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/net_data.h"

// Why a file could not be read at all: where (1-based line and column) and what.
struct PnmlError {
    int line = 0;
    int column = 0;
    std::string reason;
};

struct PnmlImportResult {
    NetData net;                       // empty when error is set
    std::vector<std::string> dropped;  // what the net could not take, one line each
    std::optional<PnmlError> error;    // malformed XML or not a PNML document

    explicit operator bool() const { return !error; }
};

// The net as a PNML document (UTF-8).
std::string ExportPnml(const NetData& net);

// Reads a PNML document. Tolerant of other tools' files: with or without pages,
// nodes without graphics (laid out on the 40 grid), ids of any form (numbers are
// given densely in document order). Whatever cannot be represented is left out and
// listed in dropped; a document that cannot be parsed yields only the error.
PnmlImportResult ImportPnml(std::string_view xml);
