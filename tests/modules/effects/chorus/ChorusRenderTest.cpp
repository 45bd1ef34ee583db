// The "Chorus" module's rendered output pinned bit for bit (see RenderPin.h): one to eight
// voices, parallel and in series, the filters in the feedback and on the voices, mono, the
// waveforms, negative feedback and sweeps moved per sample, on stereo noise.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "RenderPin.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/effects/Chorus.h"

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
    std::vector<Setting> later = {};   // settings changed after half the render
    int rate = 48000;
};

// A swept chorus with feedback, spread, crossfeed and a wide image, then the case's settings.
const std::vector<Setting> kBase = {{"Amp", 1.0f},    {"Rate", 0.5f},  {"Fback", 0.5f}, {"Spread", 0.5f},
                                    {"XFeed", 0.3f},  {"Width", 1.5f}, {"LP", 0.8f},    {"HP", 0.2f},
                                    {"Amount", 0.7f}, {"Depth", 0.6f}};

std::vector<Case> Cases()
{
    std::vector<Case> v;
    for (int voices : {1, 2, 4, 8}) {
        static const char* const names[] = {"", "1 voice", "2 voices", "", "4 voices", "", "", "", "8 voices"};
        v.push_back({names[voices], {{"Type", (float)(voices - 1)}}, nullptr, 0, 0, 2});
    }
    v.push_back({"1 voice filters in the feedback", {{"Flt FB", 1.0f}}, nullptr, 0, 0, 2});
    v.push_back({"8 voices filters in the feedback", {{"Type", 7.0f}, {"Flt FB", 1.0f}}, nullptr, 0, 0, 2});
    v.push_back({"4 voices filters on the voices", {{"Type", 3.0f}, {"Flt CH", 1.0f}}, nullptr, 0, 0, 2});
    v.push_back({"4 voices in series", {{"Type", 3.0f}, {"Series", 1.0f}}, nullptr, 0, 0, 2});
    v.push_back(
        {"3 voices in series with filters", {{"Type", 2.0f}, {"Series", 1.0f}, {"Flt FB", 1.0f}}, nullptr, 0, 0, 2});
    v.push_back({"2 voices mono", {{"Type", 1.0f}}, nullptr, 0, 0, 1});
    v.push_back({"2 voices mono filters on the voices", {{"Type", 1.0f}, {"Flt CH", 1.0f}}, nullptr, 0, 0, 1});
    v.push_back({"2 voices mono filters in the feedback", {{"Type", 1.0f}, {"Flt FB", 1.0f}}, nullptr, 0, 0, 1});
    v.push_back({"2 voices square", {{"Type", 1.0f}, {"Waveform", 2.0f}}, nullptr, 0, 0, 2});
    v.push_back({"2 voices saw", {{"Type", 1.0f}, {"Waveform", 3.0f}}, nullptr, 0, 0, 2});
    v.push_back({"2 voices sine", {{"Type", 1.0f}, {"Waveform", 0.0f}}, nullptr, 0, 0, 2});
    v.push_back({"4 voices negative feedback, no antiphase",
                 {{"Type", 3.0f}, {"Neg FB", 1.0f}, {"AntiPhase", 0.0f}},
                 nullptr,
                 0,
                 0,
                 2});
    v.push_back({"2 voices long feedback delay", {{"Type", 1.0f}, {"FBD", 1.0f}}, nullptr, 0, 0, 2});
    v.push_back({"2 voices left delay moved", {{"Type", 1.0f}}, "LDelay", 0.0f, 0.5f, 2});
    v.push_back({"2 voices depth moved", {{"Type", 1.0f}}, "Depth", 0.5f, 0.3f, 2});
    v.push_back({"2 voices width moved", {{"Type", 1.0f}}, "Width", 1.0f, 0.5f, 2});
    v.push_back({"2 voices amount moved", {{"Type", 1.0f}}, "Amount", 0.5f, 0.4f, 2});
    v.push_back({"2 voices lowpass moved with filters", {{"Type", 1.0f}, {"Flt FB", 1.0f}}, "LP", 0.6f, 0.3f, 2});
    v.push_back({"1 voice rate moved", {}, "Rate", 0.5f, 0.3f, 2});
    for (int voices : {3, 5, 6, 7}) {
        static const char* const names[] = {"", "", "", "3 voices", "", "5 voices", "6 voices", "7 voices"};
        v.push_back({names[voices], {{"Type", (float)(voices - 1)}}, nullptr, 0, 0, 2});
    }
    v.push_back({"7 voices filters in the feedback", {{"Type", 6.0f}, {"Flt FB", 1.0f}}, nullptr, 0, 0, 2});
    v.push_back({"5 voices rate, amount, feedback and width changed halfway",
                 {{"Type", 4.0f}},
                 nullptr,
                 0,
                 0,
                 2,
                 {{"Rate", 0.7f}, {"Amount", 0.4f}, {"Fback", 0.2f}, {"Width", 0.5f}}});
    v.push_back({"6 voices depth, crossfeed and lowpass changed halfway with filters",
                 {{"Type", 5.0f}, {"Flt FB", 1.0f}},
                 nullptr,
                 0,
                 0,
                 2,
                 {{"Depth", 0.3f}, {"XFeed", 0.8f}, {"LP", 0.5f}, {"Amp", 0.5f}}});
    v.push_back({"2 voices then 8", {{"Type", 1.0f}}, nullptr, 0, 0, 2, {{"Type", 7.0f}}});
    v.push_back({"4 voices at the shortest delays", {{"Type", 3.0f}, {"Depth", 0.02f}}, nullptr, 0, 0, 2});
    v.push_back({"3 voices at 8 kHz past the end of the lines", {{"Type", 2.0f}}, nullptr, 0, 0, 2, {}, 8000});
    v.push_back({"2 voices in series", {{"Type", 1.0f}, {"Series", 1.0f}, {"XFeed", 0.6f}}, nullptr, 0, 0, 2});
    v.push_back(
        {"3 voices then 8 with filters", {{"Type", 2.0f}, {"Flt FB", 1.0f}}, nullptr, 0, 0, 2, {{"Type", 7.0f}}});
    return v;
}

// Hashes of renders made before the voices were tuned for speed (PIN_PRINT=1 prints them).
const uint64_t kPinned[] = {
    0x59e0af33aad7d2dcull,   // 1 voice
    0xf1b50efff368f3b1ull,   // 2 voices
    0xa2fe0472c7ccc781ull,   // 4 voices
    0x4ba7af7f7fe0dd22ull,   // 8 voices
    0xb86d934c0277b020ull,   // 1 voice filters in the feedback
    0x99a103e3f835f0beull,   // 8 voices filters in the feedback
    0xd04125e37451d182ull,   // 4 voices filters on the voices
    0xd5bd457decadefdfull,   // 4 voices in series
    0x4af1f2c95f05610cull,   // 3 voices in series with filters
    0xf250baca4bf2f20bull,   // 2 voices mono
    0x8497e9cfb10d5ed7ull,   // 2 voices mono filters on the voices
    0x1de382424227a683ull,   // 2 voices mono filters in the feedback
    0x8c23a4110373c4aeull,   // 2 voices square
    0x73c6a7ca302e8c89ull,   // 2 voices saw
    0x3bd949507f4b68b2ull,   // 2 voices sine
    0xade883fc57064268ull,   // 4 voices negative feedback, no antiphase
    0x1a0bd08d0e5b7690ull,   // 2 voices long feedback delay
    0x2f46fda821db6a6bull,   // 2 voices left delay moved
    0x10707002489b48c3ull,   // 2 voices depth moved
    0x888c544f8042c639ull,   // 2 voices width moved
    0x633037aa9dff80fdull,   // 2 voices amount moved
    0x7053d95d305d2861ull,   // 2 voices lowpass moved with filters
    0x00a2e6c807010ffdull,   // 1 voice rate moved
    0x52616b48fdc054d9ull,   // 3 voices
    0xc643c81c440bd644ull,   // 5 voices
    0xf705786084b98a67ull,   // 6 voices
    0x7c59755a5c17bdf1ull,   // 7 voices
    0x98f4d5796004bb66ull,   // 7 voices filters in the feedback
    0xd3852faf7f6d9e9eull,   // 5 voices rate, amount, feedback and width changed halfway
    0x0cb427d82ab04d37ull,   // 6 voices depth, crossfeed and lowpass changed halfway with filters
    0x7c45b70fd6b2ff28ull,   // 2 voices then 8
    0xf7b3583485846d82ull,   // 4 voices at the shortest delays
    0xb78f147d56ef5152ull,   // 3 voices at 8 kHz past the end of the lines
    0xf3b37280251b213bull,   // 2 voices in series
    0x09bb0d092cc522efull,   // 3 voices then 8 with filters
};

// The largest magnitude of x[from ...] as float bits with the sign cleared.
uint32_t PeakBits(const std::vector<float>& x, size_t from)
{
    uint32_t peak = 0;
    for (size_t i = from; i < x.size(); i++) {
        uint32_t b;
        std::memcpy(&b, &x[i], sizeof b);
        b &= 0x7FFFFFFFu;
        peak = b > peak ? b : peak;
    }
    return peak;
}

}   // namespace

// 40 blocks of stereo noise (then 8 of silence) through each setting, at 48 kHz unless the case says
// otherwise, some settings changed after 20 blocks; every bit counts, and each block's peaks are
// those of its output.
TEST(ChorusRender, OutputIsPinnedBitForBit)
{
    ASSERT_TRUE(g_LookupTables.Build());
    const std::vector<Case> cases = Cases();
    ASSERT_TRUE(testsupport::PinsCoverCases(sizeof kPinned / sizeof kPinned[0], cases.size()));
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& k = cases[c];
        ModuleHarness h(new CChorus, k.rate);
        h.Module()->m_iChannels = k.channels;
        h.SetInput(Signal::Noise(0.5f, 3), Signal::Noise(0.5f, 4));
        ASSERT_TRUE(testsupport::ApplySettings(h, kBase, "base"));
        ASSERT_TRUE(testsupport::ApplySettings(h, k.settings, k.name));
        std::unique_ptr<testsupport::SineModulation> mod;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated, 3.0, k.modOffset, k.modAmplitude, &mod));
        for (int block = 0; block < 40; block++) {
            if (block == 20) {
                ASSERT_TRUE(testsupport::ApplySettings(h, k.later, k.name));
            }
            h.Render(1);
            // The block's peaks are those of what it put out.
            const CSignalBuffer* o = h.Module()->m_pOutput;
            ASSERT_TRUE(o != nullptr);
            const size_t from = h.Frames() - kBlockFrames;
            EXPECT_EQ(o->m_uBlockPeak[0], PeakBits(h.Left(), from)) << k.name << " block " << block;
            EXPECT_EQ(o->m_uBlockPeak[1], PeakBits(h.Right(), from)) << k.name << " block " << block;
        }
        h.SetInput(Signal::Silence(), Signal::Silence());
        h.Render(8);
        testsupport::ExpectPinned(k.name, h, testsupport::PrintPins() ? 0 : kPinned[c]);
    }
}
