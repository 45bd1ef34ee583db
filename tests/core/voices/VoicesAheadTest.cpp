// Voice clones made ahead on the main thread (VoicesAhead.h) for voice counts a host automation
// slot or a modulation source moves: the same programs, notes and moves rendered with the clones
// made ahead and with the clones made by the render must give the same output bit for bit. Each
// case also checks that clones were waiting before the count grew and that the render took
// them, so that the comparison is not one of the same code.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Box.h"
#include "Instrument.h"
#include "Param.h"
#include "PatchMachine.h"
#include "VoicePinRig.h"
#include "VoicesAhead.h"

namespace {

using namespace voicepin;

// Sets the clones-ahead switch for its lifetime.
class AheadSwitch {
public:
    explicit AheadSwitch(bool on) : m_bSaved(g_bVoicesAhead) { g_bVoicesAhead = on; }
    ~AheadSwitch() { g_bVoicesAhead = m_bSaved; }
    AheadSwitch(const AheadSwitch&) = delete;
    AheadSwitch& operator=(const AheadSwitch&) = delete;

private:
    bool m_bSaved;
};

struct Move {
    int block;
    const char* box;
    const char* param;
    float value;
};

struct Case {
    const char* name;
    std::string text;
    const char* watched;   // a box whose module gets clones from the moving count
    std::vector<Move> moves;
    int blocks;
};

// Unison "Voices" on a host slot under a four-voice "NotePitch".
const char* const kUnison = R"(name Unison
box Generator Osc 1
box Filter SVF
box Amplifier Amplifier
box Controller Unison
box Controller NotePitch
box Modulator ADSR
box Output
wire Generator1 -> Filter1
wire Filter1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Controller2
wire Controller2 -> Output1
set Controller2 Mode = 3
set Controller1 Voices = 2
set Modulator1 R = 0.05
mod Modulator1 -> Amplifier1 Amp
control 0 Controller1 Voices
)";

// "NotePitch" "Mode" on a host slot.
const char* const kMode = R"(name Mode
box Generator Osc 2
box Filter Moog
box Amplifier Amplifier
box Controller NotePitch
box Modulator ADSR
box Modulator LFO
box Output
wire Generator1 -> Filter1
wire Filter1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Output1
set Controller1 Mode = 1
set Modulator1 R = 0.05
mod Modulator1 -> Amplifier1 Amp
mod Modulator2 -> Filter1 Cutoff = 0.3
control 5 Controller1 Mode
)";

// A sub-patch whose "Patch" a slot switches between two inner patches, under a "NotePitch".
const char* const kSubPatch = R"(name Switch
box Generator SubPatch
box Amplifier Amplifier
box Controller NotePitch
box Modulator ADSR
box Output
wire Generator1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Output1
set Controller1 Mode = 5
set Modulator1 R = 0.05
mod Modulator1 -> Amplifier1 Amp
slots Generator1 2
begin Generator1 0 First
  box Generator Osc 1
  box Modulator LFO
  wire Generator1 -> Output1
  mod Modulator1 -> Output1 Pan = 0.3
end
begin Generator1 1 Second
  box Generator Osc 2
  box Filter SVF
  wire Generator1 -> Filter1
  wire Filter1 -> Output1
end
control 2 Generator1 Patch
)";

std::vector<Midi> Chords()
{
    std::vector<Midi> v;
    for (int k = 0; k < 10; k++) {
        const int start = 2 + 16 * k, root = 48 + (k * 5) % 12;
        for (int j : {0, 4, 7, 11}) {
            v.push_back(On(start, 7 * j, root + j, 70 + j));
            v.push_back(Off(start + 9, 30 + j, root + j));
        }
    }
    return v;
}

// Clones of a module (and of its sub-patch's modules) that wait unrendered, and those in use.
void CountClones(CMachine* m, int& spares, int& used, int depth = 0)
{
    if (!m || depth > 3) return;
    for (int v = 0; v < kMaxVoices; v++) {
        CMachine* c = m->m_pVoices[v];
        if (!c || c == m) continue;
        (c->m_bSpare ? spares : used)++;
    }
    if (std::strcmp(m->m_pszType, "SubPatch") != 0) return;
    auto* sub = static_cast<CPatchMachine*>(m);
    for (int s = 0; s < sub->GetSlotCount() && s < kSubPatchSlots; s++) {
        CInstrumentBox* box = sub->GetSlotBox(s);
        CInstrument* inner = box ? box->GetInstrument() : nullptr;
        if (!inner) continue;
        static const int kOrder[kBoxCategories] = {0, 1, 2, 3, 4, 5};
        inner->ForEachBox(kOrder, [&](CBox* b) { CountClones(b->m_pMachine, spares, used, depth + 1); });
        CountClones(inner->GetOutputMachine(), spares, used, depth + 1);
    }
}

struct Render {
    std::vector<float> out;
    int sparesAtStart = 0;   // clones waiting before the first block
    int sparesTaken = 0;   // of those, in use at the end
    std::string error;
};

Render RenderCase(const Case& c, bool ahead)
{
    AheadSwitch on(ahead);
    Render r;
    PinEngine engine(c.text, "case.txt");
    if (!engine.Error().empty()) {
        r.error = engine.Error();
        return r;
    }
    const std::vector<Midi> midi = Chords();
    for (int b = 0; b < c.blocks; b++) {
        CInstrument* patch = engine.Start(kFrames);
        CBox* watched = patch ? patch->FindBox(c.watched) : nullptr;
        if (b == 0 && watched) {
            int used = 0;
            CountClones(watched->m_pMachine, r.sparesAtStart, used);
        }
        for (const Move& m : c.moves) {
            if (m.block != b) continue;
            CParam* p = FindParamOf(patch, m.box, m.param);
            if (!p) {
                r.error = std::string("no parameter ") + m.box + " " + m.param;
                return r;
            }
            if (p->m_iAutomationIndex < 0) r.error = std::string(m.param) + " is on no host slot";
            p->SetValue(m.value);   // as a host slot writes it between blocks
        }
        engine.Queue(midi, b, kFrames);
        engine.Process(kFrames);
        r.out.insert(r.out.end(), engine.Left(), engine.Left() + kFrames);
        r.out.insert(r.out.end(), engine.Right(), engine.Right() + kFrames);
        if (b + 1 == c.blocks && watched) {
            int spares = 0, used = 0;
            CountClones(watched->m_pMachine, spares, used);
            r.sparesTaken = r.sparesAtStart - spares;
        }
    }
    return r;
}

TEST(VoicesAhead, CountsMovedByAHostSlotRenderAsWithClonesMadeByTheRender)
{
    const std::vector<Case> cases = {
        {"unison voices",
         kUnison,
         "Generator1",
         {{20, "Controller1", "Voices", 5.0f},
          {40, "Controller1", "Voices", 16.0f},
          {70, "Controller1", "Voices", 3.0f},
          {100, "Controller1", "Voices", 11.0f},
          {130, "Controller1", "Voices", 1.0f}},
         170},
        {"notepitch mode",
         kMode,
         "Filter1",
         {{25, "Controller1", "Mode", 7.0f},
          {60, "Controller1", "Mode", 0.0f},
          {90, "Controller1", "Mode", 4.0f},
          {120, "Controller1", "Mode", 8.0f},
          {140, "Controller1", "Mode", 6.0f}},
         170},
        {"sub-patch switch",
         kSubPatch,
         "Generator1",
         {{30, "Generator1", "Patch", 1.0f}, {75, "Generator1", "Patch", 0.0f}, {110, "Generator1", "Patch", 1.0f}},
         170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Render made = RenderCase(c, false);
        const Render ahead = RenderCase(c, true);
        ASSERT_EQ(made.error, "");
        ASSERT_EQ(ahead.error, "");
        EXPECT_EQ(made.sparesAtStart, 0);
        EXPECT_GT(ahead.sparesAtStart, 0) << "no clones were made ahead";
        EXPECT_GT(ahead.sparesTaken, 0) << "the render took none of the clones made ahead";
        ASSERT_EQ(made.out.size(), ahead.out.size());
        size_t first = made.out.size();
        for (size_t i = 0; i < made.out.size() && first == made.out.size(); i++)
            if (std::memcmp(&made.out[i], &ahead.out[i], sizeof(float)) != 0) first = i;
        EXPECT_EQ(first, made.out.size()) << "first difference in block " << first / (2 * kFrames);
        float peak = 0.0f;
        for (float x : ahead.out) peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.01f) << "the case renders silence";
    }
}

}   // namespace
