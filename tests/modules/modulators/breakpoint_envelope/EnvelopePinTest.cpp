// The "Envelope" and "Step" modules' rendered output pinned bit for bit (see RenderPin.h): the
// four interpolation modes through a sustain loop, retriggers, a legato note and the release,
// a moved "Slope" and "Duration", the bipolar and inverted mappings with click
// smoothing; and a "Step" sequence with its loop, gaps and a moved "Slope". The play
// position and its restart words are read by the editor while these render: how they are kept
// must not change a bit of what is played.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "RenderPin.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/Step.h"

using testsupport::ModuleHarness;

namespace {

using Setting = testsupport::PinSetting;

struct Case {
    const char* name;
    bool step;   // "Step" instead of "Envelope"
    int mode;   // the envelope's interpolation mode
    std::vector<Setting> settings;
    const char* modulated;   // a parameter moved by a sine, or null
    float modOffset, modAmplitude;
};

std::vector<Case> Cases()
{
    std::vector<Case> v;
    v.push_back({"linear loop", false, 0, {{"Duration", 0.12f}}, nullptr, 0, 0});
    v.push_back({"exponential loop, slope", false, 1, {{"Duration", 0.12f}, {"Slope", 0.4f}}, nullptr, 0, 0});
    v.push_back({"cubic, bipolar", false, 2, {{"Duration", 0.15f}, {"Bipolar", 1.0f}}, nullptr, 0, 0});
    v.push_back({"hermite, inverted", false, 3, {{"Duration", 0.1f}, {"Inv", 1.0f}}, nullptr, 0, 0});
    v.push_back({"slope moved", false, 1, {{"Duration", 0.12f}}, "Slope", 0.0f, 0.8f});
    v.push_back({"duration moved", false, 0, {}, "Duration", 0.15f, 0.08f});
    v.push_back(
        {"no sustain, offset", false, 3, {{"Duration", 0.1f}, {"Sustain", 0.0f}, {"Offset", 0.3f}}, nullptr, 0, 0});
    v.push_back({"step loop", true, 0, {{"Steps", 6.0f}, {"Tempo", 5.0f}}, nullptr, 0, 0});
    v.push_back({"step gaps, slope moved",
                 true,
                 0,
                 {{"Steps", 5.0f}, {"Tempo", 5.0f}, {"Steptime", 0.4f}},
                 "Slope",
                 0.0f,
                 0.7f});
    return v;
}

// Hashes of renders made before the play-position words became relaxed atomics (PIN_PRINT=1
// prints them).
const uint64_t kPinned[] = {
    0x07f16db29ae944abull,   // linear loop
    0xd60fa5c65dab677bull,   // exponential loop, slope
    0x1ab361932715eca3ull,   // cubic, bipolar
    0xe36000dd7445f9c3ull,   // hermite, inverted
    0xad46e23db726a617ull,   // slope moved
    0xd279aeab2ccf8a83ull,   // duration moved
    0x68df4ecd9ce4f84bull,   // no sustain, offset
    0x2a2748e9387a4c1full,   // step loop
    0x1e07bda81d8debf3ull,   // step gaps, slope moved
};

// An envelope curve with a loop over points 2..4.
void SetCurve(CEnvelope2* e, int mode)
{
    static const float kPoints[6][4] = {{0.0f, 0.0f, -1.0f, 1.0f}, {0.1f, 1.0f, -3.0f, 1.4f},
                                        {0.3f, 0.4f, 2.0f, 0.6f},  {0.45f, 0.8f, -2.0f, 1.8f},
                                        {0.6f, 0.2f, -1.5f, 1.2f}, {1.0f, 0.0f, -1.0f, 1.0f}};
    CEnvelopeContainer& c = e->m_Container;
    for (int i = 0; i < 6; i++)
        for (int k = 0; k < 4; k++) c.m_Points[i][k] = kPoints[i][k];
    c.m_iCount = 6;
    c.m_iFlag = mode;
    c.m_iMarker1 = 2;
    c.m_iMarker2 = 4;
}

}   // namespace

// Notes at frames 500 (retriggered at 20000, a legato one at 30000), all released at 70000;
// 400 blocks at 44.1 kHz and 120 BPM.
TEST(BreakpointRender, OutputIsPinnedBitForBit)
{
    const std::vector<Case> cases = Cases();
    ASSERT_TRUE(testsupport::PinsCoverCases(sizeof kPinned / sizeof kPinned[0], cases.size()));
    for (size_t c = 0; c < cases.size(); c++) {
        const Case& k = cases[c];
        CMachine* module = k.step ? static_cast<CMachine*>(new CStep) : static_cast<CMachine*>(new CEnvelope2);
        ModuleHarness h(module, 44100);
        h.SetTempo(120);
        if (!k.step) SetCurve(static_cast<CEnvelope2*>(module), k.mode);
        ASSERT_TRUE(testsupport::ApplySettings(h, k.settings, k.name));
        std::unique_ptr<testsupport::SineModulation> mod;
        ASSERT_TRUE(testsupport::Modulate(h, k.modulated, 2.0, k.modOffset, k.modAmplitude, &mod));
        h.NoteOn(500, 60, 100);
        h.NoteOff(19000, 60);
        h.NoteOn(20000, 62, 90);
        h.NoteOn(30000, 64, 80, -1, true);
        h.NoteOff(69000, 62);
        h.NoteOff(70000, 64);
        h.Render(400);
        testsupport::ExpectPinned(k.name, h, testsupport::PrintPins() ? 0 : kPinned[c]);
    }
}
