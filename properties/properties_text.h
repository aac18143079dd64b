#pragma once

// The two forms of a properties report: the JSON object (keys in a fixed order,
// positions and transitions by number) and the readable text (names such as P3, t2
// and m5, one line per finding, sections Behaviour and Structure).

#include <string>
#include <vector>

#include "properties/net_properties.h"

// A line of the text: "key: value", then each detail indented on a line of its own.
struct ReportLine {
    std::string key;
    std::string value;
    std::vector<std::string> details;
};
// The lines of the two sections, in report order; the notes close the structure.
std::vector<ReportLine> BehaviourLines(const NetProperties& properties);
std::vector<ReportLine> StructureLines(const NetProperties& properties);

// One object on one line, with a line feed.
std::string PropertiesJson(const NetProperties& properties);
// UTF-8 lines, each ended by a line feed.
std::string PropertiesText(const NetProperties& properties);

// "P3"; "t2" for a timed transition, "m5" for a moment one.
std::string PositionName(int32_t p);
std::string TransitionName(const NetProperties& properties, int32_t t);
// "t0 m2 → t3": the fired sets of a path, each as its transitions, in path order;
// "the initial marking" for an empty path.
std::string PathText(const NetProperties& properties, const DeadlockExample& deadlock);
// "P0 + P1 + 2·P3 = 3" ("= ω" when the support holds omega).
std::string SemiflowEquation(const PSemiflow& semiflow);
// "t0 + 2·m1".
std::string TSemiflowText(const NetProperties& properties, const std::vector<int64_t>& weights);
// "P0 1, P1 ω": the bound of every position.
std::string BoundsText(const NetProperties& properties);
// "t0, m3", or "none".
std::string TransitionList(const NetProperties& properties, const std::vector<int32_t>& transitions);
