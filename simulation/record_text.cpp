#include "simulation/record_text.h"

#include <cstdio>

std::string MarkingText(const MarkingRecord& record, int32_t positionCount)
{
    const std::size_t n = positionCount > 0 ? static_cast<std::size_t>(positionCount) : 0;
    return MarkingText(record.m_nIndex, std::span<const int32_t>(record.m_pnMarking, n));
}

std::string EntriesText(const MarkingRecord& record) { return std::to_string(record.m_nEntries); }

std::string TimeText(const MarkingRecord& record)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", record.m_dTimeSpent);
    return buffer;
}
