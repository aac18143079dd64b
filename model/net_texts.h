#pragma once

// The short texts that name a net's nodes and markings wherever they are shown (the
// lists, the reports, the exported files, the messages of the analyses), written here
// once so that every window, file and command spells them alike.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// 'm' for a moment transition, 't' for a timed one.
constexpr char TransitionLetter(bool moment) { return moment ? 'm' : 't'; }
// "P3".
std::string PositionLabel(int32_t number);
// "m3" for a moment transition, "t3" for a timed one.
std::string TransitionLabel(int32_t number, bool moment);

// "M3": a marking by its number alone, as charts and short lists name it.
std::string MarkingLabel(int32_t number);

// "M3 (1,0,-1)": "M", the number, a space, then the counts, the first preceded by
// "(" and each further one by ","; then ")". With no counts: "M0 )". An unbounded
// count is written as its -1.
std::string MarkingText(int32_t number, std::span<const int32_t> counts);
void AppendMarkingText(std::string& out, int32_t number, std::span<const int32_t> counts);
// The same straight into p, which has MarkingTextRoom(counts.size()) bytes of room;
// returns the end of the text.
char* PutMarkingText(char* p, int32_t number, std::span<const int32_t> counts);
constexpr std::size_t MarkingTextRoom(std::size_t positions) { return 16 + 12 * positions; }

// "(1,0,ω)": the counts alone, ω for an unbounded count (-1); "()" without positions.
std::string CountsText(std::span<const int32_t> counts);

// "Moment transitions m1, m4 fire without end", then tail. The transition numbers
// come in increasing order. With agree, a single one reads "Moment transition m1 fires
// without end" (the simulation's wording); without, the plural stays (the reaching
// tree's).
std::string MomentsWithoutEndText(std::span<const int32_t> transitions, bool agree, std::string_view tail = {});
