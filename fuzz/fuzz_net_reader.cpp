// Feeds arbitrary bytes to the .net reader. Whatever it accepts must load, save and
// read back to the same net; whatever it refuses must be refused with CNetFormatError.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/net_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    NetData net;
    try {
        net = COrvellaDoc::ParseBytes(bytes);
    } catch (const CNetFormatError&) {
        return 0;
    }
    COrvellaDoc doc;
    doc.Load(net);
    const std::vector<uint8_t> saved = doc.SaveToBytes();
    // Reading what was written gives the connections back in reverse; undo that and
    // the same bytes must come out again (bit for bit, NaNs included).
    NetData again = COrvellaDoc::ParseBytes(saved);
    std::reverse(again.connections.begin(), again.connections.end());
    COrvellaDoc second;
    second.Load(again);
    if (second.SaveToBytes() != saved)
        std::abort();
    return 0;
}
