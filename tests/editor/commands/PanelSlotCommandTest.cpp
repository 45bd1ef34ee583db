// A panel that moves a parameter's automation slot hands it to the patch window's assign
// command with its own knob as the window's current control: the "HFO" "sync" switch on the
// real engine's patch window.
#include <gtest/gtest.h>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "Param.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Composites.h"
#include "modules/modulators/Hfo.h"

using namespace windowtest;

namespace {

bool Drives(const CEventControl& slot, const CParam* p)
{
    for (int i = 0; i < slot.m_iTargetCount; i++)
        if (slot.m_pTargets[i] == p) return true;
    return false;
}

}   // namespace

TEST(PanelSlotCommand, HfoSyncReassignsItsSlotInTheWindow)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    ASSERT_NE(w, nullptr);
    CInstrument* patch = w->m_pPatch;
    CBox* box = patch->AddBox("Modulator");
    ASSERT_NE(box, nullptr);
    box->SelectMachine(box->FindMachine("HFO"));
    box->m_bPanelOpen = 1;
    auto* hfo = dynamic_cast<CHFO*>(box->m_pMachine);
    ASSERT_NE(hfo, nullptr);
    ASSERT_TRUE(patch->m_Controls[5].AddControlLink(5, hfo->m_pRate));
    w->RebuildFromPatch(w->m_pProgramBox);
    CFrame* frame = w->FindFrame(box);
    CComponent* panel = frame ? frame->m_pComponent : nullptr;
    ASSERT_NE(panel, nullptr);
    auto* sync = dynamic_cast<CSwitch*>(panel->m_pSwitches[3]);
    ASSERT_TRUE(sync && sync->m_pButton);

    for (int press = 1; press <= 2; press++) {
        SCOPED_TRACE(press);
        const bool on = press == 1;
        sync->m_pButton->SetState(on ? 1 : 0);
        CCmdTarget::DispatchCommand(panel, 6153);
        CParam* now = on ? hfo->m_pRatio : hfo->m_pRate;
        CParam* before = on ? hfo->m_pRate : hfo->m_pRatio;
        EXPECT_EQ(panel->m_pKnobs[1]->GetParam(), now);
        // The window's assign command acted on the knob.
        EXPECT_EQ(w->m_pMenuControl, panel->m_pKnobs[1]);
        // Slot 5 drives the parameter the knob edits now, and nothing else of the module.
        EXPECT_EQ(now->m_iAutomationIndex, 5);
        EXPECT_EQ(before->m_iAutomationIndex, -1);
        EXPECT_TRUE(Drives(patch->m_Controls[5], now));
        patch->m_Controls[5].SetControlValue(0.25f);
        EXPECT_FALSE(Drives(patch->m_Controls[5], before));
    }
}
