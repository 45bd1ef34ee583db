// "Mid/Side" measured from rendered blocks: the round trip, its modes, folding and pan; and
// the parameters and saved form of the four level modules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "Storage.h"
#include "modules/controllers/Inverter.h"
#include "modules/controllers/MidSide.h"
#include "modules/controllers/Mixer.h"
#include "modules/controllers/Stereo.h"

using testsupport::MeanOf;
using testsupport::ModuleHarness;
using testsupport::Signal;

// With default settings the module must give back both channels at each frame, so the comparison
// starts at frame 0 and allows no settling time.
TEST(MidSide, RoundTripPassesStereoNoiseUnchanged)
{
    BuildTables();
    CMidSide* m = new CMidSide;
    ModuleHarness h(m);
    m->m_iChannels = 2;
    // The channels carry different noise, so an output that swapped or folded them could not
    // match.
    Signal l = Signal::Noise(0.7f, 3), r = Signal::Noise(0.5f, 9);
    h.SetInput(l, r);
    h.Render(8);
    // The expected samples are generated again from frame 0, which works only while a signal
    // depends on nothing but its settings and its position.
    std::vector<float> inL = testsupport::Generate(l, 0, h.Frames(), 44100.0);
    std::vector<float> inR = testsupport::Generate(r, 0, h.Frames(), 44100.0);
    double worst = 0.0;
    for (size_t i = 0; i < h.Frames(); i++) {
        worst = std::fmax(worst, std::fabs(h.Left()[i] - inL[i]));
        worst = std::fmax(worst, std::fabs(h.Right()[i] - inR[i]));
    }
    EXPECT_LT(worst, 1e-6);
    // Guards the comparison above, which two all-zero signals would also pass.
    EXPECT_GT(testsupport::RmsOf(h.Left(), 0, h.Frames()), 0.3);
}

// A stereo input (0.6, 0.2): mid 0.8, side 0.4.
TEST(MidSide, ModesScalingFoldAndPan)
{
    BuildTables();
    // Pan factor at hard left, the square root of 2. At the centre the factor is 1, which is why
    // the default case returns its input unchanged.
    const double p = 1.4142137;
    // Each output is half of mid plus or minus side: (0.8 + 0.4) / 2 = 0.6 on the left and (0.8 -
    // 0.4) / 2 = 0.2 on the right. Polarity -1 negates the side and so exchanges the two. Mid 2
    // with side 0 gives 1.6 / 2 = 0.8 on both. A mono output ignores the pan, and both measured
    // channels then read 0.6.
    struct Case {
        const char* what;
        float mid, side, polarity, pan, mode, type;
        int outChannels;
        double outL, outR;
    } cases[] = {
        {"defaults", 1, 1, 1, 0, 0, 0, 2, 0.6, 0.2},
        {"polarity -1 exchanges", 1, 1, -1, 0, 0, 0, 2, 0.2, 0.6},
        {"mid only", 1, 1, 1, 0, 1, 0, 2, 0.4, 0.4},
        {"side only", 1, 1, 1, 0, 2, 0, 2, 0.2, -0.2},
        {"mode 3 is mix", 1, 1, 1, 0, 3, 0, 2, 0.6, 0.2},
        {"damaged mode 99 is mix", 1, 1, 1, 0, 99, 0, 2, 0.6, 0.2},
        {"mid 2, side 0", 2, 0, 1, 0, 0, 0, 2, 0.8, 0.8},
        {"mono fold", 1, 1, 1, 0, 0, 1, 2, 0.4, 0.4},
        {"mono fold panned left", 1, 1, 1, -1, 0, 1, 2, 0.4 * p, 0.0},
        {"pan hard left", 1, 1, 1, -1, 0, 0, 2, 0.6 * p, 0.0},
        {"mono output, no pan", 1, 1, 1, -1, 0, 0, 1, 0.6, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMidSide* m = new CMidSide;
        ModuleHarness h(m);
        m->m_iChannels = c.outChannels;
        h.SetInput(Signal::DC(0.6f), Signal::DC(0.2f));
        m->m_pMid->SetValue(c.mid);
        m->m_pSide->SetValue(c.side);
        m->m_pPolarity->SetValue(c.polarity);
        m->m_pPan->SetValue(c.pan);
        // Written to the field directly rather than through SetValue, so that the damaged value 99
        // reaches the module as it stands.
        m->m_pMode->m_fValue = c.mode;
        m->m_pType->SetValue(c.type);
        h.Render(3);
        size_t end = h.Frames();
        EXPECT_NEAR(MeanOf(h.Left(), end - 256, end), c.outL, 1e-5);
        EXPECT_NEAR(MeanOf(h.Right(), end - 256, end), c.outR, 1e-5);
    }
}

TEST(LevelModules, ParametersAndSavedFormRoundTrip)
{
    struct Case {
        const char* type;
        std::function<CMachine*()> make;
        std::vector<const char*> names;
    } cases[] = {
        {"Mixer", [] { return new CMixer; }, {"Out", "Amp", "Mix", "Pan", "Mod", "Mix Type"}},
        {"Stereo",
         [] { return new CStereo; },
         {"Out", "Left", "Right", "Mod", "Pan", "Stereo Invert", "AntiPhase", "Pan Law"}},
        {"Inverter", [] { return new CInverter; }, {"Out", "Amp", "Polarity", "Mod", "Offset"}},
        {"Mid/Side", [] { return new CMidSide; }, {"Out", "Mid", "Side", "Polarity", "Pan", "Mode", "Type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<CMachine> a(c.make());
        EXPECT_STREQ(a->m_pszType, c.type);
        EXPECT_EQ(a->m_iVersion, 0);
        EXPECT_EQ(a->m_iFlags & 1u, 1u);
        // Must stop the test on a mismatch, because the loop below indexes the name list by
        // parameter number.
        ASSERT_EQ(a->m_iParamCount, (int)c.names.size());
        // The values run from 7 percent of the range at the first parameter to 56 percent at the
        // eighth, so a value loaded into the wrong place shows up.
        for (int i = 0; i < a->m_iParamCount; i++) {
            CParam* p = a->m_pParams[i];
            EXPECT_STREQ(p->m_pszName, c.names[i]);
            // A distinct value inside each range, the maximum for switches and choices.
            p->SetValue(p->IsSwitch() ? p->m_fMax : p->m_fMin + (p->m_fMax - p->m_fMin) * 0.07f * (float)(i + 1));
        }
        CStorage s;
        s.WriteObject(a.get());
        // The second module starts from its defaults, so matching values can only come from the
        // storage.
        std::unique_ptr<CMachine> b(c.make());
        s.Rewind();
        ASSERT_TRUE(s.ReadObject(b.get()));
        // Compared without a tolerance: saving and loading must not round a value.
        for (int i = 0; i < b->m_iParamCount; i++)
            EXPECT_EQ(b->m_pParams[i]->m_fValue, a->m_pParams[i]->m_fValue) << b->m_pParams[i]->m_pszName;
    }
}
