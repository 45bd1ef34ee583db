// "MultiComp": quiet sines pass at unity through the three bands (the bands add back to the
// input), and solo, bypass, mute, the band output gains, the final gain and Amount give the
// responses the crossover sections predict; Amount 0 is the dry input bit for bit; the split
// after a reset; the crossover maps and their inverse; the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "DynamicsRig.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "modules/effects-dynamics/MultiComp.h"

using dynamicstest::Db;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr double kRate = 44100.0;
constexpr float kQuiet = 0.01f;   // -40 dBFS: below every band's knee at the defaults

// Response of one crossover section at hz: (1 + 0.75 s) / (s^2 + 1.5 s + 1), on the frequency
// axis the section's tangent warps.
std::complex<double> Section(double hz, double crossover)
{
    const std::complex<double> s(0.0, std::tan(M_PI * hz / kRate) / std::tan(M_PI * crossover / kRate));
    return (1.0 + 0.75 * s) / (s * s + 1.5 * s + 1.0);
}

struct BandCase {
    const char* name;
    double hz;
    float low, mid, high;   // band output gain knobs
    float toggle[3];
    float solo, band, gain, amount;
};

const BandCase kBands[] = {
    {"Unity100Hz", 100.0, 0, 0, 0, {0, 0, 0}, 0, 0, 0, 1},
    {"Unity1kHz", 1000.0, 0, 0, 0, {0, 0, 0}, 0, 0, 0, 1},
    {"Unity8kHz", 8000.0, 0, 0, 0, {0, 0, 0}, 0, 0, 0, 1},
    {"SoloLowAt50Hz", 50.0, 0, 0, 0, {0, 0, 0}, 1, 0, 0, 1},
    {"SoloLowAt10kHz", 10000.0, 0, 0, 0, {0, 0, 0}, 1, 0, 0, 1},
    {"SoloMutedMidIsHeard", 1000.0, 0, 0, 0, {0, 2, 0}, 1, 1, 0, 1},
    {"HighMutedAt8kHz", 8000.0, 0, 0, 0, {0, 0, 2}, 0, 0, 0, 1},
    {"BypassedMidKeepsItsGain", 1000.0, 0, 0.5f, 0, {0, 1, 0}, 0, 0, 0, 1},
    {"BandGainsAt300Hz", 300.0, 0.5f, -0.5f, 0.25f, {0, 0, 0}, 0, 0, 0, 1},
    {"FinalGainHalfAmount", 2000.0, 0, 0, -1, {0, 0, 0}, 0, 0, 0.5f, 0.5f},
};

class MultiCompBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(MultiCompBands, ResponseOfTheCrossover)
{
    const BandCase& c = GetParam();
    ModuleHarness h(new CMultiComp);
    auto* m = static_cast<CMultiComp*>(h.Module());
    h.SetInput(Signal::Sine(c.hz, kQuiet));
    h.Set("Low", c.low);
    h.Set("Mid", c.mid);
    h.Set("High", c.high);
    h.Set("Gain", c.gain);
    h.Set("Amount", c.amount);
    h.Set("Solo", c.solo);
    h.Set("Band", c.band);
    for (int b = 0; b < 3; b++) m->m_pBand[b][CMultiComp::kToggle]->SetValue(c.toggle[b]);
    h.RenderUntil(long(1.5 * kRate));

    const double f1 = m->ParamToValue(m->m_pFreq1, 0.0f), f2 = m->ParamToValue(m->m_pFreq2, 0.0f);
    const std::complex<double> h1 = Section(c.hz, f1), h2 = Section(c.hz, f2);
    const std::complex<double> band[3] = {h1, h2 * (1.0 - h1), (1.0 - h2) * (1.0 - h1)};
    const float knobs[3] = {c.low, c.mid, c.high};
    std::complex<double> wet = 0.0;
    for (int b = 0; b < 3; b++) {
        const bool pass = c.solo > 0 ? b == int(c.band) : c.toggle[b] != 2.0f;
        if (pass) wet += std::pow(10.0, 12.0 * knobs[b] / 20.0) * band[b];
    }
    wet *= std::pow(10.0, 12.0 * c.gain / 20.0);
    const double expected = Db(std::abs(1.0 + (wet - 1.0) * double(c.amount)));

    const double got = Db(testsupport::RmsOf(h.Left(), size_t(kRate), size_t(1.5 * kRate)) / (kQuiet * std::sqrt(0.5)));
    EXPECT_NEAR(got, expected, 0.02) << c.name;
    if (std::string(c.name).rfind("Unity", 0) == 0) {
        EXPECT_NEAR(got, 0.0, 0.001);   // the bands add back to the input
        EXPECT_NEAR(expected, 0.0, 1e-9);
    }
    if (std::string(c.name) == "SoloLowAt50Hz") {
        EXPECT_NEAR(got, 0.0, 0.5);
    }
    if (std::string(c.name) == "SoloLowAt10kHz") {
        EXPECT_LE(got, -30.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MultiCompBands, ::testing::ValuesIn(kBands),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultiComp, AmountZeroIsTheDryInputBitForBit)
{
    const Signal loud = Signal::Sine(700.0, 0.9f);
    ModuleHarness h(new CMultiComp);
    h.SetInput(loud);
    h.Set("Amount", 0.0f);
    h.Set("Gain", 1.0f);
    h.Set("Low", -1.0f);
    h.Param("Thres")->SetValue(0.0f);
    h.Render(40);
    EXPECT_EQ(dynamicstest::FirstDifference(h.Left(), loud, 0, kRate), -1);
}

TEST(MultiComp, LoudBandsAreCompressed)
{
    // A full-scale sine in the mid band: its band compresses (about 2:1 above -15 dB), the
    // others stay at unity.
    ModuleHarness h(new CMultiComp);
    h.SetInput(Signal::Sine(700.0, 1.0f));
    h.RenderUntil(long(2 * kRate));
    auto* m = static_cast<CMultiComp*>(h.Module());
    EXPECT_LT(m->m_Bands[1].m_fGain, 0.5f);
    EXPECT_LT(m->m_Bands[1].m_fGain, m->m_Bands[0].m_fGain);
    EXPECT_LT(m->m_Bands[1].m_fGain, m->m_Bands[2].m_fGain);
    const double got = Db(testsupport::RmsOf(h.Left(), size_t(kRate), size_t(2 * kRate)) / std::sqrt(0.5));
    EXPECT_LT(got, -3.0);
    EXPECT_GT(got, -15.0);
}

TEST(MultiComp, QuietBandStartsAtUnityGain)
{
    // A band whose level is below the RMS window's floor from the start (here the high band of
    // a quiet 100 Hz tone) stays at the unity gain of a level below its knee.
    ModuleHarness h(new CMultiComp);
    auto* m = static_cast<CMultiComp*>(h.Module());
    h.SetInput(Signal::Sine(100.0, kQuiet));
    h.Render(20);
    for (int b = 0; b < 3; b++) EXPECT_EQ(m->m_Bands[b].m_fGain, 1.0f) << b;
}

TEST(MultiComp, SplitAfterAResetAndAfterAMove)
{
    ModuleHarness h(new CMultiComp);
    auto* m = static_cast<CMultiComp*>(h.Module());
    h.SetInput(Signal::Sine(1000.0, kQuiet));
    h.Render(1);
    EXPECT_EQ(m->m_fApplied[0], 160.0f);
    EXPECT_EQ(m->m_fApplied[1], 1400.0f);
    h.Render(1);
    EXPECT_NEAR(m->m_fApplied[0], 166.0f, 1.0f);
    EXPECT_NEAR(m->m_fApplied[1], 1734.0f, 1.0f);
    h.Set("Freq1", 0.0f);
    h.Render(1);
    EXPECT_NEAR(m->m_fApplied[0], 166.0f, 1.0f);   // the block after the move still splits there
    h.Render(1);
    EXPECT_EQ(m->m_fApplied[0], 50.0f);
}

TEST(MultiComp, ParabolicKeepsTheCrossoverFrequency)
{
    CMultiComp m;
    for (CParam* p : {m.m_pFreq1, m.m_pFreq2})
        for (float v : {0.0f, 0.1f, 0.37f, 0.5f, 0.8f, 1.0f}) {
            p->m_iRangeIndex = 0;
            p->SetValue(v);
            const float hz = m.ParamToValue(p, 0.0f);
            const float w = m.ValueToParam(p, hz, 0);
            p->m_iRangeIndex = 1;
            p->SetValue(w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w));
            EXPECT_NEAR(m.ParamToValue(p, 0.0f), hz, 1.0f) << p->m_pszName << " " << v;
        }
}

// A damaged patch can store any position: the crossover stays within its range in both forms.
TEST(MultiComp, StoredPositionsOutsideTheRangeKeepTheCrossoverInRange)
{
    CMultiComp m;
    const float lo[2] = {50.0f, 600.0f}, hi[2] = {550.0f, 5000.0f};
    int c = 0;
    for (CParam* p : {m.m_pFreq1, m.m_pFreq2}) {
        for (int mapping : {0, 1})
            for (float v : {-3e19f, -1.0f, 2.0f, 3e19f, NAN}) {
                p->m_iRangeIndex = mapping;
                p->m_fValue = v;
                const float hz = m.ParamToValue(p, 0.0f);
                EXPECT_GE(hz, lo[c] * 0.99f) << p->m_pszName << " " << mapping << " " << v;
                EXPECT_LE(hz, hi[c] * 1.01f) << p->m_pszName << " " << mapping << " " << v;
            }
        ++c;
    }
}

struct TextCase {
    const char* param;
    float value;
    const char* text;
};

TEST(MultiComp, ValueTexts)
{
    const TextCase cases[] = {
        {"Freq1", 0.5f, "166Hz"},    {"Freq2", 0.5f, "1734Hz"},   {"Freq1", 0.0f, "50Hz"},
        {"Freq2", 0.0f, "600Hz"},    {"Attack", 0.05f, "25.0ms"}, {"Release", 0.3f, "300.0ms"},
        {"Ratio", 0.5f, "2.00:1"},   {"Thres", 0.5f, "-15.00dB"}, {"Low", 0.5f, "6.00dB"},
        {"MakeUp", 0.25f, "3.00dB"},
    };
    for (const TextCase& c : cases) {
        ModuleHarness h(new CMultiComp);
        h.Set(c.param, c.value);
        h.SetInput(Signal::Sine(1000.0, kQuiet));
        h.Render(1);
        EXPECT_STREQ(h.Param(c.param)->GetValueText(), c.text) << c.param;
    }
}

TEST(MultiComp, StoredSwitchesAndOptionsOutsideTheirRangesAreBounded)
{
    ModuleHarness h(new CMultiComp);
    auto* m = static_cast<CMultiComp*>(h.Module());
    h.SetInput(Signal::Sine(1000.0, 0.8f));
    h.Param("Band")->m_fValue = 1e9f;
    h.Param("Solo")->m_fValue = 1.0f;
    m->m_pBand[2][CMultiComp::kToggle]->m_fValue = -7.0f;
    m->m_pBand[0][CMultiComp::kAttack]->m_iRangeIndex = 99;
    m->m_pFreq2->m_fValue = 40.0f;
    h.Render(10);
    EXPECT_EQ(m->SelectedBand(), 2);
    EXPECT_EQ(m->m_Bands[0].m_fAttackRange, 10000.0f);
    EXPECT_TRUE(dynamicstest::AllFinite(h.Left()));
    EXPECT_GT(testsupport::PeakOf(h.Left(), 1280, h.Frames()), 0.01);
}

}   // namespace
