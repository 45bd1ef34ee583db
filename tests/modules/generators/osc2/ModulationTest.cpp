// "Osc 2" with modulated parameters: each of the eight modulated slots, alone and all together,
// sounds like the value it is modulated to, and modulated values act from their sample on.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "GeneratorRig.h"
#include "TestSupport.h"

using namespace osc2_test;

namespace {

// A modulation source: `before` for the samples of a block below `step`, `after` from there on.
class CLevelSource : public CMachine {
public:
    CLevelSource(float before, float after, int step) : m_fBefore(before), m_fAfter(after), m_iStep(step)
    {
        m_iFlags |= kMachineModulator;
        m_bSource = 1;
        m_pszType = "Level";
        m_pszCaption = "Level";
        PostCreate();
        Reset();
    }
    ~CLevelSource() override { ReleaseOutput(); }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        for (int i = 0; i < n; ++i) out[i] = i < m_iStep ? m_fBefore : m_fAfter;
        ApplyOutputGain(n);
        return EndProcess();
    }
    float m_fBefore, m_fAfter;
    int m_iStep;
};

// A rig whose parameters may be modulated by level sources (amount 1, linear mode: the value
// moves by level x half its range).
struct ModRig : Osc2Rig {
    void Modulate(int param, float before, float after = NAN, int step = 0)
    {
        auto src = std::make_unique<CLevelSource>(before, std::isnan(after) ? before : after, step);
        src->m_pInstrument = &patch;
        auto box = std::make_unique<CBox>();
        box->m_pMachine = src.get();
        CParam* p = osc->m_pParams[param];
        p->SetModSource(p->m_iSourceCount++, box.get(), 1.0f);
        sources.push_back(std::move(src));
        boxes.push_back(std::move(box));
    }
    ~ModRig()
    {
        for (int i = 0; i < osc->m_iParamCount; ++i) osc->m_pParams[i]->SetModSource(-1, nullptr, 0.0f);
    }
    std::vector<std::unique_ptr<CLevelSource>> sources;
    std::vector<std::unique_ptr<CBox>> boxes;
};

void Prepare(Osc2Rig& r)
{
    r.SetPitch(300.0f);
    r.Param(kWaveform, 1.0f);
    r.Param(kWaveform2, 2.0f);
    r.Param(kFreq2, 0.1f);
}

}   // namespace

// Each slot modulated by a constant level sounds like the parameter set to the level's value.
TEST(Osc2Modulation, EachSlotSoundsLikeTheValueItIsModulatedTo)
{
    struct Case {
        const char* what;
        int param;
        float level;   // of the source
        float value;   // the value it gives (value + level x half range)
    } cases[] = {
        {"PW", kPW, 0.5f, 0.5f},       {"Phase", kPhase, 0.5f, 0.25f},    {"Tune", kTune, 1.0f, 1.0f},
        {"Freq", kFreq, 0.5f, 0.5f},   {"Mix", kMix, -0.6f, -0.6f},       {"Tune2", kTune2, -0.7f, -0.7f},
        {"Freq2", kFreq2, 0.6f, 0.4f}, {"Ringmod", kRingmod, 1.0f, 0.6f},
    };
    for (const Case& c : cases)
        for (bool sync : {false, true}) {
            ModRig mod;
            Osc2Rig plain;
            Prepare(mod);
            Prepare(plain);
            if (c.param == kFreq2 || c.param == kRingmod) mod.Param(c.param, 0.1f);
            mod.Modulate(c.param, c.level);
            plain.Param(c.param, c.value);
            for (Osc2Rig* r : {(Osc2Rig*)&mod, &plain}) r->Param(kHardSync, sync ? 1.0f : 0.0f);
            const std::vector<float> x = Tail(mod.Render(40), 4096), y = Tail(plain.Render(40), 4096);
            double worst = 0.0;
            for (size_t i = 0; i < x.size(); ++i) worst = std::fmax(worst, std::fabs(x[i] - y[i]));
            EXPECT_LT(worst, 1e-4) << c.what << (sync ? " with hard sync" : "");
            EXPECT_GT(testsupport::Rms(x), 0.3) << c.what;
        }
}

// All eight slots at once (each with its own source) sound like the eight values.
TEST(Osc2Modulation, AllSlotsTogether)
{
    ModRig mod;
    Osc2Rig plain;
    Prepare(mod);
    Prepare(plain);
    const struct {
        int param;
        float base, level, value;
    } slots[] = {{kPW, 0.0f, -0.4f, -0.4f},   {kPhase, 0.0f, 0.2f, 0.1f},   {kTune, 0.0f, 0.3f, 0.3f},
                 {kFreq, 0.0f, -0.5f, -0.5f}, {kMix, 0.0f, 0.2f, 0.2f},     {kTune2, 0.0f, -0.2f, -0.2f},
                 {kFreq2, 0.1f, 0.4f, 0.3f},  {kRingmod, 0.1f, 0.5f, 0.35f}};
    for (const auto& s : slots) {
        mod.Param(s.param, s.base);
        mod.Modulate(s.param, s.level);
        plain.Param(s.param, s.value);
    }
    const std::vector<float> x = Tail(mod.Render(40), 4096), y = Tail(plain.Render(40), 4096);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], y[i], 1e-4) << i;
    EXPECT_EQ(mod.osc->m_bAnyModulated, 1);
}

// A modulated Freq2 acts from its sample on: up to it (plus the four samples of delay) the
// sound is that of the unmodulated value, after it oscillator 2 runs four times faster.
TEST(Osc2Modulation, ModulatedValuesActFromTheirSample)
{
    ModRig mod;
    Osc2Rig plain;
    for (Osc2Rig* r : {(Osc2Rig*)&mod, &plain}) {
        r->SetPitch(300.0f);
        r->Param(kWaveform2, 4.0f);
        r->Solo(2);
    }
    mod.Modulate(kFreq2, 0.0f);
    mod.Render(3);
    plain.Render(3);
    mod.sources[0]->m_fAfter = 1.0f;   // Freq2 0 for samples 0..127 of the next block, 0.5 from 128 on
    mod.sources[0]->m_iStep = 128;
    mod.NextBlock();
    plain.NextBlock();
    const float* x = mod.Pull();
    const float* y = plain.Pull();
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    for (int i = 0; i < 128 + 4; ++i) ASSERT_EQ(x[i], y[i]) << i;
    EXPECT_GT(std::fabs(x[140] - y[140]), 1e-3);
    EXPECT_FLOAT_EQ(mod.osc->m_Osc2.m_fIncrement, 4.0f * mod.osc->m_Osc1.m_fIncrement);
}
