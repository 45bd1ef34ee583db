// The "Reverb" module's rendered output pinned bit for bit (see RenderPin.h): every type, both
// engine forms, the switches, the output stage, the input filters, parameters moved per sample,
// a type change, a mono output and another rate, on stereo noise.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "RenderPin.h"
#include "Tables.h"
#include "modules/effects/Reverb.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

using Setting = testsupport::PinSetting;

struct Case {
    const char* name;
    std::vector<Setting> settings;
    const char* modulated;   // a parameter moved by a sine, or null
    float modOffset, modAmplitude;
    int channels, rate;
    std::vector<Setting> later;   // set after the first 24 blocks
    const char* modulated2 = nullptr;   // a second one, moved by a faster sine
    float modOffset2 = 0.0f, modAmplitude2 = 0.0f;
};

std::vector<Case> Cases()
{
    const std::vector<Setting> none;
    std::vector<Case> v;
    const char* const types[] = {"Hall", "Smallroom", "Ambience",  "BigHall",
                                 "Live", "Drum box",  "Cathedral", "Megaverb"};
    for (int t = 0; t < 8; t++) v.push_back({types[t], {{"Reverb Type", (float)t}}, nullptr, 0, 0, 2, 48000, none});
    v.push_back({"Hall mono sum", {{"Stereo", 0.0f}}, nullptr, 0, 0, 2, 48000, none});
    v.push_back({"BigHall mono sum", {{"Reverb Type", 3.0f}, {"Stereo", 0.0f}}, nullptr, 0, 0, 2, 48000, none});
    v.push_back({"Cathedral mono sum", {{"Reverb Type", 6.0f}, {"Stereo", 0.0f}}, nullptr, 0, 0, 2, 48000, none});
    v.push_back({"Hall no early", {{"Early", 0.0f}}, nullptr, 0, 0, 2, 48000, none});
    v.push_back({"Hall output stage",
                 {{"Early", 0.5f},
                  {"Size", 0.3f},
                  {"Damp", 0.6f},
                  {"Pre", 0.2f},
                  {"Fback", 0.4f},
                  {"Pan", -0.5f},
                  {"Dry", 0.7f},
                  {"Decay", 0.35f}},
                 nullptr,
                 0,
                 0,
                 2,
                 48000,
                 none});
    v.push_back({"Hall filter off", {{"Filter", 0.0f}}, nullptr, 0, 0, 2, 48000, none});
    v.push_back({"Hall filters",
                 {{"LP", 0.4f}, {"HP", 0.3f}, {"LP Gain", 0.2f}, {"HP Gain", 0.5f}},
                 nullptr,
                 0,
                 0,
                 2,
                 48000,
                 none});
    v.push_back({"Hall decay moved", {}, "Decay", 0.3f, 0.15f, 2, 48000, none});
    v.push_back({"BigHall mono sum decay moved",
                 {{"Reverb Type", 3.0f}, {"Stereo", 0.0f}},
                 "Decay",
                 0.3f,
                 0.15f,
                 2,
                 48000,
                 none});
    v.push_back({"Hall wet moved", {}, "Wet", 0.5f, 0.3f, 2, 48000, none});
    v.push_back({"Hall pre moved", {{"Fback", 0.3f}}, "Pre", 0.3f, 0.2f, 2, 48000, none});
    v.push_back({"Hall pan moved", {}, "Pan", 0.0f, 0.8f, 2, 48000, none});
    v.push_back({"Hall damp moved", {}, "Damp", 0.5f, 0.4f, 2, 48000, none});
    v.push_back({"Hall lowpass moved", {{"LP Gain", 0.3f}}, "LP", 0.5f, 0.3f, 2, 48000, none});
    v.push_back({"Hall mono output", {}, nullptr, 0, 0, 1, 48000, none});
    v.push_back({"Hall at 44.1 kHz", {}, nullptr, 0, 0, 2, 44100, none});
    v.push_back({"Live at 96 kHz", {{"Reverb Type", 4.0f}}, nullptr, 0, 0, 2, 96000, none});
    v.push_back({"Hall decay and damp moved", {}, "Decay", 0.3f, 0.15f, 2, 48000, none, "Damp", 0.5f, 0.4f});
    v.push_back(
        {"Hall decay and pre moved", {{"Fback", 0.3f}}, "Decay", 0.3f, 0.15f, 2, 48000, none, "Pre", 0.3f, 0.2f});
    v.push_back({"Hall decay moved, mono sum then stereo",
                 {{"Stereo", 0.0f}},
                 "Decay",
                 0.3f,
                 0.15f,
                 2,
                 48000,
                 {{"Stereo", 1.0f}}});
    v.push_back({"Hall then BigHall", {}, nullptr, 0, 0, 2, 48000, {{"Reverb Type", 3.0f}}});
    v.push_back({"Hall then size and mono sum", {}, nullptr, 0, 0, 2, 48000, {{"Size", 0.5f}, {"Stereo", 0.0f}}});
    return v;
}

// Hashes of renders made before the engines were tuned for speed (PIN_PRINT=1 prints them).
const uint64_t kPinned[] = {
    0x6946a141f7b9ef83ull,   // Hall
    0x9df8f30e1b42e335ull,   // Smallroom
    0x9b4032014b798eccull,   // Ambience
    0xe226092a266aff2aull,   // BigHall
    0xd188f23167e5b080ull,   // Live
    0xf9d7eec0285c67f5ull,   // Drum box
    0xc657f76b0f352104ull,   // Cathedral
    0xa30fc7495f940ea5ull,   // Megaverb
    0x0bf4740cddef4c7dull,   // Hall mono sum
    0xdf6fad5d1df5f391ull,   // BigHall mono sum
    0x997c9b4c00d4f2dfull,   // Cathedral mono sum
    0xc8c08307d51487a0ull,   // Hall no early
    0xa58f89c1c1bda7d7ull,   // Hall output stage
    0x1aa23c5a73694cabull,   // Hall filter off
    0x5f905d20b73393e5ull,   // Hall filters
    0xad8ccbc5bee386abull,   // Hall decay moved
    0x602ed6ecff10bd1dull,   // BigHall mono sum decay moved
    0xc9a022c85c3f00f8ull,   // Hall wet moved
    0x1000e820395361f0ull,   // Hall pre moved
    0x763c5f1f88f39bdaull,   // Hall pan moved
    0x6f79a171ed5a55dcull,   // Hall damp moved
    0xea05e9d4b1fffc9cull,   // Hall lowpass moved
    0x1730804c375bd8bbull,   // Hall mono output
    0x607f1d77781f3e3aull,   // Hall at 44.1 kHz
    0x367ff3bf192779f3ull,   // Live at 96 kHz
    0x18ccbe557335a33aull,   // Hall decay and damp moved
    0x8e54c9809dfc820eull,   // Hall decay and pre moved
    0xe08a5f7f228064a8ull,   // Hall decay moved, mono sum then stereo
    0x05c9e0a9b2684431ull,   // Hall then BigHall
    0x3358c40da1db9ce6ull,   // Hall then size and mono sum
};

}   // namespace

// 48 blocks of stereo noise (then 16 of silence) through each setting; every bit counts.
TEST(ReverbRender, OutputIsPinnedBitForBit)
{
    ASSERT_TRUE(g_LookupTables.Build());
    const std::vector<Case> cases = Cases();
    ASSERT_TRUE(testsupport::PinsCoverCases(sizeof kPinned / sizeof kPinned[0], cases.size()));
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& k = cases[c];
        ModuleHarness h(new CReverb, k.rate);
        h.Module()->m_iChannels = k.channels;
        h.SetTempo(120);
        h.SetInput(Signal::Noise(0.5f, 1), Signal::Noise(0.5f, 2));
        ASSERT_TRUE(testsupport::ApplySettings(h, k.settings, k.name));
        std::unique_ptr<testsupport::SineModulation> mod;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated, 3.0, k.modOffset, k.modAmplitude, &mod));
        std::unique_ptr<testsupport::SineModulation> mod2;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated2, 7.0, k.modOffset2, k.modAmplitude2, &mod2));
        h.Render(24);
        ASSERT_TRUE(testsupport::ApplySettings(h, k.later, k.name));
        h.Render(24);
        h.SetInput(Signal::Silence(), Signal::Silence());
        h.Render(16);
        testsupport::ExpectPinned(k.name, h, testsupport::PrintPins() ? 0 : kPinned[c]);
    }
}
