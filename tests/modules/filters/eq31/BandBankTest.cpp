// The graphic equaliser's band bank measured as sound: band centres per range, the design
// level of a band against its level and the range's compensation, the gain at a band's centre
// rendered through the sections, the flat bank as a plain gain, and stability at extreme
// levels, widths and sample rates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModuleHarness.h"
#include "modules/filters/kernels/BandBank.h"

namespace {

// Column sums of the compensation of each range, as the design applies them.
const double kSums[4][31] = {
    {0.72525, 0.53381, 0.52849, 0.44237, 0.45914, 0.47203, 0.47754, 0.47885, 0.47367, 0.47553, 0.47559,
     0.47534, 0.47557, 0.47554, 0.47534, 0.47524, 0.47515, 0.47485, 0.47448, 0.47389, 0.47297, 0.47153,
     0.46927, 0.46572, 0.46007, 0.45104, 0.43643, 0.41176, 0.37080, 0.24818, 0.85679},
    {0.68173, 0.44881, 0.41719, 0.41967, 0.52611, 0.49108, 0.42295, 0.45946, 0.48129, 0.44822, 0.42688,
     0.43626, 0.44857, 0.46337, 0.46866, 0.46095, 0.46250, 0.45673, 0.45157, 0.45417, 0.45438, 0.45900,
     0.46009, 0.45898, 0.45886, 0.46024, 0.46323, 0.46772, 0.47717, 0.46993, 0.71538},
    {0.71180, 0.46808, 0.47386, 0.46333, 0.45896, 0.45614, 0.45411, 0.45247, 0.45142, 0.45074, 0.45019,
     0.44963, 0.44923, 0.44903, 0.44893, 0.44884, 0.44894, 0.44905, 0.44924, 0.44953, 0.44994, 0.45055,
     0.45136, 0.45243, 0.45391, 0.45596, 0.45902, 0.46342, 0.47406, 0.46787, 0.71361},
    {0.70331, 0.46240, 0.46836, 0.45782, 0.45327, 0.45000, 0.44770, 0.44591, 0.44452, 0.44341, 0.44244,
     0.44161, 0.44073, 0.44012, 0.43949, 0.43886, 0.43834, 0.43786, 0.43716, 0.43670, 0.43643, 0.43599,
     0.43589, 0.43550, 0.43550, 0.43622, 0.43713, 0.43915, 0.44753, 0.44110, 0.76469},
};

std::unique_ptr<KBandBank> NewBank(int range, float scale, float rate)
{
    std::unique_ptr<KBandBank> b(new KBandBank());
    bandbank::ClearBandStates(b.get());
    bandbank::ResetBands(b.get());
    b->iRange = range;
    bandbank::SetRange(b.get());
    b->fLevelScale = scale;
    b->fSampleRate = rate;
    for (int i = 0; i < kBandCount; i++) b->Width[i].m_fValue = 1.0f;
    b->bRecompute = 1;
    return b;
}

// Gain in dB of the bank (gain 1, amount 1) for a sine at hz, settled for a second.
double BankGainDb(KBandBank* b, double hz, double rate)
{
    const int settle = (int)rate, measure = (int)(rate / 2);
    std::vector<float> in((size_t)(settle + measure)), out(in.size());
    for (size_t i = 0; i < in.size(); i++) in[i] = (float)(0.25 * std::sin(2.0 * M_PI * hz * (double)i / rate));
    for (size_t at = 0; at < in.size(); at += 256) {
        const int n = (int)std::min<size_t>(256, in.size() - at);
        bandbank::ProcessBands(b, in.data() + at, nullptr, out.data() + at, nullptr, n, 1.0f, 1.0f, nullptr, nullptr);
    }
    const double a = testsupport::ToneOf(out, (size_t)settle, in.size(), hz, rate);
    const double x = testsupport::ToneOf(in, (size_t)settle, in.size(), hz, rate);
    return 20.0 * std::log10(a / x);
}

}   // namespace

TEST(BandBank, BandCentresOfEachRange)
{
    struct Row {
        int range, band;
        double hz;
    } rows[] = {
        {0, 0, 20.0},   {0, 1, 25.2},  {0, 15, 640.0},  {0, 30, 20480.0}, {1, 0, 20.0},
        {1, 30, 494.2}, {2, 0, 500.0}, {2, 30, 5090.6}, {3, 0, 5000.0},   {3, 30, 20973.3},
    };
    for (const Row& r : rows) {
        std::unique_ptr<KBandBank> b = NewBank(r.range, 24.0f, 44100.0f);
        EXPECT_NEAR(BandCentre(b->fLowFreq, b->fBandwidthFactor, r.band), r.hz, r.hz * 1e-3)
            << "range " << r.range << " band " << r.band;
    }
    EXPECT_STREQ(g_BandRanges[0].pszName, "Full");
    EXPECT_STREQ(g_BandRanges[3].pszName, "High");
    EXPECT_EQ(g_BandRanges[1].fHigh, 550.0f);
}

TEST(BandBank, DesignLevelIsTheLevelTimesTheColumnSum)
{
    for (int range = 0; range < 4; range++) {
        std::unique_ptr<KBandBank> b = NewBank(range, 24.0f, 44100.0f);
        for (int i = 0; i < kBandCount; i++) b->Level[i].m_fValue = (i % 3 == 0) ? 1.0f : -0.5f;
        bandbank::ComputeBandResponse(b.get());
        for (int i = 0; i < kBandCount; i++) {
            const double level = (i % 3 == 0) ? 1.0 : -0.5;
            EXPECT_NEAR(b->DesignDb[i], 24.0 * level * kSums[range][i], 2e-4) << range << "/" << i;
        }
    }
    std::unique_ptr<KBandBank> b = NewBank(0, 24.0f, 44100.0f);
    b->Level[15].m_fValue = 1.0f;
    bandbank::ComputeBandResponse(b.get());
    EXPECT_NEAR(b->DesignDb[15], 11.41, 0.005);
    for (int i = 0; i < kBandCount; i++) EXPECT_EQ(b->Section[0][i].bBypass, i == 15 ? 0 : 1);
}

// A single band lifted or cut: the rendered gain at its centre is its design level.
TEST(BandBank, GainAtTheCentreOfALoneBand)
{
    struct Row {
        int range, band;
        float level, scale;
    } rows[] = {
        {0, 0, 1.0f, 24.0f},  {0, 5, -1.0f, 24.0f}, {0, 15, 1.0f, 24.0f},  {0, 15, 0.5f, 12.0f}, {0, 25, -0.5f, 24.0f},
        {0, 29, 1.0f, 24.0f}, {1, 10, 1.0f, 24.0f}, {2, 20, -1.0f, 12.0f}, {3, 12, 1.0f, 24.0f},
    };
    for (const Row& r : rows) {
        std::unique_ptr<KBandBank> b = NewBank(r.range, r.scale, 44100.0f);
        b->Level[r.band].m_fValue = r.level;
        const double hz = BandCentre(b->fLowFreq, b->fBandwidthFactor, r.band);
        const double want = r.level * r.scale * kSums[r.range][r.band];
        EXPECT_NEAR(BankGainDb(b.get(), hz, 44100.0), want, 0.1) << "range " << r.range << " band " << r.band;
        // An octave away (three bands on "Full") the band has fallen well back towards flat.
        if (r.range == 0 && r.band >= 3 && r.band <= 27) {
            const double off = BankGainDb(b.get(), hz * 2.0, 44100.0);
            EXPECT_LT(std::fabs(off), std::fabs(want) * 0.35) << "band " << r.band;
        }
    }
}

TEST(BandBank, FlatBankIsAPlainGainAndMix)
{
    std::unique_ptr<KBandBank> b = NewBank(0, 24.0f, 44100.0f);
    std::vector<float> in(256), out(256), out1(256);
    for (int i = 0; i < 256; i++) in[i] = std::sin(0.1f * (float)i);
    // Gain 1.5 is +6 dB, amount 1: x times the gain.
    bandbank::ProcessBands(b.get(), in.data(), nullptr, out.data(), out1.data(), 256, 1.5f, 1.0f, nullptr, nullptr);
    for (int i = 0; i < kBandCount; i++) ASSERT_EQ(b->Section[0][i].bBypass, 1);
    const float g = (float)std::exp(6.0 * 0.11512925464970228);
    for (int i = 0; i < 256; i++) {
        ASSERT_FLOAT_EQ(out[i], in[i] * g);
        ASSERT_FLOAT_EQ(out1[i], in[i] * g);   // channel 1 reads channel 0's input when it has none
    }
    // Per-sample modulation: amount 0 is the dry input whatever the gain.
    std::vector<float> gm(256, 0.0f), am(256, 0.0f);
    bandbank::ProcessBands(b.get(), in.data(), nullptr, out.data(), nullptr, 256, 1.0f, 1.0f, gm.data(), am.data());
    for (int i = 0; i < 256; i++) ASSERT_EQ(out[i], in[i]);
}

TEST(BandBank, GainGlidesOverFiveHundredTwelveSamples)
{
    std::unique_ptr<KBandBank> b = NewBank(0, 24.0f, 44100.0f);
    std::vector<float> in(1024, 1.0f), out(1024);
    bandbank::ProcessBands(b.get(), in.data(), nullptr, out.data(), nullptr, 256, 1.0f, 1.0f, nullptr, nullptr);
    EXPECT_FLOAT_EQ(out[255], 1.0f);
    bandbank::ProcessBands(b.get(), in.data(), nullptr, out.data(), nullptr, 1024, 0.5f, 1.0f, nullptr, nullptr);
    const float half = (float)std::exp(-6.0 * 0.11512925464970228);
    EXPECT_NEAR(out[255], 1.0f + (half - 1.0f) * 256.0f / 512.0f, 1e-3);
    EXPECT_FLOAT_EQ(out[511], half);
    EXPECT_FLOAT_EQ(out[1000], half);
}

// Every band at full lift or cut, at the narrowest and widest widths, in every range and at
// sample rates from 8 kHz to 192 kHz: the output stays finite and bounded on loud noise.
TEST(BandBank, StableAtExtremeSettingsAndRates)
{
    for (float rate : {8000.0f, 22050.0f, 32000.0f, 44100.0f, 96000.0f, 192000.0f})
        for (int range = 0; range < 4; range++)
            for (float level : {-1.0f, 1.0f})
                for (float width : {0.02f, 2.0f}) {
                    std::unique_ptr<KBandBank> b = NewBank(range, 24.0f, rate);
                    for (int i = 0; i < kBandCount; i++) {
                        b->Level[i].m_fValue = (i % 2) ? level : -level * 0.5f;
                        b->Width[i].m_fValue = width;
                    }
                    std::vector<float> in(4096), out(4096);
                    uint32_t x = 1;
                    for (float& v : in) {
                        x = x * 196314165u + 907633515u;
                        v = (float)((double)(x >> 8) / 8388608.0 - 1.0);
                    }
                    double peak = 0.0;
                    for (int rep = 0; rep < 8; rep++)
                        for (size_t at = 0; at < in.size(); at += 256) {
                            bandbank::ProcessBands(b.get(), in.data() + at, nullptr, out.data() + at, nullptr, 256,
                                                   2.0f, 1.0f, nullptr, nullptr);
                            for (size_t i = at; i < at + 256; i++) {
                                ASSERT_TRUE(std::isfinite(out[i])) << rate << " " << range;
                                peak = std::max(peak, (double)std::fabs(out[i]));
                            }
                        }
                    EXPECT_LT(peak, 2000.0) << rate << " range " << range << " level " << level << " width " << width;
                    // Bands at or above half the rate are left out.
                    for (int i = 0; i < kBandCount; i++) {
                        if (BandCentre(b->fLowFreq, b->fBandwidthFactor, i) >= rate * 0.5f) {
                            EXPECT_EQ(b->Section[0][i].bBypass, 1);
                        }
                    }
                }
}

TEST(BandBank, ChangingTheRangeClearsTheSections)
{
    std::unique_ptr<KBandBank> b = NewBank(0, 24.0f, 44100.0f);
    b->Level[3].m_fValue = 1.0f;
    std::vector<float> in(256, 0.5f), out(256);
    bandbank::ProcessBands(b.get(), in.data(), nullptr, out.data(), nullptr, 256, 1.0f, 1.0f, nullptr, nullptr);
    EXPECT_NE(b->Section[0][3].state[2], 0.0);
    b->iRange = 2;
    bandbank::SetRange(b.get());
    EXPECT_EQ(b->bRecompute, 1);
    EXPECT_EQ(b->Section[0][3].state[2], 0.0);
    EXPECT_EQ(b->fLowFreq, 500.0f);
    // An index no range has counts as "Full".
    b->iRange = 7;
    bandbank::SetRange(b.get());
    EXPECT_EQ(b->iAppliedRange, 0);
    EXPECT_EQ(b->fLowFreq, 20.0f);
}
