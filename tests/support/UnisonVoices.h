#pragma once
// The program of the tests that take a "Unison"'s "Voices" down and let the render trim the
// surplus voice clones: "Osc 1" (Generator1) -> "SVF" -> "Amplifier" under a "Unison"
// (Controller1, "Voices" 6) under a two-voice "NotePitch" (Controller2), an "ADSR" on the level;
// and the pieces of it those tests watch.
#include <cstring>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "Param.h"
#include "ProgramEngine.h"

namespace testsupport {

const char* const kUnisonVoices = R"(name Unison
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
set Controller2 Mode = 2
set Controller1 Voices = 6
mod Modulator1 -> Amplifier1 Amp
)";

// The "Unison"'s and the oscillator's boxes and the "Voices" parameter; null where the patch
// has none (a box without a module counts as none).
struct UnisonParts {
    CBox* unison = nullptr;
    CBox* osc = nullptr;
    CParam* voices = nullptr;
};

inline UnisonParts FindUnisonParts(CInstrument* patch)
{
    UnisonParts parts;
    CBox* unison = patch ? patch->FindBox("Controller1") : nullptr;
    CBox* osc = patch ? patch->FindBox("Generator1") : nullptr;
    if (!unison || !osc || !unison->m_pMachine || !osc->m_pMachine) return parts;
    parts.unison = unison;
    parts.osc = osc;
    for (int i = 0; i < unison->m_pMachine->m_iParamCount; i++)
        if (std::strcmp(unison->m_pMachine->m_pParams[i]->m_pszName, "Voices") == 0)
            parts.voices = unison->m_pMachine->m_pParams[i];
    return parts;
}

// The clones of `gen` beyond its voice count that are still in their slots and in use.
inline int KeptClones(const CMachine* gen)
{
    int kept = 0;
    for (int v = gen->m_iVoiceCount; v < kMaxVoices; v++)
        if (CMachine* c = gen->m_pVoices[v]) kept += c->m_bSpare ? 0 : 1;
    return kept;
}

}   // namespace testsupport
