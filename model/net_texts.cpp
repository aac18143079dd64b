#include "model/net_texts.h"

#include <charconv>

namespace {

char* PutInt(char* p, int64_t v)
{
    if (v >= 0 && v < 10) {
        *p++ = static_cast<char>('0' + v);
        return p;
    }
    return std::to_chars(p, p + 24, v).ptr;
}

}  // namespace

std::string PositionLabel(int32_t number) { return "P" + std::to_string(number); }

std::string TransitionLabel(int32_t number, bool moment)
{
    return TransitionLetter(moment) + std::to_string(number);
}

std::string MarkingLabel(int32_t number) { return "M" + std::to_string(number); }

char* PutMarkingText(char* p, int32_t number, std::span<const int32_t> counts)
{
    *p++ = 'M';
    p = PutInt(p, number);
    *p++ = ' ';
    for (std::size_t i = 0; i < counts.size(); ++i) {
        *p++ = i == 0 ? '(' : ',';
        p = PutInt(p, counts[i]);
    }
    *p++ = ')';
    return p;
}

void AppendMarkingText(std::string& out, int32_t number, std::span<const int32_t> counts)
{
    const std::size_t at = out.size();
    out.resize(at + MarkingTextRoom(counts.size()));
    char* end = PutMarkingText(out.data() + at, number, counts);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string MarkingText(int32_t number, std::span<const int32_t> counts)
{
    std::string text;
    AppendMarkingText(text, number, counts);
    return text;
}

std::string CountsText(std::span<const int32_t> counts)
{
    std::string text = "(";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i > 0)
            text += ',';
        text += counts[i] == -1 ? std::string("ω") : std::to_string(counts[i]);
    }
    return text + ')';
}

std::string MomentsWithoutEndText(std::span<const int32_t> transitions, bool agree, std::string_view tail)
{
    const bool one = agree && transitions.size() == 1;
    std::string text = one ? "Moment transition " : "Moment transitions ";
    for (std::size_t i = 0; i < transitions.size(); ++i)
        text += (i ? ", " : "") + TransitionLabel(transitions[i], true);
    text += one ? " fires without end" : " fire without end";
    text += tail;
    return text;
}
