#pragma once
// A fresh engine playing a program built from its text description (PatchText.h), handed to
// the engine as the host's state of program 1, the way a shell restores a saved session.
// Header only; the test program links the patch tool's reader (patch_text).
#include <string>

#include "KSynth.h"
#include "PatchBoxes.h"
#include "PatchText.h"
#include "Storage.h"

namespace testsupport {

// The first program of the factory bank ("Init"): one "Osc 1" under "NotePitch" into the Output
// box, no gate, so a voice sounds on at the pitch its notes left it; the engine's fixed cost
// with the smallest playing patch.
constexpr const char* kInitProgram = R"(name Init
box Generator Osc 1
box Controller NotePitch
box Output
wire Generator1 -> Controller1
wire Controller1 -> Output1
)";

// The engine on the data folder `data` with the program of `text` (`file` names it in the
// reader's messages); null with `error` set when the text does not build or no engine was made.
inline KSynth_Interface* EngineWithProgram(const std::string& text, const char* data, std::string* error,
                                           const char* file = "program.txt")
{
    CInstrumentBox box;
    if (!BuildPatchFromString(text, file, &box, error)) return nullptr;
    CStorage image;
    image.WriteObject(&box);
    KSynth_Interface* e = KSynthCreate(nullptr, data);
    if (!e) {
        *error = "no engine";
        return nullptr;
    }
    CStorage* s = e->NewStorage();
    e->FillStorage(s, image.m_pBuffer, int(image.m_nPos));
    if (CStorage* back = e->SetChunk(e->GetBank(), 1, s)) e->DeleteStorage(back);
    return e;
}

}   // namespace testsupport
