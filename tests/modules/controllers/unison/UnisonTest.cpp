// "Unison": the spread layouts, the detuned pitches measured from the voices' pitch signals and
// from the spectrum of the summed sound, the pass-through of a single voice, the 128-index
// limit under a voice allocator, old stored layouts and stored option indices.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "../notepitch/Recorder.h"
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "ModuleHarness.h"
#include "TestSupport.h"
#include "modules/controllers/Unison.h"

namespace {

using testsupport::ToneOf;

// One "Unison" pulling a recorder that plays a sine at the pitch it receives, with a steady
// pitch handed to the unison (and to its voice clones) before every block.
class UnisonRig {
public:
    explicit UnisonRig(float hz = 440.0f)
    {
        g_iSampleRate = 44100;
        m_pPatch = new CInstrument;
        m_pUni = new CUnison;
        m_pRec = new CRecorder(CRecorder::kSine, 0.25f);
        std::snprintf(m_aBoxes[0].m_szName, kBoxNameSize, "Controller1");
        std::snprintf(m_aBoxes[1].m_szName, kBoxNameSize, "Generator1");
        m_aBoxes[0].m_pMachine = m_pUni;
        m_aBoxes[1].m_pMachine = m_pRec;
        m_pUni->m_pInstrument = m_pPatch;
        m_pUni->m_iBoxIndex = 1;
        m_pRec->m_pInstrument = m_pPatch;
        m_pUni->m_pInputs[0] = &m_aBoxes[1];
        m_pUni->m_fAmounts[0] = 1.0f;
        m_pUni->m_iInputCount = 1;
        m_pUni->m_pFirstInput = &m_aBoxes[1];
        m_Pitch.Init(256, true, 1);
        for (int i = 0; i < m_Pitch.m_iCapacity; i++) m_Pitch.m_pLeft[i] = hz;
    }
    ~UnisonRig()
    {
        delete m_pUni;
        delete m_pRec;
        delete m_pPatch;
    }
    UnisonRig(const UnisonRig&) = delete;
    UnisonRig& operator=(const UnisonRig&) = delete;

    void Feed(CMachine* m)
    {
        m->m_pPitchSignal = &m_Pitch;
        m->m_bHasPitchSignal = 1;
    }
    // A new block whose event list holds a held note (it opens every recorder's gate).
    void NextBlock()
    {
        m_pPatch->m_lBlock++;
        CMidiEvents* e = m_pPatch->m_pEvents;
        e->Clear();
        e->m_Events[e->m_iCount++] = MidiEvent{69, 100, -1, 0, 0x90, 0};
    }
    // One block of the unison alone (no allocator downstream).
    const CSignalBuffer* Block()
    {
        NextBlock();
        Feed(m_pUni);
        return m_pUni->GetData(256);
    }
    void Render(int blocks)
    {
        for (int b = 0; b < blocks; b++) {
            const CSignalBuffer* o = Block();
            for (int i = 0; i < 256; i++) m_Out.push_back(o ? o->m_pLeft[i] : 0.0f);
        }
    }
    // The pitch signal the recorder (or its clone) of chain index g received last.
    const std::vector<float>& PitchOf(int g) const
    {
        const CRecorder* r = g == 0 ? m_pRec : static_cast<const CRecorder*>(m_pRec->m_pVoices[g - 1]);
        return r->Last().pitch;
    }

    CInstrument* m_pPatch;
    CUnison* m_pUni;
    CRecorder* m_pRec;
    CBox m_aBoxes[2];
    CSignalBuffer m_Pitch;
    std::vector<float> m_Out;
};

// ---------------------------------------------------------------------------------------

TEST(UnisonSpread, LayoutsByVoiceCount)
{
    struct Case {
        const char* name;
        int n, mode;
        bool roots;
        std::vector<float> expected;
        int centre;
    };
    const Case cases[] = {
        {"five by roots", 5, 0, true, {-1.0f, -0.3867f, 0.0f, 0.3867f, 1.0f}, 2},
        {"three by roots", 3, 0, true, {-1.0f, 0.0f, 1.0f}, 1},
        {"four evenly", 4, 0, false, {-1.0f, -0.5f, 0.0f, 0.5f}, 2},
        {"straight from the first", 3, 1, false, {0.0f, 0.5f, 1.0f}, 0},
        {"Super with two", 2, 3, true, {-1.0f, 1.0f}, 0},
        {"one voice", 1, 0, true, {0.0f}, 0},
    };
    float roots[kUnisonVoices];
    CUnison::MakeRoots(roots);
    EXPECT_FLOAT_EQ(roots[0], std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(roots[2], std::sqrt(5.0f));
    EXPECT_FLOAT_EQ(roots[15], std::sqrt(20.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float t[kUnisonVoices];
        int centre = -1;
        CUnison::ComputeSpread(t, c.n, c.mode, &centre, c.roots, true, roots);
        EXPECT_EQ(centre, c.centre);
        for (int i = 0; i < c.n; i++) EXPECT_NEAR(t[i], c.expected[(size_t)i], 5e-4) << "position " << i;
    }
}

// ---------------------------------------------------------------------------------------

TEST(UnisonPitch, ThreeVoicesDetuneByTheLaw)
{
    struct Case {
        const char* name;
        float law;   // the second "Spread": 0 exponential, 1 linear
        double low, high;
    };
    // Linear law with the engine's fast power of two: 440 x (2^(1/12) - 1) = 25.25 Hz apart.
    const Case cases[] = {
        {"linear", 1.0f, 414.75, 465.25},
        {"exponential", 0.0f, 415.96, 465.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnisonRig rig;
        rig.m_pUni->m_pVoicesParam->SetValue(3.0f);
        rig.m_pUni->m_pKybd->SetValue(0.0f);
        rig.m_pUni->m_pDetune->SetValue(1.0f);
        rig.m_pUni->m_pLaw->SetValue(c.law);
        rig.Render(176);
        std::vector<double> pitches;
        for (int g = 0; g < 3; g++) pitches.push_back(rig.PitchOf(g).at(100));
        std::sort(pitches.begin(), pitches.end());
        EXPECT_NEAR(pitches[0], c.low, 0.5);
        EXPECT_NEAR(pitches[1], 440.0, 0.01);
        EXPECT_NEAR(pitches[2], c.high, 0.5);

        // The three tones are the strongest components of the sum; between them nothing stands out.
        const size_t from = 2048, to = 2048 + 44100;
        const double a0 = ToneOf(rig.m_Out, from, to, c.low, 44100.0);
        const double a1 = ToneOf(rig.m_Out, from, to, 440.0, 44100.0);
        const double a2 = ToneOf(rig.m_Out, from, to, c.high, 44100.0);
        const double gap = ToneOf(rig.m_Out, from, to, 452.0, 44100.0);
        EXPECT_NEAR(a0, a1, 0.2 * a1);
        EXPECT_NEAR(a2, a1, 0.2 * a1);
        EXPECT_LT(gap, 0.05 * a1);
        // Three equal voices: the power gain 1 / sqrt(2) on each, so sqrt(1 / sqrt(2)) in amplitude.
        EXPECT_NEAR(a1, 0.25 * std::sqrt(1.0 / std::sqrt(2.0)), 0.01);
    }
}

TEST(UnisonPitch, OneVoicePassesTheChainThrough)
{
    UnisonRig rig(261.63f);
    rig.Render(40);
    EXPECT_FALSE(rig.m_pRec->m_aBlocks.empty());
    for (float f : rig.PitchOf(0)) EXPECT_FLOAT_EQ(f, 261.63f);
    EXPECT_NEAR(ToneOf(rig.m_Out, 1024, 9216, 261.63, 44100.0), 0.25, 0.005);
}

TEST(UnisonPitch, MajorChordStacksThirdAndFifth)
{
    UnisonRig rig;
    rig.m_pUni->m_pVoicesParam->SetValue(3.0f);
    rig.m_pUni->m_pChord->SetValue(2.0f);
    rig.m_pUni->m_pKybd->SetValue(0.0f);
    rig.m_pUni->m_pDetune->SetValue(0.0f);
    rig.Render(4);
    EXPECT_NEAR(rig.PitchOf(0).at(10), 440.0, 0.01);
    EXPECT_NEAR(rig.PitchOf(1).at(10), 440.0 * std::pow(2.0, 4.0 / 12), 440.0 * 0.004);
    EXPECT_NEAR(rig.PitchOf(2).at(10), 440.0 * std::pow(2.0, 7.0 / 12), 440.0 * 0.004);
}

// ---------------------------------------------------------------------------------------

TEST(UnisonVoices, SixteenUnderEightNoteVoicesFillTheIndexRange)
{
    struct Case {
        int noteVoices;
        bool overflow;
    };
    for (const Case& c : {Case{8, false}, Case{12, true}}) {
        SCOPED_TRACE(c.noteVoices);
        UnisonRig rig;
        rig.m_pUni->m_pVoicesParam->SetValue(16.0f);
        for (int block = 0; block < 2; block++) {
            rig.NextBlock();
            // As a "NotePitch" of that many voices drives its chain: master first, then the clones.
            rig.m_pUni->SetVoiceCount(c.noteVoices - 1);
            for (int v = 0; v < c.noteVoices; v++) {
                CMachine* m = v == 0 ? rig.m_pUni : rig.m_pUni->m_pVoices[v - 1];
                ASSERT_NE(m, nullptr);
                rig.Feed(m);
                const CSignalBuffer* o = m->GetData(256);
                ASSERT_NE(o, nullptr);
                for (int i = 0; i < 256; i++) ASSERT_TRUE(std::isfinite(o->m_pLeft[i]));
            }
        }
        EXPECT_EQ(rig.m_pUni->m_iTotal, 127);
        EXPECT_EQ(rig.m_pRec->m_iVoiceCount, 127);
        bool overflow = rig.m_pUni->m_bOverflow != 0;
        for (int v = 1; v < c.noteVoices; v++)
            overflow = overflow || static_cast<CUnison*>(rig.m_pUni->m_pVoices[v - 1])->m_bOverflow;
        EXPECT_EQ(overflow, c.overflow);
        // Every index rendered in the last block, each clone once.
        for (int g = 1; g < 128; g++)
            EXPECT_EQ(rig.m_pRec->m_pVoices[g - 1]->m_lBlock, rig.m_pPatch->m_lBlock) << "index " << g;
    }
}

// Under a voice allocator (tag 1 << 3) the first voice copies the block's events into the
// chain's child list as a reader takes them: an event that arrives out of order and one beyond
// the block are left out, the chain hears the rest. With tag 0 (no allocator) the chain reads
// the patch's own list and no child list is touched.
TEST(UnisonVoices, FirstVoiceHandsTheBlocksEventsToTheChainsChildList)
{
    for (int tag : {1 << 3, 0}) {
        SCOPED_TRACE(tag);
        UnisonRig rig;
        rig.m_pUni->m_pVoicesParam->SetValue(3.0f);
        rig.NextBlock();
        rig.m_pUni->m_iTag = tag;
        CMidiEvents* list = rig.m_pPatch->m_pEvents;
        for (int c : {0, 3}) {
            CMidiEvents* child = list->m_pChildren[c];
            child->m_iCount = 0;
            child->m_Events[child->m_iCount++] = MidiEvent{60, 100, -1, 0, 0x90, 40};
            child->m_Events[child->m_iCount++] = MidiEvent{61, 100, -1, 0, 0x90, 20};   // before the one above
            child->m_Events[child->m_iCount++] = MidiEvent{62, 100, -1, 0, 0x90, 300};   // past the block
        }
        rig.Feed(rig.m_pUni);
        ASSERT_NE(rig.m_pUni->GetData(256), nullptr);
        const CMidiEvents* three = list->m_pChildren[3];
        if (tag) {
            ASSERT_EQ(three->m_iCount, 1);
            EXPECT_EQ(three->m_Events[0].data1, 60);
            EXPECT_EQ(three->m_Events[0].offset, 40);
        } else {
            EXPECT_EQ(three->m_iCount, 3);
        }
        EXPECT_EQ(list->m_pChildren[0]->m_iCount, 3);
        EXPECT_EQ(list->m_iCount, 1);
        // Every voice of the chain heard the note its tag reads.
        for (int g = 0; g < 3; g++) {
            const CRecorder* r = g == 0 ? rig.m_pRec : static_cast<const CRecorder*>(rig.m_pRec->m_pVoices[g - 1]);
            ASSERT_NE(r, nullptr);
            ASSERT_FALSE(r->Last().events.empty()) << g;
            EXPECT_EQ(r->Last().events[0].data1, tag ? 60 : 69) << g;
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST(UnisonStorage, OldModesBecomeChordsAndOctaves)
{
    struct Case {
        float storedMode;
        float mode, oct, chord;
    };
    const Case cases[] = {{6, 1, 2, 0}, {3, 1, 0, 2}, {4, 1, 0, 3}, {9, 1, 1, 1}, {11, 4, 0, 0}, {1, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedMode);
        CUnison src;
        src.m_pMode->SetValue(c.storedMode);
        src.m_pVol->SetValue(0.5f);
        src.m_iVersion = 4;
        CStorage s;
        src.Save(&s);
        CUnison m;
        CStorage r;
        r.SetBuffer(s.m_pBuffer, s.m_nPos);
        m.Load(&r);
        EXPECT_EQ(m.m_pMode->m_fValue, c.mode);
        EXPECT_EQ(m.m_pOct->m_fValue, c.oct);
        EXPECT_EQ(m.m_pChord->m_fValue, c.chord);
        EXPECT_EQ(m.m_pLaw->m_fValue, 0.0f);
        EXPECT_FLOAT_EQ(m.m_pVol->m_fValue, 0.75f);
    }
}

TEST(UnisonStorage, WildKeyReferenceAndModeStayInTheirTables)
{
    UnisonRig rig;
    rig.m_pUni->m_pVoicesParam->SetValue(4.0f);
    rig.m_pUni->m_pKybd->m_iRangeIndex = 100000;
    rig.m_pUni->m_pKybd->m_iPower = -7000;
    rig.m_pUni->m_pMode->SetValue(1e9f);
    rig.m_pUni->m_pOct->SetValue(-1e9f);
    rig.m_pUni->m_pVoicesParam->SetValue(1e12f);
    rig.Render(4);
    for (float x : rig.m_Out) ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(rig.m_pUni->m_fKeyRef, 0.0f);
    EXPECT_LE(rig.m_pUni->m_iVoices, kUnisonVoices);
}

}   // namespace
