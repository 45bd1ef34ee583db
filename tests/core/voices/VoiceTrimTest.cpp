// Voice clones left unused for longer than the keep time are trimmed: a clone brought back after
// that renders as a new clone would. The render neither frees the trimmed clones nor makes new
// ones when the count grows again: the editor's idle hands it fresh spares beforehand, which
// take the trimmed clones' slots. A "Unison" whose "Voices" a host slot moves down, holds there
// past the keep time and moves up again renders, for every module type of its voice chain, bit
// for bit as with the clones made by the render (clones made ahead switched off: the trimmed
// clones leave their slots empty and the render makes new ones).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Box.h"
#include "Instrument.h"
#include "Param.h"
#include "VoicePinRig.h"
#include "VoicesAhead.h"

namespace {

using namespace voicepin;

// Sets the clones-ahead switch for its lifetime.
class TrimAheadSwitch {
public:
    explicit TrimAheadSwitch(bool on) : m_bSaved(g_bVoicesAhead) { g_bVoicesAhead = on; }
    ~TrimAheadSwitch() { g_bVoicesAhead = m_bSaved; }
    TrimAheadSwitch(const TrimAheadSwitch&) = delete;
    TrimAheadSwitch& operator=(const TrimAheadSwitch&) = delete;

private:
    bool m_bSaved;
};

constexpr int kDown = 30;   // "Voices" goes down to 1
constexpr int kUp = kDown + kVoiceKeepBlocks + 40;   // and up again after the keep time
constexpr int kBlocks = kUp + 50;

// A voice chain `generator` -> `filter` -> "Amplifier" under a "Unison" on host slot 0, under a
// two-voice "NotePitch"; the "ADSR" moves the level and `modulator` the filter's cutoff (none
// with cutoff false).
std::string UnisonChain(const std::string& generator, const std::string& filter, const std::string& modulator,
                        bool cutoff = true)
{
    return "name Trim\nbox Generator " + generator + "\nbox Filter " + filter +
        "\nbox Amplifier Amplifier\nbox Controller Unison\nbox Controller NotePitch\nbox Modulator ADSR\n"
        "box Modulator " +
        modulator + R"(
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
control 0 Controller1 Voices
)" + (cutoff ? "mod Modulator2 -> Filter1 Cutoff = 0.4\n" : "");
}

struct TrimRun {
    std::vector<float> out;
    int spares = 0;   // the generator's spare clones just before the count grows again
    int clones = 0;   // and its clones beyond the count
    std::string error;
};

CParam* TrimParamOf(CInstrument* patch, const char* box, const char* name)
{
    CBox* b = patch ? patch->FindBox(box) : nullptr;
    CMachine* m = b ? b->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
    return nullptr;
}

// ahead: clones made ahead, and the editor's idle every sixth block (about 30 ms).
TrimRun RenderTrim(const std::string& text, bool ahead)
{
    TrimAheadSwitch on(ahead);
    TrimRun r;
    PinEngine engine(text, "trim.txt");
    if (!engine.Error().empty()) {
        r.error = engine.Error();
        return r;
    }
    const std::vector<Midi> notes = {On(1, 17, 48, 100), On(1, 90, 55, 80)};   // held to the end
    for (int b = 0; b < kBlocks; b++) {
        CInstrument* patch = engine.Start(kFrames);
        CParam* voices = TrimParamOf(patch, "Controller1", "Voices");
        if (!voices) {
            r.error = "no Voices";
            return r;
        }
        if (b == kDown) voices->SetValue(1.0f);   // as the host slot writes it between blocks
        if (b == kUp) {
            CBox* box = patch->FindBox("Generator1");
            CMachine* gen = box ? box->m_pMachine : nullptr;
            for (int v = gen ? gen->m_iVoiceCount : kMaxVoices; v < kMaxVoices; v++)
                if (CMachine* c = gen->m_pVoices[v]) (c->m_bSpare ? r.spares : r.clones)++;
            voices->SetValue(12.0f);
        }
        engine.Queue(notes, b, kFrames);
        engine.Process(kFrames);
        if (ahead && b % 6 == 5) engine.Engine()->EditorIdle();
        if (b >= kUp - 4) {
            r.out.insert(r.out.end(), engine.Left(), engine.Left() + kFrames);
            r.out.insert(r.out.end(), engine.Right(), engine.Right() + kFrames);
        }
    }
    return r;
}

void ExpectSameTrimRender(const std::string& text, bool sounds = true)
{
    const TrimRun made = RenderTrim(text, false);
    const TrimRun kept = RenderTrim(text, true);
    ASSERT_EQ(made.error, "");
    ASSERT_EQ(kept.error, "");
    EXPECT_EQ(made.spares + made.clones, 0) << "the trimmed clones stayed";
    EXPECT_GE(kept.spares, 5) << "no fresh spares took the trimmed clones' slots";
    EXPECT_EQ(kept.clones, 0) << "clones stayed untrimmed";
    ASSERT_EQ(made.out.size(), kept.out.size());
    size_t first = made.out.size();
    for (size_t i = 0; i < made.out.size() && first == made.out.size(); i++)
        if (std::memcmp(&made.out[i], &kept.out[i], sizeof(float)) != 0) first = i;
    EXPECT_EQ(first, made.out.size()) << "first difference in block " << kUp - 4 + int(first / (2 * kFrames));
    float peak = 0.0f;
    for (float x : kept.out) peak = std::max(peak, std::fabs(x));
    if (sounds) EXPECT_GT(peak, 0.001f) << "the case renders silence";
}

// Every module type of a category, by its type name.
std::vector<std::string> TrimTypesOf(const char* category)
{
    std::vector<std::string> names;
    CBox box;
    box.AddMachine(category);
    for (int c = 0; c < box.m_iCandidateCount && c < kMaxBoxCandidates; c++)
        if (box.m_pCandidates[c] && box.m_pCandidates[c]->m_pszType) names.push_back(box.m_pCandidates[c]->m_pszType);
    return names;
}

TEST(VoiceTrim, EveryGeneratorRegrowsAsNewClones)
{
    for (const std::string& g : TrimTypesOf("Generator")) {
        // A "Pad" plays the tables its worker thread finishes, at no fixed block, and a "Noise"
        // seeds itself from the C library's generator when it is made: two renders of the same
        // program differ already. An empty sub-patch renders nothing.
        if (g == "Pad" || g == "Noise" || g == "SubPatch") continue;
        SCOPED_TRACE(g);
        // Without samples or host input these render silence, which must stay the same too.
        const bool sounds = g != "Sampler" && g != "Granular" && g != "Input";
        ExpectSameTrimRender(UnisonChain(g, "SVF", "LFO"), sounds);
    }
}

TEST(VoiceTrim, EveryFilterRegrowsAsNewClones)
{
    for (const std::string& f : TrimTypesOf("Filter")) {
        SCOPED_TRACE(f);
        ExpectSameTrimRender(UnisonChain("Osc 1", f, "LFO", false));
    }
}

TEST(VoiceTrim, EveryModulatorRegrowsAsNewClones)
{
    for (const std::string& m : TrimTypesOf("Modulator")) {
        SCOPED_TRACE(m);
        ExpectSameTrimRender(UnisonChain("Osc 2", "Moog", m));
    }
}

}   // namespace
