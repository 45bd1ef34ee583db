#pragma once
// SoundFont 2 banks made by the tests themselves from a small description: samples with their
// points, instruments and presets as zones of generators, and ways to damage the result (sizes
// that lie, indices outside their lists, a cut-off file), so that the reader meets good and
// broken banks alike. Every test bank, benchmark bank and fuzz seed comes from here.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Sf2Gen {
    uint16_t oper;
    uint16_t amount;
};

// Common generators.
inline Sf2Gen KeyRange(int lo, int hi)
{
    return {43, (uint16_t)((lo & 0xff) | ((hi & 0xff) << 8))};
}
inline Sf2Gen VelRange(int lo, int hi)
{
    return {44, (uint16_t)((lo & 0xff) | ((hi & 0xff) << 8))};
}
inline Sf2Gen Instrument(int index)
{
    return {41, (uint16_t)index};
}
inline Sf2Gen SampleId(int index)
{
    return {53, (uint16_t)index};
}
inline Sf2Gen SampleModes(int mode)
{
    return {54, (uint16_t)mode};
}
inline Sf2Gen RootKey(int key)
{
    return {58, (uint16_t)key};
}

using Sf2Zone = std::vector<Sf2Gen>;

struct Sf2Sample {
    std::string name = "Sample";
    std::vector<int16_t> points;
    uint32_t rate = 44100;
    uint8_t pitch = 60;   // original pitch
    int8_t correction = 0;
    uint16_t link = 0;
    uint16_t type = 1;   // 1 mono, 2 right, 4 left, 0x8000 bit: ROM
    // Loop points relative to the sample's first point (the header stores them absolute).
    uint32_t loopStart = 0, loopEnd = 0;
    // Header fields written as given instead (absolute), for damaged headers; -1: computed.
    int64_t rawStart = -1, rawEnd = -1, rawLoopStart = -1, rawLoopEnd = -1;
};

struct Sf2Instrument {
    std::string name = "Instrument";
    std::vector<Sf2Zone> zones;
};

struct Sf2Preset {
    std::string name = "Preset";
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<Sf2Zone> zones;
};

struct Sf2Bank {
    std::string name = "Test Bank";
    bool withName = true;   // an "INAM" chunk
    uint16_t major = 2;   // "ifil" major version
    bool irom = false;   // an "irom" chunk
    std::vector<Sf2Sample> samples;
    std::vector<Sf2Instrument> instruments;
    std::vector<Sf2Preset> presets;

    // Damage.
    int64_t inamSizeField = -1;   // what the "INAM" header says (-1: its length)
    int64_t smplSizeField = -1;   // what the "smpl" header says (-1: the bytes written)
    int64_t cutAt = -1;   // the file ends after this many bytes (-1: whole)
    bool pdtaFirst = false;   // the "pdta" list before the sample data (so that a cut file keeps its lists)
    // First-index fields of the terminal records, written as given (-1: computed).
    int64_t terminalPresetBag = -1, terminalPresetGen = -1, terminalInstBag = -1, terminalInstGen = -1;

    std::vector<uint8_t> Image() const;
};

// One mono bank: each sample a 440 Hz-ish ramp of `frames` points, instrument i playing
// sample i over all keys, preset (bank 0, program i) playing instrument i.
Sf2Bank SimpleBank(int samples, int frames);

}   // namespace testsupport
