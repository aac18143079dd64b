#pragma once

// A little-endian binary stream, in memory: either storing (appending bytes) or
// loading (reading bytes back with bounds checks).

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by a loading archive that is asked for more bytes than it has.
class CArchiveEndOfFile : public std::runtime_error {
public:
    CArchiveEndOfFile(std::size_t offset, std::size_t wanted);
    std::size_t Offset() const { return m_nOffset; }

private:
    std::size_t m_nOffset;
};

class CArchive {
public:
    // A storing archive that appends to its own buffer.
    CArchive();
    // A loading archive over bytes that the caller keeps alive.
    explicit CArchive(std::span<const uint8_t> data);

    bool IsStoring() const { return m_bStoring; }
    bool IsLoading() const { return !m_bStoring; }

    void WriteInt32(int32_t value);
    void WriteDouble(double value);
    void WriteByte(uint8_t value);

    int32_t ReadInt32();
    double ReadDouble();
    uint8_t ReadByte();

    std::size_t Offset() const { return m_nOffset; }
    std::size_t Remaining() const { return m_in.size() - m_nOffset; }

    const std::vector<uint8_t>& Buffer() const { return m_out; }
    std::vector<uint8_t> TakeBuffer() { return std::move(m_out); }

private:
    void Need(std::size_t n) const;

    bool m_bStoring;
    std::vector<uint8_t> m_out;
    std::span<const uint8_t> m_in;
    std::size_t m_nOffset = 0;
};
