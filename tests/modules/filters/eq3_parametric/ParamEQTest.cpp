// The "Parametric" module measured as sound: each band type's steady-state level against the
// input at the band frequency (and beyond it for the shelves), pass-through when every band is
// off, the cascade and its cross-faded section, key tracking from a voice pitch, stereo bands,
// the version-0 fix-up and stored values outside the ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "Box.h"
#include "FastMath.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "TestSupport.h"
#include "../resonant/FilterModuleRig.h"
#include "modules/filters/ParamEQ.h"

using testsupport::ModuleHarness;
using testsupport::Signal;
using cplx = std::complex<double>;

namespace {

constexpr double kBandHz = 632.45553;   // "Freq" 0.5: 20 x 2^(9.965784 / 2)
enum { kOff = 0, kLowpass, kHighpass, kBandpass, kNotch, kPeak, kLowshelf, kHighshelf, kAllpass };

CParamEQ* Eq(ModuleHarness& h)
{
    return static_cast<CParamEQ*>(h.Module());
}

// A harness whose band 0 is of the given type at "Freq" 0.5, the other bands off.
std::unique_ptr<ModuleHarness> Band(int type, float gain = 0.0f, float reso = 0.0f, float order = 0.0f,
                                    int rate = 44100)
{
    std::unique_ptr<ModuleHarness> h(new ModuleHarness(new CParamEQ, rate));
    CParamEQ* m = Eq(*h);
    m->m_pType[0]->SetValue((float)type);
    m->m_pFreq[0]->SetValue(0.5f);
    m->m_pGain[0]->SetValue(gain);
    m->m_pReso[0]->SetValue(reso);
    m->m_pOrder[0]->SetValue(order);
    return h;
}

double GainDb(ModuleHarness& h, double hz)
{
    return testsupport::ToDb(h.GainAt(hz, 16, 32));
}

// The response of one lowpass section of the module's design at hz, in double precision.
cplx LowpassSection(double f0, double q, double hz, double rate)
{
    const double w0 = 2.0 * M_PI * f0 / rate, s = std::sin(w0), c = std::cos(w0);
    const double alpha = s / (2.0 * q);
    const cplx z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
    const cplx num = (1.0 - c) / 2.0 * (1.0 + 2.0 * z1 + z1 * z1);
    const cplx den = (1.0 + alpha) - 2.0 * c * z1 + (1.0 - alpha) * z1 * z1;
    return num / den;
}

std::vector<float> Difference(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d(a.size());
    for (size_t i = 0; i < a.size(); i++) d[i] = a[i] - b[i];
    return d;
}

}   // namespace

// One row per type: the level at the band frequency (and four octaves beyond it for the
// shelves) against the input, in dB.
TEST(ParametricSound, LevelsOfEachType)
{
    const double bp = testsupport::ToDb(sqrta(0.707f + 1.0f));   // the bandpass peak, sqrt(q + 1)
    struct Case {
        const char* what;
        int type;
        float gain, order;
        double hz, db, tolerance;
    } cases[] = {
        {"Lowpass", kLowpass, 0.0f, 0.0f, kBandHz, -3.01, 0.05},
        {"Lowpass order 1", kLowpass, 0.0f, 1.0f, kBandHz, -12.04, 0.1},
        {"Highpass", kHighpass, 0.0f, 0.0f, kBandHz, -3.01, 0.05},
        {"Highpass order 1", kHighpass, 0.0f, 1.0f, kBandHz, -12.04, 0.1},
        {"Bandpass", kBandpass, 0.0f, 0.0f, kBandHz, bp, 0.05},
        {"Peak", kPeak, 0.5f, 0.0f, kBandHz, 12.0, 0.1},
        {"Peak cut", kPeak, -0.5f, 0.0f, kBandHz, -12.0, 0.1},
        {"Lowshelf", kLowshelf, 0.5f, 0.0f, kBandHz, 6.0, 0.5},
        {"Lowshelf far below", kLowshelf, 0.5f, 0.0f, kBandHz / 16.0, 12.0, 0.5},
        {"Highshelf", kHighshelf, 0.5f, 0.0f, kBandHz, 6.0, 0.5},
        {"Highshelf far above", kHighshelf, 0.5f, 0.0f, kBandHz * 16.0, 12.0, 0.5},
        {"Allpass at 100 Hz", kAllpass, 0.0f, 0.0f, 100.0, 0.0, 0.01},
        {"Allpass at the band", kAllpass, 0.0f, 0.0f, kBandHz, 0.0, 0.01},
        {"Allpass at 5 kHz", kAllpass, 0.0f, 0.0f, 5000.0, 0.0, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ModuleHarness> h = Band(c.type, c.gain, 0.0f, c.order);
        EXPECT_NEAR(GainDb(*h, c.hz), c.db, c.tolerance);
    }
    std::unique_ptr<ModuleHarness> notch = Band(kNotch);
    EXPECT_LT(GainDb(*notch, kBandHz), -60.0);
    // Away from the band the shelves and the notch leave the signal alone.
    std::unique_ptr<ModuleHarness> shelf = Band(kLowshelf, 0.5f);
    EXPECT_NEAR(GainDb(*shelf, kBandHz * 16.0), 0.0, 0.5);
    EXPECT_NEAR(GainDb(*Band(kNotch), kBandHz * 8.0), 0.0, 0.5);
}

// Every band off passes the input unchanged; a "Peak" with "Gain" 0 is flat to rounding.
TEST(ParametricSound, NeutralSettingsPassTheInput)
{
    for (int type : {kOff, kPeak}) {
        std::unique_ptr<ModuleHarness> h = Band(type);
        Eq(*h)->m_pType[1]->SetValue((float)type);
        h->SetInput(Signal::Noise(0.5f, 3));
        h->Render(8);
        const std::vector<float> in = testsupport::Generate(Signal::Noise(0.5f, 3), 0, h->Frames(), 44100.0);
        EXPECT_LE(testsupport::Peak(Difference(h->Left(), in)), type == kOff ? 1e-6 : 1e-5) << type;
    }
}

// "Order" 0.5: two full sections and half of a third, H^2 + (H^3 - H^2) / 2.
TEST(ParametricSound, FractionalOrderCrossFadesTheNextSection)
{
    const double f0 = 20.0 * std::exp2(9.965784 * 0.5);
    for (double hz : {300.0, kBandHz, 1500.0}) {
        std::unique_ptr<ModuleHarness> h = Band(kLowpass, 0.0f, 0.0f, 0.5f);
        const cplx H = LowpassSection(f0, 0.707, hz, 44100.0);
        const cplx model = H * H + (H * H * H - H * H) * 0.5;
        EXPECT_NEAR(GainDb(*h, hz), testsupport::ToDb(std::abs(model)), 0.05) << hz;
        const CParamEQ::Section& s = Eq(*h)->m_Section[0];
        EXPECT_EQ(s.count, 1);
        EXPECT_FLOAT_EQ(s.orderExp, 1.5f);
    }
}

// Raising the order seeds the added sections from the running ones: no burst, and the new
// level is reached.
TEST(ParametricSound, RaisingTheOrderStaysSmooth)
{
    std::unique_ptr<ModuleHarness> h = Band(kLowpass);
    h->SetInput(Signal::Sine(200.0, 0.5f));
    h->Render(8);
    // The order glides: each block's target restarts its 1024-step ramp, a quarter of the way
    // per block, until it snaps.
    Eq(*h)->m_pOrder[0]->SetValue(1.0f);
    h->Render(48);
    EXPECT_EQ(Eq(*h)->m_Section[0].count, 3);
    EXPECT_LT(testsupport::PeakOf(h->Left(), 0, h->Frames()), 0.52);
    const double tail = testsupport::ToneOf(h->Left(), h->Frames() - 2048, h->Frames(), 200.0, 44100.0);
    const double one = std::abs(LowpassSection(kBandHz, 0.707, 200.0, 44100.0));
    EXPECT_NEAR(testsupport::ToDb(tail / 0.5), testsupport::ToDb(std::pow(one, 4)), 0.05);
}

// Key tracking: a "Lowpass" band with "Gain" 1 under a C4 pitch (261.63 Hz against the 32.70 Hz
// reference) moves its frequency x 8, up to 20000 Hz; "Gain" -1 moves it down as far; without a
// pitch the band stays put.
TEST(ParametricSound, KeyTrackingFollowsThePitch)
{
    struct Case {
        float freq, gain;
        bool pitch;
        double hz;
    } cases[] = {
        {0.5f, 1.0f, true, kBandHz * 8.0}, {0.5f, -1.0f, true, kBandHz / 8.0}, {0.5f, 0.5f, true, kBandHz * 4.5},
        {0.5f, 1.0f, false, kBandHz},      {0.95f, 1.0f, true, 20000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "freq " << c.freq << " gain " << c.gain << " pitch " << c.pitch);
        std::unique_ptr<ModuleHarness> h = Band(kLowpass, c.gain);
        Eq(*h)->m_pFreq[0]->SetValue(c.freq);
        if (c.pitch) h->SetPitchHz(261.6256f);
        h->SetInput(Signal::Sine(100.0, 0.1f));
        h->Render(2);
        EXPECT_NEAR(Eq(*h)->m_Section[0].freq, c.hz, c.hz * 1e-3);
        if (c.hz < 15000.0) {
            EXPECT_NEAR(GainDb(*h, c.hz), -3.01, 0.05);
        }
    }
}

// The "Gain" options choose the reference note; stored options outside their lists are held
// within twelve keys and eight octaves when loaded.
TEST(ParametricSound, KeyTrackingReferenceFromTheOptions)
{
    std::unique_ptr<ModuleHarness> h = Band(kAllpass, 1.0f);
    CParam* gain = Eq(*h)->m_pGain[0];
    gain->m_iRangeIndex = 9;   // A
    gain->m_iPower = 2;   // two octaves up: note 24 + 24 + 9 = 57, 220 Hz
    h->SetPitchHz(440.0f);
    h->SetInput(Signal::Sine(100.0, 0.1f));
    h->Render(1);
    EXPECT_NEAR(Eq(*h)->m_Section[0].freq, kBandHz * 2.0, 0.5);

    // Saved with option fields the module never writes, as a damaged file would hold them.
    std::unique_ptr<ModuleHarness> src = Band(kAllpass, 1.0f);
    CParam* g = Eq(*src)->m_pGain[0];
    g->m_iFlags |= kParamRangeIndex | kParamPower;
    g->m_iRangeIndex = 200;
    g->m_iPower = -40;
    const std::vector<unsigned char> bytes = filtermod::Save(*src->Module());
    std::unique_ptr<ModuleHarness> dst = Band(kOff);
    ASSERT_TRUE(filtermod::Load(*dst->Module(), bytes));
    EXPECT_EQ(Eq(*dst)->m_pGain[0]->m_iRangeIndex, 11);
    EXPECT_EQ(Eq(*dst)->m_pGain[0]->m_iPower, 0);
    dst->SetPitchHz(20000.0f);
    dst->SetInput(Signal::Noise(0.5f));
    dst->Render(4);
    EXPECT_LE(testsupport::PeakOf(dst->Left(), 0, dst->Frames()), 2.0);
}

// A split "Freq" makes the band stereo: each channel filters at its own frequency; equal values
// keep the channels identical.
TEST(ParametricSound, SplitFrequencyMakesTheBandStereo)
{
    std::unique_ptr<ModuleHarness> h = Band(kLowpass);
    CParamEQ* m = Eq(*h);
    m->m_iChannels = 2;
    m->m_pFreq[0]->m_fValue2 = 0.7f;   // 20 x 2^(0.7 x 9.965784) = 2524 Hz
    const double right = 20.0 * std::exp2(9.965784 * 0.7);
    h->SetInput(Signal::Sine(right, 0.5f), Signal::Sine(right, 0.5f));
    h->Render(24);
    EXPECT_TRUE(m->m_bStereo[0]);
    const size_t from = h->Frames() - 4096;
    const double l = testsupport::ToneOf(h->Left(), from, h->Frames(), right, 44100.0);
    const double r = testsupport::ToneOf(h->Right(), from, h->Frames(), right, 44100.0);
    EXPECT_NEAR(testsupport::ToDb(r / 0.5), -3.01, 0.05);
    EXPECT_NEAR(testsupport::ToDb(l / 0.5), testsupport::ToDb(std::abs(LowpassSection(kBandHz, 0.707, right, 44100.0))),
                0.05);

    std::unique_ptr<ModuleHarness> same = Band(kPeak, 0.3f);
    Eq(*same)->m_iChannels = 2;
    same->SetInput(Signal::Noise(0.5f, 5), Signal::Noise(0.5f, 5));
    same->Render(4);
    EXPECT_FALSE(Eq(*same)->m_bStereo[0]);
    EXPECT_EQ(same->Left(), same->Right());
}

// A band made stereo by one parameter's two values still follows another parameter's
// one-channel modulation on both channels.
TEST(ParametricSound, MonoModulationReachesBothChannelsOfAStereoBand)
{
    std::unique_ptr<ModuleHarness> h = Band(kLowpass);
    CParamEQ* m = Eq(*h);
    m->m_iChannels = 2;
    m->m_pReso[0]->m_fValue2 = 0.3f;
    filtermod::CLevel source(0.5f);
    source.m_pInstrument = m->m_pInstrument;
    CBox box;
    box.m_pMachine = &source;
    CParam* freq = m->m_pFreq[0];
    freq->m_iSourceCount = 1;
    freq->SetModSource(0, &box, 1.0f);
    h->SetInput(Signal::Sine(100.0, 0.1f), Signal::Sine(100.0, 0.1f));
    h->Render(32);
    EXPECT_TRUE(m->m_bStereo[0]);
    ASSERT_TRUE(m->m_bParamModulated[0]);
    const float f0 = m->m_Section[0].freq, f1 = m->m_Section[1].freq;
    EXPECT_GT(f0, kBandHz * 1.05);
    EXPECT_NEAR(f1, f0, f0 * 1e-3);
    freq->SetModSource(-1, nullptr, 0.0f);
}

// A patch of data version 0 loads with the "Mod" second option back at 0; version 1 keeps it.
TEST(ParametricModule, VersionZeroResetsTheModLink)
{
    for (int version : {0, 1}) {
        std::unique_ptr<ModuleHarness> src = Band(kLowpass);
        for (CParam* mod : Eq(*src)->m_pMod) {
            mod->m_iFlags |= kParamPower;   // older modules kept the choice with "Mod"
            mod->m_iPower = 3;
        }
        std::vector<unsigned char> bytes = filtermod::Save(*src->Module());
        // The module word follows the chunk's 4-byte length; its low byte is the data version.
        ASSERT_GT(bytes.size(), 8u);
        ASSERT_EQ(bytes[4], 1);
        bytes[4] = (unsigned char)version;
        std::unique_ptr<ModuleHarness> dst = Band(kOff);
        ASSERT_TRUE(filtermod::Load(*dst->Module(), bytes));
        EXPECT_EQ(dst->Module()->m_iLoadedVersion, version);
        for (CParam* mod : Eq(*dst)->m_pMod) EXPECT_EQ(mod->m_iPower, version == 0 ? 0 : 3) << version;
    }
}

// Stored values beyond the ranges: "Type" is taken within 0 ... 8 and "Order" within 0 ... 1, so
// an order of 30 sounds as order 1 (not a section scaled 27 times); every render stays finite.
TEST(ParametricModule, StoredValuesOutsideTheRanges)
{
    std::unique_ptr<ModuleHarness> ref = Band(kLowpass, 0.0f, 0.0f, 1.0f);
    std::unique_ptr<ModuleHarness> big = Band(kLowpass, 0.0f, 0.0f, 30.0f);
    for (ModuleHarness* h : {ref.get(), big.get()}) {
        h->SetInput(Signal::Noise(0.5f, 9));
        h->Render(8);
    }
    EXPECT_EQ(ref->Left(), big->Left());

    struct Case {
        float type, order, gain, reso, freq;
    } cases[] = {
        {30.0f, 0.5f, 0.0f, 0.0f, 0.5f},   {-5.0f, 0.5f, 0.0f, 0.0f, 0.5f},  {NAN, NAN, NAN, NAN, NAN},
        {5.0f, -30.0f, 3.0f, -2.0f, 9.0f}, {7.0f, 1.0f, 1.0f, 50.0f, -9.0f}, {2.0f, 1.0f, 0.0f, 1.0f, 1.0f},
        {4.0f, 0.7f, 0.0f, -1e6f, 1e9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.order << " " << c.gain << " " << c.reso << " " << c.freq);
        std::unique_ptr<ModuleHarness> h(new ModuleHarness(new CParamEQ));
        CParamEQ* m = Eq(*h);
        m->m_iChannels = 2;
        for (int b = 0; b < CParamEQ::kBands; b++) {
            m->m_pType[b]->SetValue(c.type);
            m->m_pOrder[b]->SetValue(c.order);
            m->m_pGain[b]->SetValue(c.gain);
            m->m_pReso[b]->SetValue(c.reso);
            m->m_pFreq[b]->SetValue(c.freq);
        }
        h->SetPitchHz(440.0f);
        h->SetInput(Signal::Noise(0.5f, 2), Signal::Noise(0.5f, 4));
        h->Render(8);
        for (const std::vector<float>* v : {&h->Left(), &h->Right()})
            for (float x : *v) ASSERT_TRUE(std::isfinite(x));
    }
}
