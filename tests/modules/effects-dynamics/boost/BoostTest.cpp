// The "Boost" effect: its corner maps and value texts, the sound of its defaults (two stages
// of the boost kernel), the right channel's own values, "Mode" held at its one kernel, the
// clone left alone by a mono output, and the silence gate giving way to a note event.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "TestSupport.h"
#include "modules/effects-dynamics/Boost.h"
#include "modules/filters/kernels/BoostFilter.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

CBoostFilter* Boost(ModuleHarness& h)
{
    return static_cast<CBoostFilter*>(h.Module());
}

double GainDb(ModuleHarness& h, double hz)
{
    return testsupport::ToDb(h.GainAt(hz, 16, 32));
}

std::vector<unsigned char> Save(CMachine& m)
{
    CStorage s;
    s.WriteObject(&m);
    return std::vector<unsigned char>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

bool Load(CMachine& m, const std::vector<unsigned char>& bytes)
{
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    return s.ReadObject(&m);
}

}   // namespace

// Value texts of the corners on both maps, and a change of map keeps the frequency.
TEST(BoostModule, CornerTextsAndMaps)
{
    std::unique_ptr<CBoostFilter> m(new CBoostFilter);
    ASSERT_EQ(m->m_pLow->m_iRangeKind, kRangeKindCurve);
    struct Case {
        bool low;
        float value;
        int curve;
        const char* text;
    } cases[] = {
        {true, 0.5f, 0, "120Hz"},    {true, 0.5f, 1, "190Hz"},   {false, 1.0f, 0, "10000Hz"},
        {false, 1.0f, 1, "10000Hz"}, {false, 0.0f, 0, "2500Hz"}, {false, 0.0f, 1, "2500Hz"},
        {true, 0.0f, 0, "20Hz"},     {true, 1.0f, 0, "700Hz"},   {true, 1.0f, 1, "700Hz"},
    };
    for (const Case& c : cases) {
        CParam* p = c.low ? m->m_pLow : m->m_pHigh;
        p->m_iRangeIndex = c.curve;
        p->SetValue(c.value);
        EXPECT_STREQ(p->GetValueText(), c.text) << (c.low ? "Low " : "High ") << c.value << " curve " << c.curve;
    }
    // Switching the curve as the parameter menu does: the frequency stays within 1 Hz.
    for (CParam* p : {m->m_pLow, m->m_pHigh})
        for (float v : {0.0f, 0.1f, 0.37f, 0.5f, 0.8f, 1.0f})
            for (int from : {0, 1}) {
                p->m_iRangeIndex = from;
                const float hz = m->ParamToValue(p, v);
                const float position = m->ValueToParam(p, hz, from == 0 ? 0 : 1);
                p->m_iRangeIndex = 1 - from;
                EXPECT_NEAR(m->ParamToValue(p, position), hz, 1.0) << p->m_pszName << " " << v << " from " << from;
            }
    // Other parameters map to nothing; a frequency below the parabolic minimum gives 0.
    EXPECT_EQ(m->ParamToValue(m->m_pBoost, 0.5f), 0.0f);
    EXPECT_EQ(m->ValueToParam(m->m_pTune, 440.0f, 1), 0.0f);
    EXPECT_EQ(m->ValueToParam(m->m_pLow, 5.0f, 0), 0.0f);
}

// A damaged patch can store any position: the corners it shows stay within their ranges in both
// forms (a NaN counts as the top).
TEST(BoostModule, StoredPositionsOutsideTheRangeShowCornersInRange)
{
    std::unique_ptr<CBoostFilter> m(new CBoostFilter);
    const float lo[2] = {20.4f, 2500.0f}, hi[2] = {700.0f, 10000.0f};
    int c = 0;
    for (CParam* p : {m->m_pLow, m->m_pHigh}) {
        for (int curve : {0, 1})
            for (float v : {-1e30f, -3e19f, -1.0f, 2.0f, 3e19f, NAN}) {
                p->m_iRangeIndex = curve;
                p->m_fValue = v;
                const float hz = m->ParamToValue(p, p->m_fValue);
                EXPECT_GE(hz, lo[c] * 0.99f) << p->m_pszName << " " << curve << " " << v;
                EXPECT_LE(hz, hi[c] * 1.01f) << p->m_pszName << " " << curve << " " << v;
            }
        ++c;
    }
}

// The defaults (two stages, "Soft"): a 30 Hz sine gains two stages of about 1.491 (6.9 dB),
// a 15 kHz sine loses about 4.8 dB; one stage gives half the bass gain in dB; "Boost" 0
// passes the input untouched.
TEST(BoostModule, DefaultsBoostTheBass)
{
    ModuleHarness bass(new CBoostFilter, 48000);
    EXPECT_NEAR(GainDb(bass, 30.0), 6.9, 0.2);
    ModuleHarness treble(new CBoostFilter, 48000);
    EXPECT_NEAR(GainDb(treble, 15000.0), -4.8, 0.5);
    ModuleHarness one(new CBoostFilter, 48000);
    one.Set("Type", 0.0f);
    EXPECT_NEAR(GainDb(one, 30.0), 3.45, 0.15);

    ModuleHarness off(new CBoostFilter);
    off.Set("Boost", 0.0f);
    off.SetInput(Signal::Noise(0.5f, 3));
    off.Render(4);
    EXPECT_EQ(off.Left(), testsupport::Generate(Signal::Noise(0.5f, 3), 0, off.Frames(), 44100.0));
}

// A stereo output runs the clone with the second values: a right "Boost" of 0 passes the
// right input while the left is boosted.
TEST(BoostModule, RightChannelTakesTheSecondValues)
{
    ModuleHarness h(new CBoostFilter, 48000);
    Boost(h)->m_iChannels = 2;
    h.Module()->m_pParams[1]->m_fValue2 = 0.0f;   // "Boost", right
    ASSERT_STREQ(h.Module()->m_pParams[1]->m_pszName, "Boost");
    h.SetInput(Signal::Sine(30.0, 0.25f), Signal::Sine(30.0, 0.25f));
    h.Render(40);
    const size_t from = h.Frames() / 2;
    const double left = testsupport::ToneOf(h.Left(), from, h.Frames(), 30.0, 48000.0);
    const double right = testsupport::ToneOf(h.Right(), from, h.Frames(), 30.0, 48000.0);
    EXPECT_NEAR(testsupport::ToDb(left / 0.25), 6.9, 0.2);
    EXPECT_NEAR(right, 0.25, 0.0025);
}

// "Mode" has one kernel entry: a stored or automated 1 plays exactly as 0.
TEST(BoostModule, ModeOneIsModeZero)
{
    ModuleHarness ref(new CBoostFilter);
    ref.SetInput(Signal::Noise(0.5f, 5));
    ref.Render(6);

    std::unique_ptr<CBoostFilter> src(new CBoostFilter);
    src->m_pMode->SetValue(1.0f);
    const std::vector<unsigned char> bytes = Save(*src);
    ModuleHarness loaded(new CBoostFilter);
    ASSERT_TRUE(Load(*loaded.Module(), bytes));
    EXPECT_EQ(Boost(loaded)->m_pMode->m_fValue, 0.0f);
    loaded.SetInput(Signal::Noise(0.5f, 5));
    loaded.Render(6);
    EXPECT_EQ(loaded.Left(), ref.Left());

    ModuleHarness automated(new CBoostFilter);
    automated.SetInput(Signal::Noise(0.5f, 5));
    automated.Render(2);
    Boost(automated)->m_pMode->SetValue(1.0f);
    automated.Render(4);
    EXPECT_EQ(automated.Left(), ref.Left());
    EXPECT_EQ(Boost(automated)->m_iSelected, 0);
}

// A mono output renders the kernel only: the clone keeps its state.
TEST(BoostModule, MonoLeavesTheCloneAlone)
{
    ModuleHarness h(new CBoostFilter);
    h.SetInput(Signal::Sine(200.0, 0.5f), Signal::Sine(3000.0, 0.5f));
    h.Render(4);
    const BoostFilter* clone = static_cast<const BoostFilter*>(Boost(h)->Kernel(0, 1));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->m_Stage[0].z, 0.0f);
    EXPECT_EQ(clone->m_Stage[1].z, 0.0f);
    Boost(h)->m_iChannels = 2;
    h.Render(16);
    EXPECT_NE(clone->m_Stage[0].z, 0.0f);
    const size_t from = h.Frames() - 2048;
    EXPECT_GT(testsupport::ToneOf(h.Right(), from, h.Frames(), 3000.0, 44100.0), 0.3);
    EXPECT_LT(testsupport::ToneOf(h.Right(), from, h.Frames(), 200.0, 44100.0), 0.01);
}

// A silent input closes the gate after 256 silent frames in and out; a note event for the
// module inside a silent block makes it render that block.
TEST(BoostModule, NoteEventOpensTheSilenceGate)
{
    ModuleHarness h(new CBoostFilter);
    h.SetInput(Signal::Silence());
    h.Render(4);
    EXPECT_GE(h.Module()->m_iSilentInFrames, 256);
    BoostFilter* k = static_cast<BoostFilter*>(Boost(h)->Kernel(0, 0));
    ASSERT_NE(k, nullptr);
    // The gate returns the cleared output without rendering: the kernel's ramps keep their target.
    h.Set("Boost", 0.3f);
    h.Render(1);
    EXPECT_EQ(k->m_AmountRamp.m_fTarget, 1.0f);
    h.NoteOn((long)h.Frames() + 10, 60, 100);
    h.Render(1);
    EXPECT_EQ(k->m_AmountRamp.m_fTarget, 0.3f);
}

// Both kernels play the low corner map the kernel itself is built for (20.4 Hz x 2^(5.1036277
// x "Low") on the exponential map), in mono and in stereo.
TEST(BoostModule, KernelsUseTheKernelsLowCornerSpan)
{
    const float span = BoostFilter().m_fLowLogRange;
    EXPECT_EQ(span, 5.1036277f);
    for (int channels : {1, 2}) {
        ModuleHarness h(new CBoostFilter);
        Boost(h)->m_iChannels = channels;
        h.Set("Low", 1.0f);
        h.SetInput(Signal::Noise(0.5f, 5), Signal::Noise(0.5f, 6));
        h.Render(2);
        for (int c = 0; c < channels; c++) {
            const BoostFilter* k = static_cast<const BoostFilter*>(Boost(h)->Kernel(0, c));
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->m_fLowLogRange, span) << channels << " channel(s), kernel " << c;
        }
    }
}
