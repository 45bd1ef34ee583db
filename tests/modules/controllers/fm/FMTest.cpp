// The "FM" operator, measured from what it renders: the operator signal it outputs in the
// modulation modes, the pitch it hands upstream in the FM modes and the spectrum an "Osc 1"
// plays under it; its ratio rule, its mean tables, note restarts, pitch correction and the
// conversion of old patches.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Box.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "TestSupport.h"
#include "modules/controllers/FM.h"
#include "modules/generators/Oscillator.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

constexpr double kRate = 44100.0;

double Mean(const std::vector<float>& x, size_t from, size_t to)
{
    return testsupport::MeanOf(x, from, to);
}

// The operator signal of the module's last block, all of it.
std::vector<float> OperatorOf(const CFM* fm)
{
    const CSignalBuffer* op = fm->m_pOperator;
    return std::vector<float>(op->m_pLeft, op->m_pLeft + op->m_iLength);
}

TEST(FM, RatioRule)
{
    struct Case {
        float r;
        bool harm;
        float ratio;
    } cases[] = {
        {0.0f, false, 1.0f},   {0.0f, true, 1.0f},           {1.0f, false, 32.0f},
        {1.0f, true, 32.0f},   {-1.0f, false, 1.0f / 32.0f}, {-1.0f, true, 1.0f / 32.0f},
        {0.05f, false, 2.55f}, {0.05f, true, 3.0f},          {-0.05f, true, 1.0f / 3.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(FMRatio(c.r, c.harm), c.ratio, 1e-5) << c.r << " " << c.harm;
}

TEST(FM, MeanTablesAndBesselFollowTheirDefinitions)
{
    const FMMeanTables& t = GetFMMeanTables();
    // The triangle's table agrees with the published entries to 1e-4; the square's and the
    // saw's published entries stand 1e-4 .. 2e-3 from what their definition gives.
    EXPECT_NEAR(t.triangle[93], 1.006901, 1e-4);
    EXPECT_NEAR(t.triangle[465], 1.088421, 1e-4);
    EXPECT_NEAR(t.triangle[1023], 1.158921, 1e-4);
    EXPECT_NEAR(t.square[93], 0.940871, 2e-4);
    EXPECT_NEAR(t.square[465], 0.597394, 1e-3);
    EXPECT_NEAR(t.saw[93], 1.023176, 5e-4);
    EXPECT_NEAR(t.saw[465], 1.279239, 2.5e-3);
    EXPECT_NEAR(t.saw[1023], 1.391819, 4e-3);
    EXPECT_NEAR(FMTableAt(t.saw, 0.0), 1.0, 1e-6);
    EXPECT_NEAR(FMTableAt(t.triangle, 92.5), (t.triangle[92] + t.triangle[93]) / 2, 1e-12);
    EXPECT_EQ(FMTableAt(t.square, 5000.0), t.square[1023]);   // held at the last entry
    // I0 of both polynomial ranges against its series.
    for (double x : {0.0, 0.5, 1.0, 3.0, 3.75, 5.0, 7.6}) {
        double sum = 0, term = 1;
        for (int k = 0; k < 60; k++) {
            if (k) term *= (x / 2) * (x / 2) / ((double)k * k);
            sum += term;
        }
        EXPECT_NEAR(FMBesselI0(x) / sum, 1.0, 2e-6) << x;
    }
}

// Modulation mode "ModLin": the operator itself at ratio x the received pitch, every shape.
TEST(FM, ModLinOutputsTheOperatorAtTheRatio)
{
    struct Case {
        float wave;
        float ratio;
        double hz, peakLo, peakHi;
    } cases[] = {
        {4, 0.0f, 440, 0.999, 1.0},   // sine
        {4, 0.05f, 1320, 0.999, 1.0},   // ratio 3
        {0, 0.0f, 440, 0.92, 0.94},   // saw: slopes of the half-rate pair, peak about 0.933
        {1, 0.0f, 440, 0.92, 0.94},   // square
        {2, 0.0f, 440, 0.99, 1.0},   // triangle
        {3, 0.0f, 440, 0.92, 0.94},   // ramp
        {7, 0.0f, 440, 0.999, 1.0},   // outside 0..4: the sine
    };
    for (const Case& c : cases) {
        CFM* fm = new CFM;
        ModuleHarness h(fm);
        h.SetPitchHz(440.0f);
        h.Set("Mode", 3);
        fm->m_pWave->m_fValue = c.wave;   // as stored, unclamped
        h.Set("Ratio", c.ratio);
        h.Set("ModIndex", 1.0f);   // the output is the index times the shape
        h.Render(40);
        const std::vector<float>& x = h.Left();
        const double peak = testsupport::PeakOf(x, 2048, x.size());
        EXPECT_GE(peak, c.peakLo) << c.wave;
        EXPECT_LE(peak, c.peakHi) << c.wave;
        EXPECT_NEAR(testsupport::DominantFrequency(x.data() + 2048, x.size() - 2048, kRate), c.hz, 0.5) << c.wave;
    }
}

// "FMLin": the operator signal is the pitch handed upstream; with "ModIndex" 0 it is the
// received pitch unchanged; with a deep index it stays at or above 0 unless "TZ" is on; "PM"
// hands the received pitch on and a phase offset within (-1, 1); "HQ" renders 16 times the
// samples in the FM modes only.
TEST(FM, OperatorSignalOfTheFMModes)
{
    struct Case {
        float mode, index, tz, hq;
        int length;
        double lo, hi;   // bounds of the operator samples
        bool negatives;
    } cases[] = {
        {0, 0.0f, 1, 0, 256, 440.0, 440.0, false},  {0, 1.0f, 0, 0, 256, 0.0, 1e9, false},
        {0, 1.0f, 1, 0, 256, -1e9, 1e9, true},      {2, 1.0f, 1, 0, 256, -0.999999, 0.999999, true},
        {0, 0.0f, 1, 1, 4096, 440.0, 440.0, false}, {3, 0.0f, 1, 1, 256, 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        CFM* fm = new CFM;
        ModuleHarness h(fm);
        h.SetPitchHz(440.0f);
        h.SetInput(Signal::Sine(100.0));
        h.Set("Mode", c.mode);
        h.Set("ModIndex", c.index);
        h.SetOption("ModIndex", 3);   // x 32
        h.Set("TZ", c.tz);
        h.Set("HQ", c.hq);
        bool negative = false;
        for (int b = 0; b < 20; b++) {
            h.Render(1);
            const std::vector<float> op = OperatorOf(fm);
            ASSERT_EQ((int)op.size(), c.length);
            EXPECT_EQ(fm->m_pOperator->m_iOversampling, c.length / 256);
            for (float v : op) {
                ASSERT_GE(v, c.lo) << c.mode;
                ASSERT_LE(v, c.hi) << c.mode;
                negative |= v < 0;
            }
        }
        EXPECT_EQ(negative, c.negatives) << c.mode << " " << c.tz;
        // The FM modes pass their input on.
        if (c.mode < 3) {
            EXPECT_NEAR(testsupport::ToneOf(h.Left(), 1024, h.Frames(), 100.0, kRate), 1.0, 0.01);
        }
    }
}

// The whole operator: "Osc 1" (sine) under "FM" in "FMLin" with the ratio 3 and an index of
// 1 plays the Bessel spectrum of beta 1 around 440 Hz; with "ModIndex" 0 a plain 440 Hz.
TEST(FM, OscillatorUnderFMLinPlaysTheBesselSpectrum)
{
    for (float index : {0.0f, 0.25f}) {
        CFM* fm = new CFM;
        ModuleHarness h(fm);
        COscillator osc;
        osc.m_pInstrument = h.Patch();
        osc.m_pWaveform->SetValue(4.0f);   // sine
        CBox box;
        box.m_pMachine = &osc;
        fm->m_pInputs[0] = &box;
        fm->m_fAmounts[0] = 1.0f;
        fm->m_iInputCount = 1;
        fm->m_pFirstInput = &box;
        h.SetPitchHz(440.0f);
        h.Set("Mode", 0);
        h.Set("Wave", 4);
        h.Set("Harm", 1);
        h.Set("Ratio", 0.05f);   // 3
        h.Set("ModIndex", index);   // x 4
        h.Render(80);
        const std::vector<float>& x = h.Left();
        const size_t from = 4096, to = x.size();
        const double carrier = testsupport::ToneOf(x, from, to, 440.0, kRate);
        if (index == 0.0f) {
            EXPECT_NEAR(testsupport::DominantFrequency(x.data() + from, to - from, kRate), 440.0, 0.5);
            EXPECT_LT(testsupport::ToneOf(x, from, to, 1760.0, kRate), carrier * 1e-3);
            continue;
        }
        struct Peak {
            double hz, db;
        } peaks[] = {{880, -4.8}, {1760, -4.8}, {2200, -16.5}, {3080, -16.5}};
        for (const Peak& p : peaks) {
            const double db = 20 * std::log10(testsupport::ToneOf(x, from, to, p.hz, kRate) / carrier);
            EXPECT_NEAR(db, p.db, 1.0) << p.hz;
        }
        EXPECT_NEAR(carrier, 0.7652 * osc.m_pOut->m_fValue, 0.05);
        // Nothing between the sidebands.
        EXPECT_LT(testsupport::ToneOf(x, from, to, 1100.0, kRate), carrier * 0.01);
    }
}

// "Ini": a note-on restarts the operator's phase, so the signal after two notes at different
// times is the same; without it the phase runs on. "Trig" off: the operator ignores notes.
TEST(FM, NoteOnsRestartThePhaseWithIni)
{
    for (float ini : {0.0f, 1.0f}) {
        std::vector<float> after[2];
        for (int k = 0; k < 2; k++) {
            ModuleHarness h(new CFM);
            h.Set("Mode", 3);
            h.Set("ModIndex", 0.25f);
            h.Set("Ini", ini);
            const long at = 3000 + 1234 * k;
            h.NoteOn(at, 69, 100);
            h.RenderUntil(at + 3000);
            after[k].assign(h.Left().begin() + at, h.Left().begin() + at + 2000);
        }
        double diff = 0;
        for (size_t i = 0; i < after[0].size(); i++)
            diff = std::max(diff, (double)std::fabs(after[0][i] - after[1][i]));
        if (ini == 1.0f)
            EXPECT_LT(diff, 1e-4);
        else
            EXPECT_GT(diff, 0.1);
    }
    // The note sets the operator's frequency: note 69 at index 93 of the table, 110 Hz.
    ModuleHarness h(new CFM);
    h.Set("Mode", 3);
    h.Set("ModIndex", 0.25f);
    h.NoteOn(0, 69, 100);
    h.Render(60);
    EXPECT_NEAR(testsupport::DominantFrequency(h.Left().data() + 2048, h.Frames() - 2048, kRate), 110.0, 0.5);
    // A note far beyond the table reads its last entry instead of memory past it.
    ModuleHarness high(new CFM);
    high.Set("Mode", 3);
    high.Set("ModIndex", 0.25f);
    high.AddEvent(0, 0x90, 250, 100, -1, 0);
    high.Render(4);
    EXPECT_LE(testsupport::PeakOf(high.Left(), 0, high.Frames()), 1.0);
}

// "FMExp" with the sine: with "ExS" the written frequency averages to the received one; without
// it the average rises with the depth. 441 Hz: the mean is taken over whole periods.
TEST(FM, ExpSyncKeepsTheMeanFrequency)
{
    for (float exs : {1.0f, 0.0f}) {
        for (float index : {0.25f, 1.0f}) {
            CFM* fm = new CFM;
            ModuleHarness h(fm);
            h.SetPitchHz(441.0f);
            h.SetInput(Signal::Sine(100.0));
            h.Set("Mode", 1);
            h.Set("Wave", 4);
            h.Set("ModIndex", index);
            h.Set("ExS", exs);
            std::vector<float> written;
            for (int b = 0; b < 200; b++) {
                h.Render(1);
                const std::vector<float> op = OperatorOf(fm);
                if (b >= 10) written.insert(written.end(), op.begin(), op.end());
            }
            const double mean = Mean(written, 0, written.size() / 100 * 100);
            if (exs == 1.0f)
                EXPECT_NEAR(mean / 441.0, 1.0, 0.001) << index;
            else
                EXPECT_GT(mean / 441.0, 1.05) << index;
        }
    }
}

// "DC" removes the average of the modulation: an external value blended in gives "ModLin" an
// average that the blocker takes out.
TEST(FM, DcBlockerRemovesTheAverage)
{
    for (float dc : {0.0f, 1.0f}) {
        ModuleHarness h(new CFM);
        h.SetPitchHz(440.0f);
        h.Set("Mode", 3);
        h.Set("ModIndex", 1.0f);
        h.Set("ExtMod", 0.5f);
        h.Set("ExtMix", 0.5f);
        h.Set("DC", dc);
        h.Render(400);
        const double mean = Mean(h.Left(), h.Frames() - 22050, h.Frames());
        if (dc == 1.0f)
            EXPECT_NEAR(mean, 0.0, 0.01);
        else
            EXPECT_NEAR(mean, 0.25, 0.01);
    }
}

TEST(FM, VersionOnePatchesLoadWithAQuarterOfTheIndex)
{
    for (int version : {1, 2}) {
        CFM src;
        src.m_pModIndex->SetValue(0.8f);
        src.m_pModIndex->m_iRangeIndex = 2;
        src.m_iVersion = version;
        CStorage s;
        src.Save(&s);
        s.Rewind();
        CFM dst;
        dst.Load(&s);
        EXPECT_FALSE(s.m_bError);
        EXPECT_NEAR(dst.m_pModIndex->m_fValue, version == 1 ? 0.2f : 0.8f, 1e-6);
        EXPECT_EQ(dst.m_pModIndex->m_iRangeIndex, version == 1 ? 0 : 2);
    }
}

// A mode beyond the six renders nothing and hands nothing upstream.
TEST(FM, UnknownModeIsSilent)
{
    CFM* fm = new CFM;
    ModuleHarness h(fm);
    h.SetPitchHz(440.0f);
    h.SetInput(Signal::Sine(100.0));
    fm->m_pMode->m_fValue = 9.0f;   // as stored, unclamped
    h.Render(4);
    EXPECT_EQ(testsupport::PeakOf(h.Left(), 0, h.Frames()), 0.0);
}

}   // namespace
