// The "EQ10" module, measured as sound: each band's gain at its centre against its slider, the
// band edges and the overlap of neighbouring bands, the summed response with every slider at
// 0 dB, zero gains that freeze a band, gain glides, sample-rate changes, stability at extreme
// settings and rates, stereo, modulation, voice clones and the saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "../resonant/FilterModuleRig.h"
#include "modules/filters/Equalizer.h"

using testsupport::ModuleHarness;
using testsupport::Signal;
using testsupport::ToneOf;

namespace {

const char* const kBand[CEqualizer::kBands] = {"1", "2", "3 ", "4", "5", "6", "7", "8", "9", "10"};

double Db(double v)
{
    return 20.0 * std::log10(v);
}

// Every band at `others`, band j (when >= 0) at g.
ModuleHarness* Eq(int j, float g, float others, int rate = 44100)
{
    ModuleHarness* h = new ModuleHarness(new CEqualizer, rate);
    for (int b = 0; b < CEqualizer::kBands; b++) h->Set(kBand[b], b == j ? g : others);
    return h;
}

// Steady gain in dB at hz, long enough for the 31 Hz band to settle and to be resolved.
double GainDb(ModuleHarness& h, double hz)
{
    const int settle = hz < 100.0 ? 40 : 16;
    const int measure = hz < 100.0 ? 48 : 16;
    return Db(h.GainAt(hz, settle, measure));
}

bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

}   // namespace

TEST(Eq10Module, ParametersNamesAndFlags)
{
    std::unique_ptr<CEqualizer> m(new CEqualizer);
    const char* const longNames[] = {"31Hz", "62Hz", "125Hz ", "250Hz", "500Hz",
                                     "1kHz", "2kHz", "4kHz",   "8kHz",  "16kHz"};
    ASSERT_EQ(m->m_iParamCount, 12);
    EXPECT_STREQ(m->m_pParams[0]->m_pszName, "Out");
    for (int j = 0; j < CEqualizer::kBands; j++) {
        const CParam* p = m->m_pParams[j + 1];
        SCOPED_TRACE(j);
        EXPECT_EQ(p, m->m_pBand[j]);
        EXPECT_STREQ(p->m_pszName, kBand[j]);
        EXPECT_STREQ(p->m_pszLongName, longNames[j]);
        EXPECT_EQ(p->m_iFlags & 0xffff, 0x31u);
        EXPECT_EQ(p->m_fMin, 0.0f);
        EXPECT_EQ(p->m_fMax, 2.0f);
        EXPECT_EQ(p->m_fDefault, 1.0f);
        EXPECT_EQ(p->m_fValue, 1.0f);
        EXPECT_STREQ(p->m_pszText, "bingo");
        EXPECT_EQ(p->m_iDisplay, 20);
        EXPECT_EQ(p->m_fDisplayMin, 0.0f);
        EXPECT_EQ(p->m_fDisplayMax, 2.0f);
    }
    const CParam* presets = m->m_pParams[11];
    EXPECT_EQ(presets, m->m_pPresets);
    EXPECT_STREQ(presets->m_pszName, "presets");
    EXPECT_STREQ(presets->m_pszLongName, "presets");
    EXPECT_EQ(presets->m_fMax, 2.0f);
    EXPECT_EQ(presets->m_fDefault, 0.0f);
    EXPECT_STREQ(m->m_pszType, "EQ10");
    EXPECT_STREQ(m->m_pszCaption, "Equalizer");
    EXPECT_EQ(m->m_iVersion, 0);
    EXPECT_TRUE(m->m_iFlags & kMachineStereoChoice);
    EXPECT_FALSE(m->m_bSource);
    EXPECT_EQ(m->m_fSampleRate, -1.0f);
}

// The designed coefficients of the 1 kHz band at 44.1 kHz, and zero state after a design.
TEST(Eq10Module, DesignOfTheOneKilohertzBand)
{
    KBandpassBank bank;
    std::memset(&bank, 0, sizeof bank);
    bank.m_fSections[5][KBandpassBank::kY1] = 3.0f;
    bank.m_iLayout = 1;
    bank.m_dSampleRate = 44100.0;
    bank.Design();
    EXPECT_EQ(bank.m_iBandCount, 10);
    const float* s = bank.m_fSections[5];
    EXPECT_NEAR(s[KBandpassBank::kC0], 0.0479391, 1e-6);
    EXPECT_NEAR(s[KBandpassBank::kC1], 0.9041218, 1e-6);
    EXPECT_NEAR(s[KBandpassBank::kC2], 1.8848282, 1e-6);
    for (int f = KBandpassBank::kX0; f <= KBandpassBank::kY2; f++) EXPECT_EQ(s[f], 0.0f);
}

// One band alone at several slider values: its gain at its own centre is the slider value.
TEST(Eq10ModuleSound, EachBandAtItsCentreFollowsItsSlider)
{
    for (int j = 0; j < CEqualizer::kBands; j++) {
        for (float g : {2.0f, 0.5f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "band " << j << " gain " << g);
            std::unique_ptr<ModuleHarness> h(Eq(j, g, 0.0f));
            EXPECT_NEAR(GainDb(*h, CEqualizer::BandCentre(j)), Db(g), 0.1);
        }
    }
}

// Each band falls 3 dB at its lower edge (its centre over the square root of two, in whole Hz)
// and reaches its neighbours' centres at about -7.3 dB: the bands overlap by that much.
TEST(Eq10ModuleSound, BandEdgesAndNeighbourOverlap)
{
    struct Row {
        int band;
        double edgeHz, edgeDb, belowDb, aboveDb;   // gain at the neighbour centres one octave down/up
    };
    const Row rows[] = {
        {1, 44, -3.016, -7.317, -7.309},   {3, 176, -3.010, -7.310, -7.313},   {5, 707, -3.010, -7.397, -7.443},
        {7, 2828, -3.010, -7.353, -8.138}, {8, 5656, -3.010, -7.211, -11.663},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.band);
        const double fc = CEqualizer::BandCentre(r.band);
        std::unique_ptr<ModuleHarness> a(Eq(r.band, 1.0f, 0.0f));
        EXPECT_NEAR(GainDb(*a, r.edgeHz), r.edgeDb, 0.12);
        std::unique_ptr<ModuleHarness> b(Eq(r.band, 1.0f, 0.0f));
        EXPECT_NEAR(GainDb(*b, fc / 2.0), r.belowDb, 0.15);
        std::unique_ptr<ModuleHarness> c(Eq(r.band, 1.0f, 0.0f));
        EXPECT_NEAR(GainDb(*c, fc * 2.0), r.aboveDb, 0.15);
    }
}

// Every slider at 1 (0 dB): the plain sum of the ten bands, +3.3 dB at the centres and +1.6 dB
// between them, not the input itself.
TEST(Eq10ModuleSound, AllSlidersAtZeroDecibelsGiveTheBandSum)
{
    const double table[][2] = {{62.5, 3.302}, {88.4, 1.698}, {250, 3.285},  {353.6, 1.624}, {1000, 3.274},
                               {1414, 1.568}, {4000, 3.284}, {5657, 1.440}, {8000, 3.094}};
    for (const auto& r : table) {
        SCOPED_TRACE(r[0]);
        std::unique_ptr<ModuleHarness> h(Eq(-1, 0.0f, 1.0f));
        EXPECT_NEAR(GainDb(*h, r[0]), r[1], 0.15);
    }
}

// Every gain at 0: exact silence. A band switched off keeps its section state and resumes from it.
TEST(Eq10ModuleSound, ZeroGainSilencesAndFreezesTheBand)
{
    std::unique_ptr<ModuleHarness> h(Eq(-1, 0.0f, 0.0f));
    h->SetInput(Signal::Noise(0.5f));
    h->Render(4);
    for (float x : h->Left()) ASSERT_EQ(x, 0.0f);

    std::unique_ptr<ModuleHarness> k(Eq(5, 1.0f, 0.0f));
    k->SetInput(Signal::Sine(1000.0, 0.5f));
    k->Render(4);
    CEqualizer* m = static_cast<CEqualizer*>(k->Module());
    k->Set(kBand[5], 0.0f);
    k->Render(1);   // glides to 0 within the block
    float frozen[KBandpassBank::kSectionFloats];
    std::memcpy(frozen, m->m_Bank[0].m_fSections[5], sizeof frozen);
    EXPECT_NE(frozen[KBandpassBank::kY1], 0.0f);
    const size_t from = k->Frames();
    k->Render(3);
    EXPECT_EQ(0, std::memcmp(frozen, m->m_Bank[0].m_fSections[5], sizeof frozen));
    EXPECT_EQ(testsupport::PeakOf(k->Left(), from, k->Frames()), 0.0);
    k->Set(kBand[5], 1.0f);
    k->Render(1);
    EXPECT_NE(m->m_Bank[0].m_fSections[5][KBandpassBank::kY1], frozen[KBandpassBank::kY1]);
}

// A slider change glides over 64 samples instead of stepping.
TEST(Eq10ModuleSound, GainChangesGlide)
{
    std::unique_ptr<ModuleHarness> h(Eq(5, 0.25f, 0.0f));
    h->SetInput(Signal::Sine(1000.0, 0.5f));
    h->Render(8);
    const size_t at = h->Frames();
    h->Set(kBand[5], 2.0f);
    h->Render(8);
    const std::vector<float>& y = h->Left();
    // Shortly after the change the level is between the two, a block later it is the new one.
    const double early = ToneOf(y, at, at + 64, 1000.0, 44100.0);
    EXPECT_GT(early, 0.25 * 0.5 * 1.2);
    EXPECT_LT(early, 2.0 * 0.5 * 0.9);
    EXPECT_NEAR(ToneOf(y, at + 1024, at + 2048, 1000.0, 44100.0), 1.0, 0.02);
    double step = 0.0;
    for (size_t i = at + 1; i < at + 256; i++) step = std::max(step, (double)std::fabs(y[i] - y[i - 1]));
    EXPECT_LT(step, 2.0 * 0.5 * 2.0 * M_PI * 1000.0 / 44100.0 * 1.2);
}

// A sample-rate change between blocks redesigns both banks from zero state; the band centres
// stay where they are.
TEST(Eq10ModuleSound, SampleRateChangeRedesigns)
{
    std::unique_ptr<ModuleHarness> h(Eq(5, 1.0f, 0.0f));
    h->SetInput(Signal::Sine(1000.0, 0.5f));
    h->Render(2);
    CEqualizer* m = static_cast<CEqualizer*>(h->Module());
    EXPECT_EQ(m->m_fSampleRate, 44100.0f);
    const float c0 = m->m_Bank[0].m_fSections[5][KBandpassBank::kC0];
    g_iSampleRate = 48000;
    h->Render(1);
    EXPECT_EQ(m->m_fSampleRate, 48000.0f);
    EXPECT_EQ(m->m_Bank[0].m_dSampleRate, 48000.0);
    EXPECT_EQ(m->m_Bank[1].m_dSampleRate, 48000.0);
    EXPECT_NE(m->m_Bank[0].m_fSections[5][KBandpassBank::kC0], c0);
    std::unique_ptr<ModuleHarness> r(Eq(5, 1.0f, 0.0f, 48000));
    EXPECT_NEAR(GainDb(*r, 1000.0), 0.0, 0.1);
}

// Every rate from 8 kHz to 192 kHz with every slider at its top stays finite and bounded; bands
// at or past 0.49 of the rate are designed there, so they pass that frequency at 0 dB.
TEST(Eq10ModuleSound, ExtremeSettingsAndRatesStayStable)
{
    for (int rate : {8000, 11025, 22050, 32000, 44100, 96000, 192000}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<ModuleHarness> h(Eq(-1, 0.0f, 2.0f, rate));
        h->SetInput(Signal::Noise(0.5f));
        h->Render(40);
        EXPECT_TRUE(AllFinite(h->Left()));
        EXPECT_FALSE(h->Module()->m_bBroken);
        EXPECT_LT(testsupport::PeakOf(h->Left(), 0, h->Frames()), 20.0);
        EXPECT_GT(testsupport::RmsOf(h->Left(), 0, h->Frames()), 0.1);
    }
    for (int rate : {32000, 8000}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<ModuleHarness> h(Eq(9, 1.0f, 0.0f, rate));
        EXPECT_NEAR(GainDb(*h, 0.49 * rate), 0.0, 0.2);
        EXPECT_FALSE(h->Module()->m_bBroken);
    }
}

// Two channels: each runs its own bank on its own input channel with the same band gains.
TEST(Eq10ModuleSound, StereoChannelsRunTheirOwnBanks)
{
    std::unique_ptr<ModuleHarness> h(Eq(5, 2.0f, 0.0f));
    h->Module()->m_iChannels = 2;
    h->SetInput(Signal::Sine(1000.0, 0.25f), Signal::Sine(1000.0, 0.1f));
    h->Render(24);
    const size_t from = 16 * 256, to = h->Frames();
    EXPECT_NEAR(ToneOf(h->Left(), from, to, 1000.0, 44100.0), 0.5, 0.005);
    EXPECT_NEAR(ToneOf(h->Right(), from, to, 1000.0, 44100.0), 0.2, 0.002);
    std::unique_ptr<ModuleHarness> q(Eq(5, 2.0f, 0.0f));
    q->Module()->m_iChannels = 2;
    q->SetInput(Signal::Sine(1000.0, 0.25f), Signal::Silence());
    q->Render(8);
    EXPECT_LT(testsupport::PeakOf(q->Right(), 0, q->Frames()), 1e-6);
    EXPECT_GT(testsupport::PeakOf(q->Left(), 0, q->Frames()), 0.4);
}

// A modulated band gain takes the modulation's value sample by sample, on both channels.
TEST(Eq10ModuleSound, ModulatedGainActsAsTheValue)
{
    std::unique_ptr<ModuleHarness> h(Eq(5, 0.2f, 0.0f));
    h->Module()->m_iChannels = 2;
    filtermod::CLevel source(0.6f);
    source.m_pInstrument = h->Module()->m_pInstrument;
    CBox box;
    box.m_pMachine = &source;
    CParam* band = h->Param(kBand[5]);
    band->m_iSourceCount = 1;
    band->SetModSource(0, &box, 1.0f);
    h->SetInput(Signal::Sine(1000.0, 0.5f));
    h->Render(16);
    CMachine* m = h->Module();
    ASSERT_TRUE(m->m_bParamModulated[5]);
    const float g = m->m_pParamSignal[5]->m_pLeft[0];
    EXPECT_GT(g, 0.2f);
    const size_t from = 8 * 256, to = h->Frames();
    EXPECT_NEAR(ToneOf(h->Left(), from, to, 1000.0, 44100.0), 0.5 * g, 0.01);
    EXPECT_NEAR(ToneOf(h->Right(), from, to, 1000.0, 44100.0), 0.5 * g, 0.01);
    band->SetModSource(-1, nullptr, 0.0f);
}

// Outside the editor the output goes silent once the input has been silent for 260 samples.
TEST(Eq10ModuleSound, SilentInputSilencesTheOutput)
{
    std::unique_ptr<ModuleHarness> h(Eq(-1, 0.0f, 1.0f));
    h->Module()->m_pInstrument->m_bEditorAttached = 0;
    h->SetInput(Signal::Silence());
    h->Render(1);
    EXPECT_FALSE(h->Module()->m_pOutput->m_bSilent);
    h->Render(1);
    EXPECT_TRUE(h->Module()->m_pOutput->m_bSilent);
}

TEST(Eq10Module, VoiceCloneIsAnEqualizer)
{
    ModuleHarness h(new CEqualizer);
    std::unique_ptr<CMachine> voice(h.Module()->CreateVoice(h.Module(), 0));
    ASSERT_NE(voice, nullptr);
    const CMachine& made = *voice;
    EXPECT_EQ(typeid(made), typeid(CEqualizer));
    EXPECT_EQ(voice->m_iVoiceIndex, 0);
}

TEST(Eq10Module, SaveLoadRoundTrip)
{
    ModuleHarness a(new CEqualizer);
    const float gains[CEqualizer::kBands] = {0.0f, 0.3f, 2.0f, 1.5f, 0.7f, 1.0f, 0.1f, 1.9f, 0.5f, 1.2f};
    for (int j = 0; j < CEqualizer::kBands; j++) a.Set(kBand[j], gains[j]);
    a.Set("presets", 2.0f);
    a.Set("Out", 0.8f);
    const std::vector<unsigned char> bytes = filtermod::Save(*a.Module());
    ModuleHarness b(new CEqualizer);
    ASSERT_TRUE(filtermod::Load(*b.Module(), bytes));
    for (int j = 0; j < CEqualizer::kBands; j++) EXPECT_EQ(b.Get(kBand[j]), gains[j]) << j;
    EXPECT_EQ(b.Get("presets"), 2.0f);
    EXPECT_EQ(b.Get("Out"), 0.8f);
    a.SetInput(Signal::Noise(0.5f));
    b.SetInput(Signal::Noise(0.5f));
    a.Render(6);
    b.Render(6);
    EXPECT_EQ(a.Left(), b.Left());
    EXPECT_GT(testsupport::RmsOf(b.Left(), 0, b.Frames()), 0.05);
}
