// The module harness itself: input signals reach the module's input, gain is measured at a
// frequency, events land on their frames with the voice marking of an allocator, and the
// pitch signal arrives with every block.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Machine.h"
#include "MidiEvents.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"

using namespace testsupport;

namespace {

// Passes its input scaled by "Gain", or, in event mode, writes at each frame the velocity of
// an event read there (and remembers the kind and flags), or in pitch mode the pitch signal.
class CTestModule : public CMachine {
public:
    enum Mode { kPass, kEvents, kPitch };
    explicit CTestModule(Mode mode) : m_eMode(mode)
    {
        m_pGain = new CParam;
        m_pGain->Init("Gain", 0x11, "Pass Gain", 0.0f, 1.0f, 1.0f);
        AddParam(m_pGain);
        m_bSource = mode != kPass;
    }
    ~CTestModule() override { ReleaseOutput(); }

    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        CSignalBuffer* in = m_eMode == kPass ? ProcessInput(n) : nullptr;
        float* out = GetOutputBuffer(n);
        float gain = GetParamSignal(0, m_pGain, n);
        EvaluateOutputLevel(n);
        CMidiEvents* events = GetEvents();
        for (int i = 0; i < n; i++) {
            if (m_eMode == kPass) out[i] = in->m_pLeft[i] * gain;
            if (m_eMode == kPitch) out[i] = m_bHasPitchSignal ? m_pPitchSignal->m_pLeft[i] : -1.0f;
            if (m_eMode == kEvents) out[i] = 0.0f;
        }
        if (m_eMode == kEvents && events) {
            int s = 0;
            while (s < n) {
                s += events->GetNextEventOffset(m_iEventCursor, s, n, true);
                if (s >= n) break;
                uint8_t d1 = 0, flags = 0, status = 0;
                int8_t d2 = 0, kind = 0;
                if (!events->GetEvent(m_iEventCursor, &d1, &d2, &kind, &flags, &status)) break;
                out[s] = (float)d2;
                m_Seen.push_back({kind, flags, status, d1});
            }
        }
        ApplyOutputGain(n);
        return EndProcess();
    }

    struct Seen {
        int kind, flags, status, data1;
    };
    Mode m_eMode;
    CParam* m_pGain;
    std::vector<Seen> m_Seen;
};

TEST(ModuleHarness, GainAtAFrequency)
{
    for (float gain : {1.0f, 0.5f, 0.125f}) {
        ModuleHarness h(new CTestModule(CTestModule::kPass));
        ASSERT_TRUE(h.Set("Pass Gain", gain));   // found by its long name too
        EXPECT_NEAR(h.GainAt(1000.0), gain, gain * 0.001);
        EXPECT_NEAR(h.GainAt(9000.0), gain, gain * 0.001);
    }
}

TEST(ModuleHarness, InputSignals)
{
    ModuleHarness h(new CTestModule(CTestModule::kPass));
    h.SetInput(Signal::DC(0.25f));
    h.Render(2);
    EXPECT_NEAR(MeanOf(h.Left(), 0, 512), 0.25, 1e-7);

    h.Restart();
    h.SetInput(Signal::Impulse(300, 0.75f));
    h.Render(2);
    EXPECT_FLOAT_EQ(h.Left()[300], 0.75f);
    EXPECT_DOUBLE_EQ(PeakOf(h.Left(), 0, 300), 0.0);
    EXPECT_DOUBLE_EQ(PeakOf(h.Left(), 301, 512), 0.0);

    h.Restart();
    h.SetInput(Signal::Noise(1.0f, 7));
    h.Render(64);
    EXPECT_NEAR(RmsOf(h.Left(), 0, h.Frames()), 1.0 / std::sqrt(3.0), 0.01);
    EXPECT_NEAR(MeanOf(h.Left(), 0, h.Frames()), 0.0, 0.01);
    EXPECT_LE(PeakOf(h.Left(), 0, h.Frames()), 1.0);

    h.Restart();
    h.SetInput(Signal::Sine(441.0, 0.5f));
    h.Render(8);
    EXPECT_NEAR(PeakOf(h.Left(), 0, h.Frames()), 0.5, 1e-3);
    EXPECT_NEAR(RmsOf(h.Left(), 0, 2000), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(ToneOf(h.Left(), 0, 2048, 441.0, 44100.0), 0.5, 5e-3);
}

TEST(ModuleHarness, EventsLandOnTheirFrames)
{
    CTestModule* m = new CTestModule(CTestModule::kEvents);
    ModuleHarness h(m);
    h.NoteOn(10, 60, 11);
    h.NoteOn(255, 61, 12, 3, true);   // voice 3, legato
    h.NoteOff(256, 61, 3);
    h.Controller(1000, 7, 14);
    h.Render(5);
    EXPECT_EQ(h.Left()[10], 11.0f);
    EXPECT_EQ(h.Left()[255], 12.0f);
    EXPECT_EQ(h.Left()[256], 0.0f);
    EXPECT_EQ(h.Left()[1000], 14.0f);
    ASSERT_EQ(m->m_Seen.size(), 4u);
    EXPECT_EQ(m->m_Seen[0].kind, -1);
    EXPECT_EQ(m->m_Seen[0].flags, 0);
    EXPECT_EQ(m->m_Seen[1].kind, 4);
    EXPECT_EQ(m->m_Seen[1].flags, 3);
    EXPECT_EQ(m->m_Seen[2].flags, 2);
    EXPECT_EQ(m->m_Seen[2].status, 0x90);
    EXPECT_EQ(m->m_Seen[3].kind, -2);
    EXPECT_EQ(m->m_Seen[3].status, 0xB0);

    // Through a child list, as under a voice allocator.
    h.UseChildList(2);
    h.NoteOn(h.Frames() + 20, 62, 15, 0);
    size_t start = h.Frames();
    h.Render(1);
    EXPECT_EQ(h.Left()[start + 20], 15.0f);
}

TEST(ModuleHarness, PitchSignal)
{
    ModuleHarness h(new CTestModule(CTestModule::kPitch));
    h.Render(1);
    EXPECT_EQ(h.Left()[0], -1.0f);
    h.SetPitchHz(440.0f);
    h.Render(2);
    EXPECT_EQ(h.Left()[256], 440.0f);
    EXPECT_EQ(h.Left()[767], 440.0f);
}

}   // namespace
