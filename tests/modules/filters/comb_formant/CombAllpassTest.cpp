// The "Comb" and "Allpass" modules, measured as sound: loop frequencies and feedback decay of
// the comb, flat magnitude and group delay of the allpass, key tracking, damping, smooth delay
// changes, stereo, reset, hostile settings and the saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "PlainFilterRig.h"
#include "modules/filters/kernels/CombFilter.h"

using namespace plainrig;
using filtermod::ExpHz;

namespace {

// The comb's loop for an integer delay D: y = z^-(D-1) v, v = x + g a z^-1 / (1 - (1-a) z^-1) y.
cplx CombPrototype(double hz, int D, double g, double a)
{
    const double w = 2.0 * M_PI * hz / kRate;
    const cplx z1 = std::polar(1.0, -w);
    const cplx damp = a * z1 / (1.0 - (1.0 - a) * z1);
    return std::pow(z1, D - 1) / (1.0 - g * damp * std::pow(z1, D - 1));
}

// The allpass for an integer delay D and loop gain g: (g + z^-D) / (1 + g z^-D).
cplx AllpassPrototype(double hz, int D, double g)
{
    const cplx zD = std::polar(1.0, -2.0 * M_PI * hz * D / kRate);
    return (g + zD) / (1.0 + g * zD);
}

// A comb or allpass tuned by the note: 441 Hz and "Scale" 0 give a loop of exactly 100 samples.
void TuneToNote(ModuleHarness& h, float hz, float scale = 0.0f)
{
    h.Set("KybdTrk", 1.0f);
    h.Set("Scale", scale);
    h.SetPitchHz(hz);
}

// Phase of the response, unwrapped against a reference.
double PhaseNear(cplx v, double reference)
{
    double p = std::arg(v);
    while (p - reference > M_PI) p -= 2.0 * M_PI;
    while (p - reference < -M_PI) p += 2.0 * M_PI;
    return p;
}

}   // namespace

TEST(CombAllpassModule, ParametersAndKernel)
{
    for (const char* type : {"Comb", "Allpass"}) {
        SCOPED_TRACE(type);
        std::unique_ptr<CDelayLoopFilter> m(static_cast<CDelayLoopFilter*>(Make(type)));
        ExpectParams(*m,
                     {
                         {"Out", "Out", 0x31, 0, 1, 1},
                         {"Freq", "Freq", 0x1800051, 0, 1, 1},
                         {"Fback", "Feedback", 0x1800011, 0, 1, 0},
                         {"Damp", "Damp", 0x1800011, 0, 1, 0},
                         {"Mode", "Mode", 0x4, 0, 1, 0},
                         {"Polarity", "Polarity", 0x1800011, -1, 1, 1},
                         {"KybdTrk", "Keyboard Tracking", 8, 0, 1, 0},
                         {"Scale", "Freq Scale", 0x1800011, -1, 1, 0},
                     });
        EXPECT_EQ(m->m_pFreq->m_iRangeKind, 6);
        EXPECT_EQ(m->m_pFreq->m_iDisplay, kDisplayHz);
        EXPECT_EQ(m->m_pFreq->m_pMachine, m.get());
        EXPECT_EQ(m->m_pScale->m_iDisplay, 0x200010);
        EXPECT_EQ(m->m_pFback->m_iDisplay, 0x200010);
        EXPECT_STREQ(m->m_pszType, type);
        EXPECT_STREQ(m->m_pszCaption, std::string(type) == "Comb" ? "CombFilter" : "AllpassFilter");
        EXPECT_EQ(m->m_iFlags & 1u, 1u);
        EXPECT_EQ(m->m_iFilterCount, 1);
        ASSERT_NE(m->Kernel(0, 0), nullptr);
        ASSERT_NE(m->Kernel(0, 1), nullptr);
        EXPECT_STREQ(m->Kernel(0, 0)->m_szName, "Lowpass");
        EXPECT_EQ(m->m_pFilter, m->Kernel(0, 0));
        EXPECT_EQ(m->Kernel(0, 0)->GetFilterUtil(),
                  static_cast<KFilterUtil*>(std::string(type) == "Comb"
                                                ? (KFilterUtil*)static_cast<CombFilter*>(m->Kernel(0, 0))->m_pLine
                                                : (KFilterUtil*)static_cast<AllpassFilter*>(m->Kernel(0, 0))->m_pLine));
    }
}

// The delay each kernel derives from the frequency, the pitch and their limits.
TEST(CombAllpassModule, DelayTargetsAndLimits)
{
    CombFilter comb;
    AllpassFilter ap;
    comb.m_pLine->RebuildMap(1, false);
    ap.m_pLine->RebuildMap(1, false);
    const float pitch = 440.0f;
    struct Row {
        bool comb;
        float p;
        bool track;
        const float* pitch;
        float hz;
        double delay, tol;
    };
    const Row rows[] = {
        {false, 1.0f, false, nullptr, 0, 44100.0 / 22000.0, 1e-3},   // 2.0045 samples
        {false, 0.0f, false, nullptr, 0, 2001.0, 0.1},   // 10 Hz held at SR/2001
        {true, 1.0f, false, nullptr, 0, 1.0 / 0.48, 1e-3},   // held at 0.48 SR
        {true, 0.0f, false, nullptr, 0, 2001.0, 0.1},
        {true, 0.0f, true, &pitch, 440.0f, 44100.0 / 440.0, 1e-3},   // 100.23 samples
        {false, 0.0f, true, &pitch, 440.0f, 44100.0 / 440.0, 1e-3},
        {true, 1.0f, true, &pitch, 440.0f, 44100.0 / 880.0, 1e-3},   // an octave up
        {true, 0.0f, true, nullptr, 0, 2001.0, 0.1},   // no pitch: the longest
        {false, 0.0f, true, nullptr, 0, 2001.0, 0.1},
        {true, 5.0f, true, &pitch, 440.0f, 44100.0 / 880.0, 1e-3},   // Scale held at 1
        {false, 0.0f, true, &pitch, 1e6f, 2.0, 1e-6},   // never below two samples
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.comb ? "comb" : "allpass") << " p " << r.p << " track " << r.track);
        const float d =
            r.comb ? comb.DelayTarget(r.p, r.track, r.pitch, r.hz) : ap.DelayTarget(r.p, r.track, r.pitch, r.hz);
        EXPECT_NEAR(d, r.delay, r.tol);
    }
}

// An impulse comes back every loop period, scaled by the loop gain each time: Fback times
// Polarity, nothing for a negative product.
TEST(CombModuleSound, ImpulseTrainSpacingAndDecay)
{
    struct Row {
        float fback, polarity;
        double ratio;
    };
    const Row rows[] = {
        {0.5f, 1.0f, 0.5}, {0.9f, 0.5f, 0.45}, {0.9f, -1.0f, 0.0}, {0.0f, 1.0f, 0.0}, {1.0f, 1.0f, 1.0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "fback " << r.fback << " polarity " << r.polarity);
        ModuleHarness h(new CCombFilter);
        TuneToNote(h, 441.0f);
        h.Set("Fback", r.fback);
        h.Set("Polarity", r.polarity);
        const std::vector<float> ir = ImpulseResponse(h, 4);
        for (int k = 0; k < 5; k++) {
            const size_t at = (size_t)(99 + 100 * k);
            EXPECT_NEAR(ir[at], std::pow(r.ratio, k), 1e-5) << "echo " << k;
            EXPECT_NEAR(testsupport::PeakOf(ir, at + 1, at + 100), 0.0, 1e-6) << "between echoes " << k;
        }
        EXPECT_NEAR(testsupport::PeakOf(ir, 0, 99), 0.0, 1e-9);
    }
}

// The response of the damped loop against its transfer function, at the peaks (multiples of
// the loop frequency) and halfway between them.
TEST(CombModuleSound, PeaksAndDipsFollowTheLoop)
{
    struct Row {
        float fback, damp;
    };
    const Row rows[] = {{0.9f, 0.0f}, {0.5f, 0.0f}, {0.9f, 0.5f}, {0.7f, 0.9f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "fback " << r.fback << " damp " << r.damp);
        ModuleHarness h(new CCombFilter);
        TuneToNote(h, 441.0f);
        h.Set("Fback", r.fback);
        h.Set("Damp", r.damp);
        const std::vector<float> ir = ImpulseResponse(h, 160);
        for (double multiple : {1.0, 1.5, 2.0, 5.0, 5.5, 20.0}) {
            const double hz = 441.0 * multiple;
            EXPECT_NEAR(Db(TransferAt(ir, hz)), Db(CombPrototype(hz, 100, r.fback, 1.0 - r.damp)), 0.05) << hz;
        }
    }
    // Undamped, a gain of 0.9 makes peaks of 1/(1 - 0.9) and dips of 1/(1 + 0.9).
    ModuleHarness h(new CCombFilter);
    TuneToNote(h, 441.0f);
    h.Set("Fback", 0.9f);
    const std::vector<float> ir = ImpulseResponse(h, 160);
    EXPECT_NEAR(Db(TransferAt(ir, 882.0)), 20.0, 0.05);
    EXPECT_NEAR(Db(TransferAt(ir, 661.5)), testsupport::ToDb(1.0 / 1.9), 0.05);
}

// "Freq" on either curve tunes the loop: the first peak lies at the mapped frequency.
TEST(CombModuleSound, FreqSetsTheLoopFrequency)
{
    struct Row {
        float freq;
        int curve;
        double hz;
    };
    const Row rows[] = {{0.35f, 0, ExpHz(0.35f)}, {0.5f, 0, ExpHz(0.5f)}, {0.65f, 0, ExpHz(0.65f)}, {0.2f, 1, 880.0}};
    for (const char* type : {"Comb", "Allpass"}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << type << " freq " << r.freq << " curve " << r.curve);
            ModuleHarness h(Make(type));
            h.Set("Freq", r.freq);
            h.SetOption("Freq", r.curve);
            h.Set("Fback", 0.9f);
            h.Set("Polarity", std::string(type) == "Comb" ? 1.0f : -1.0f);
            const std::vector<float> ir = ImpulseResponse(h, 40);
            // The comb peaks at the loop frequency; the allpass's phase (negative gain) falls fastest there.
            double best = 0.0, bestValue = -1e9;
            for (double f = r.hz * 0.95; f <= r.hz * 1.05; f += r.hz * 0.0005) {
                double v;
                if (std::string(type) == "Comb") {
                    v = std::abs(TransferAt(ir, f));
                } else {
                    const double d = 0.0005 * r.hz;
                    const cplx a = TransferAt(ir, f - d), b = TransferAt(ir, f + d);
                    v = -std::arg(b / a);   // phase drop across the step
                }
                if (v > bestValue) {
                    bestValue = v;
                    best = f;
                }
            }
            EXPECT_NEAR(best / r.hz, 1.0, 0.003);
        }
    }
}

// Under key tracking the loop follows the note times 1 + "Scale" (comb and allpass alike);
// without a pitch it falls to its longest period of 2001 samples.
TEST(CombModuleSound, KeyTrackingFollowsTheNote)
{
    struct Row {
        float pitch, scale;
        int delay;
    };
    const Row rows[] = {{441.0f, 0.0f, 100}, {441.0f, 1.0f, 50}, {441.0f, -0.5f, 200}, {1102.5f, 0.0f, 40}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "pitch " << r.pitch << " scale " << r.scale);
        ModuleHarness h(new CCombFilter);
        TuneToNote(h, r.pitch, r.scale);
        const std::vector<float> ir = ImpulseResponse(h, 2);
        EXPECT_NEAR(ir[(size_t)(r.delay - 1)], 1.0, 1e-5);
        EXPECT_NEAR(testsupport::PeakOf(ir, 0, (size_t)(r.delay - 1)), 0.0, 1e-9);
    }
    ModuleHarness h(new CCombFilter);
    h.Set("KybdTrk", 1.0f);
    const std::vector<float> ir = ImpulseResponse(h, 10);
    EXPECT_NEAR(testsupport::PeakOf(ir, 0, 1998), 0.0, 1e-6);
    EXPECT_GT(testsupport::PeakOf(ir, 1998, 2003), 0.9);

    // The 440 Hz note: a loop of 100.23 samples, so the comb peaks at 440 Hz.
    ModuleHarness a(new CCombFilter);
    TuneToNote(a, 440.0f);
    a.Set("Fback", 0.9f);
    const std::vector<float> ring = ImpulseResponse(a, 40);
    EXPECT_GT(Db(TransferAt(ring, 440.0)), Db(TransferAt(ring, 436.0)));
    EXPECT_GT(Db(TransferAt(ring, 440.0)), Db(TransferAt(ring, 444.0)));
    EXPECT_NEAR(Db(TransferAt(ring, 440.0)), 20.0, 0.5);
}

// The allpass passes every frequency at unit gain and delays it by the allpass's group delay
// D (1 - g^2) / (1 + 2 g cos(w D) + g^2); its phase matches (g + z^-D) / (1 + g z^-D).
TEST(AllpassModuleSound, FlatMagnitudeAndGroupDelay)
{
    struct Row {
        float fback, polarity;
    };
    const Row rows[] = {{0.5f, 1.0f}, {0.9f, 1.0f}, {0.7f, -1.0f}, {0.0f, 1.0f}};
    for (const Row& r : rows) {
        const double g = (double)r.fback * r.polarity;
        SCOPED_TRACE(testing::Message() << "g " << g);
        ModuleHarness h(new CAllpassFilter);
        TuneToNote(h, 441.0f);
        h.Set("Fback", r.fback);
        h.Set("Polarity", r.polarity);
        const std::vector<float> ir = ImpulseResponse(h, 240);
        for (double hz = 50.0; hz < 20000.0; hz *= 1.37) {
            const cplx v = TransferAt(ir, hz);
            EXPECT_NEAR(Db(v), 0.0, 0.02) << hz;
            const cplx want = AllpassPrototype(hz, 100, g);
            EXPECT_NEAR(PhaseNear(v, std::arg(want)), std::arg(want), 0.01) << hz;
        }
        for (double hz : {441.0, 661.5, 3087.0, 3307.5}) {
            const double w = 2.0 * M_PI * hz / kRate, dw = 2.0 * M_PI * 0.5 / kRate;
            const double dphi = std::arg(TransferAt(ir, hz + 0.5) / TransferAt(ir, hz - 0.5));
            const double delay = -dphi / (2.0 * dw);
            const double want = 100.0 * (1.0 - g * g) / (1.0 + 2.0 * g * std::cos(w * 100.0) + g * g);
            EXPECT_NEAR(delay, want, want * 0.01) << hz;
        }
    }
}

// Changing "Freq" glides the delay: the output bends in pitch but never jumps, on both loops.
TEST(CombAllpassModule, DelayChangesGlideWithoutClicks)
{
    for (const char* type : {"Comb", "Allpass"}) {
        SCOPED_TRACE(type);
        ModuleHarness h(Make(type));
        h.Set("Freq", 0.35f);
        h.Set("Fback", 0.6f);
        h.SetInput(Signal::Sine(300.0, 0.5f));
        h.Render(20);
        const double steady = LargestStep(h.Left(), 10 * 256, 20 * 256);
        for (float f : {0.6f, 0.2f, 0.5f}) {
            const size_t from = h.Frames();
            h.Set("Freq", f);
            h.Render(12);
            EXPECT_TRUE(AllFinite(h.Left()));
            // The pitch bends by up to about three times while the delay glides; a jump of the
            // delay would step by up to the tone's whole swing (about 1).
            EXPECT_LT(LargestStep(h.Left(), from, h.Frames()), 8.0 * steady) << f;
        }
        EXPECT_LT(steady, 0.1);
        EXPECT_FALSE(h.Module()->m_bBroken);

        // Under key tracking new notes retune the loop at once; the sound stays finite.
        h.Set("KybdTrk", 1.0f);
        for (float hz : {220.0f, 880.0f, 55.0f, 3520.0f}) {
            h.SetPitchHz(hz);
            h.Render(4);
        }
        EXPECT_TRUE(AllFinite(h.Left()));
        EXPECT_FALSE(h.Module()->m_bBroken);
    }
}

// With two output channels the clone runs with the right values; a mono input feeds both.
TEST(CombAllpassModule, StereoRunsTheCloneWithRightValues)
{
    ModuleHarness h(new CCombFilter);
    h.Module()->m_iChannels = 2;
    TuneToNote(h, 441.0f);
    CParam* scale = h.Param("Scale");
    scale->m_fValue = 0.0f;   // left: 100 samples
    scale->m_fValue2 = 1.0f;   // right: 50 samples
    const std::vector<float> ir = ImpulseResponse(h, 2);
    const std::vector<float>& right = h.Right();
    EXPECT_NEAR(ir[99], 1.0, 1e-5);
    EXPECT_NEAR(right[49], 1.0, 1e-5);
    EXPECT_NEAR(testsupport::PeakOf(right, 0, 49), 0.0, 1e-9);
    EXPECT_NEAR(testsupport::PeakOf(ir, 0, 99), 0.0, 1e-9);
}

// A reset silences the ringing line at once; without it the loop rings on.
TEST(CombAllpassModule, ResetClearsTheLine)
{
    for (const char* type : {"Comb", "Allpass"}) {
        SCOPED_TRACE(type);
        ModuleHarness h(Make(type));
        h.Module()->m_pInstrument->m_bEditorAttached = 1;
        TuneToNote(h, 441.0f);
        h.Set("Fback", 0.95f);
        h.SetInput(Signal::Noise(0.5f));
        h.Render(8);
        h.SetInput(Signal::Silence());
        size_t from = h.Frames();
        h.Render(1);
        EXPECT_GT(testsupport::PeakOf(h.Left(), from, h.Frames()), 0.05);
        h.Module()->Reset();
        from = h.Frames();
        h.Render(1);
        EXPECT_EQ(testsupport::PeakOf(h.Left(), from, h.Frames()), 0.0);
    }
}

// Settings at and beyond the ends of their ranges, stored garbage, odd sample rates and wild
// pitches: every sample stays finite and the module is not silenced as broken.
TEST(CombAllpassModule, ExtremeSettingsStayFinite)
{
    struct Setup {
        const char* what;
        void (*apply)(ModuleHarness&);
        int rate;
    };
    const Setup setups[] = {
        {"full loop", [](ModuleHarness& h) { h.Set("Fback", 1.0f); }, 44100},
        {"full loop at the top",
         [](ModuleHarness& h) {
             h.Set("Fback", 1.0f);
             h.Set("Freq", 1.0f);
         },
         44100},
        {"full loop at 8 kHz",
         [](ModuleHarness& h) {
             h.Set("Fback", 1.0f);
             h.Set("Freq", 1.0f);
         },
         8000},
        {"full loop at 192 kHz",
         [](ModuleHarness& h) {
             h.Set("Fback", 1.0f);
             h.Set("Freq", 0.0f);
         },
         192000},
        {"stored garbage",
         [](ModuleHarness& h) {
             h.Param("Fback")->m_fValue = 50.0f;
             h.Param("Damp")->m_fValue = -7.0f;
             h.Param("Polarity")->m_fValue = NAN;
             h.Param("Freq")->m_fValue = 1e30f;
         },
         44100},
        {"more garbage",
         [](ModuleHarness& h) {
             h.Param("Fback")->m_fValue = INFINITY;
             h.Param("Damp")->m_fValue = 9.0f;
             h.Param("Polarity")->m_fValue = -40.0f;
             h.Param("Freq")->m_fValue = NAN;
             h.SetOption("Freq", 200);
         },
         44100},
        {"huge pitch",
         [](ModuleHarness& h) {
             TuneToNote(h, 1e7f, 1.0f);
             h.Set("Fback", 0.9f);
         },
         44100},
        {"pitch not a number",
         [](ModuleHarness& h) {
             TuneToNote(h, NAN, 0.0f);
             h.Set("Fback", 0.9f);
         },
         44100},
        {"scale garbage",
         [](ModuleHarness& h) {
             TuneToNote(h, 440.0f, 0.0f);
             h.Param("Scale")->m_fValue = -1e30f;
         },
         44100},
    };
    for (const char* type : {"Comb", "Allpass"}) {
        for (const Setup& s : setups) {
            SCOPED_TRACE(testing::Message() << type << ": " << s.what);
            ModuleHarness h(Make(type), s.rate);
            h.SetInput(Signal::Noise(0.5f));
            s.apply(h);
            h.Render(40);
            EXPECT_TRUE(AllFinite(h.Left()));
            EXPECT_FALSE(h.Module()->m_bBroken);
            EXPECT_LT(testsupport::PeakOf(h.Left(), 0, h.Frames()), 1000.0);
        }
    }
}

// Saving and loading keeps every value and option, and the loaded module sounds the same. A
// stored "Mode" past the one entry keeps the module filtering.
TEST(CombAllpassModule, SaveLoadRoundTrip)
{
    for (const char* type : {"Comb", "Allpass"}) {
        SCOPED_TRACE(type);
        ModuleHarness a(Make(type));
        a.Set("Freq", 0.4f);
        a.SetOption("Freq", 1);
        a.Set("Fback", 0.7f);
        a.Set("Damp", 0.2f);
        a.Set("Polarity", -0.5f);
        a.Set("Scale", 0.3f);
        const std::vector<unsigned char> bytes = filtermod::Save(*a.Module());

        ModuleHarness b(Make(type));
        ASSERT_TRUE(filtermod::Load(*b.Module(), bytes));
        for (const char* name : {"Freq", "Fback", "Damp", "Polarity", "KybdTrk", "Scale", "Mode"})
            EXPECT_EQ(b.Get(name), a.Get(name)) << name;
        EXPECT_EQ(b.Param("Freq")->m_iRangeIndex, 1);
        a.SetInput(Signal::Noise(0.5f));
        b.SetInput(Signal::Noise(0.5f));
        a.Render(6);
        b.Render(6);
        EXPECT_EQ(a.Left(), b.Left());

        // "Mode" 1 names no kernel: the module keeps filtering with its one entry.
        a.Param("Mode")->m_fValue = 1.0f;
        const std::vector<unsigned char> moded = filtermod::Save(*a.Module());
        ModuleHarness c(Make(type));
        ASSERT_TRUE(filtermod::Load(*c.Module(), moded));
        CFilter* f = static_cast<CFilter*>(c.Module());
        EXPECT_EQ(f->m_iSelected, 0);
        ModuleHarness d(Make(type));
        ASSERT_TRUE(filtermod::Load(*d.Module(), bytes));
        c.SetInput(Signal::Noise(0.5f));
        d.SetInput(Signal::Noise(0.5f));
        c.Render(6);
        d.Render(6);
        EXPECT_EQ(c.Left(), d.Left());
        EXPECT_GT(testsupport::RmsOf(c.Left(), 0, c.Frames()), 0.05);
    }
}
