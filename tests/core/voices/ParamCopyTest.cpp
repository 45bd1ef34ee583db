// Voice clones take their master's parameters at the start of each block they render, and
// skip the copy of a parameter the master still holds unchanged. Whatever the editor changes
// between blocks (a knob moved and moved back, an option, a modulation amount) while notes
// come and go, voices sit idle and the voice slots change, every clone that renders a block
// must hold its master's values in that block.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Instrument.h"
#include "Param.h"
#include "VoicePinRig.h"

namespace {

using namespace voicepin;

const char* const kBoxes[] = {"Generator1", "Filter1", "Amplifier1", "Modulator1", "Modulator2"};

// Notes of a few blocks each, overlapping, so that clones render, go idle and wake again.
std::vector<Midi> Notes()
{
    std::vector<Midi> v;
    for (int k = 0; k < 30; k++) {
        const int note = 40 + (k * 5) % 30, start = 1 + k * 4;
        v.push_back(On(start, (k * 37) % kFrames, note, 50 + k % 60));
        v.push_back(Off(start + 3 + k % 9, (k * 11) % kFrames, note));
    }
    return v;
}

// Counts the clones of the chain's modules that rendered block `block` in full, and reports
// every parameter of theirs that differs from the master's.
int CheckClones(CInstrument* patch, const std::vector<unsigned>& idleBefore, int block)
{
    int rendered = 0;
    size_t slot = 0;
    for (const char* name : kBoxes) {
        CMachine* master = patch->FindBox(name)->m_pMachine;
        for (int v = 0; v < kMaxVoices; v++, slot++) {
            CMachine* c = master->m_pVoices[v];
            if (!c || c == master || c->m_lBlock != patch->m_lBlock || c->m_iIdleBlocks != idleBefore[slot]) continue;
            rendered++;
            for (int i = 0; i < c->m_iParamCount && i < master->m_iParamCount; i++) {
                const CParam* p = c->m_pParams[i];
                const CParam* mp = master->m_pParams[i];
                if (p && mp && !p->SameValuesAs(mp))
                    ADD_FAILURE() << "block " << block << ": " << name << " voice " << v << " \"" << mp->m_pszName
                                  << "\" holds " << p->m_fValue << " (option " << p->m_iPower << "), the master "
                                  << mp->m_fValue << " (option " << mp->m_iPower << ")";
                // What the copy sets besides the values: the modulated flag, the changed mark and,
                // for a modulated parameter, the voice count by which its sources are pulled.
                if (p && mp && p != mp &&
                    (p->m_bModulated != (p->HasSources() ? 1 : 0) || p->m_bChanged != 1 ||
                     (p->HasSources() && p->m_iVoiceCount != master->m_iVoiceCount)))
                    ADD_FAILURE() << "block " << block << ": " << name << " voice " << v << " \"" << mp->m_pszName
                                  << "\" modulated " << int(p->m_bModulated) << ", changed " << int(p->m_bChanged)
                                  << ", voice count " << p->m_iVoiceCount << " (the master's " << master->m_iVoiceCount
                                  << ")";
            }
        }
    }
    return rendered;
}

std::vector<unsigned> IdleCounts(CInstrument* patch)
{
    std::vector<unsigned> counts;
    for (const char* name : kBoxes) {
        CMachine* master = patch->FindBox(name)->m_pMachine;
        for (int v = 0; v < kMaxVoices; v++) {
            CMachine* c = master->m_pVoices[v];
            counts.push_back(c ? c->m_iIdleBlocks : 0u);
        }
    }
    return counts;
}

class ParamCopy : public ::testing::TestWithParam<bool> {};

TEST_P(ParamCopy, EveryRenderingCloneHoldsItsMastersValues)
{
    IdleShortcut shortcut(GetParam());
    PinEngine engine(ClassicVoice("Copies", "Osc 1", "SVF", "Decay", "set Modulator1 R = 0.1\n"));
    ASSERT_EQ(engine.Error(), "");
    const std::vector<Midi> notes = Notes();
    int rendered = 0;
    for (int b = 0; b < 140; b++) {
        CInstrument* patch = engine.Start(kFrames);
        ASSERT_NE(patch, nullptr);
        // A value moved and moved back a block later (the clones' copies of the first move must
        // not pass for the master's values), both before and after the notes wake new voices.
        const float cutoff[] = {0.7f, 0.3f, 0.7f};
        if (b % 7 == 3) ParamOf(patch, "Filter1", "Cutoff")->SetValue(cutoff[(b / 7) % 3]);
        if (b % 11 == 5) ParamOf(patch, "Filter1", "Cutoff")->SetValue(b % 2 ? 0.45f : 0.7f);
        if (b % 13 == 6) ParamOf(patch, "Amplifier1", "Pan")->SetValue((b % 3 - 1) * 0.5f);
        if (b % 17 == 8) ParamOf(patch, "Amplifier1", "Amp")->m_iPower = (b / 17) % 4;
        if (b % 19 == 2) ParamOf(patch, "Modulator1", "S")->SetValue(0.2f + 0.1f * float(b % 5));
        if (b == 60) ParamOf(patch, "Filter1", "Cutoff")->SetModSource(0, patch->FindBox("Modulator2"), 0.25f);
        if (b == 90) ParamOf(patch, "Filter1", "Cutoff")->SetModSource(0, patch->FindBox("Modulator2"), 0.5f);
        // Fewer voice slots for a while, then sixteen again: the voice counts move under the copies.
        if (b == 100) ParamOf(patch, "Controller1", "Mode")->SetValue(5.0f);
        if (b == 115) ParamOf(patch, "Controller1", "Mode")->SetValue(7.0f);
        const std::vector<unsigned> idle = IdleCounts(patch);
        engine.Queue(notes, b, kFrames);
        engine.Process(kFrames);
        rendered += CheckClones(patch, idle, b);
        if (HasFailure()) return;
    }
    EXPECT_GT(rendered, 500) << "too few clones rendered for the check to mean anything";
}

INSTANTIATE_TEST_SUITE_P(IdleShortcut, ParamCopy, ::testing::Bool());

}   // namespace
