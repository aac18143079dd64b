/*
 * Turns integers, doubles and bytes into a little-endian run of bytes and back. Values pass
 * through shifts of an unsigned copy, so the host's byte order does not matter. Each read checks
 * the remaining length before it moves the offset, so a failed read leaves the archive where it
 * was.
 */
#include "platform/archive.h"

#include <bit>
#include <cstring>

CArchiveEndOfFile::CArchiveEndOfFile(std::size_t offset, std::size_t wanted)
    : std::runtime_error("file ends at byte " + std::to_string(offset) + " where " +
                         std::to_string(wanted) + " more bytes were expected"),
      m_nOffset(offset)
{
}

CArchive::CArchive() : m_bStoring(true) {}

CArchive::CArchive(std::span<const uint8_t> data) : m_bStoring(false), m_in(data) {}

void CArchive::WriteInt32(int32_t value)
{
    auto u = static_cast<uint32_t>(value);
    // Lowest byte first: 258 is stored as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        m_out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void CArchive::WriteDouble(double value)
{
    auto u = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        m_out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void CArchive::WriteByte(uint8_t value) { m_out.push_back(value); }

void CArchive::Need(std::size_t n) const
{
    // Reports only the shortfall: with 2 of 4 bytes left, 2 more were expected.
    if (Remaining() < n)
        throw CArchiveEndOfFile(m_in.size(), n - Remaining());
}

int32_t CArchive::ReadInt32()
{
    Need(4);
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(m_in[m_nOffset + i]) << (8 * i);
    m_nOffset += 4;
    return static_cast<int32_t>(u);
}

double CArchive::ReadDouble()
{
    Need(8);
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<uint64_t>(m_in[m_nOffset + i]) << (8 * i);
    m_nOffset += 8;
    return std::bit_cast<double>(u);
}

uint8_t CArchive::ReadByte()
{
    Need(1);
    return m_in[m_nOffset++];
}
