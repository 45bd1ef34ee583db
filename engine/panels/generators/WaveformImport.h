#pragma once
// The harmonic import shared by the "Additive" and "Pad" panels: any WAV file of 1 or 2
// channels, 16, 24 or 32 bits and 4 to 1,048,576 frames is taken as one period; its first
// channel is resampled to 4096 points and analysed into 1024 harmonic amplitudes and phases.
//
// A file that cannot be imported is reported with MsgBox and leaves the harmonics as they
// were: the analysis goes to a temporary, and the data are replaced only when it succeeded.
// Main thread only.
#include <cstddef>

class CStickData;

constexpr unsigned kImportMinFrames = 4;
constexpr unsigned kImportMaxFrames = 1048576;
constexpr int kImportPoints = 4096;
constexpr int kImportHarmonics = 1024;

// Imports the WAV image (size bytes) into data's first 1024 entries (amplitudes in
// m_pValuesA, phases in cycles 0..1 in m_pValuesB; entries beyond are cleared) and marks the
// data changed. False, with a message and the data untouched, for a refused image.
bool ImportWaveImage(const void* image, size_t size, CStickData* data);

// Reads the file at path from the file system (never from the current bank archive) and
// imports it as ImportWaveImage does; "Unable to read Wavefile" when it cannot be read.
bool ImportWavefile(const char* path, CStickData* data);
