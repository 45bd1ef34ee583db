#pragma once
// The waveform list of the "Additive" and "Pad" panels: one index names a waveform, 0..4 the
// generator's built-in shapes ("Saw", "Square", "Tri", "Ramp", "Sine"), 5 + i the i-th file of
// the sorted "Waveforms/" list. The "Wave" combo holds the first kWaveformListItems names, each
// cut to kWaveformItemChars characters; the indices beyond are reached by stepping and shown as
// the combo's text.
template <int N>
class KStringArray;

constexpr int kWaveformShapes = 5;
constexpr int kWaveformListItems = 50;
constexpr int kWaveformItemChars = 19;

struct KWaveformItems {
    char names[kWaveformListItems][kWaveformItemChars + 1];
    int count = 0;
};

// The skin's sorted "Waveforms/" list (an empty one without a skin).
const KStringArray<256>& WaveformFiles();

// How many waveform indices there are: the shapes and the files.
int WaveformIndexCount(const KStringArray<256>& files);

// The name of a waveform index cut to kWaveformItemChars characters (size bytes at most, always
// terminated); an empty text for an index out of range.
void WaveformName(const KStringArray<256>& files, int index, char* out, int size);

// The combo's names: the first kWaveformListItems indices. Returns the count.
int FillWaveformItems(const KStringArray<256>& files, KWaveformItems* items);
