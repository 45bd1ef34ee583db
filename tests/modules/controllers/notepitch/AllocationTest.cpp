// Voice allocation of "NotePitch": voice counts of the pulled chain, free-voice search and
// stealing, note stacks of the mono modes, event marks and queued events, the voice sum,
// resets, and saving and loading.
#include <gtest/gtest.h>

#include <cstring>

#include "CReg.h"
#include "HostTiming.h"
#include "Recorder.h"
#include "Storage.h"
#include "TestSupport.h"

namespace {

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_iSampleRate = 44100;
        g_fStepLength = 5512.5f;
    }
};

// Note events the chain of voice k received in its last block.
std::vector<RecEvent> NotesOf(const PitchRig& rig, int k)
{
    std::vector<RecEvent> r;
    for (const RecEvent& e : rig.Voice(k)->Last().events)
        if ((e.status & 0xF0) == 0x90 && rig.Voice(k)->Takes(e.kind, e.flags)) r.push_back(e);
    return r;
}

TEST_F(AllocationTest, EveryVoiceRendersItsChainWithItsOwnPitchAndVoiceNumber)
{
    PitchRig rig(3, nullptr, 6);   // Poly4, child list 6
    const int notes[4] = {57, 64, 69, 76};
    for (int i = 0; i < 4; i++) rig.NoteOn(i * 10, notes[i]);
    rig.Block();
    CPitch* p = rig.m_pPitch;
    EXPECT_EQ(rig.m_pRec->m_iVoiceCount, 3);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        CRecorder* r = rig.Voice(k);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->m_aBlocks.size(), 1u);
        const RecBlock& b = r->Last();
        EXPECT_TRUE(b.hasPitch);
        EXPECT_EQ(b.voiceNumber, k - 1);
        EXPECT_EQ(b.tag, 1 << 6);
        EXPECT_EQ(b.oversampling, 1);
        EXPECT_EQ(p->m_aNoteVoice[notes[k]], k);
        // Each chain takes exactly its own note-on, marked with its voice.
        std::vector<RecEvent> mine = NotesOf(rig, k);
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0].data1, notes[k]);
        EXPECT_EQ(mine[0].kind, k);
        EXPECT_EQ(mine[0].flags, 2);
        EXPECT_FLOAT_EQ(b.pitch[255], (float)NoteHz(notes[k] + 36));
    }
    // Fewer voices: the chain's clone count follows the mode.
    p->m_pMode->SetValue(1.0f);
    rig.Block();
    EXPECT_EQ(rig.m_pRec->m_iVoiceCount, 1);
}

TEST_F(AllocationTest, VoicesAreSummed)
{
    // Constant outputs: two sounding voices of 0.25 give 0.5.
    PitchRig rig(1);
    rig.NoteOn(0, 60);
    rig.NoteOn(128, 64);
    CSignalBuffer* out = rig.Block();
    EXPECT_FALSE(out->m_bSilent);
    EXPECT_FLOAT_EQ(out->m_pLeft[0], 0.25f);
    EXPECT_FLOAT_EQ(out->m_pLeft[127], 0.25f);
    EXPECT_FLOAT_EQ(out->m_pLeft[128], 0.5f);
    EXPECT_FLOAT_EQ(out->m_pLeft[255], 0.5f);

    // Sines: both tones are present at their level in the sum, in both channels of a stereo output.
    PitchRig tones(1, new CRecorder(CRecorder::kSine, 0.3f));
    tones.m_pPitch->m_iChannels = 2;
    tones.NoteOn(0, 69);
    tones.NoteOn(0, 76);
    std::vector<float> left, right;
    for (int b = 0; b < 32; b++) {
        CSignalBuffer* o = tones.Block();
        ASSERT_EQ(o->m_iChannels, 2);
        left.insert(left.end(), o->m_pLeft, o->m_pLeft + 256);
        right.insert(right.end(), o->m_pRight, o->m_pRight + 256);
    }
    double f2 = NoteHz(76 + 36);
    for (const std::vector<float>* ch : {&left, &right}) {
        EXPECT_NEAR(testsupport::ToneAmplitude(ch->data(), ch->size(), 220.0, 44100), 0.3, 0.01);
        EXPECT_NEAR(testsupport::ToneAmplitude(ch->data(), ch->size(), f2, 44100), 0.3, 0.01);
    }

    // Nothing sounding: a silent output.
    PitchRig quiet(7);
    EXPECT_TRUE(quiet.Block()->m_bSilent);
}

// Voice chosen for a new note in Poly4 with notes 60, 62, 64, 65 on voices 0..3, after the
// listed notes were released (one per block) and the given number of blocks passed.
struct StealCase {
    const char* name;
    std::vector<int> released;
    int tail;   // samples a voice sounds after its release
    int wait;   // blocks between the last release and the new note
    int expected;
};

TEST_F(AllocationTest, FreeVoicesFirstThenTheVoiceReleasedLongestAgo)
{
    const StealCase cases[] = {
        {"all held: the voice after the last allocated", {}, 0, 0, 0},
        {"released but sounding: oldest release (0)", {60, 62}, 100000, 0, 0},
        {"released but sounding: oldest release (1)", {62, 60}, 100000, 0, 1},
        {"released but sounding: oldest release (2)", {65, 64}, 100000, 0, 3},
        {"fallen silent: search from the cursor finds 0", {62, 60}, 100, 3, 0},
        {"fallen silent: search from the cursor finds 1", {64, 62}, 100, 3, 1},
    };
    for (const StealCase& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(3, new CRecorder(CRecorder::kConstant, 0.25f, c.tail));
        CPitch* p = rig.m_pPitch;
        const int held[4] = {60, 62, 64, 65};
        for (int note : held) rig.NoteOn(0, note);
        rig.Block();
        for (int k = 0; k < 4; k++) ASSERT_EQ(p->m_aNoteVoice[held[k]], k);
        ASSERT_EQ(p->m_iVoiceCursor, 3);
        for (int note : c.released) {
            rig.NoteOff(0, note);
            rig.Block();
        }
        rig.Blocks(c.wait);
        rig.NoteOn(0, 67);
        rig.Block();
        EXPECT_EQ(p->m_aNoteVoice[67], c.expected);
        EXPECT_EQ(p->m_iVoiceCursor, c.expected);
        std::vector<RecEvent> mine = NotesOf(rig, c.expected);
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0].data1, 67);
        EXPECT_FLOAT_EQ(rig.PitchOf(c.expected)[255], (float)NoteHz(67 + 36));
    }
}

TEST_F(AllocationTest, AStolenVoiceFallsBackToItsEarlierNote)
{
    PitchRig rig(1);   // Poly2
    CPitch* p = rig.m_pPitch;
    rig.NoteOn(0, 60);
    rig.NoteOn(0, 64);
    rig.NoteOn(0, 67);   // steals voice 0 (cursor 1 + 1)
    rig.Block();
    EXPECT_EQ(p->m_aNoteVoice[67], 0);
    EXPECT_EQ(p->m_aNoteCount[0], 2);
    rig.NoteOff(0, 67);
    rig.Block();
    EXPECT_FLOAT_EQ(rig.PitchOf(0)[255], (float)NoteHz(60 + 36));
    EXPECT_EQ(p->m_aNoteVoice[60], 0);
}

TEST_F(AllocationTest, MonoFallsBackToHeldNotesAndRestoresTheirPressure)
{
    PitchRig rig(0);
    CPitch* p = rig.m_pPitch;
    rig.NoteOn(0, 60);
    rig.Send(10, 0xA0, 60, 50);   // pressure on note 60 while it sounds
    rig.NoteOn(20, 64);
    rig.NoteOn(30, 67);
    rig.Block();
    EXPECT_FLOAT_EQ(rig.PitchOf(0)[255], (float)NoteHz(67 + 36));
    EXPECT_EQ(p->m_aNoteCount[0], 3);

    rig.NoteOff(0, 64);   // not the sounding note: stays on 67
    rig.Block();
    EXPECT_FLOAT_EQ(rig.PitchOf(0)[255], (float)NoteHz(67 + 36));

    rig.NoteOff(40, 67);   // back to 60, whose saved pressure is sent again
    rig.Block();
    const std::vector<float>& x = rig.PitchOf(0);
    EXPECT_FLOAT_EQ(x[39], (float)NoteHz(67 + 36));
    EXPECT_FLOAT_EQ(x[40], (float)NoteHz(60 + 36));
    const std::vector<RecEvent>& ev = rig.Voice(0)->Last().events;
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].status, 0x90);
    EXPECT_EQ(ev[0].flags, 2);
    EXPECT_EQ(ev[1].status, 0xA0);
    EXPECT_EQ(ev[1].data1, 60);
    EXPECT_EQ(ev[1].data2, 50);
    EXPECT_EQ(ev[1].kind, 0);
    EXPECT_EQ(ev[1].flags, 2 | 8);
    EXPECT_EQ(ev[1].offset, 40);
    EXPECT_EQ(p->m_aPressure[0], 50);

    rig.NoteOff(0, 60);   // released: the voice keeps its last note
    rig.Block();
    EXPECT_EQ(p->m_aNoteCount[0], 0);
    EXPECT_NE(p->m_aReleaseTime[0], -1);
    EXPECT_FLOAT_EQ(rig.PitchOf(0)[255], (float)NoteHz(60 + 36));
}

TEST_F(AllocationTest, LegatoMarksNotesWithTheLegatoFlag)
{
    PitchRig rig(8);
    rig.NoteOn(0, 60);
    rig.NoteOn(50, 62);
    rig.Block();
    std::vector<RecEvent> mine = NotesOf(rig, 0);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].flags, 3);
    EXPECT_EQ(mine[1].flags, 3);
    EXPECT_EQ(rig.m_pRec->m_iVoiceCount, 0);
}

TEST_F(AllocationTest, StatusEightyDoesNotReleaseANote)
{
    // Note-offs arrive as note-ons with velocity 0; status 0x80 is ignored.
    PitchRig rig(0);
    rig.NoteOn(0, 60);
    rig.Block();
    rig.Send(0, 0x80, 60, 64);
    rig.Block();
    EXPECT_EQ(rig.m_pPitch->m_aNoteCount[0], 1);
    EXPECT_EQ(rig.m_pPitch->m_aReleaseTime[0], -1);
    rig.NoteOff(0, 60);
    rig.Block();
    EXPECT_EQ(rig.m_pPitch->m_aNoteCount[0], 0);
}

TEST_F(AllocationTest, AllNotesOffAndTriggerOff)
{
    PitchRig rig(3);
    CPitch* p = rig.m_pPitch;
    rig.NoteOn(0, 60);
    rig.NoteOn(0, 64);
    rig.Block();
    rig.Send(10, 0xB0, 123, 0);
    rig.Block();
    EXPECT_EQ(p->m_aNoteCount[0] + p->m_aNoteCount[1], 0);
    EXPECT_EQ(p->m_aNoteVoice[60], -1);

    // Trigger off: the block's events are not read and the voices keep their pitches.
    rig.NoteOn(0, 69);
    rig.Block();
    float before = rig.PitchOf(0)[255];
    p->m_pTrigger->SetValue(0.0f);
    rig.NoteOn(0, 81);
    rig.Block();
    EXPECT_EQ(p->m_aNoteVoice[81], -1);
    EXPECT_FLOAT_EQ(rig.PitchOf(0)[0], before);
    EXPECT_FLOAT_EQ(rig.PitchOf(0)[255], before);
}

TEST_F(AllocationTest, MissedBlocksWithEventsResetTheNotes)
{
    PitchRig rig(3);
    CPitch* p = rig.m_pPitch;
    rig.NoteOn(0, 60);
    rig.Block();
    rig.Blocks(3);   // blocks without events do not matter
    EXPECT_EQ(p->m_aNoteCount[0], 1);
    // A block with events in which the module did not run: its note-off may be lost.
    rig.m_pPatch->m_lBlock++;
    rig.m_pPatch->m_lEventTotal += 1;
    rig.Block();
    EXPECT_EQ(p->m_aNoteCount[0], 0);
    EXPECT_EQ(p->m_aNoteVoice[60], -1);
    EXPECT_EQ(p->m_bFirstNote, 1);
    rig.NoteOn(0, 62);
    rig.Block();
    EXPECT_EQ(p->m_iHeldNotes, 1);
    EXPECT_GE(p->m_aNoteVoice[62], 0);
}

TEST_F(AllocationTest, ChildListNeverOverflows)
{
    // A full host list plus the events an allocator queues for MPE notes: the child list
    // stays within its 1024 records and counts what it had to drop.
    PitchRig rig(7);
    rig.m_pPatch->SetMpe(MpeSettings{true, 0, 0});
    for (int i = 0; i < 985; i++) rig.Send(i % 200, 0xB0, 1, i & 0x7F);   // modulation wheel
    for (int ch = 1; ch <= 15; ch++) {
        rig.Send(200, 0xE0 | ch, 0, 70);
        rig.Send(200, 0xB0 | ch, 74, 60);
    }
    for (int ch = 1; ch <= 8; ch++) rig.NoteOn(210, 50 + ch, 100, ch);
    ASSERT_LE(rig.m_aPending.size(), 1023u);
    rig.Block();
    CMidiEvents* child = rig.m_pEvents->m_pChildren[2];
    EXPECT_LE(child->m_iCount, kMidiEventCapacity);
    // Every voice's chain still got its note-on.
    for (int ch = 1; ch <= 8; ch++) {
        int v = rig.m_pPitch->m_aNoteVoice[50 + ch];
        ASSERT_GE(v, 0);
        bool seen = false;
        for (const RecEvent& e : NotesOf(rig, v))
            if (e.data1 == 50 + ch) seen = true;
        EXPECT_TRUE(seen) << "channel " << ch;
    }
    EXPECT_GT(child->m_iDropped, 0);
}

// ---------------------------------------------------------------------------------------
// Save and load.

class SaveLoadTest : public ::testing::Test {
protected:
    void SetUp() override { CReg::LoadFromMemory("MPE_PB_RANGE = 24\r\n", 20); }
    void TearDown() override { CReg::Unload(); }

    // Saves a module and loads the image into a fresh one.
    static void RoundTrip(CPitch& from, CPitch& to)
    {
        CStorage s;
        s.WriteObject(&from);
        s.Rewind();
        ASSERT_TRUE(s.ReadObject(&to));
    }
};

TEST_F(SaveLoadTest, MpeRangeChoiceIsStoredWithTune)
{
    struct Case {
        int choice;
        int range;   // after loading
        int set;
    } cases[] = {
        {-1, 24, -1}, {48, 24, -1}, {2, 2, 2}, {4, 4, 4}, {12, 12, 12}, {24, 24, 24}, {96, 96, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        CPitch a;
        EXPECT_EQ(a.GetMpeBendRange(), 24);   // the global range
        a.SetMpeBendRangeChoice(c.choice);
        a.m_pTune->m_iRangeIndex = 2;
        a.m_pOctave->SetValue(5.0f);
        CPitch b;
        b.SetMpeBendRangeChoice(4);
        RoundTrip(a, b);
        EXPECT_EQ(b.m_iLoadedVersion, 3);
        EXPECT_EQ(b.GetMpeBendRange(), c.range);
        EXPECT_EQ(b.m_iMpeBendRangeSet, c.set);
        EXPECT_EQ(b.m_pTune->m_iRangeIndex, 2);   // the choice does not stay in the word
        EXPECT_EQ(a.m_pTune->m_iRangeIndex, 2);
        EXPECT_FLOAT_EQ(b.m_pOctave->m_fValue, 5.0f);
    }
}

TEST_F(SaveLoadTest, ParametersInTheirSavedOrder)
{
    CPitch p;
    const char* names[7] = {"Out", "Note", "Octave", "Tune", "Porta", "Trigger", "Mode"};
    ASSERT_EQ(p.m_iParamCount, 7);
    for (int i = 0; i < 7; i++) EXPECT_STREQ(p.m_pParams[i]->m_pszName, names[i]);
    EXPECT_STREQ(p.m_pszType, "NotePitch");
    EXPECT_EQ(p.m_iVersion, 3);
    EXPECT_EQ(p.m_iFlags & 1u, 1u);
    EXPECT_FLOAT_EQ(p.m_pOctave->m_fValue, 3.0f);
    EXPECT_EQ(p.m_pNote->m_iRangeIndex, 20);
    EXPECT_EQ(p.m_pNote->m_iPower, 0x7F00);
    EXPECT_EQ(p.m_pTune->m_iFlags2 & 1, 1);
    EXPECT_EQ(p.m_pPorta->m_iRangeIndex, 1);
    EXPECT_FLOAT_EQ(p.m_pTrigger->m_fValue, 1.0f);
    EXPECT_STREQ(CPitch::ModeName(6), "Poly12");
    EXPECT_STREQ(CPitch::PortaModeName(0), "Fixed");

    // Settings survive a round trip.
    p.m_pNote->m_iRangeIndex = 5;
    p.m_pNote->m_iPower = 30 | (90 << 8);
    p.m_pPorta->m_iPower = 2;
    p.m_pMode->SetValue(5.0f);
    p.m_pTune->SetValue(-0.25f);
    CPitch q;
    RoundTrip(p, q);
    EXPECT_EQ(q.m_pNote->m_iRangeIndex, 5);
    EXPECT_EQ(q.m_pNote->m_iPower, 30 | (90 << 8));
    EXPECT_EQ(q.m_pPorta->m_iPower, 2);
    EXPECT_FLOAT_EQ(q.m_pMode->m_fValue, 5.0f);
    EXPECT_FLOAT_EQ(q.m_pTune->m_fValue, -0.25f);
}

TEST_F(SaveLoadTest, OldAndDamagedImages)
{
    // Version 0 counted octaves from another origin.
    CPitch old;
    old.m_iVersion = 0;
    old.m_pOctave->SetValue(0.0f);
    CPitch a;
    RoundTrip(old, a);
    EXPECT_EQ(a.m_iLoadedVersion, 0);
    EXPECT_FLOAT_EQ(a.m_pOctave->m_fValue, 4.0f);

    // A stored MPE range index outside the six choices follows the global range.
    CPitch src;
    src.SetMpeBendRangeChoice(12);   // index 2 in the upper half of Tune's range word
    CStorage s;
    s.WriteObject(&src);
    const uint32_t stored = 1u | (2u << 16);
    int patched = 0;
    for (uint64_t i = 0; i + 4 <= s.m_nPos; i++) {
        uint32_t w;
        std::memcpy(&w, s.m_pBuffer + i, 4);
        if (w == stored) {
            uint32_t bad = 1u | (9u << 16);
            std::memcpy(s.m_pBuffer + i, &bad, 4);
            patched++;
        }
    }
    ASSERT_EQ(patched, 1);
    s.Rewind();
    CPitch b;
    b.SetMpeBendRangeChoice(96);
    ASSERT_TRUE(s.ReadObject(&b));
    EXPECT_EQ(b.GetMpeBendRange(), 24);
    EXPECT_EQ(b.m_iMpeBendRangeSet, -1);
    EXPECT_EQ(b.m_pTune->m_iRangeIndex, 1);
}

}   // namespace
