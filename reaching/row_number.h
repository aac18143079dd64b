#pragma once

// The row numbers of the tree's export file, "%7d" and a tab, counted up in place:
// a row costs a 32-byte copy and, mostly, one changed digit instead of a conversion
// and its padding.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

class CRowNumber {
public:
    explicit CRowNumber(int64_t first)
    {
        char num[24];
        const auto len = static_cast<size_t>(std::to_chars(num, num + sizeof num, first).ptr - num);
        m_width = std::max<size_t>(7, len);
        std::fill(m_text, m_text + m_width - len, ' ');
        std::memcpy(m_text + m_width - len, num, len);
        m_text[m_width] = '\t';
    }
    // Writes the number and its tab at p, which has 32 bytes of room, and counts up.
    char* Put(char* p)
    {
        std::memcpy(p, m_text, 32);
        p += m_width + 1;
        Next();
        return p;
    }

private:
    void Next()
    {
        for (size_t i = m_width; i-- > 0;) {
            if (m_text[i] == ' ') {
                m_text[i] = '1';
                return;
            }
            if (m_text[i] != '9') {
                ++m_text[i];
                return;
            }
            m_text[i] = '0';
        }
        // All nines: one digit more.
        m_text[0] = '1';
        std::fill(m_text + 1, m_text + m_width + 1, '0');
        ++m_width;
        m_text[m_width] = '\t';
    }

    char m_text[32] = {};
    size_t m_width = 0;  // at most 20 (the digits of INT64_MAX and a sign)
};
