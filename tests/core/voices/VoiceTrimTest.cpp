// What is rendered never depends on whether an editor is attached, also when voice clones are
// trimmed. A "Unison" whose "Voices" moves down, holds there past the keep time of unused clones
// and moves up again renders bit for bit the same with the editor's idle running between blocks
// (it deletes the clones the render retired) and without it. When a host slot moves the count,
// the clones made ahead for it are never trimmed: the output also equals a render in which
// nothing was trimmed at all. When the count is the patch's own (set by hand, no control), the
// surplus clones leave their slots for the retired list, and the idle deletes them.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Box.h"
#include "Instrument.h"
#include "Param.h"
#include "VoicePinRig.h"

namespace {

using namespace voicepin;

constexpr int kDown = 30;   // "Voices" goes down to 1
constexpr int kUp = kDown + kVoiceKeepBlocks + 40;   // and up again after the keep time
constexpr int kBlocks = kUp + 40;

const char* const kChainBoxes[] = {"Generator1",  "Filter1",    "Amplifier1", "Controller1",
                                   "Controller2", "Modulator1", "Modulator2", "Output1"};

// A voice chain `generator` -> `filter` -> "Amplifier" under a "Unison" (on host slot 0 when
// `control`), under a two-voice "NotePitch"; the "ADSR" moves the level, an "LFO" the cutoff.
std::string UnisonChain(const std::string& generator, const std::string& filter, bool control)
{
    return "name Trim\nbox Generator " + generator + "\nbox Filter " + filter + R"(
box Amplifier Amplifier
box Controller Unison
box Controller NotePitch
box Modulator ADSR
box Modulator LFO
box Output
wire Generator1 -> Filter1
wire Filter1 -> Amplifier1
wire Amplifier1 -> Controller1
wire Controller1 -> Controller2
wire Controller2 -> Output1
set Controller2 Mode = 2
set Controller1 Voices = 6
set Controller1 Detune = 0.3
set Modulator1 R = 0.05
mod Modulator1 -> Amplifier1 Amp
mod Modulator2 -> Filter1 Cutoff = 0.4
)" + (control ? "control 0 Controller1 Voices\n" : "");
}

enum class Trim { kIdle, kNoIdle, kNever };

struct TrimRun {
    std::vector<float> out;   // from a few blocks before the count grows again
    int kept = 0;   // the generator's clones in use before, still in their slots when it grows
    bool retired = false;   // clones waited on the generator's retired list after the last block
    std::string error;
};

// kIdle: the editor's idle after every block; kNever: no clone is ever trimmed (every module's
// count counts as grown in each block).
TrimRun RenderTrim(const std::string& text, Trim trim)
{
    TrimRun r;
    PinEngine engine(text, "trim.txt");
    if (!engine.Error().empty()) {
        r.error = engine.Error();
        return r;
    }
    const std::vector<Midi> notes = {On(1, 17, 48, 100), On(1, 90, 55, 80)};   // held to the end
    CMachine* gen = nullptr;
    for (int b = 0; b < kBlocks; b++) {
        CInstrument* patch = engine.Start(kFrames);
        CParam* voices = FindParamOf(patch, "Controller1", "Voices");
        CBox* genBox = patch ? patch->FindBox("Generator1") : nullptr;
        gen = genBox ? genBox->m_pMachine : nullptr;
        if (!voices || !gen) {
            r.error = "no Voices or generator";
            return r;
        }
        if (b == kDown) voices->SetValue(1.0f);   // as the host slot or the panel writes it between blocks
        if (b == kUp) {
            for (int v = gen->m_iVoiceCount; v < kMaxVoices; v++)
                if (CMachine* c = gen->m_pVoices[v]) r.kept += c->m_bSpare ? 0 : 1;
            voices->SetValue(12.0f);
        }
        if (trim == Trim::kNever)
            for (const char* name : kChainBoxes)
                if (CBox* box = patch->FindBox(name); box && box->m_pMachine)
                    box->m_pMachine->m_lVoiceStamp = patch->m_lBlock;
        engine.Queue(notes, b, kFrames);
        engine.Process(kFrames);
        if (trim == Trim::kIdle) engine.Engine()->EditorIdle();
        if (b >= kUp - 4) {
            r.out.insert(r.out.end(), engine.Left(), engine.Left() + kFrames);
            r.out.insert(r.out.end(), engine.Right(), engine.Right() + kFrames);
        }
    }
    if (trim == Trim::kIdle) engine.Engine()->EditorIdle();   // the last block has ended
    r.retired = gen->m_pRetired.load() || gen->m_pTrimmedTaken;
    return r;
}

// The first sample where two renders differ, as a message (empty when bit-identical).
std::string FirstDifference(const TrimRun& a, const TrimRun& b)
{
    if (a.out.size() != b.out.size()) return "lengths differ";
    for (size_t i = 0; i < a.out.size(); i++)
        if (std::memcmp(&a.out[i], &b.out[i], sizeof(float)) != 0)
            return "first difference in block " + std::to_string(kUp - 4 + int(i / (2 * kFrames)));
    return "";
}

struct TrimCase {
    const char* generator;
    const char* filter;
    bool sounds;   // a "Granular" without samples renders silence
};

const TrimCase kTrimCases[] = {{"Osc 1", "SVF", true}, {"Osc 2", "Moog", true}, {"Granular", "SVF", false}};

TEST(VoiceTrim, ACountAControlMovesKeepsItsClonesWithAndWithoutTheEditor)
{
    for (const TrimCase& c : kTrimCases) {
        SCOPED_TRACE(c.generator);
        const std::string text = UnisonChain(c.generator, c.filter, true);
        const TrimRun idle = RenderTrim(text, Trim::kIdle);
        const TrimRun alone = RenderTrim(text, Trim::kNoIdle);
        const TrimRun never = RenderTrim(text, Trim::kNever);
        ASSERT_EQ(idle.error + alone.error + never.error, "");
        EXPECT_GE(idle.kept, 5) << "clones made ahead were trimmed with the idle";
        EXPECT_GE(alone.kept, 5) << "clones made ahead were trimmed without the idle";
        EXPECT_FALSE(idle.retired || alone.retired);
        EXPECT_EQ(FirstDifference(idle, alone), "") << "the idle changed the output";
        EXPECT_EQ(FirstDifference(alone, never), "") << "the output differs from one without trims";
        float peak = 0.0f;
        for (float x : alone.out) peak = std::max(peak, std::fabs(x));
        if (c.sounds) {
            EXPECT_GT(peak, 0.001f) << "the case renders silence";
        }
    }
}

TEST(VoiceTrim, ACountThePatchSetsRetiresItsClonesWithAndWithoutTheEditor)
{
    const std::string text = UnisonChain("Osc 1", "SVF", false);
    const TrimRun idle = RenderTrim(text, Trim::kIdle);
    const TrimRun alone = RenderTrim(text, Trim::kNoIdle);
    ASSERT_EQ(idle.error + alone.error, "");
    EXPECT_EQ(idle.kept + alone.kept, 0) << "surplus clones stayed in their slots";
    EXPECT_FALSE(idle.retired) << "the idle did not delete the retired clones";
    EXPECT_TRUE(alone.retired) << "without the idle the retired clones wait for a load, an edit or the module's end";
    EXPECT_EQ(FirstDifference(idle, alone), "") << "the idle changed the output";
    float peak = 0.0f;
    for (float x : alone.out) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.001f) << "renders silence";
}

}   // namespace
