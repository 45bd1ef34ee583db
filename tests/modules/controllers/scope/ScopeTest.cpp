// The "Scope": its signal passes unchanged (or muted); while the editor is attached it records
// its traces with the show lengths and sweeps the panel needs, from the sample rate, "Range",
// "Sync", the notes and the tempo.
#include <gtest/gtest.h>

#include <vector>

#include "Instrument.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/controllers/Scope.h"

using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

struct ScopeRig {
    CScope* scope = new CScope;
    ModuleHarness h{scope};
    explicit ScopeRig(bool attached = true)
    {
        h.Patch()->m_bEditorAttached = attached ? 1 : 0;
        if (attached) scope->PrepareTraces(44100);   // as the panel does when it comes
        h.SetInput(Signal::Sine(441.0, 0.5f), Signal::Sine(882.0, 0.25f));
        h.SetTempo(120);   // step length 5512.5 at 44.1 kHz
    }
};

TEST(Scope, PassesItsInputUnchangedAndMutes)
{
    for (bool attached : {false, true}) {
        for (float mute : {0.0f, 1.0f}) {
            ScopeRig rig(attached);
            rig.h.Set("Mute", mute);
            rig.h.Render(8);
            const std::vector<float> expect = testsupport::Generate(Signal::Sine(441.0, 0.5f), 0, 8 * 256, 44100.0);
            for (size_t i = 0; i < expect.size(); i++)
                ASSERT_EQ(rig.h.Left()[i], mute > 0 ? 0.0f : expect[i]) << attached << " " << i;
            // Recording only while the editor is attached, muted or not.
            EXPECT_EQ(rig.scope->m_aTraces[CScope::kTraceMix].m_iSize, attached ? 48110 : 0);
            if (attached) {
                EXPECT_EQ(rig.scope->m_aTraces[CScope::kTraceMix].m_lWritePos, 8 * 256);
            }
        }
    }
}

TEST(Scope, ASecondPullInTheBlockGetsTheSameSignal)
{
    // Another box or a modulation reading the scope pulls it again within the block.
    for (bool attached : {false, true}) {
        ScopeRig rig(attached);
        rig.h.Render(2);
        for (int b = 0; b < 3; b++) {
            rig.h.NextBlock();
            const CSignalBuffer* first = rig.h.Pull(256);
            ASSERT_NE(first, nullptr);
            const std::vector<float> copy(first->m_pLeft, first->m_pLeft + 256);
            const CSignalBuffer* second = rig.h.Pull(256);
            ASSERT_NE(second, nullptr) << attached;
            for (int i = 0; i < 256; i++)
                ASSERT_EQ(second->m_pLeft[i], copy[i]) << attached << " block " << b << " " << i;
        }
    }
}

TEST(Scope, TraceSizeAndShowLengths)
{
    EXPECT_EQ(CScope::TraceSize(44100), 48110);
    EXPECT_EQ(CScope::TraceSize(48000), 52364);
    struct Case {
        float range, sync;
        int64_t show;
    } cases[] = {
        {0, 0, 512},   {1, 0, 12284}, {2, 0, 24055},   // "Freq"
        {1, 1, 11025}, {0, 1, 5512},   // "BPM": whole sixteenths of 5512.5 samples
        {2, 1, 22050},   // at most four sixteenths
    };
    for (const Case& c : cases) {
        ScopeRig rig;
        rig.h.Set("Range", c.range);
        rig.scope->m_pSync->m_fValue = c.sync;
        rig.h.Render(2);
        for (const CPlaywave& t : rig.scope->m_aTraces) EXPECT_EQ(t.m_lShowLength, c.show) << c.range << " " << c.sync;
    }
}

// "Freq": the sweep spans sixteen periods of the note (the note number reads the table four
// octaves low), halved until it fits the show length.
TEST(Scope, SweepFollowsTheNote)
{
    for (float range : {1.0f, 0.0f}) {
        ScopeRig rig;
        rig.h.Set("Range", range);
        rig.h.NoteOn(10, 69, 100);
        rig.h.Render(2);
        EXPECT_NEAR(rig.scope->m_fScopeFreq, 27.5f, 1e-4);
        EXPECT_NEAR(rig.scope->m_fSweepLength, range == 1.0f ? 1603.636f : 400.909f, 0.01);
    }
    // A received pitch takes over.
    ScopeRig rig;
    rig.h.SetPitchHz(441.0f);
    rig.h.Render(2);
    EXPECT_NEAR(rig.scope->m_fSweepLength, 100.0f, 1e-3);
}

// "Trigger": after a note-on the traces fill to the show length (the sample that reaches it is
// not recorded) and hold until the next one.
TEST(Scope, TriggerFillsAndHolds)
{
    ScopeRig rig;
    rig.h.Set("Range", 0.0f);   // 512
    rig.scope->m_pSync->m_fValue = 2.0f;
    rig.scope->m_pControl->m_fValue = 2.0f;   // the gate
    rig.h.NoteOn(1000, 60, 100);
    rig.h.Render(16);
    const CPlaywave& mix = rig.scope->m_aTraces[CScope::kTraceMix];
    EXPECT_EQ(rig.scope->m_fFillPos, 512.0f);
    EXPECT_EQ(mix.m_lWritePos, 511);
    // The gate trace: 1 from the note on.
    const CPlaywave& gate = rig.scope->m_aTraces[CScope::kTraceControl];
    EXPECT_EQ(gate.m_pWave->m_pLeft[0], 1.0f);
    EXPECT_EQ(gate.m_pWave->m_pLeft[510], 1.0f);
    // The recorded input is the input from the note on.
    for (int i = 0; i < 511; i++) ASSERT_EQ(mix.m_pWave->m_pLeft[i], rig.h.Left()[1000 + i]) << i;
    rig.h.NoteOn(16 * 256 + 100, 60, 100);
    rig.h.Render(1);
    EXPECT_EQ(mix.m_lWritePos, 156);
}

TEST(Scope, FreezeKeepsTheTraces)
{
    ScopeRig rig;
    rig.h.Render(4);
    const int64_t at = rig.scope->m_aTraces[0].m_lWritePos;
    rig.h.Set("Freeze", 1.0f);
    rig.h.Render(4);
    EXPECT_EQ(rig.scope->m_aTraces[0].m_lWritePos, at);
    EXPECT_GT(testsupport::PeakOf(rig.h.Left(), 1024, 2048), 0.49);
}

}   // namespace
