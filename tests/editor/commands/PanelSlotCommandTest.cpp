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
#include "modules/filters/Comb.h"
#include "modules/modulators/Hfo.h"
#include "panels/TablePanel.h"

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
    w->RebuildFromPatch(w->GetProgramBox());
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
        EXPECT_EQ(Internals(w).m_pMenuControl, panel->m_pKnobs[1]);
        // Slot 5 drives the parameter the knob edits now, and nothing else of the module.
        EXPECT_EQ(now->m_iAutomationIndex, 5);
        EXPECT_EQ(before->m_iAutomationIndex, -1);
        EXPECT_TRUE(Drives(patch->m_Controls[5], now));
        patch->m_Controls[5].SetControlValue(0.25f);
        EXPECT_FALSE(Drives(patch->m_Controls[5], before));
    }
}

// The comb filter's key-tracking switch moves the tuning knob between "Freq" and "Scale": the
// slot follows the knob in the real window too (the knob is the control its command acts on,
// not the one whose parameter menu was opened last).
TEST(PanelSlotCommand, CombKeyTrackingReassignsItsSlotInTheWindow)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    ASSERT_NE(w, nullptr);
    CInstrument* patch = w->m_pPatch;
    CBox* box = patch->AddBox("Filter");
    ASSERT_NE(box, nullptr);
    ASSERT_GE(box->FindMachine("Comb"), 0);
    box->SelectMachine(box->FindMachine("Comb"));
    box->m_bPanelOpen = 1;
    auto* comb = dynamic_cast<CDelayLoopFilter*>(box->m_pMachine);
    ASSERT_TRUE(comb && comb->m_pFreq && comb->m_pScale && comb->m_pKybdTrk);
    comb->m_pKybdTrk->m_fValue = 0.0f;
    ASSERT_TRUE(patch->m_Controls[7].AddControlLink(7, comb->m_pFreq));
    w->RebuildFromPatch(w->GetProgramBox());
    CFrame* frame = w->FindFrame(box);
    auto* panel = frame ? dynamic_cast<CTablePanel*>(frame->m_pComponent) : nullptr;
    ASSERT_NE(panel, nullptr);
    auto* keyTrack = dynamic_cast<CSwitch*>(panel->ControlOf(6151));
    ASSERT_TRUE(keyTrack && keyTrack->m_pButton);
    // A parameter menu was opened on another control before: the switch must not act on it.
    Internals(w).m_pMenuControl = nullptr;

    for (int press = 1; press <= 2; press++) {
        SCOPED_TRACE(press);
        const bool on = press == 1;
        keyTrack->m_pButton->SetState(on ? 1 : 0);
        CCmdTarget::DispatchCommand(panel, 6151);
        CParam* now = on ? comb->m_pScale : comb->m_pFreq;
        CParam* before = on ? comb->m_pFreq : comb->m_pScale;
        ASSERT_NE(panel->ControlOf(6001), nullptr);
        EXPECT_EQ(panel->ControlOf(6001)->GetParam(), now);
        EXPECT_EQ(now->m_iAutomationIndex, 7);
        EXPECT_EQ(before->m_iAutomationIndex, -1);
        EXPECT_TRUE(Drives(patch->m_Controls[7], now));
        patch->m_Controls[7].SetControlValue(0.25f);
        EXPECT_FALSE(Drives(patch->m_Controls[7], before));
    }
}
