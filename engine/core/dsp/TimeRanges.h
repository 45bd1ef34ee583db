#pragma once
// The engine's one time-range table: the durations a time knob's range option chooses
// ("10 ms" ... "10000 ms"). The envelopes, the envelope follower, the dynamics modules and the
// chorus read it.
constexpr int kTimeRangeEntries = 9;
extern const float g_fTimeRangesMs[kTimeRangeEntries];

// Entry `index` in ms; an index outside the list (from a stored patch) is taken to its nearest end.
inline float TimeRangeEntryMs(int index)
{
    return g_fTimeRangesMs[index < 0 ? 0 : (index >= kTimeRangeEntries ? kTimeRangeEntries - 1 : index)];
}
