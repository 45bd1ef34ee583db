#include "FilterKernelRig.h"
#include "TestSupport.h"
#include "HostTiming.h"
#include "modules/filters/kernels/MoogFilter.h"

#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace filtertest;
using testsupport::Peak;
using testsupport::ToDb;
using testsupport::ToneAmplitude;

namespace {

enum { LP = 0, HP = 1, BP = 2, NOTCH = 3 };
// The highest design frequency relative to the rate: 22000 Hz at 48000 Hz.
const double kTopRelativeHz = double(22000.0f / 48000.0f);
using cd = std::complex<double>;

// Restores the engine's sample rate when a test changes it.
struct RateScope {
    explicit RateScope(int rate) : saved(g_iSampleRate) { g_iSampleRate = rate; }
    ~RateScope() { g_iSampleRate = saved; }
    int saved;
};

// The section response (1 + p)(1 + z^-1) / (1 + p z^-1) at w radians per sample.
cd Section(double p, double w)
{
    const cd z1 = std::exp(cd(0.0, -w));
    return (1.0 + p) * (1.0 + z1) / (1.0 + p * z1);
}

// The feedback gain at which the loop (four sections, a one-sample delay, input scale 1/4)
// reaches unity gain at its 180-degree frequency, found numerically.
double UnityLoopGain(double p)
{
    auto phase = [&](double w) { return 4.0 * (-w / 2 + std::atan2(p * std::sin(w), 1.0 + p * std::cos(w))) - w; };
    double lo = 1e-9, hi = M_PI - 1e-9;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (phase(mid) > -M_PI ? lo : hi) = mid;
    }
    return 4.0 / std::pow(std::abs(Section(p, 0.5 * (lo + hi))), 4);
}

// Design of one ladder for a cutoff position and resonance as the kernel makes it.
struct Design {
    double p, Q;
};
Design DesignOf(float position, float reso, int resoOption, int type, double rate = kRate)
{
    const float cc = position < 1e-6f ? 1e-6f : (position > 1.0f ? 1.0f : position);
    float r = type == 1 ? reso * 0.85f : reso;
    r = r < 0 ? 0 : (r > 1 ? 1 : r);
    double k = r * 0.98;
    if (resoOption) k *= cc * cc * 0.5 / (cc * cc * 0.99 + 0.00999999) + 0.5;
    double hz = PositionHz(cc);
    if (hz > kTopRelativeHz * rate) hz = kTopRelativeHz * rate;
    const float p = MoogFilter::SectionCoefficient((float)hz, (float)rate);
    return {p, MoogFilter::Compensation(p) * k};
}

// The kernel's transfer function at hz: per ladder e = s x / (1 + Q/4 z^-1 H^4) / 4 with the
// input scale s, the ladder output u = H^4 e, the third section's state A H^2 e with
// A = (1 + p) / (1 + p z^-1), the mode's tap and the output scale 0.8.
cd Response(int mode, const Design& d, double hz, double scale, double rate = kRate)
{
    const double w = 2.0 * M_PI * hz / rate;
    const cd z1 = std::exp(cd(0.0, -w));
    const cd H = Section(d.p, w), A = (1.0 + d.p) / (1.0 + d.p * z1);
    const cd e = 0.25 * scale / (1.0 + 0.25 * d.Q * z1 * std::pow(H, 4));
    const cd u = std::pow(H, 4) * e, s3 = A * H * H * e;
    cd tap = mode == LP ? u : mode == HP ? scale - u : mode == BP ? 3.0 * s3 - u : scale + u - 3.0 * s3;
    return 0.8 * tap;
}
double ExpectedDb(int mode, float position, float reso, int resoOption, int type, double hz)
{
    const Design d = DesignOf(position, reso, resoOption, type);
    cd h = Response(mode, d, hz, type == 1 ? 0.25 : 0.5);
    if (type == 1) h *= Response(mode, d, hz, 1.0);
    return ToDb(std::abs(h));
}

double MeasureDb(int mode, double hz, const Controls& c, size_t settle = 40000)
{
    return KernelToneDb<MoogFilter>(mode, hz, c, settle);
}

// The settled output for a constant input of 1.
double DcGain(const Controls& c, int mode = LP)
{
    MoogFilter k;
    k.SetMode(mode);
    const std::vector<float> y = Render(k, std::vector<float>(88200, 1.0f), c);
    return y.back();
}

std::vector<float> Noise(size_t n, uint32_t seed = 5)
{
    return KernelNoise(n, seed);
}

}   // namespace

// The compensation table: strictly falling from 0.999969 to 0.25375 through the fixed rows,
// and from index -98 on a little above the feedback gain at which the loop reaches unity.
TEST(MoogFilter, CompensationTableSitsJustAboveUnityLoopGain)
{
    const float* t = MoogFilter::kCompensation;
    EXPECT_EQ(t[0], 0.999969f);
    EXPECT_EQ(t[198], 0.25375f);
    const struct {
        int index;
        float value;
    } rows[] = {
        {-88, 0.898865f}, {-77, 0.812378f}, {-66, 0.737793f}, {-55, 0.673035f}, {-44, 0.616425f}, {-33, 0.566681f},
        {-22, 0.522736f}, {-11, 0.483704f}, {0, 0.448883f},   {11, 0.417664f},  {22, 0.389618f},  {33, 0.364319f},
        {44, 0.341370f},  {55, 0.320557f},  {66, 0.301575f},  {77, 0.284241f},  {88, 0.268341f},
    };
    for (const auto& r : rows) EXPECT_EQ(t[r.index + 99], r.value) << r.index;
    for (int i = 1; i < MoogFilter::kCompensationSize; ++i) EXPECT_LT(t[i], t[i - 1]) << i - 99;
    for (int i = -98; i <= 99; ++i) {
        const double above = t[i + 99] - UnityLoopGain(i / 99.0);
        EXPECT_GE(above, 0.0001 - 1e-6) << i;
        EXPECT_LE(above, 0.0045 + 1e-6) << i;
    }
    // Interpolation between entries, the last entry at and above p = 1.
    EXPECT_FLOAT_EQ(MoogFilter::Compensation(0.5f / 99.0f), 0.5f * (t[99] + t[100]));
    EXPECT_EQ(MoogFilter::Compensation(1.0f), t[198]);
    EXPECT_EQ(MoogFilter::Compensation(-1.0f), t[0]);
    EXPECT_NEAR(MoogFilter::Compensation(MoogFilter::SectionCoefficient(10.0f, 44100.0f)), 1.0, 0.02);
}

TEST(MoogFilter, SectionCoefficientSpansTheBand)
{
    EXPECT_EQ(MoogFilter::SectionCoefficient(0.0f, 44100.0f), -1.0f);
    EXPECT_NEAR(MoogFilter::SectionCoefficient(22050.0f, 44100.0f), 0.9999999f, 2e-7);
    EXPECT_EQ(MoogFilter::SectionCoefficient(22100.0f, 44100.0f), 1.0f);
    EXPECT_NEAR(MoogFilter::SectionCoefficient(22000.0f, 44100.0f), 0.99994, 1e-5);
    EXPECT_NEAR(MoogFilter::SectionCoefficient(10.0f, 44100.0f), -0.9985, 0.0002);
    // The same cutoff at a higher rate is a lower relative frequency.
    EXPECT_LT(MoogFilter::SectionCoefficient(1000.0f, 96000.0f), MoogFilter::SectionCoefficient(1000.0f, 44100.0f));
}

// Per mode, type and resonance, the measured gain against the kernel's transfer function.
TEST(MoogFilter, ResponseFollowsTheLadderTransferFunction)
{
    struct Row {
        int mode;
        int type;
        float reso;
        int option;
        float position;
        double w;
    };
    const Row rows[] = {
        {LP, 0, 0.0f, 1, 0.5f, 0.25},
        {LP, 0, 0.0f, 1, 0.5f, 1.0},
        {LP, 0, 0.0f, 1, 0.5f, 4.0},
        {LP, 0, 0.5f, 1, 0.5f, 1.0},
        {LP, 0, 0.9f, 0, 0.5f, 1.0},
        {LP, 0, 0.9f, 0, 0.5f, 1.25},
        {LP, 0, 1.0f, 0, 0.3f, 1.0},
        {LP, 0, 1.0f, 1, 0.3f, 1.0},
        {LP, 0, 0.7f, 0, 0.85f, 1.0},
        {HP, 0, 0.0f, 1, 0.5f, 0.25},
        {HP, 0, 0.0f, 1, 0.5f, 4.0},
        {HP, 0, 0.8f, 0, 0.5f, 1.0},
        {BP, 0, 0.0f, 1, 0.5f, 1.0},
        {BP, 0, 0.8f, 0, 0.5f, 1.0},
        {BP, 0, 0.8f, 0, 0.5f, 4.0},
        {NOTCH, 0, 0.0f, 1, 0.5f, 1.0},
        {NOTCH, 0, 0.8f, 0, 0.5f, 0.5},
        // "8 Pole": two ladders, resonance x 0.85; other type numbers are "4 Pole"
        {LP, 1, 0.0f, 1, 0.5f, 1.0},
        {LP, 1, 0.0f, 1, 0.5f, 4.0},
        {LP, 1, 0.9f, 0, 0.5f, 1.0},
        {HP, 1, 0.5f, 0, 0.5f, 2.0},
        {BP, 1, 0.5f, 0, 0.5f, 1.0},
        {LP, 5, 0.9f, 0, 0.5f, 1.0},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoff = r.position;
        c.reso = r.reso;
        c.resoOption = r.option;
        c.type = r.type;
        const double hz = PositionHz(r.position) * r.w;
        const size_t settle = r.reso >= 0.9f ? 200000 : 40000;   // strong resonance rings long
        EXPECT_NEAR(MeasureDb(r.mode, hz, c, settle), ExpectedDb(r.mode, r.position, r.reso, r.option, r.type, hz),
                    0.05)
            << "mode " << r.mode << " type " << r.type << " reso " << r.reso << " option " << r.option << " position "
            << r.position << " at " << r.w << " x cutoff";
    }
}

// The figures of the ladder as sound: gain 1.6 ("4 Pole") and 2.56 ("8 Pole") at low
// frequencies, about -11 dB at a low cutoff, 24 and 48 dB per octave above it, and a
// resonance peak that grows to just below self-oscillation.
TEST(MoogFilter, GainsSlopesAndResonancePeak)
{
    Controls c;
    c.cutoff = HzPosition(200.0f);
    const double fc = PositionHz(c.cutoff);
    EXPECT_NEAR(DcGain(c), 1.6, 1e-4);
    EXPECT_NEAR(MeasureDb(LP, fc, c) - ToDb(1.6), -11.0, 0.6);
    const double slope4 = MeasureDb(LP, 8 * fc, c) - MeasureDb(LP, 16 * fc, c);
    EXPECT_NEAR(slope4, 24.0, 1.0);
    c.type = 1;
    EXPECT_NEAR(DcGain(c), 2.56, 1e-4);
    const double slope8 = MeasureDb(LP, 8 * fc, c) - MeasureDb(LP, 16 * fc, c);
    EXPECT_NEAR(slope8, 48.0, 2.0);

    // Full resonance: the pass band drops to 1.6 / (1 + 4 Q) and a peak rises far above it near
    // the cutoff, still decaying.
    c.type = 0;
    c.cutoff = HzPosition(1000.0f);
    c.reso = 1.0f;
    c.resoOption = 0;
    const double Q = DesignOf(c.cutoff, 1.0f, 0, 0).Q;
    EXPECT_GT(Q, 0.8);
    EXPECT_NEAR(DcGain(c), 1.6 / (1.0 + 4.0 * Q), 1e-4);
    double best = -300, bestHz = 0;
    for (double hz = 700; hz < 1400; hz += 5) {
        const double db = ExpectedDb(LP, c.cutoff, 1.0f, 0, 0, hz);
        if (db > best) best = db, bestHz = hz;
    }
    EXPECT_GT(best - ToDb(1.6 / (1.0 + 4.0 * Q)), 30.0);
    EXPECT_NEAR(bestHz, 1000.0, 150.0);
    EXPECT_NEAR(MeasureDb(LP, bestHz, c, 150000), best, 0.3);
    std::vector<float> impulse(44100, 0.0f);
    impulse[0] = 1.0f;
    MoogFilter k;
    const std::vector<float> ring = Render(k, impulse, c);
    EXPECT_LT(Peak(ring.data() + 40000, 4100), 0.5 * Peak(ring.data() + 20000, 4100));
    EXPECT_NEAR(testsupport::DominantFrequency(ring.data() + 4096, 16384, kRate), bestHz, 10.0);
}

// The saturation shapes only the fed-back value: no effect with Sat 0 whatever the drive; with
// Sat the feedback gains at small levels, so full resonance rings on, bounded by the shaper.
TEST(MoogFilter, SaturationActsOnTheFeedback)
{
    const std::vector<float> x = Noise(8192);
    std::vector<float> input = x;
    input.resize(88200, 0.0f);
    Controls c;
    c.cutoff = HzPosition(800.0f);
    c.reso = 0.6f;
    MoogFilter a, b;
    c.drive = 1.0f;
    const std::vector<float> driven = Render(a, input, c);
    c.drive = 0.0f;
    const std::vector<float> plain = Render(b, input, c);
    EXPECT_EQ(0, std::memcmp(plain.data(), driven.data(), plain.size() * sizeof(float)));

    c.reso = 1.0f;
    c.resoOption = 0;
    for (float drive : {0.0f, 1.0f}) {
        c.sat = 1.0f;
        c.drive = drive;
        MoogFilter s;
        const std::vector<float> y = Render(s, input, c);
        const double tail = testsupport::Rms(y.data() + 80000, 8200);
        EXPECT_GT(tail, 0.01) << "drive " << drive;   // oscillates on after the input stopped
        EXPECT_LT(Peak(y), 4.0) << "drive " << drive;
        EXPECT_NEAR(testsupport::DominantFrequency(y.data() + 80000, 8192, kRate), 800.0, 120.0);
        MoogFilter l;
        c.sat = 0.0f;
        const std::vector<float> linear = Render(l, input, c);
        EXPECT_LT(testsupport::Rms(linear.data() + 80000, 8200), 1e-4);
    }
    // In "8 Pole" the second ladder saturates; the first one's saturation fades to 0.
    MoogFilter e;
    c.type = 1;
    c.sat = 1.0f;
    Render(e, input, c);
    EXPECT_EQ(e.m_Stage[0].util.m_Ramp[2].m_fValue, 0.0f);
    EXPECT_EQ(e.m_Stage[1].util.m_Ramp[2].m_fValue, 1.0f);
}

// The smoothers glide the cutoff: a jump reaches the new design only after 64 samples.
TEST(MoogFilter, CutoffJumpsGlide)
{
    Controls c;
    c.cutoff = 0.3f;
    MoogFilter k;
    const std::vector<float> x(512, 0.0f);
    Render(k, x, c);
    EXPECT_FLOAT_EQ(k.m_Stage[0].cutoffSmoother.m_fValue, 0.3f);
    const float p0 = k.m_Stage[0].p;
    c.cutoff = 0.7f;
    Render(k, std::vector<float>(32, 0.0f), c);
    // The kernel's ramp is on its way; the smoother follows behind it.
    EXPECT_GT(k.m_CutoffRamp.m_fValue, 0.4f);
    EXPECT_LT(k.m_CutoffRamp.m_fValue, 0.6f);
    EXPECT_GT(k.m_Stage[0].cutoffSmoother.m_fValue, 0.31f);
    EXPECT_LT(k.m_Stage[0].cutoffSmoother.m_fValue, k.m_CutoffRamp.m_fValue);
    EXPECT_GT(k.m_Stage[0].p, p0);
    Render(k, std::vector<float>(2048, 0.0f), c);
    EXPECT_FLOAT_EQ(k.m_Stage[0].cutoffSmoother.m_fValue, 0.7f);
    EXPECT_FLOAT_EQ(k.m_Stage[0].p, DesignOf(0.7f, 0.0f, 1, 0).p);
}

// Cutoff and resonance limits: a position of 0 or below holds at the map's bottom (10 Hz), a
// "8 Pole" resonance of 1 acts as 0.85, positions and resonances beyond the ends are held.
TEST(MoogFilter, ControlLimits)
{
    struct Row {
        float cutoff;
        float reso;
        int type;
        float heldCutoff;
        float heldReso;
    };
    const Row rows[] = {
        {0.0f, 0.5f, 0, 1e-6f, 0.5f},      {-3.0f, -1.0f, 0, 1e-6f, 0.0f}, {-0.0f, -0.0f, 0, 1e-6f, 0.0f},
        {1.5f, 2.0f, 0, 1.0f, 1.0f},       {0.4f, 1.0f, 1, 0.4f, 0.85f},   {NAN, NAN, 0, 1.0f, 1.0f},
        {INFINITY, 0.3f, 1, 1.0f, 0.255f},
    };
    for (const Row& r : rows) {
        Controls c;
        c.cutoffMod.assign(600, r.cutoff);
        c.resoMod.assign(600, r.reso);
        c.cutoff = 0.0f;
        c.type = r.type;
        MoogFilter k;
        const std::vector<float> y = Render(k, Noise(600), c);
        EXPECT_EQ(k.m_Stage[0].util.m_Ramp[0].m_fValue, r.heldCutoff) << r.cutoff;
        EXPECT_FLOAT_EQ(k.m_Stage[0].util.m_Ramp[1].m_fValue, r.heldReso) << r.reso;
        EXPECT_TRUE(AllFinite(y));
    }
    EXPECT_NEAR(PositionHz(1e-6f), 10.0f, 1e-3);
    EXPECT_NEAR(DesignOf(0.0f, 1.0f, 0, 0).Q, 0.98, 0.02);
}

// Stable and finite across the sample rates, cutoffs, resonances and saturation settings.
TEST(MoogFilter, StaysFiniteAndBoundedAtTheExtremes)
{
    const std::vector<float> x = Noise(22050);
    for (int rate : {22050, 32000, 44100, 96000, 192000})
        for (float cutoff : {0.0f, 0.5f, 1.0f})
            for (int mapMode : {0, 1})
                for (int type : {0, 1})
                    for (float sat : {0.0f, 1.0f})
                        for (int mode = 0; mode < 4; ++mode) {
                            RateScope rs(rate);
                            Controls c;
                            c.cutoff = cutoff;
                            c.mapMode = mapMode;
                            c.type = type;
                            c.reso = 1.0f;
                            c.resoOption = 0;
                            c.sat = sat;
                            c.drive = 1.0f;
                            MoogFilter k;
                            k.SetMode(mode);
                            const std::vector<float> y = Render(k, x, c);
                            EXPECT_TRUE(AllFinite(y));
                            // The band-pass and notch taps read the third section's state, whose
                            // high-frequency lift grows without limit as the cutoff nears half
                            // the rate; they are bounded below the top of the range.
                            if (mode >= BP && PositionHz(cutoff, mapMode) > 0.3 * rate) continue;
                            EXPECT_LT(Peak(y), 400.0) << rate << " cutoff " << cutoff << " map " << mapMode << " type "
                                                      << type << " sat " << sat << " mode " << mode;
                        }
}

// The design is held below the top of the map at 48000 Hz. At 32000 Hz the map reaches half the
// rate, where a section's pole on the unit circle would sum the input's Nyquist content without
// bound; at 44100 Hz the default cutoff made the band-pass and notch taps lift the band below
// the Nyquist frequency by some 80 dB.
TEST(MoogFilter, CutoffsNearHalfTheRateAreHeldBelowIt)
{
    {
        RateScope rs(32000);
        Controls c;
        c.cutoff = 1.0f;   // 22000 Hz on the map
        std::vector<float> x(256 * 400);
        for (size_t i = 0; i < x.size(); ++i) x[i] = (i & 1) ? -1.0f : 1.0f;
        MoogFilter k;
        const std::vector<float> open = Render(k, x, c);
        EXPECT_LT(k.m_Stage[0].p, 1.0f);
        EXPECT_FLOAT_EQ(k.m_Stage[0].p, MoogFilter::SectionCoefficient(float(kTopRelativeHz) * 32000.0f, 32000.0f));
        EXPECT_LT(Peak(open.data() + open.size() - 4096, 4096), 0.05);   // the zero at Nyquist still holds
    }
    // A naive 440 Hz saw through every mode at the default cutoff: the band-pass and notch taps
    // peaked at 7.9 (226 at full resonance) where the low-pass gives 1.6 (3.0).
    std::vector<float> saw(44100);
    for (size_t i = 0; i < saw.size(); ++i) saw[i] = float(2.0 * std::fmod(i * 440.0 / 44100.0, 1.0) - 1.0);
    for (float reso : {0.0f, 1.0f})
        for (int mode = 0; mode < 4; ++mode) {
            RateScope rs(44100);
            Controls c;
            c.cutoff = 1.0f;
            c.reso = reso;
            MoogFilter k;
            k.SetMode(mode);
            const std::vector<float> y = Render(k, saw, c);
            EXPECT_LT(Peak(y), reso > 0 ? 15.0 : 4.0) << "mode " << mode << " reso " << reso;
        }
}

TEST(MoogFilter, ModesResetCloneAndEmptyBlocks)
{
    // A mode above 3 leaves the output as it was.
    MoogFilter odd;
    odd.SetMode(4);
    EXPECT_EQ(odd.m_iMode, 4);
    EXPECT_STREQ(odd.m_szName, "Moog");
    std::vector<float> y(300, 7.0f);
    KFilterParam cutoff, reso, kybd;
    odd.m_pCutoffParam = &cutoff;
    odd.m_pResoParam = &reso;
    odd.m_pKybdParam = &kybd;
    std::vector<float> x = Noise(300);
    KFilterSignal in, out;
    in.m_pLeft = in.m_pRight = x.data();
    out.m_pLeft = out.m_pRight = y.data();
    odd.ProcessDrive(0, &in, &out, 256, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (float v : y) EXPECT_EQ(v, 7.0f);
    EXPECT_EQ(odd.m_Stage[0].util.m_iMapMode, -1);

    // A block of 0 samples builds the map and writes nothing.
    MoogFilter empty;
    empty.m_pCutoffParam = &cutoff;
    empty.m_pResoParam = &reso;
    empty.m_pKybdParam = &kybd;
    empty.m_iMapMode = 1;
    empty.ProcessDrive(0, &in, &out, 0, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(empty.m_Stage[0].util.m_iMapMode, 1);
    EXPECT_EQ(empty.m_Stage[1].util.m_iMapMode, 1);
    for (float v : y) EXPECT_EQ(v, 7.0f);

    // The ladder rings on across blocks; a reset silences it; a clone starts fresh.
    Controls c;
    c.cutoff = 0.5f;
    c.reso = 0.9f;
    c.resoOption = 0;
    const std::vector<float> burst = Sine(PositionHz(0.5f), 2048), silence(2048, 0.0f);
    for (int type : {0, 1}) {
        c.type = type;
        MoogFilter k;
        k.SetMode(BP);
        Render(k, burst, c);
        std::unique_ptr<FilterCode> clone(k.Clone());
        EXPECT_GT(Peak(Render(k, silence, c)), 1e-3);
        Render(k, burst, c);
        k.Reset();
        EXPECT_EQ(Peak(Render(k, silence, c)), 0.0);
        ASSERT_NE(dynamic_cast<MoogFilter*>(clone.get()), nullptr);
        EXPECT_EQ(clone->m_iMode, BP);
        EXPECT_STREQ(clone->m_szName, "Bandpass");
        MoogFilter fresh;
        fresh.SetMode(BP);
        const std::vector<float> a = Render(*clone, burst, c), b = Render(fresh, burst, c);
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
    }
    // Going back to "8 Pole" continues the second ladder where it stopped.
    MoogFilter t;
    c.type = 1;
    Render(t, burst, c);
    const double held = t.m_Stage[1].s[0];
    c.type = 0;
    Render(t, burst, c);
    EXPECT_EQ(t.m_Stage[1].s[0], held);
}

// The second channel reads the second values and the second channel of stereo signals.
TEST(MoogFilter, SecondChannelReadsSecondValues)
{
    Controls c;
    c.cutoff = 0.6f;
    c.cutoff2 = 0.3f;
    const std::vector<float> x = Sine(2000.0, 20000);
    MoogFilter a, b, ref;
    const std::vector<float> left = Render(a, x, c, 0), right = Render(b, x, c, 1);
    Controls r = c;
    r.cutoff = 0.3f;
    const std::vector<float> expect = Render(ref, x, r, 0);
    EXPECT_EQ(0, std::memcmp(right.data(), expect.data(), right.size() * sizeof(float)));
    EXPECT_GT(ToneAmplitude(left.data() + 10000, 8192, 2000.0, kRate),
              100.0 * ToneAmplitude(right.data() + 10000, 8192, 2000.0, kRate));
}
