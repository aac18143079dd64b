#pragma once

// A growing run of bytes written through a raw pointer, for output that is made in
// large pieces: Room(n) makes room for n more bytes and returns where they go,
// Done(p) marks what was written up to p. Clear keeps the memory, so a buffer that
// is filled again and again (or handed from a producer to a writer and back) costs
// no allocation and no fresh pages after its first use. Its bytes are never zeroed.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace orvella {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept { Swap(other); }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept
    {
        if (this != &other) {
            ByteBuffer gone(std::move(*this));
            Swap(other);
        }
        return *this;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::string_view View() const { return {m_data.get(), m_used}; }
    bool Empty() const { return m_used == 0; }
    std::size_t Size() const { return m_used; }
    std::size_t Capacity() const { return m_capacity; }
    void Clear() { m_used = 0; }

    char* Room(std::size_t n)
    {
        if (n > m_capacity - m_used)
            Grow(n);
        return m_data.get() + m_used;
    }
    void Done(char* p) { m_used = static_cast<std::size_t>(p - m_data.get()); }
    void Append(std::string_view text)
    {
        char* p = Room(text.size());
        if (!text.empty())
            std::memcpy(p, text.data(), text.size());
        Done(p + text.size());
    }

    void Swap(ByteBuffer& other) noexcept
    {
        m_data.swap(other.m_data);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_used, other.m_used);
    }

private:
    void Grow(std::size_t n)
    {
        const std::size_t capacity = std::max({m_capacity * 2, m_used + n, std::size_t{1} << 16});
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (m_used)
            std::memcpy(grown.get(), m_data.get(), m_used);
        m_data = std::move(grown);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity = 0, m_used = 0;
};

}  // namespace orvella
