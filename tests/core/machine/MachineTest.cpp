// The module base: the block frame, input mixing, silence, the output level and its sanity
// check, voice clones and the twin, and saving and loading a module's parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Probe.h"
#include "Storage.h"
#include "TestSupport.h"

namespace {

constexpr int kN = 256;

void ExpectAll(const float* x, int n, float v, float tol = 1e-6f)
{
    for (int i = 0; i < n; i++) ASSERT_NEAR(x[i], v, tol) << "sample " << i;
}

}   // namespace

TEST(MachineFrame, PulledTwiceRendersOnce)
{
    ProbePatch p;
    CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.5f));
    CProbe* a = p.Add(new CProbe(CProbe::kPass));
    CProbe* b = p.Add(new CProbe(CProbe::kPass));
    CProbe* c = p.Add(new CProbe(CProbe::kPass));
    p.Connect(a, src);
    p.Connect(b, src);
    p.Connect(c, a);
    p.Connect(c, b);

    p.NextBlock();
    CSignalBuffer* out = c->GetData(kN);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(src->m_iRenders, 1);
    EXPECT_EQ(a->m_iRenders, 1);
    EXPECT_EQ(b->m_iRenders, 1);
    ExpectAll(out->m_pLeft, kN, 1.0f);   // two paths of 0.5
    EXPECT_EQ(c->GetData(kN), out);   // a second pull returns the same buffer
    EXPECT_EQ(src->GetData(kN), src->m_pOutput);
    EXPECT_EQ(src->m_iRenders, 1);
    EXPECT_EQ(c->m_iRenders, 1);
    EXPECT_EQ(src->m_bSkippedBlock, 0);

    p.NextBlock();
    p.NextBlock();   // the module sat out a block
    c->GetData(kN);
    EXPECT_EQ(src->m_iRenders, 2);
    EXPECT_EQ(src->m_bSkippedBlock, 1);
}

TEST(MachineFrame, InputsAndMixing)
{
    // A module that needs inputs and has none returns a silent block of the asked length.
    {
        ProbePatch p;
        CProbe* a = p.Add(new CProbe(CProbe::kPass));
        p.NextBlock();
        CSignalBuffer* out = a->GetData(100);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(out->m_bSilent);
        EXPECT_EQ(out->m_iLength, 100);
        ExpectAll(out->m_pLeft, 100, 0.0f, 0.0f);
        EXPECT_EQ(a->m_iRenders, 0);
    }
    // One input at 1.0: the input's own buffer, no copy; at 0.5 a separate buffer of half.
    {
        ProbePatch p;
        CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.8f));
        CProbe* a = p.Add(new CProbe(CProbe::kPass));
        p.Connect(a, src, 1.0f);
        p.NextBlock();
        a->GetData(kN);
        EXPECT_EQ(a->m_pSeenInput, src->m_pOutput);
        EXPECT_EQ(a->m_pMix, nullptr);
        a->m_fAmounts[0] = 0.5f;
        p.NextBlock();
        CSignalBuffer* out = a->GetData(kN);
        ASSERT_NE(a->m_pMix, nullptr);
        EXPECT_EQ(a->m_pSeenInput, a->m_pMix);
        EXPECT_EQ(a->m_pMix->m_iCapacity, 256);
        ExpectAll(a->m_pMix->m_pLeft, kN, 0.4f);
        ExpectAll(out->m_pLeft, kN, 0.4f);
        // Back to one input at 1.0: the input's own buffer again; the mixing buffer stays (the
        // render never frees it).
        CSignalBuffer* mix = a->m_pMix;
        a->m_fAmounts[0] = 1.0f;
        p.NextBlock();
        a->GetData(kN);
        EXPECT_EQ(a->m_pSeenInput, src->m_pOutput);
        EXPECT_EQ(a->m_pMix, mix);
    }
    // A stereo and a mono input: the mix has two channels, the mono input in both.
    {
        ProbePatch p;
        CProbe* st = p.Add(new CProbe(CProbe::kConstant, 0.5f));
        st->m_iChannels = 2;
        CProbe* mono = p.Add(new CProbe(CProbe::kConstant, 0.25f));
        CProbe* a = p.Add(new CProbe(CProbe::kPass));
        a->m_iChannels = 2;
        p.Connect(a, st);
        p.Connect(a, mono);
        p.NextBlock();
        CSignalBuffer* out = a->GetData(kN);
        ASSERT_EQ(a->m_pMix->m_iChannels, 2);
        ExpectAll(a->m_pMix->m_pLeft, kN, 0.75f);
        ExpectAll(a->m_pMix->m_pRight, kN, 0.75f);
        ASSERT_EQ(out->m_iChannels, 2);
        ExpectAll(out->m_pRight, kN, 0.75f);
    }
}

TEST(MachineFrame, DisabledModulePassesItsInput)
{
    ProbePatch p;
    CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.5f));
    CProbe* a = p.Add(new CProbe(CProbe::kPass));
    p.Connect(a, src);
    a->m_pGain->SetValue(0.5f);
    a->m_bEnabled = 0;
    p.NextBlock();
    EXPECT_EQ(a->GetData(kN), src->m_pOutput);
    EXPECT_EQ(a->m_iRenders, 0);
    a->m_iFlags |= kMachineKeepOutput;
    p.NextBlock();
    EXPECT_EQ(a->GetData(kN), a->m_pOutput);
}

TEST(MachineFrame, InputSilenceGate)
{
    struct Case {
        int silentBlocksBefore;
        bool inputSilent, checkOutput;
        int outputSilentFrames;
        bool gated;
    } cases[] = {
        {0, true, false, 0, false},   // 128 silent frames: below the threshold
        {1, true, false, 0, true},  {1, true, true, 0, false}, {1, true, true, 256, true}, {3, false, false, 0, false},
    };
    for (const Case& c : cases) {
        ProbePatch p;
        CProbe* a = p.Add(new CProbe(CProbe::kPass));
        p.NextBlock();
        a->GetData(kN);   // creates the output
        CSignalBuffer in;
        in.Init(kN, true, 1);
        in.m_bSilent = 1;
        for (int i = 0; i < c.silentBlocksBefore; i++) a->CheckInputSilence(&in, 128, 256, false);
        a->m_iSilentOutFrames = c.outputSilentFrames;
        in.m_bSilent = c.inputSilent ? 1 : 0;
        CSignalBuffer* r = a->CheckInputSilence(&in, 128, 256, c.checkOutput);
        EXPECT_EQ(r != nullptr, c.gated) << "case " << (&c - cases);
        if (r) {
            EXPECT_TRUE(r->m_bSilent);
        }
    }
}

TEST(MachineFrame, OutputLevelIsUntouchedAtOneAndRampsExactly)
{
    ProbePatch p;
    CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.7f));
    p.NextBlock();
    CSignalBuffer* out = src->GetData(kN);
    ExpectAll(out->m_pLeft, kN, 0.7f, 0.0f);   // bit for bit: the level of 1 is not applied
    p.NextBlock();
    src->GetData(kN);
    ExpectAll(out->m_pLeft, kN, 0.7f, 0.0f);

    src->m_pOut->SetValue(0.5f);
    p.NextBlock();
    out = src->GetData(kN);
    for (int i = 0; i < 63; i++) ASSERT_NEAR(out->m_pLeft[i], 0.7f * (1.0f - 0.5f * (float)(i + 1) / 64), 1e-5f);
    EXPECT_EQ(src->m_OutRamp.m_fValue, 0.5f);   // lands exactly
    ExpectAll(out->m_pLeft + 63, kN - 63, 0.7f * 0.5f, 0.0f);
    p.NextBlock();
    out = src->GetData(kN);
    ExpectAll(out->m_pLeft, kN, 0.35f, 1e-7f);
    EXPECT_NEAR(testsupport::ToDb(testsupport::Rms(out->m_pLeft, kN) / 0.7), -6.0206, 0.001);
}

// A block that is not finite or above the limit anywhere is silenced, marked broken and
// reported once; the module stays silent until Reset.
TEST(MachineFrame, BrokenOutputIsSilencedUntilReset)
{
    struct Case {
        int at;
        float value;
    } cases[] = {
        {0, 20000.0f},
        {0, -20000.0f},
        {100, std::numeric_limits<float>::quiet_NaN()},
        {255, std::numeric_limits<float>::infinity()},
        {17, 10001.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sample " << c.at << " = " << c.value);
        ProbePatch p;
        CProbe* src = p.Add(new CProbe(CProbe::kConstant, 0.5f));
        src->m_iChannels = 2;
        CProbe* mix = p.Add(new CProbe(CProbe::kPass));
        CProbe* other = p.Add(new CProbe(CProbe::kConstant, 0.25f));
        p.Connect(mix, src);
        p.Connect(mix, other);
        src->m_iInjectAt = c.at;
        src->m_fInject = c.value;

        testing::internal::CaptureStdout();
        for (int block = 0; block < 3; block++) {
            p.NextBlock();
            CSignalBuffer* out = mix->GetData(kN);
            ExpectAll(out->m_pLeft, kN, 0.25f);   // only the healthy input is heard
            EXPECT_TRUE(src->m_bBroken);
            EXPECT_TRUE(src->m_pOutput->m_bBroken);
            ExpectAll(src->m_pOutput->m_pLeft, kN, 0.0f, 0.0f);
            ExpectAll(src->m_pOutput->m_pRight, kN, 0.0f, 0.0f);
        }
        EXPECT_EQ(src->m_iRenders, 1);   // silent without rendering from then on
        src->Reset();
        EXPECT_FALSE(src->m_bBroken);
        p.NextBlock();
        mix->GetData(kN);
        EXPECT_EQ(src->m_iRenders, 2);
        EXPECT_TRUE(src->m_bBroken);   // broke again, not reported again
        std::string printed = testing::internal::GetCapturedStdout();
        size_t first = printed.find("Probe");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(printed.find("Probe", first + 1), std::string::npos);
    }
}

// The check finds a bad value wherever it sits and keeps a block whose values are all within
// the limit, however their bit patterns mix (values apart in size, values at the limit), in
// blocks of any length.
TEST(MachineFrame, OutputCheckKeepsEveryBlockWithinTheLimit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float level;   // every sample
        int at;   // one sample set to value (-1: none)
        float value;
        int frames;
        bool broken;
    } cases[] = {
        {0.5f, -1, 0.0f, kN, false},
        {-9999.0f, 77, 9999.5f, kN, false},
        {10000.0f, 3, -10000.0f, kN, false},   // at the limit, not above it
        {3.0f, 5, 0.001f, kN, false},   // bits that OR to above the limit
        {-7000.0f, 250, 1.0e-30f, kN, false},
        {3.0f, 200, nan, kN, true},
        {3.0f, 255, 10000.001f, kN, true},
        {0.25f, 130, -10001.0f, kN, true},
        {0.25f, 0, std::numeric_limits<float>::infinity(), kN, true},
        {0.25f, 63, nan, 64, true},
        {3.0f, 40, 0.5f, 100, false},
        {0.25f, 99, -20000.0f, 100, true},
        {0.25f, 70, nan, 71, true},
        {2.0f, 6, 0.25f, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", sample " << c.at << " = " << c.value << ", "
                                        << c.frames << " frames");
        ProbePatch p;
        CProbe* src = p.Add(new CProbe(CProbe::kConstant, c.level));
        src->m_iInjectAt = c.at;
        src->m_fInject = c.value;
        testing::internal::CaptureStdout();
        p.NextBlock();
        CSignalBuffer* out = src->GetData(c.frames);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(src->m_bBroken != 0, c.broken);
        if (c.broken) continue;
        for (int i = 0; i < c.frames; i++) ASSERT_EQ(out->m_pLeft[i], i == c.at ? c.value : c.level) << "sample " << i;
    }
}

TEST(MachineFrame, ModulatedParameterDrivesTheBlock)
{
    ProbePatch p;
    CProbe* lfo = p.Add(new CProbe(CProbe::kConstant, 0.5f));
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    a->m_pGain->SetValue(0.25f);
    a->m_pGain->m_iSourceCount = 1;
    a->m_pGain->SetModSource(0, p.BoxOf(lfo), 1.0f);
    p.NextBlock();
    CSignalBuffer* out = a->GetData(kN);
    ExpectAll(out->m_pLeft, kN, 0.5f);   // 0.25 + 0.5 x half the range
    EXPECT_TRUE(a->m_bParamModulated[0]);
    EXPECT_FLOAT_EQ(a->m_fFirstGain, 0.5f);
    EXPECT_FLOAT_EQ(a->m_pGain->m_fBaseValue, 0.5f);
    EXPECT_EQ(lfo->m_iRenders, 1);

    // "Out" modulated: applied per sample.
    a->m_pOut->m_iSourceCount = 1;
    a->m_pOut->SetModSource(0, p.BoxOf(lfo), -1.0f);
    p.NextBlock();
    out = a->GetData(kN);
    ExpectAll(out->m_pLeft, kN, 0.5f * 0.75f);
}

TEST(MachineFrame, CpuMeterCountsClonesForTheirMaster)
{
    ProbePatch p;
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    g_bCpuMeter = true;
    p.NextBlock();
    a->SetVoiceCount(2);
    a->GetData(kN);
    int64_t master = a->m_iCpuTicks;
    a->m_pVoices[0]->GetData(kN);
    a->m_pVoices[1]->GetData(kN);
    g_bCpuMeter = false;
    EXPECT_GT(master, 0);
    EXPECT_GT(a->m_iCpuTicks, master);
    EXPECT_EQ(a->m_pVoices[0]->m_iCpuTicks, 0);
}

TEST(MachineFrame, OversamplingOfReceivedSignals)
{
    CProbe m;
    CSignalBuffer pitch, trigger;
    pitch.Init(256, true, 16);
    trigger.Init(256, true, 4);
    int factor = 1, log2 = 0;
    m.GetSignalOversampling(&factor, &log2);
    EXPECT_EQ(factor, 1);
    m.m_pPitchSignal = &pitch;
    m.m_pTriggerSignal = &trigger;
    m.m_bHasTriggerSignal = 1;
    m.GetSignalOversampling(&factor, &log2);
    EXPECT_EQ(factor, 4);   // only a signal handed over in this block counts
    EXPECT_EQ(log2, 2);
    m.m_bHasPitchSignal = 1;
    m.GetSignalOversampling(&factor, &log2);
    EXPECT_EQ(factor, 16);
    EXPECT_EQ(log2, 4);
}

TEST(MachineFrame, EventsReachTheModuleWithItsTag)
{
    ProbePatch p;
    CMidiEvents* events = p.m_pPatch->m_pEvents;   // the list the patch owns
    ASSERT_NE(events, nullptr);
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    a->m_iTag = 1 << 3;
    EXPECT_EQ(a->GetEvents(), events);
    EXPECT_EQ(events->m_iTagMask, 1 << 3);
    EXPECT_EQ(a->m_iEventCursor, 0);
}

// A module that hands on tags for several voices in a block (PropagateTag) reaches the
// sources of every parameter with each tag, also after sources come and go between blocks.
TEST(MachineFrame, TagsReachTheSourcesOfEveryBlock)
{
    ProbePatch p;
    CProbe* a = p.Add(new CProbe(CProbe::kPass));
    CProbe* s1 = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    CProbe* s2 = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    auto modulate = [&](CParam* param, CProbe* source) {
        param->m_iSourceCount = source ? 1 : 0;
        param->SetModSource(source ? 0 : -1, source ? p.BoxOf(source) : nullptr, 0.5f);
    };
    struct Step {
        int block;
        CParam* param;   // gets `source` (null: loses its sources) before the block's calls
        CProbe* source;
        int tags[2];   // handed on in turn
        int s1, s2;   // the sources' tags after each call (-1: the tag handed on)
    };
    const Step steps[] = {
        {1, nullptr, nullptr, {1 << 1, 1 << 2}, 0, 0},
        {2, a->m_pGain, s1, {1 << 3, 1 << 4}, -1, 0},
        {3, a->m_pOut, s2, {1 << 5, 1 << 6}, -1, -1},
        {4, a->m_pGain, nullptr, {1 << 7, 1 << 8}, 1 << 6, -1},
        {5, a->m_pGain, s2, {1 << 9, 1 << 10}, 1 << 6, -1},
        {6, a->m_pOut, nullptr, {1 << 11, 1 << 12}, 1 << 6, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.block);
        p.NextBlock();
        if (step.param) modulate(step.param, step.source);
        for (int tag : step.tags) {
            a->PropagateTag(tag);
            EXPECT_EQ(s1->m_iTag, step.s1 < 0 ? tag : step.s1);
            EXPECT_EQ(s2->m_iTag, step.s2 < 0 ? tag : step.s2);
        }
    }
}

// A module that is its own owner gives its voice count to its parameters with sources at the
// start of its block (a switch with sources and a parameter without keep theirs), and a count
// that moves clears the mark its clones copy by; a count already held leaves the mark.
TEST(MachineFrame, ParametersWithSourcesTakeTheMastersVoiceCount)
{
    ProbePatch p;
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 1.0f, 3));
    CProbe* s = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    CParam* sourced = a->m_pParams[2];   // "A"
    CParam* sourcedSwitch = a->m_pParams[3];   // "B", made a switch
    CParam* plain = a->m_pParams[4];   // "C"
    for (CParam* q : {sourced, sourcedSwitch}) {
        q->m_iSourceCount = 1;
        q->SetModSource(0, p.BoxOf(s), 0.5f);
    }
    sourcedSwitch->m_iFlags = (sourcedSwitch->m_iFlags & ~kParamKindMask) | kParamKindSwitch;
    ASSERT_TRUE(sourced->HasSources());
    ASSERT_FALSE(sourcedSwitch->HasSources());
    struct Step {
        int voices;   // the module's count for the block
        int before;   // the sourced parameter's count before it
        bool cleared;   // the clones' mark is cleared
    };
    const Step steps[] = {{3, 0, true}, {3, 3, false}, {2, 3, true}, {2, 2, false}, {0, 2, true}, {5, 5, false}};
    int block = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(++block);
        p.NextBlock();
        a->SetVoiceCount(step.voices);
        sourced->m_iVoiceCount = step.before;
        sourcedSwitch->m_iVoiceCount = plain->m_iVoiceCount = 7;
        a->m_iParamsMark = 41;
        ASSERT_TRUE(a->GetData(kN));
        EXPECT_EQ(sourced->m_iVoiceCount, step.voices);
        EXPECT_EQ(sourcedSwitch->m_iVoiceCount, 7);
        EXPECT_EQ(plain->m_iVoiceCount, 7);
        EXPECT_EQ(a->m_iParamsMark, step.cleared ? 0u : 41u);
    }
}

// ---------------------------------------------------------------------------------------
// Voices.

TEST(MachineVoices, CloneTrimmingAfterTheKeepTime)
{
    ProbePatch p;
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    const int64_t B = 10;
    p.m_pPatch->m_lBlock = B;
    a->SetVoiceCount(4);
    EXPECT_EQ(a->m_iVoiceCount, 4);
    EXPECT_EQ(a->m_iVoiceAlloc, 4);
    CMachine* third = a->m_pVoices[2];
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->m_iVoiceIndex, 2);
    EXPECT_EQ(third->m_pMaster, a);
    EXPECT_EQ(static_cast<CProbe*>(third)->m_pGain->m_iVoiceIndex, 2);

    p.m_pPatch->m_lBlock = B + 1;
    a->SetVoiceCount(2);
    EXPECT_EQ(a->m_iVoiceCount, 2);
    EXPECT_EQ(a->m_iVoiceAlloc, 4);   // surplus clones are kept
    EXPECT_EQ(a->m_pVoices[2], third);
    p.m_pPatch->m_lBlock = B + 900;
    a->SetVoiceCount(3);   // growing again reuses the kept clone
    EXPECT_EQ(a->m_pVoices[2], third);
    EXPECT_EQ(third->m_lBlock, -1);   // and lets it render in this block
    a->SetVoiceCount(2);

    p.m_pPatch->m_lBlock = B + 900 + 1720;
    a->SetVoiceCount(2);
    EXPECT_EQ(a->m_iVoiceAlloc, 4);
    p.m_pPatch->m_lBlock = B + 900 + 1721;
    a->SetVoiceCount(2);
    EXPECT_EQ(a->m_iVoiceAlloc, 2);
    EXPECT_EQ(a->m_pVoices[2], nullptr);
    EXPECT_EQ(a->m_pVoices[3], nullptr);
    EXPECT_NE(a->m_pVoices[1], nullptr);
    EXPECT_EQ(a->m_lVoiceStamp, B + 900 + 1721);
}

// A chain rendered once per voice, as a voice allocator pulls it: the module for voice 0 and
// clone k - 1 for voice k. Each clone pulls its input's clone and receives its voice's signals.
TEST(MachineVoices, ChainRendersPerVoiceWithItsSignals)
{
    ProbePatch p;
    CProbe* lfo = p.Add(new CProbe(CProbe::kConstant, 0.5f));
    CProbe* src = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    CProbe* amp = p.Add(new CProbe(CProbe::kPass));
    p.Connect(amp, src);
    src->m_pGain->SetValue(0.25f);
    src->m_pGain->m_iSourceCount = 1;
    src->m_pGain->SetModSource(0, p.BoxOf(lfo), 1.0f);

    const int voices = 4;
    CSignalBuffer pitch[voices];
    for (CSignalBuffer& s : pitch) s.Init(kN, true, 1);
    for (int block = 0; block < 3; block++) {
        p.NextBlock();
        amp->SetVoiceCount(voices - 1);
        for (int v = 0; v < voices; v++) {
            CMachine* m = v == 0 ? amp : amp->m_pVoices[v - 1];
            ASSERT_NE(m, nullptr);
            m->m_pPitchSignal = &pitch[v];
            m->m_bHasPitchSignal = 1;
            m->m_iVoiceNumber = v - 1;
            m->m_fVoiceContext[2] = 0.1f * (float)(v + 1);
            CSignalBuffer* out = m->GetData(kN);
            ExpectAll(out->m_pLeft, kN, 0.5f);
            CProbe* s = static_cast<CProbe*>(v == 0 ? (CMachine*)src : src->m_pVoices[v - 1]);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->m_pSeenPitch, &pitch[v]);
            EXPECT_TRUE(s->m_bSeenPitch);
            EXPECT_EQ(s->m_iSeenVoiceNumber, v - 1);
            EXPECT_FLOAT_EQ(s->m_fVoiceContext[2], 0.1f * (float)(v + 1));
            EXPECT_EQ(s->m_iRenders, block + 1);
            // The modulation source of a clone's parameter is the source's clone of that voice.
            CProbe* l = static_cast<CProbe*>(v == 0 ? (CMachine*)lfo : lfo->m_pVoices[v - 1]);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->m_iRenders, block + 1);
            EXPECT_EQ(l->m_iSeenVoiceNumber, v - 1);
        }
        EXPECT_EQ(src->m_iInstances, voices);
        EXPECT_EQ(src->m_iVoiceCount, voices - 1);
        EXPECT_EQ(lfo->m_iVoiceCount, voices - 1);
    }
    EXPECT_FALSE(src->m_bHasPitchSignal);   // must be handed over again next block
}

// The voice clones take their master's inputs and amounts at the start of every block: an
// input added, removed or turned while the voices play is heard by every voice from the next
// block on.
TEST(MachineVoices, ClonesFollowTheirMastersInputs)
{
    ProbePatch p;
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 1.0f));
    CProbe* b = p.Add(new CProbe(CProbe::kConstant, 0.25f));
    CProbe* amp = p.Add(new CProbe(CProbe::kPass));
    p.Connect(amp, a);
    struct Step {
        const char* what;
        void (*edit)(ProbePatch&, CProbe* a, CProbe* b, CProbe* amp);
        float expected;
    } steps[] = {
        {"one input", [](ProbePatch&, CProbe*, CProbe*, CProbe*) {}, 1.0f},
        {"a second input at 0.5",
         [](ProbePatch& pp, CProbe*, CProbe* bb, CProbe* m) {
             pp.Connect(m, bb, 0.5f);
             m->PrepareMix();
         },
         1.125f},
        {"the first input removed", [](ProbePatch& pp, CProbe* aa, CProbe*, CProbe* m) { m->RemoveInputBox(pp.BoxOf(aa)); },
         0.125f},
        {"its amount turned to 1", [](ProbePatch&, CProbe*, CProbe*, CProbe* m) { m->m_fAmounts[0] = 1.0f; }, 0.25f},
        {"the first input back at 2",
         [](ProbePatch& pp, CProbe* aa, CProbe*, CProbe* m) {
             pp.Connect(m, aa, 2.0f);
             m->PrepareMix();
         },
         2.25f},
    };
    const int voices = 4;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit(p, a, b, amp);
        for (int block = 0; block < 2; block++) {
            p.NextBlock();
            amp->SetVoiceCount(voices - 1);
            for (int v = 0; v < voices; v++) {
                SCOPED_TRACE(testing::Message() << "voice " << v << ", block " << block);
                CMachine* m = v == 0 ? amp : amp->m_pVoices[v - 1];
                ASSERT_NE(m, nullptr);
                ExpectAll(m->GetData(kN)->m_pLeft, kN, step.expected);
                ASSERT_EQ(m->m_iInputCount, amp->m_iInputCount);
                for (int i = 0; i < amp->m_iInputCount; i++) {
                    EXPECT_EQ(m->m_pInputs[i], amp->m_pInputs[i]);
                    EXPECT_EQ(m->m_fAmounts[i], amp->m_fAmounts[i]);
                }
                EXPECT_EQ(m->m_pFirstInput, amp->m_pFirstInput);
            }
        }
    }
}

// A module that renders stereo by running its mono code twice: the twin computes the right
// channel from the parameters' second values.
TEST(MachineVoices, TwinRendersTheRightChannel)
{
    ProbePatch p;
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 0.8f));
    CParam* g = a->m_pGain;
    g->Init("Gain", 0x800011, nullptr, 0.0f, 1.0f, 1.0f);
    a->m_bUseTwin = true;
    a->m_iChannels = 2;
    g->m_fValue = 0.25f;
    g->m_fValue2 = 0.75f;
    for (int block = 0; block < 2; block++) {
        p.NextBlock();
        CSignalBuffer* out = a->GetData(kN);
        ASSERT_NE(a->m_pTwin, nullptr);
        EXPECT_EQ(a->m_pTwin->m_iVoiceIndex, -2);
        ASSERT_EQ(out->m_iChannels, 2);
        ExpectAll(out->m_pLeft, kN, 0.2f);
        ExpectAll(out->m_pRight, kN, 0.6f);
        EXPECT_EQ(a->m_iInstances, 2);
    }
    // The output level applies to both channels once.
    a->m_pOut->SetValue(0.5f);
    p.NextBlock();
    a->GetData(kN);
    p.NextBlock();
    CSignalBuffer* out = a->GetData(kN);
    ExpectAll(out->m_pLeft, kN, 0.1f);
    ExpectAll(out->m_pRight, kN, 0.3f);
}

TEST(MachineFrame, HistoryRotatesWhileTheEditorIsAttached)
{
    ProbePatch p;
    CProbe* a = p.Add(new CProbe(CProbe::kConstant, 0.5f));
    p.m_pPatch->m_bEditorAttached = 1;
    const float* seen[3];
    for (int block = 0; block < 3; block++) {
        p.NextBlock();
        CSignalBuffer* out = a->GetData(kN);
        seen[block] = out->m_pLeft;
        EXPECT_EQ(out->m_iWriteBlock, (block + 1) % 3);
        EXPECT_EQ(out->m_iReadBlock, out->m_iWriteBlock);
        ExpectAll(out->m_pLeft, kN, 0.5f);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
}

// ---------------------------------------------------------------------------------------
// Saving and loading a module's parameters.

namespace {

void SetValues(CProbe* m, float base)
{
    for (int i = 0; i < m->m_iParamCount; i++) m->m_pParams[i]->SetValue(base + 0.01f * (float)i);
}

}   // namespace

TEST(MachineStore, ParameterCountsThatDiffer)
{
    struct Case {
        int savedExtra, loadedExtra;
    } cases[] = {{1, 3}, {5, 3}, {3, 3}, {0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << 2 + c.savedExtra << " saved, " << 2 + c.loadedExtra << " in the module");
        CProbe* saved = new CProbe(CProbe::kConstant, 0.5f, c.savedExtra);
        saved->m_iModeFlags = 5;
        SetValues(saved, 0.5f);
        CStorage s;
        s.WriteObject(saved);
        int marker = 0x5eed;
        s.WriteInt(&marker);   // the next object must still read from its own place
        delete saved;

        CProbe* loaded = new CProbe(CProbe::kConstant, 0.5f, c.loadedExtra);
        s.Rewind();
        EXPECT_TRUE(s.ReadObject(loaded));
        int after = 0;
        s.ReadInt(&after);
        EXPECT_EQ(after, marker);
        EXPECT_EQ(loaded->m_iLoadedVersion, 3);
        EXPECT_EQ(loaded->m_iModeFlags, 5u);
        int stored = 2 + c.savedExtra;
        for (int i = 0; i < loaded->m_iParamCount; i++) {
            CParam* q = loaded->m_pParams[i];
            if (i < stored) {
                EXPECT_FLOAT_EQ(q->m_fValue, 0.5f + 0.01f * (float)i) << q->m_pszName;
            } else {
                EXPECT_FLOAT_EQ(q->m_fValue, q->m_fDefault) << q->m_pszName;
                EXPECT_TRUE(q->RefreshRequested());
            }
        }
        delete loaded;
    }
}

TEST(MachineStore, HugeStoredCountEndsAtTheChunk)
{
    CStorage s;
    s.BeginChunk();
    int word = 3, count = 0x7fffffff;
    s.WriteInt(&word);
    s.WriteInt(&count);
    CParam one;
    one.Init("Out", 49, nullptr, 0.0f, 1.0f, 1.0f);
    one.SetValue(0.25f);
    s.WriteObject(&one);
    s.EndChunk();
    s.Rewind();
    CProbe* m = new CProbe(CProbe::kConstant, 0.5f, 0);
    m->m_pGain->SetValue(0.3f);
    s.ReadObject(m);
    EXPECT_FLOAT_EQ(m->m_pOut->m_fValue, 0.25f);
    EXPECT_FLOAT_EQ(m->m_pGain->m_fValue, 0.3f);   // nothing stored for it: left as it was read
    delete m;
}
