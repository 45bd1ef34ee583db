#pragma once
// The program the threaded editor tests play and edit: "Saw Voice" of the built bank
// "Velmora Bass" (Osc 1 -> Amplifier -> NotePitch -> Output), its editor open as the shells open
// it, and the parts of it those tests start from (the patch window, the editor's root, the
// instrument, the oscillator's box and its "Freq"). With it, what those tests do to a patch: a
// parameter found by name, a modulator added on a parameter, a box's panel.
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "Box.h"
#include "BuiltEngine.h"
#include "Instrument.h"
#include "KSynth.h"
#include "Machine.h"
#include "Param.h"
#include "PatchEdit.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"

namespace testsupport {

// The parameter of `m` called `name`; nullptr when there is none.
inline CParam* ParamNamed(CMachine* m, const char* name)
{
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
    return nullptr;
}

// A new modulator box of the type, a modulation source of `target` (a parameter of `box`),
// its panel open.
inline CBox* AddModulator(CInstrumentWindowComponent* w, const char* type, CBox* box, CParam* target)
{
    CPatchChange added;
    w->Edit().AddNewBox("Modulator", type, false, &added);
    if (added.m_iAdded < 1) return nullptr;
    CBox* m = added.m_pAdded[0];
    w->Edit().ToggleModSource(target, box, m->m_szName, nullptr);
    m->m_bPanelOpen = 1;
    return m;
}

// The panel of `box` in the patch window, when it is open and of that class.
template <class Panel>
Panel* PanelOf(CInstrumentWindowComponent* w, CBox* box)
{
    CFrame* f = w->FindFrame(box);
    return f ? dynamic_cast<Panel*>(f->m_pComponent) : nullptr;
}

struct SawVoiceEditor {
    std::optional<BuiltEngine> engine;
    KSynth* synth = nullptr;
    CInstrumentWindowComponent* window = nullptr;
    KGUI* root = nullptr;   // the editor's root window
    CInstrument* inst = nullptr;
    CBox* osc = nullptr;
    CParam* freq = nullptr;

    // Makes the engine on the built skin and banks and opens its editor; what is missing is a
    // fatal failure here (call it inside ASSERT_NO_FATAL_FAILURE).
    void Open()
    {
        ASSERT_TRUE(HaveBuiltData({"Skins/Ivory.zip"})) << "the built skin is missing";
        engine.emplace("Velmora Bass", 0);
        ASSERT_FALSE(::testing::Test::HasFailure());
        synth = engine->synth;
        engine->OpenEditor();
        window = synth->PatchWindow();
        ASSERT_NE(window, nullptr);
        root = synth->GetGUI();
        ASSERT_NE(root, nullptr);
        inst = synth->GetInstrument();
        ASSERT_NE(inst, nullptr);
        osc = inst->FindBox("Generator1");
        ASSERT_TRUE(osc && osc->m_pMachine);
        freq = ParamNamed(osc->m_pMachine, "Freq");
        ASSERT_NE(freq, nullptr);
    }
};

}   // namespace testsupport
