// Resting voice slots (the "NotePitch" slot stamp): a slot whose clones sat idle takes its
// blocks as bookkeeping alone while nothing they read changes. Every kind of change a resting
// clone reads — a parameter set by the editor, by the host from the main thread and by
// automation, an option field, a wire, a module switch, a program load, a note — is made while
// the slots rest, and the render must equal the render with resting switched off bit for bit,
// with the slots resting again after each change.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventControl.h"
#include "Param.h"
#include "modules/controllers/Pitch.h"
#include "VoicePinRig.h"

namespace restingslots {

using namespace voicepin;

const std::string kClassic =
    ClassicVoice("Resting", "Osc 1", "SVF", "Decay", "set Modulator1 A = 0.05\nset Modulator1 R = 0.05\n");

unsigned RestingSlots(CInstrument* patch)
{
    CMachine* m = ModuleOf(patch, "Controller1");
    return m ? static_cast<CPitch*>(m)->m_iRestingSlots : 0u;
}

// The automation slot linked to the amplifier's "Amp" at block 0 of every case.
constexpr int kSlot = 5;

struct Change {
    int block;
    const char* what;
    std::function<void(KSynth_Interface*, CInstrument*)> apply;   // between blocks
};

struct RestRun {
    std::vector<float> out;
    std::vector<unsigned> resting;   // the controller's rested slot blocks after each block
    std::string error;
};

RestRun RenderRun(const std::vector<Change>& changes, const std::vector<Midi>& notes, int blocks, bool resting)
{
    RestRun r;
    const bool savedResting = g_bRestingSlots;
    g_bRestingSlots = resting;
    {
        PinEngine engine(kClassic, "resting.txt");
        if (!engine.Error().empty()) {
            r.error = engine.Error();
            g_bRestingSlots = savedResting;
            return r;
        }
        for (int b = 0; b < blocks; b++) {
            CInstrument* patch = engine.Start(kFrames);
            if (b == 0) patch->m_Controls[kSlot].AddControlLink(kSlot, ParamOf(patch, "Amplifier1", "Amp"));
            for (const Change& c : changes)
                if (c.block == b) c.apply(engine.Engine(), patch);
            patch = engine.Start(kFrames);   // a program load replaces the patch
            engine.Queue(notes, b, kFrames);
            engine.Process(kFrames);
            r.out.insert(r.out.end(), engine.Left(), engine.Left() + kFrames);
            r.out.insert(r.out.end(), engine.Right(), engine.Right() + kFrames);
            r.resting.push_back(RestingSlots(patch));
        }
    }
    g_bRestingSlots = savedResting;
    return r;
}

// The program text with its "Amp" knob at a new value, as a program load brings it.
std::string Reloaded()
{
    return kClassic + "set Amplifier1 Amp = 0.6\n";
}

TEST(RestingSlots, EveryChangeWakesThemAndTheRenderStaysTheSame)
{
    // Each change comes after 30 quiet blocks, long enough for every slot to rest.
    const std::vector<Change> changes = {
        {30, "editor knob: ADSR sustain",
         [](KSynth_Interface*, CInstrument* p) { ParamOf(p, "Modulator1", "S")->SetValue(0.3f); }},
        {60, "editor knob: amplifier punch",
         [](KSynth_Interface*, CInstrument* p) { ParamOf(p, "Amplifier1", "Punch")->SetValue(0.7f); }},
        {240, "host parameter from the main thread",
         [](KSynth_Interface* e, CInstrument*) { e->SetParameter(kSlot, 0.4f); }},
        {270, "automation through the slot",
         [](KSynth_Interface*, CInstrument* p) { p->m_Controls[kSlot].SetControlValue(0.8f, nullptr); }},
        {90, "option field written in an edit",
         [](KSynth_Interface*, CInstrument* p) {
             ParamOf(p, "Amplifier1", "Punch")->m_iRangeIndex = 2;
             p->NoteEdited();
         }},
        {120, "wire: a second input on the amplifier",
         [](KSynth_Interface*, CInstrument* p) { p->FindBox("Amplifier1")->Connect(p->FindBox("Generator1"), 0.5f); }},
        {150, "wire: taken away again",
         [](KSynth_Interface*, CInstrument* p) { p->FindBox("Amplifier1")->Connect(p->FindBox("Generator1"), 0.5f); }},
        {180, "module switch: the level's envelope",
         [](KSynth_Interface*, CInstrument* p) {
             CBox* box = p->FindBox("Modulator1");
             box->SelectMachine(box->FindMachine("Decay"));
         }},
        {210, "module switch: back",
         [](KSynth_Interface*, CInstrument* p) {
             CBox* box = p->FindBox("Modulator1");
             box->SelectMachine(box->FindMachine("ADSR"));
         }},
        {300, "program load",
         [](KSynth_Interface* e, CInstrument*) {
             CInstrumentBox box;
             std::string error;
             ASSERT_TRUE(BuildPatchFromString(Reloaded(), "reloaded.txt", &box, &error)) << error;
             CStorage image;
             image.WriteObject(&box);
             CStorage* s = e->NewStorage();
             e->FillStorage(s, image.m_pBuffer, int(image.m_nPos));
             if (CStorage* back = e->SetChunk(e->GetBank(), 1, s)) e->DeleteStorage(back);
         }},
    };
    // A few notes first (the voices sound, then settle) and one between the changes.
    std::vector<Midi> notes;
    for (int k = 0; k < 8; k++) {
        notes.push_back(On(1, 17 * k, 48 + 3 * k, 90));
        notes.push_back(Off(4, 5 * k, 48 + 3 * k));
    }
    notes.push_back(On(195, 40, 60, 100));
    notes.push_back(Off(197, 9, 60));
    notes.push_back(On(310, 3, 64, 70));
    notes.push_back(Off(312, 100, 64));
    const int blocks = 340;

    const RestRun on = RenderRun(changes, notes, blocks, true);
    const RestRun off = RenderRun(changes, notes, blocks, false);
    ASSERT_TRUE(on.error.empty()) << on.error;
    ASSERT_TRUE(off.error.empty()) << off.error;
    ASSERT_EQ(on.out.size(), off.out.size());

    float peak = 0.0f;
    for (float x : off.out) peak = std::fmax(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);   // the render sounds
    size_t at = 0;
    while (at < off.out.size() && std::memcmp(&on.out[at], &off.out[at], sizeof(float)) == 0) at++;
    EXPECT_EQ(at, off.out.size()) << "first difference in block " << at / (2 * kFrames) << ": " << on.out[at]
                                  << " against " << off.out[at];

    // Resting off: no slot ever rests. Resting on: the slots that sat idle rest in the quiet
    // blocks before each change made on the classic chain (not while the amplifier mixes two
    // inputs or its level follows a "Decay", whose clones have no idle blocks; not once the
    // host moved the slot linked to "Amp"), and again after the program load.
    EXPECT_EQ(off.resting.back(), 0u);
    for (int block : {30, 60, 90, 120, 180, 240, blocks}) {
        SCOPED_TRACE(block);
        EXPECT_GE(on.resting[size_t(block - 1)] - on.resting[size_t(block - 11)], 10u * 7u);
    }
}

// Block lengths that change while the slots rest, and the switch itself turned on and off
// between blocks, end the rest as well.
TEST(RestingSlots, BlockLengthsAndTheSwitch)
{
    auto render = [](bool resting, bool toggle) {
        const bool saved = g_bRestingSlots;
        g_bRestingSlots = resting;
        std::vector<float> out;
        PinEngine engine(kClassic, "lengths.txt");
        EXPECT_EQ(engine.Error(), "");
        const int lengths[] = {256, 256, 256, 100, 100, 100, 100, 37, 256};
        for (int b = 0; b < 200; b++) {
            const int n = lengths[(b / 20) % 9];
            engine.Start(n);
            if (b == 2) engine.Queue({On(2, 0, 50, 100), On(2, 3, 55, 100)}, 2, n);
            if (b == 5) engine.Queue({Off(5, 0, 50), Off(5, 1, 55)}, 5, n);
            if (toggle && b % 37 == 0) g_bRestingSlots = !g_bRestingSlots;
            engine.Process(n);
            out.insert(out.end(), engine.Left(), engine.Left() + n);
            out.insert(out.end(), engine.Right(), engine.Right() + n);
        }
        g_bRestingSlots = saved;
        return out;
    };
    const std::vector<float> full = render(false, false);
    for (bool toggle : {false, true}) {
        SCOPED_TRACE(toggle ? "switch toggled" : "resting on");
        const std::vector<float> fast = render(true, toggle);
        ASSERT_EQ(fast.size(), full.size());
        EXPECT_EQ(std::memcmp(fast.data(), full.data(), full.size() * sizeof(float)), 0);
    }
}

// What a resting slot's clones are left with (block stamp, idle count, silence count, the
// masters' instance counts, the controller's clock) is what their idle blocks leave: block for
// block the same with resting on and off: while every slot rests, across block lengths that
// change, and when one slot wakes for a note while the others rest on.
TEST(RestingSlots, ClonesKeepTheBookkeepingOfTheirIdleBlocks)
{
    auto render = [](bool resting, unsigned* rested) {
        const bool saved = g_bRestingSlots;
        g_bRestingSlots = resting;
        std::vector<int64_t> book;
        PinEngine engine(kClassic, "bookkeeping.txt");
        EXPECT_EQ(engine.Error(), "");
        // No note before block 60: every slot rests from the first blocks on.
        const std::vector<Midi> notes = {On(60, 20, 62, 100), Off(62, 4, 62)};
        for (int b = 0; b < 120; b++) {
            const int n = b >= 20 && b < 30 ? 100 : kFrames;
            CInstrument* patch = engine.Start(n);
            engine.Queue(notes, b, n);
            engine.Process(n);
            for (const char* name : {"Amplifier1", "Modulator1"}) {
                CMachine* m = ModuleOf(patch, name);
                if (!m) {
                    ADD_FAILURE() << "no module " << name;
                    break;
                }
                book.push_back(m->m_iInstances);
                for (int v = 0; v < 15; v++) {
                    const CMachine* c = m->m_pVoices[v];
                    book.push_back(c ? c->m_lBlock : -99);
                    book.push_back(c ? int64_t(c->m_iIdleBlocks) : -99);
                    book.push_back(c ? c->m_iSilentOutFrames : -99);
                }
            }
            const CMachine* pitch = ModuleOf(patch, "Controller1");
            book.push_back(pitch ? static_cast<const CPitch*>(pitch)->m_iClock : -99);
            *rested = RestingSlots(patch);
        }
        g_bRestingSlots = saved;
        return book;
    };
    unsigned restedOn = 0, restedOff = 0;
    const std::vector<int64_t> on = render(true, &restedOn);
    const std::vector<int64_t> off = render(false, &restedOff);
    EXPECT_EQ(restedOff, 0u);
    EXPECT_GE(restedOn, 15u * 90u);   // the slots rest through most of the blocks
    ASSERT_EQ(on.size(), off.size());
    size_t at = 0;
    while (at < on.size() && on[at] == off[at]) at++;
    EXPECT_EQ(at, on.size()) << "first difference at entry " << at << ": " << on[at] << " against " << off[at];
}

// Slots that played and were released settle like slots that never sounded: once the release
// is over they take idle blocks and rest, also after more than the amplifier's second of
// silence, and the render stays the render with both shortcuts off bit for bit. Two programs:
// the classic voice, and one whose held notes fall silent for longer than a second before they
// are released (the amplifiers of those slots have gone to sleep while the notes were held).
// The amplifier's knobs move while the slots rest, before the later notes wake some of them.
// Note-offs are note-ons with velocity 0, as the shells hand them on.
TEST(RestingSlots, ReleasedSlotsSettleAndRestAgain)
{
    struct Program {
        const char* name;
        std::string text;
        int release;   // the block at which the first chord is released
    };
    const Program programs[] = {
        {"classic", kClassic, 60},
        {"silent sustain, asleep before the release", kClassic + "set Modulator1 D = 0.05\nset Modulator1 S = 0\n",
         500},
    };
    struct Run {
        std::vector<float> out;
        std::vector<unsigned> resting;
        unsigned idle = 0;
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        // Sixteen notes, released; about five seconds of silence; four more notes, released;
        // another stretch of silence.
        const int later = program.release + 1000, blocks = later + 800;
        std::vector<Midi> notes;
        for (int k = 0; k < 16; k++) {
            notes.push_back(On(2, 11 * k, 36 + 3 * k, 100));
            notes.push_back({program.release, 7 * k, 0x90, 36 + 3 * k, 0});
        }
        for (int k = 0; k < 4; k++) {
            notes.push_back(On(later, 40 * k, 60 + 4 * k, 90));
            notes.push_back({later + 30, 9 * k, 0x90, 60 + 4 * k, 0});
        }
        auto render = [&](bool shortcuts) {
            Run r;
            const bool saved = g_bRestingSlots;
            g_bRestingSlots = shortcuts;
            {
                IdleShortcut idle(shortcuts);
                PinEngine engine(program.text, "released.txt");
                EXPECT_EQ(engine.Error(), "");
                CInstrument* patch = nullptr;
                for (int b = 0; b < blocks; b++) {
                    patch = engine.Start(kFrames);
                    // The amplifier's knobs move while the slots rest (or sleep).
                    if (b == program.release + 300) ParamOf(patch, "Amplifier1", "Amp")->SetValue(0.7f);
                    if (b == program.release + 350) ParamOf(patch, "Amplifier1", "Mod")->SetValue(0.8f);
                    if (b == program.release + 400) ParamOf(patch, "Amplifier1", "Out")->SetValue(0.6f);
                    if (b == program.release + 450) ParamOf(patch, "Amplifier1", "Pan")->SetValue(-0.4f);
                    engine.Queue(notes, b, kFrames);
                    engine.Process(kFrames);
                    r.out.insert(r.out.end(), engine.Left(), engine.Left() + kFrames);
                    r.out.insert(r.out.end(), engine.Right(), engine.Right() + kFrames);
                    r.resting.push_back(RestingSlots(patch));
                }
                r.idle = IdleBlocks(patch);
            }
            g_bRestingSlots = saved;
            return r;
        };
        const Run on = render(true), off = render(false);
        ASSERT_EQ(on.out.size(), off.out.size());
        ASSERT_EQ(on.resting.size(), size_t(blocks));
        float peak = 0.0f, after = 0.0f;
        for (float x : off.out) peak = std::fmax(peak, std::fabs(x));
        for (size_t i = size_t(later) * 2 * kFrames; i < off.out.size(); i++)
            after = std::fmax(after, std::fabs(off.out[i]));
        EXPECT_GT(peak, 0.01f);   // the chord sounds
        EXPECT_GT(after, 0.01f);   // and so do the later notes
        size_t at = 0;
        while (at < off.out.size() && std::memcmp(&on.out[at], &off.out[at], sizeof(float)) == 0) at++;
        EXPECT_EQ(at, off.out.size()) << "first difference in block " << at / (2 * kFrames) << ": " << on.out[at]
                                      << " against " << off.out[at];
        EXPECT_EQ(off.resting.back(), 0u);
        EXPECT_EQ(off.idle, 0u);
        // Every slot of a voice clone (fifteen of the sixteen; the first slot is the masters')
        // rests in each block of the last second before the later notes (four seconds after the
        // chord's release) and of the last second of the render.
        for (int end : {later, blocks}) {
            SCOPED_TRACE(end);
            const int second = kRate / kFrames;
            EXPECT_EQ(on.resting[size_t(end - 1)] - on.resting[size_t(end - 1 - second)], 15u * unsigned(second));
        }
    }
}

}   // namespace restingslots
