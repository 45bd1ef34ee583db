// Idle voice slots account for their blocks without rendering their chains (CMachine::IdleBlock):
// the same programs, notes and edits rendered with that shortcut and without it must give the
// same output bit for bit, block for block, however long the voices sat idle and whatever
// changed meanwhile (knobs and switches of the envelope, the amplifier and the voice
// controller, the wheels, "all notes off", block lengths), and when a note wakes them. Each
// case also checks that the shortcut did run, so that a comparison of two long renders is not
// a comparison of the same code.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MidiEvents.h"
#include "Param.h"
#include "ParamKinds.h"
#include "modules/controllers/Pitch.h"
#include "SignalBuffer.h"
#include "VoicePinRig.h"

namespace {

using namespace voicepin;

// The classic voice in Poly16: "Osc 1" -> "SVF" -> "Amplifier" under "NotePitch", "ADSR" on
// the level, "Decay" on the cutoff.
const std::string kClassic =
    ClassicVoice("Classic", "Osc 1", "SVF", "Decay", "set Modulator1 A = 0.05\nset Modulator1 R = 0.05\n");

// Four voices whose level is the plain "Amp" knob gated by the notes; the envelope only moves
// the cutoff.
const char* const kPlainLevel = R"(name Plain
box Generator Osc 1
box Filter SVF
box Amplifier Amplifier
box Controller NotePitch
box Modulator ADSR
box Output
wire Generator1 -> Filter1
wire Filter1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Output1
set Controller1 Mode = 3
set Amplifier1 Declick = 1
set Modulator1 R = 0.05
mod Modulator1 -> Filter1 Cutoff = 0.4
)";

struct Edit {
    int block;
    std::function<void(CInstrument*)> apply;   // between blocks, as the editor would
};

struct Case {
    const char* name;
    std::string text;
    std::vector<Midi> midi;
    std::vector<Edit> edits;
    int blocks;
    std::vector<int> lengths;   // block lengths in turn (256 when empty)
};

Edit Set(int block, const char* box, const char* name, float value)
{
    return {block, [=](CInstrument* p) { ParamOf(p, box, name)->SetValue(value); }};
}

Edit Option(int block, const char* box, const char* name, int CParam::*field, int value)
{
    return {block, [=](CInstrument* p) {
                ParamOf(p, box, name)->*field = value;
                p->NoteEdited();   // a field written directly, outside the editor's edit scope
            }};
}

// The amount of a modulation source already on the parameter, as the editor sets it.
Edit ModAmount(int block, const char* box, const char* name, const char* source, float amount)
{
    return {block, [=](CInstrument* p) {
                CParam* param = ParamOf(p, box, name);
                for (int i = 0; i < param->m_iSourceCount; i++)
                    if (param->m_pSources[i] && std::strcmp(param->m_pSources[i]->m_szName, source) == 0)
                        param->SetModSource(i, param->m_pSources[i], amount);
            }};
}

struct Render {
    std::vector<float> out;   // left and right of every block
    unsigned idleBlocks = 0;   // voice blocks the amplifier's clones accounted for without rendering
    std::string error;
};

Render RenderCase(const Case& c, bool idle)
{
    Render r;
    PinEngine engine(c.text, "case.txt");
    if (!engine.Error().empty()) {
        r.error = engine.Error();
        return r;
    }
    IdleShortcut shortcut(idle);
    for (int b = 0; b < c.blocks; b++) {
        int n = c.lengths.empty() ? kFrames : c.lengths[size_t(b) % c.lengths.size()];
        CInstrument* patch = engine.Start(n);
        for (const Edit& edit : c.edits)
            if (edit.block == b) edit.apply(patch);
        engine.Queue(c.midi, b, n);
        engine.Process(n);
        r.out.insert(r.out.end(), engine.Left(), engine.Left() + n);
        r.out.insert(r.out.end(), engine.Right(), engine.Right() + n);
        if (b + 1 == c.blocks) r.idleBlocks = IdleBlocks(patch);
    }
    return r;
}

// Short notes, one at a time, so that most voices sit idle and each new note wakes the next.
std::vector<Midi> Staccato(int count, int first, int spacing)
{
    std::vector<Midi> v;
    for (int k = 0; k < count; k++) {
        int start = first + k * spacing;
        int note = 48 + (k * 7) % 24;
        v.push_back({start, (k * 53) % kFrames, 0x90, note, 40 + (k * 13) % 80});
        v.push_back({start + 1 + k % 3, (k * 29) % kFrames, 0x90, note, 0});
    }
    return v;
}

// Sixteen notes on at block `on`, released (note-ons with velocity 0) at block `off`.
std::vector<Midi> Chord(int on, int off)
{
    std::vector<Midi> v;
    for (int k = 0; k < 16; k++) {
        v.push_back({on, 11 * k, 0x90, 36 + 3 * k, 100});
        v.push_back({off, 7 * k, 0x90, 36 + 3 * k, 0});
    }
    return v;
}

std::vector<Midi> Join(std::vector<Midi> a, const std::vector<Midi>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Case> Cases()
{
    return {
        {"classic, notes only", kClassic, Staccato(24, 2, 14), {}, 360, {}},
        {"classic, envelope knobs and switches while idle",
         kClassic,
         Staccato(20, 2, 17),
         {Set(60, "Modulator1", "A", 0.3f), Set(75, "Modulator1", "D", 0.6f), Set(90, "Modulator1", "S", 0.3f),
          Set(105, "Modulator1", "R", 0.02f), Set(120, "Modulator1", "S", 0.30001f),   // a change that snaps
          Set(140, "Modulator1", "Inv", 1.0f), Set(160, "Modulator1", "Inv", 0.0f),
          Set(180, "Modulator1", "Bipolar", 1.0f), Set(200, "Modulator1", "Clk", 1.0f),
          Set(215, "Modulator1", "Clk", 0.0f), Set(230, "Modulator1", "Curve", 0.0f),
          Set(250, "Modulator1", "Curve", 2.0f), Set(265, "Modulator1", "Out", 0.7f),
          Option(280, "Modulator1", "Out", &CParam::m_iRangeIndex, 0),
          Option(290, "Modulator1", "A", &CParam::m_iPower, 3), Set(300, "Modulator1", "Trigger", 0.0f),
          Set(320, "Modulator1", "Trigger", 1.0f)},
         360,
         {}},
        {"classic, amplifier and controller knobs while idle",
         kClassic,
         Staccato(20, 2, 17),
         {Set(0, "Modulator1", "Bipolar", 1.0f),
          Set(0, "Amplifier1", "Punch", 0.6f),
          Set(50, "Amplifier1", "Amp", 0.3f),
          Set(113, "Amplifier1", "Amp", 0.45f),
          Set(64, "Amplifier1", "Velocity", 0.4f),
          Set(80, "Amplifier1", "Pan", -0.5f),
          Set(96, "Amplifier1", "Mod", 0.9f),
          Set(112, "Amplifier1", "Punch", 0.6f),
          Option(128, "Amplifier1", "Punch", &CParam::m_iRangeIndex, 2),
          Set(144, "Amplifier1", "Out", 0.5f),
          Option(160, "Amplifier1", "Amp", &CParam::m_iPower, 4),
          Set(176, "Amplifier1", "Declick", 0.0f),
          Set(192, "Amplifier1", "Declick", 1.0f),
          Set(208, "Amplifier1", "Gate", 0.0f),
          Set(230, "Amplifier1", "Gate", 1.0f),
          Set(246, "Amplifier1", "Trigger", 0.0f),
          Set(250, "Amplifier1", "Trigger", 1.0f),
          Set(262, "Controller1", "Porta", 0.8f),
          Set(278, "Controller1", "Tune", 0.4f),
          Set(294, "Controller1", "Octave", 3.0f),
          Set(310, "Controller1", "Out", 0.6f)},
         360,
         {}},
        {"classic, wheels and all notes off while idle",
         kClassic,
         Join(Staccato(16, 2, 20),
              {{40, 17, 0xE0, 0, 90},
               {41, 3, 0xE0, 0, 64},
               {70, 100, 0xB0, 1, 90},
               {90, 5, 0xB0, 1, 0},
               {120, 9, 0xB0, 123, 0},
               {150, 200, 0xA0, 60, 50},
               {170, 0, 0xD0, 70, 0},
               {200, 30, 0xE0, 127, 127},
               {230, 7, 0xE0, 0, 64}}),
         {},
         340,
         {}},
        // The gate closes at once while the envelope's click smoother still creeps towards rest.
        {"classic, slow click smoothing, no declicking",
         kClassic,
         Staccato(20, 2, 25),
         {Set(0, "Amplifier1", "Declick", 0.0f), Option(0, "Modulator1", "A", &CParam::m_iPower, 4),
          Set(0, "Controller1", "Mode", 1.0f)},
         330,
         {}},
        // The envelope's output is inverted while the voices rest: a slow click smoother creeps
        // from one end to the other over many blocks, and notes wake voices on the way.
        {"classic, inverted while idle, slow click smoothing",
         kClassic,
         Staccato(12, 2, 11),
         {Option(0, "Modulator1", "A", &CParam::m_iPower, 4), Set(40, "Modulator1", "Inv", 1.0f),
          Set(90, "Modulator1", "Inv", 0.0f)},
         320,
         {}},
        {"classic, block lengths vary", kClassic, Staccato(20, 2, 15), {}, 330, {256, 100, 256, 256, 37, 256, 1}},
        // The controller's own level follows a source while its later voice passes rest.
        {"classic, controller level modulated and moved",
         kClassic + "mod Modulator2 -> Controller1 Out = 0.6\n",
         Staccato(20, 2, 15),
         {Set(90, "Controller1", "Out", 0.5f), Set(91, "Controller1", "Out", 0.8f),
          Set(180, "Controller1", "Out", 0.3f)},
         300,
         {}},
        // Sixteen notes held silent (no sustain) for more than a second put the amplifiers to
        // sleep; they are released, the knobs move while the slots sleep, later notes wake some.
        {"classic, chord asleep before its release, knobs while asleep",
         kClassic + "set Modulator1 D = 0.05\nset Modulator1 S = 0\n",
         Join(Chord(2, 420), Staccato(12, 700, 15)),
         {Set(500, "Amplifier1", "Out", 0.6f), Set(520, "Amplifier1", "Amp", 0.3f),
          Set(540, "Amplifier1", "Declick", 0.0f), Set(560, "Amplifier1", "Pan", 0.4f),
          Set(580, "Modulator1", "R", 0.3f)},
         900,
         {}},
        {"plain level, four voices",
         kPlainLevel,
         Staccato(20, 2, 13),
         {Set(100, "Amplifier1", "Amp", 0.8f), Set(160, "Amplifier1", "Velocity", 0.2f),
          Option(200, "Amplifier1", "Amp", &CParam::m_iFlags2, kParamOptionConstantPower)},
         300,
         {}},
    };
}

TEST(IdleVoices, RenderAsTheFullChainWould)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Render fast = RenderCase(c, true);
        Render full = RenderCase(c, false);
        ASSERT_TRUE(fast.error.empty()) << fast.error;
        ASSERT_TRUE(full.error.empty()) << full.error;
        ASSERT_EQ(fast.out.size(), full.out.size());
        // The shortcut ran in many voice blocks, and only when allowed.
        EXPECT_GT(fast.idleBlocks, unsigned(c.blocks) / 2);
        EXPECT_EQ(full.idleBlocks, 0u);
        if (std::getenv("IDLE_PRINT")) std::printf("%s: %u idle voice blocks\n", c.name, fast.idleBlocks);
        // The renders sound, and sound the same.
        float peak = 0.0f;
        for (float x : full.out) peak = std::fmax(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f);
        size_t at = 0;
        while (at < full.out.size() && std::memcmp(&fast.out[at], &full.out[at], sizeof(float)) == 0) at++;
        EXPECT_EQ(at, full.out.size()) << "first difference at sample " << at << ": " << fast.out[at] << " against "
                                       << full.out[at];
    }
}

}   // namespace

namespace {

// Knobs of the envelope, the amplifier and the voice controller move while every voice rests,
// and nothing else makes the resting voices render in full before notes wake them: what an
// idle block leaves of the smoothers and settings must be what a rendered block would leave.
TEST(IdleVoices, KnobsMovedWhileAllVoicesRestReachTheNextNotes)
{
    // Two voices play and rest; then a chord wakes voices that rested all along.
    std::vector<Midi> notes = {{2, 10, 0x90, 48, 90}, {4, 3, 0x90, 48, 0}, {8, 20, 0x90, 55, 90}, {10, 0, 0x90, 55, 0}};
    for (int k = 0; k < 5; k++) {
        notes.push_back({60, 30 + 20 * k, 0x90, 70 + 3 * k, 100 - 10 * k});
        notes.push_back({64, 0, 0x90, 70 + 3 * k, 0});
    }
    const std::vector<Case> cases = {
        {"envelope knobs",
         kClassic,
         notes,
         {Set(30, "Modulator1", "A", 0.3f), Set(30, "Modulator1", "D", 0.6f), Set(31, "Modulator1", "S", 0.3f),
          Set(31, "Modulator1", "R", 0.02f)},
         130,
         {}},
        {"envelope level", kClassic, notes, {Set(30, "Modulator1", "Out", 0.7f)}, 130, {}},
        {"amplifier knobs",
         kClassic,
         notes,
         {Set(30, "Amplifier1", "Velocity", 0.4f), Set(30, "Amplifier1", "Pan", -0.5f),
          Set(31, "Amplifier1", "Punch", 0.6f), Set(31, "Amplifier1", "Out", 0.5f)},
         130,
         {}},
        {"controller knobs",
         kClassic,
         notes,
         {Set(40, "Controller1", "Octave", 4.0f), Set(41, "Controller1", "Tune", 0.4f)},
         130,
         {}},
        {"plain level",
         kPlainLevel,
         notes,
         {Set(30, "Amplifier1", "Amp", 0.8f), Set(31, "Amplifier1", "Velocity", 0.2f)},
         130,
         {}},
        // The level's modulation moves while the voices rest (the bipolar envelope rests at its
        // low end, so the level's signal moves with it); then the modulation is taken away as the
        // chord starts, and the level glides from where the signal left it to the knob.
        {"level modulation amount, then none",
         kClassic,
         notes,
         {Set(0, "Modulator1", "Bipolar", 1.0f), ModAmount(30, "Amplifier1", "Amp", "Modulator1", 0.3f),
          {60, [](CInstrument* p) { ParamOf(p, "Amplifier1", "Amp")->SetModSource(-1, nullptr, 0.0f); }}},
         130,
         {}},
        {"level modulation depth, then none",
         kClassic,
         notes,
         {Set(0, "Modulator1", "Bipolar", 1.0f), Set(31, "Amplifier1", "Mod", 0.9f),
          {60, [](CInstrument* p) { ParamOf(p, "Amplifier1", "Amp")->SetModSource(-1, nullptr, 0.0f); }}},
         130,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Render fast = RenderCase(c, true);
        Render full = RenderCase(c, false);
        ASSERT_TRUE(fast.error.empty()) << fast.error;
        ASSERT_TRUE(full.error.empty()) << full.error;
        ASSERT_EQ(fast.out.size(), full.out.size());
        EXPECT_GT(fast.idleBlocks, unsigned(c.blocks) / 2);
        size_t at = 0;
        while (at < full.out.size() && std::memcmp(&fast.out[at], &full.out[at], sizeof(float)) == 0) at++;
        EXPECT_EQ(at, full.out.size()) << "first difference at sample " << at << ": " << fast.out[at] << " against "
                                       << full.out[at];
    }
}

}   // namespace

namespace {

// In a block whose later voices render together, a resting voice pass writes its bookkeeping
// straight (CPitch::m_iStagedRests counts those passes). What it leaves must be what the full
// pass leaves: the clock (note ages and stealing read it), each voice's pitch signal as the
// clones read it (length, oversampling, flags), the tag and pitch signal the voice's amplifier
// clone holds, and the event list's read mask.
TEST(IdleVoices, StagedRestingPassesLeaveTheControllerAsFullPassesWould)
{
    struct State {
        std::vector<int64_t> values;
        uint32_t stagedRests = 0;
    };
    auto run = [](const Case& c, bool idle) {
        State s;
        PinEngine engine(c.text, "case.txt");
        EXPECT_TRUE(engine.Error().empty()) << engine.Error();
        IdleShortcut shortcut(idle);
        for (int b = 0; b < c.blocks; b++) {
            const int n = c.lengths.empty() ? kFrames : c.lengths[size_t(b) % c.lengths.size()];
            CInstrument* patch = engine.Start(n);
            for (const Edit& edit : c.edits)
                if (edit.block == b) edit.apply(patch);
            engine.Queue(c.midi, b, n);
            engine.Process(n);
            CPitch* pitch = dynamic_cast<CPitch*>(patch->FindBox("Controller1")->m_pMachine);
            CMachine* amp = patch->FindBox("Amplifier1")->m_pMachine;
            if (!pitch || !amp) {
                ADD_FAILURE() << "no controller or amplifier";
                return s;
            }
            s.values.push_back(pitch->m_iClock);
            s.values.push_back(patch->m_pEvents ? patch->m_pEvents->m_iTagMask : -1);
            for (int k = 0; k < kPitchVoices; k++) {
                const CSignalBuffer* sig = pitch->m_aVoiceSignal[k];
                s.values.push_back(sig ? sig->m_iLength : -1);
                s.values.push_back(sig ? sig->m_iOversampling : -1);
                s.values.push_back(sig ? sig->m_iOversamplingLog2 : -1);
                s.values.push_back(sig ? sig->m_iSignalFlags : -1);
                const CMachine* clone = k >= 1 ? amp->Voice(k - 1) : nullptr;
                s.values.push_back(clone ? clone->m_iTag : -1);
                s.values.push_back(clone ? int64_t(clone->m_pPitchSignal == sig) : -1);
                s.values.push_back(clone ? clone->m_iVoiceNumber : -1);
            }
            s.stagedRests = pitch->m_iStagedRests;
        }
        return s;
    };
    const std::vector<Case> cases = {
        {"classic, notes only", kClassic, Staccato(24, 2, 14), {}, 200, {}},
        {"classic, block lengths vary", kClassic, Staccato(20, 2, 15), {}, 200, {256, 100, 256, 256, 37, 256, 1}},
        {"classic, controller knobs while idle",
         kClassic,
         Staccato(12, 2, 15),
         {Set(60, "Controller1", "Octave", 3.0f), Set(90, "Controller1", "Tune", 0.4f),
          Set(120, "Controller1", "Out", 0.6f)},
         200,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const State fast = run(c, true);
        const State full = run(c, false);
        EXPECT_GT(fast.stagedRests, unsigned(c.blocks)) << "the straight passes ran";
        EXPECT_EQ(full.stagedRests, 0u);
        ASSERT_EQ(fast.values.size(), full.values.size());
        size_t at = 0;
        while (at < full.values.size() && fast.values[at] == full.values[at]) at++;
        EXPECT_EQ(at, full.values.size()) << "first difference at value " << at << " of block " << at / (2 + 7 * kPitchVoices);
    }
}

}   // namespace
