// The boost kernel measured from its output: the gain of its weighted lowpass at DC and far
// above the corner for both characters and one or two stages, the corner maps, the lowpass
// corner recovered from the complex response, and per-sample modulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HostTiming.h"
#include "Measure.h"
#include "modules/filters/kernels/BoostFilter.h"

namespace {

constexpr int kRate = 44100;

struct Setting {
    float amount = 1.0f, tone = 0.5f, low = 0.5f, high = 0.5f;
    int character = 1;
    int stages = 1;
    int lowMap = 1, highMap = 1;
};

// Renders x through a fresh kernel on channel 0 in 256-sample blocks, the settings written
// before every call as the owning module writes them. mods: per-sample signals of amount,
// tone, low and high (empty for none).
std::vector<float> RunKernel(BoostFilter& k, const std::vector<float>& x, const Setting& s,
                             const std::vector<float>* mods[4] = nullptr)
{
    g_iSampleRate = kRate;
    std::vector<float> y(x.size());
    for (size_t pos = 0; pos < x.size(); pos += 256) {
        const int n = (int)std::min<size_t>(256, x.size() - pos);
        KFilterSignal in, out, m[4];
        in.m_pLeft = in.m_pRight = const_cast<float*>(x.data() + pos);
        out.m_pLeft = out.m_pRight = y.data() + pos;
        const KFilterSignal* sig[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int v = 0; v < 4; v++)
            if (mods && mods[v]) {
                m[v].m_pLeft = m[v].m_pRight = const_cast<float*>(mods[v]->data() + pos);
                sig[v] = &m[v];
            }
        k.m_fLowMin = 20.4f;
        k.m_fLowMax = 700.0f;
        k.m_fLowLogRange = 5.1036277f;
        k.m_fHighMin = 2500.0f;
        k.m_fHighMax = 10000.0f;
        k.m_fHighLogRange = 2.0f;
        k.m_iLowMapMode = s.lowMap;
        k.m_iHighMapMode = s.highMap;
        k.m_bCharacter = (uint8_t)s.character;
        k.m_iStageCount = s.stages;
        k.Process(0, &in, &out, n, sig[0], s.amount, s.tone, s.low, s.high, sig[1], sig[2], sig[3], nullptr, false);
    }
    return y;
}

std::vector<float> Sine(double hz, size_t n, double amp = 0.25)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (float)(amp * std::sin(2.0 * M_PI * hz * (double)i / kRate));
    return v;
}

// Steady-state gain at hz (0: DC) of a fresh kernel.
double Gain(const Setting& s, double hz)
{
    BoostFilter k;
    const size_t n = 32768;
    std::vector<float> x = hz > 0.0 ? Sine(hz, n) : std::vector<float>(n, 0.25f);
    std::vector<float> y = RunKernel(k, x, s);
    if (hz <= 0.0) return y.back() / 0.25;
    const size_t from = n / 2;
    return std::abs(testsupport::Phasor(y.data() + from, n - from, hz, kRate)) /
        std::abs(testsupport::Phasor(x.data() + from, n - from, hz, kRate));
}

}   // namespace

// The dry weight c2 = sqrt(0.95 - k tone) and the lowpass weight c1 of each character: DC gets
// c1 + c2 per stage, far above the corner about c2 alone; two stages square the curve; amount
// 0.5 goes half way.
TEST(BoostFilter, GainsAtDcAndFarAboveTheCorner)
{
    const double c2Tone05 = std::sqrt(0.95 - 0.86 * 0.5);   // character 1: 0.7211
    const double c2Tone0 = std::sqrt(0.95);   // character 0: 0.9747
    // At 15 kHz the one-pole lowpass (corner sqrt(20.4 x 2500) = 225.8 Hz) still passes a
    // little: c2 + c1 a / (1 - (1 - a) e^-jw).
    const double a = 1.0 - std::exp(-2.0 * M_PI * std::sqrt(20.4 * 2500.0) / kRate);
    const std::complex<double> lp = a / (1.0 - (1.0 - a) * std::polar(1.0, -2.0 * M_PI * 15000.0 / kRate));
    const double high = std::abs(c2Tone05 + 0.77 * lp);
    struct Case {
        Setting s;
        double hz, expected, tolerance;
    } cases[] = {
        {{1.0f, 0.5f, 0.0f, 0.0f, 1, 1}, 0.0, 0.77 + c2Tone05, 2e-3},   // 1.491
        {{1.0f, 0.5f, 0.0f, 0.0f, 1, 1}, 15000.0, high, 2e-3},   // 0.7211 + a little
        {{1.0f, 0.0f, 0.5f, 0.5f, 0, 1}, 0.0, 0.97 + c2Tone0, 2e-3},   // 1.9447
        {{1.0f, 0.0f, 0.5f, 0.5f, 0, 2}, 0.0, std::pow(0.97 + c2Tone0, 2), 4e-3},
        {{1.0f, 0.5f, 0.0f, 0.0f, 1, 2}, 0.0, std::pow(0.77 + c2Tone05, 2), 4e-3},
        {{1.0f, 0.5f, 0.0f, 0.0f, 1, 2}, 15000.0, high * high, 3e-3},
        {{0.5f, 0.5f, 0.0f, 0.0f, 1, 1}, 0.0, 1.0 + 0.5 * (0.77 + c2Tone05 - 1.0), 2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.s.amount << " tone " << c.s.tone << " character "
                                        << c.s.character << " stages " << c.s.stages << " at " << c.hz << " Hz");
        EXPECT_NEAR(Gain(c.s, c.hz), c.expected, c.tolerance);
    }
}

// Amount 0 passes the input sample for sample, at any tone and corner and either character.
TEST(BoostFilter, AmountZeroIsTheInput)
{
    std::vector<float> x(4096);
    for (size_t i = 0; i < x.size(); i++) x[i] = (float)std::sin(0.37 * (double)i) * 0.8f + (i % 7 == 0 ? 0.3f : 0.0f);
    for (int character : {0, 1})
        for (int stages : {1, 2}) {
            BoostFilter k;
            Setting s{0.0f, 0.3f, 0.9f, 0.1f, character, stages};
            EXPECT_EQ(RunKernel(k, x, s), x) << character << " " << stages;
        }
}

// The corner maps: exponential low minimum x 2^(position x log range), quadratic
// position^2 x (maximum - minimum) + minimum; positions above 1 count as 1.
TEST(BoostFilter, CornerMaps)
{
    struct Case {
        float low, high;
        int lowMap, highMap;
        double lowHz, highHz;
    } cases[] = {
        {0.5f, 0.5f, 1, 1, 119.77, 5000.0},
        {1.0f, 1.0f, 1, 1, 699.85, 10000.0},
        {0.0f, 0.0f, 1, 1, 20.4, 2500.0},
        {1.7f, 3.0f, 1, 1, 699.85, 10000.0},
        {0.5f, 0.5f, 0, 0, 0.25 * (700.0 - 20.4) + 20.4, 0.25 * 7500.0 + 2500.0},
    };
    for (const Case& c : cases) {
        BoostFilter k;
        Setting s{1.0f, 0.5f, c.low, c.high, 1, 2, c.lowMap, c.highMap};
        RunKernel(k, std::vector<float>(256, 0.0f), s);
        for (const BoostFilter::Stage& st : k.m_Stage) {
            EXPECT_NEAR(st.lowHz, c.lowHz, 0.02) << c.low << " map " << c.lowMap;
            EXPECT_NEAR(st.highHz, c.highHz, 0.5) << c.high << " map " << c.highMap;
        }
    }
}

// The lowpass corner, recovered from the complex response between the dry and the boosted
// signal: at tone 0.5 it lies near the geometric mean of the corners (119.77 and 5000 Hz,
// about 772 Hz); the fast exponentials of its coefficient put it within 3 %.
TEST(BoostFilter, LowpassCornerFromTheResponse)
{
    for (double probe : {300.0, 1000.0}) {
        BoostFilter k;
        Setting s{1.0f, 0.5f, 0.5f, 0.5f, 1, 1};
        const size_t n = 32768, from = 8192;
        std::vector<float> x = Sine(probe, n);
        std::vector<float> y = RunKernel(k, x, s);
        const std::complex<double> h = testsupport::Phasor(y.data() + from, n - from, probe, kRate) /
            testsupport::Phasor(x.data() + from, n - from, probe, kRate);
        const double c2 = std::sqrt(0.95 - 0.86 * 0.5);
        const std::complex<double> lp = (h - c2) / 0.77;
        const std::complex<double> e = std::polar(1.0, -2.0 * M_PI * probe / kRate);
        const std::complex<double> a = lp * (1.0 - e) / (1.0 - lp * e);
        const double corner = -std::log(1.0 - a.real()) * kRate / (2.0 * M_PI);
        EXPECT_NEAR(corner, 772.0, 0.03 * 772.0) << "probe " << probe;
        EXPECT_LT(std::fabs(a.imag()), 1e-3);
    }
}

// A modulated tone acts at the very sample it changes (the coefficients follow per sample),
// while a changed block value glides over 64 samples.
TEST(BoostFilter, ModulatedToneActsPerSample)
{
    const size_t n = 8192, at = 8192 - 128;
    std::vector<float> x(n, 0.25f);
    std::vector<float> tone(n, 0.0f);
    for (size_t i = at; i < n; i++) tone[i] = 1.0f;
    const std::vector<float>* mods[4] = {nullptr, &tone, nullptr, nullptr};
    Setting s{1.0f, 0.0f, 0.5f, 0.5f, 0, 1};
    BoostFilter k;
    std::vector<float> y = RunKernel(k, x, s, mods);
    // Before: DC gain c1 + sqrt(0.95); from the switch on, the dry weight drops at once to
    // sqrt(0.95 - 0.65) while the lowpass still holds the settled input.
    EXPECT_NEAR(y[at - 1] / 0.25, 0.97 + std::sqrt(0.95), 2e-3);
    EXPECT_NEAR(y[at] / 0.25, 0.97 + std::sqrt(0.30), 2e-3);

    // The same change as a block value: the first sample of the next block has barely moved.
    BoostFilter g;
    std::vector<float> first(n - 128, 0.25f);
    RunKernel(g, first, s);
    Setting t = s;
    t.tone = 1.0f;
    std::vector<float> next = RunKernel(g, std::vector<float>(256, 0.25f), t);
    EXPECT_GT(next[0] / 0.25, 1.9);
    EXPECT_NEAR(next[200] / 0.25, 0.97 + std::sqrt(0.30), 2e-2);
}

// Reset clears the lowpass state and the stage values; the clone is a fresh "Boost" kernel.
TEST(BoostFilter, ResetAndClone)
{
    BoostFilter k;
    Setting s;
    RunKernel(k, std::vector<float>(1024, 0.5f), s);
    EXPECT_NE(k.m_Stage[0].z, 0.0f);
    k.Reset();
    for (const BoostFilter::Stage& st : k.m_Stage) {
        EXPECT_EQ(st.z, 0.0f);
        EXPECT_EQ(st.a, 0.0f);
        EXPECT_EQ(st.lowHz, 120.0f);
        EXPECT_EQ(st.highHz, 5000.0f);
    }
    std::unique_ptr<FilterCode> c(k.Clone());
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->m_szName, "Boost");
    EXPECT_EQ(c->m_iMode, 0);
    EXPECT_EQ(static_cast<BoostFilter*>(c.get())->m_iStageCount, 2);
    EXPECT_EQ(k.GetFilterUtil(), &k.m_Stage[0].util);
}

namespace {

// Both channels side by side (ProcessPair) against the kernel and its clone one channel at a
// time: every output sample, the peaks and the carried state must agree bit for bit.
struct PairCase {
    const char* name;
    int stagesLeft, stagesRight;
    int character;
    bool modTone, modAll;   // two-channel per-sample signals
    bool knobMoves;   // block values change every few blocks (the ramps run)
};

class BoostPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(BoostPair, SideBySideEqualsOneChannelAtATime)
{
    const PairCase& c = GetParam();
    g_iSampleRate = kRate;
    BoostFilter a0, b0;
    std::unique_ptr<BoostFilter> a1(static_cast<BoostFilter*>(a0.Clone()));
    std::unique_ptr<BoostFilter> b1(static_cast<BoostFilter*>(b0.Clone()));
    BoostFilter* kernels[4] = {&a0, a1.get(), &b0, b1.get()};
    for (int j = 0; j < 4; j++) {
        kernels[j]->m_bCharacter = (uint8_t)c.character;
        kernels[j]->m_iStageCount = j % 2 == 0 ? c.stagesLeft : c.stagesRight;
        kernels[j]->m_iLowMapMode = j % 2;   // the channels on different corner maps
    }
    const int total = 3000;
    const std::vector<float> xl = Sine(90.0, total, 0.6), xr = Sine(3100.0, total, 0.4);
    std::vector<float> mod[4][2];
    for (int v = 0; v < 4; v++)
        for (int ch = 0; ch < 2; ch++) {
            mod[v][ch].resize(total);
            for (int i = 0; i < total; i++)
                mod[v][ch][i] = 0.5f + 0.45f * (float)std::sin(0.0013 * (v + 1) * i + ch + 0.3 * v);
        }
    std::vector<float> ya[2], yb[2];
    for (auto* y : {ya, yb})
        for (int ch = 0; ch < 2; ch++) y[ch].assign(total, 0.0f);
    const int lengths[] = {256, 100, 37, 256, 1, 200};
    int pos = 0, block = 0;
    while (pos < total) {
        const int n = std::min(lengths[block % 6], total - pos);
        // Knob values of the block: left and right apart, moving now and then.
        const float t = c.knobMoves ? (float)(block / 3) : 0.0f;
        const float left[4] = {0.9f - 0.1f * std::fmod(t, 3.0f), 0.2f + 0.1f * std::fmod(t, 5.0f), 0.4f, 0.7f};
        const float right[4] = {0.6f, 0.8f - 0.05f * std::fmod(t, 4.0f), 0.1f + 0.2f * std::fmod(t, 2.0f), 0.3f};
        KFilterSignal in, outA, outB, m[4];
        in.m_pLeft = const_cast<float*>(xl.data() + pos);
        in.m_pRight = const_cast<float*>(xr.data() + pos);
        in.m_iChannels = outA.m_iChannels = outB.m_iChannels = 2;
        outA.m_pLeft = ya[0].data() + pos;
        outA.m_pRight = ya[1].data() + pos;
        outB.m_pLeft = yb[0].data() + pos;
        outB.m_pRight = yb[1].data() + pos;
        const KFilterSignal* sig[4] = {nullptr, nullptr, nullptr, nullptr};
        for (int v = 0; v < 4; v++)
            if (c.modAll || (c.modTone && v == 1)) {
                m[v].m_pLeft = mod[v][0].data() + pos;
                m[v].m_pRight = mod[v][1].data() + pos;
                m[v].m_iChannels = 2;
                sig[v] = &m[v];
            }
        outA.m_uBlockPeak[0] = outA.m_uBlockPeak[1] = outB.m_uBlockPeak[0] = outB.m_uBlockPeak[1] = 0;
        a0.Process(0, &in, &outA, n, sig[0], left[0], left[1], left[2], left[3], sig[1], sig[2], sig[3], nullptr,
                   false);
        a1->Process(1, &in, &outA, n, sig[0], right[0], right[1], right[2], right[3], sig[1], sig[2], sig[3], nullptr,
                    false);
        b0.ProcessPair(*b1, &in, &outB, n, sig, left, right);
        for (int ch = 0; ch < 2; ch++) EXPECT_EQ(outA.m_uBlockPeak[ch], outB.m_uBlockPeak[ch]) << "block " << block;
        in.m_pLeft = in.m_pRight = outA.m_pLeft = outA.m_pRight = outB.m_pLeft = outB.m_pRight = nullptr;
        for (KFilterSignal& s : m) s.m_pLeft = s.m_pRight = nullptr;
        pos += n;
        block++;
    }
    for (int ch = 0; ch < 2; ch++)
        for (int i = 0; i < total; i++) {
            ASSERT_EQ(std::memcmp(&ya[ch][i], &yb[ch][i], sizeof(float)), 0)
                << "channel " << ch << " sample " << i << ": " << ya[ch][i] << " vs " << yb[ch][i];
        }
    for (int j = 0; j < 2; j++)
        for (int s = 0; s < 2; s++) {
            EXPECT_EQ(kernels[j]->m_Stage[s].z, kernels[j + 2]->m_Stage[s].z);
            EXPECT_EQ(kernels[j]->m_Stage[s].a, kernels[j + 2]->m_Stage[s].a);
        }
    // The outputs are not trivially equal: the channels were filtered.
    double d = 0.0;
    for (int i = 0; i < total; i++) d = std::max(d, (double)std::fabs(yb[0][i] - xl[i]));
    EXPECT_GT(d, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoostPair,
                         ::testing::Values(PairCase{"still", 2, 2, 1, false, false, false},
                                           PairCase{"knobs_move", 2, 2, 0, false, false, true},
                                           PairCase{"one_stage", 1, 1, 1, false, false, true},
                                           PairCase{"tone_modulated", 2, 2, 1, true, false, true},
                                           PairCase{"all_modulated", 2, 2, 0, false, true, false},
                                           PairCase{"stage_counts_apart", 1, 2, 1, false, false, true}),
                         [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

}   // namespace
