// The "Repeater" module's rendered output pinned bit for bit (see RenderPin.h): repeats at
// whole, fractional, backward and modulated speeds, the mix, the repeat count, held and
// released notes, free timing and a mono output, on stereo noise at 120 BPM.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "RenderPin.h"
#include "modules/effects/Repeater.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

using Setting = testsupport::PinSetting;

struct Case {
    const char* name;
    std::vector<Setting> settings;
    const char* modulated;   // a parameter moved by a sine, or null
    float modOffset, modAmplitude;
    int channels;
    long release;   // the frame the note is released at (-1: held)
};

std::vector<Case> Cases()
{
    const std::vector<Setting> step = {{"Interval", 0.125f}};
    std::vector<Case> v;
    v.push_back({"one step, held", step, nullptr, 0, 0, 2, -1});
    v.push_back({"defaults, released", {}, nullptr, 0, 0, 2, 30000});
    v.push_back({"between samples", {{"Interval", 0.125f}, {"Delta", 0.37f}}, nullptr, 0, 0, 2, -1});
    v.push_back({"backwards", {{"Interval", 0.125f}, {"Delta", -2.0f}}, nullptr, 0, 0, 2, -1});
    v.push_back({"mixed", {{"Interval", 0.125f}, {"Amount", 0.6f}, {"Delta", 0.5f}}, nullptr, 0, 0, 2, -1});
    v.push_back({"eight repeats", {{"Interval", 0.0625f}, {"Repeat", 0.25f}}, nullptr, 0, 0, 2, -1});
    v.push_back({"free timing", {{"Sync", 0.0f}, {"Interval", 0.051f}, {"Delta", 0.2f}}, nullptr, 0, 0, 2, -1});
    v.push_back({"mono", {{"Interval", 0.125f}, {"Delta", 0.37f}}, nullptr, 0, 0, 1, -1});
    v.push_back({"speed moved", step, "Delta", 0.0f, 0.6f, 2, -1});
    return v;
}

// Hashes of renders made before the replay loop was tuned for speed (PIN_PRINT=1 prints them).
const uint64_t kPinned[] = {
    0xea7b1665d96254f8ull,   // one step, held
    0x712cc03343306efdull,   // defaults, released
    0xbe32d8f1757ac60eull,   // between samples
    0x98d71a2623e71949ull,   // backwards
    0x4a7a301e97e5536aull,   // mixed
    0xfccd43f6b1392a74ull,   // eight repeats
    0x1b01e8582f4cfd7dull,   // free timing
    0xe23c673c55492863ull,   // mono
    0xcafe7254919493d1ull,   // speed moved
};

}   // namespace

// A note at frame 100, 64 blocks of stereo noise at 48 kHz; every bit counts.
TEST(RepeaterRender, OutputIsPinnedBitForBit)
{
    const std::vector<Case> cases = Cases();
    ASSERT_TRUE(testsupport::PinsCoverCases(sizeof kPinned / sizeof kPinned[0], cases.size()));
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& k = cases[c];
        ModuleHarness h(new CRepeater, 48000);
        h.Module()->m_iChannels = k.channels;
        h.SetTempo(120);
        h.SetInput(Signal::Noise(0.5f, 5), Signal::Noise(0.5f, 6));
        ASSERT_TRUE(testsupport::ApplySettings(h, k.settings, k.name));
        std::unique_ptr<testsupport::SineModulation> mod;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated, 3.0, k.modOffset, k.modAmplitude, &mod));
        h.NoteOn(100, 60, 100);
        if (k.release >= 0) h.NoteOff(k.release, 60);
        h.Render(64);
        testsupport::ExpectPinned(k.name, h, testsupport::PrintPins() ? 0 : kPinned[c]);
    }
}
