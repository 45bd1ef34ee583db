#pragma once
// The 40 built-in step patterns that the step and note-pattern editors offer: records of a
// note (0.5 the middle note, 0 a rest), a step time (0..1) and a third value (slope or
// velocity; -1 an off step), repeated over the written steps by their length.

constexpr int kPresetPatternCount = 40;
constexpr int kPresetPatternRecords = 16;

struct PresetPatternRecord {
    float note, steptime, third;
};

// The records of pattern p (0..39) and their count; null and 0 outside that range.
const PresetPatternRecord* PresetPatternRecords(int p);
int PresetPatternLength(int p);
