// What the host hears of edits in the patch window: every edit of the patch the user makes
// (a wire, a module switch, a knob, a frame moved) counts for the engine's TakeEditCount, which
// the shells turn into the host's "state changed"; looking without changing anything, and a
// program load, do not count.
#include <gtest/gtest.h>

#include <string>

#include "Box.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "PatchBoxes.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "editor/InstrumentWindow.h"
#include "gui/Component.h"
#include "gui/Controls.h"
#include "gui/KnobControls.h"
#include "gui/SkinMetrics.h"

using namespace windowtest;

namespace {

// A point of a window in root pixels, y down (ClientToScreen answers y up).
CPoint RootPoint(CWnd* w, int x, int y)
{
    CPoint p = {x, y};
    w->ClientToScreen(&p);
    return CPoint{p.x, w->m_pRoot->m_iHeight - p.y};
}

void Mouse(WindowRig& rig, uint32_t code, CPoint p, bool control = false, uint32_t flags = 0)
{
    KGUI* root = rig.Root();
    root->m_iModifiers = control ? 1 : 0;
    root->OnShellMouse(code, flags, CPoint{p.x, root->m_iHeight - p.y});
    root->m_iModifiers = 0;
}

void Drag(WindowRig& rig, CPoint from, CPoint to)
{
    Mouse(rig, kMouseMMOV, from);
    Mouse(rig, kMouseLBDN, from);
    Mouse(rig, kMouseMMOV, CPoint{(from.x + to.x) / 2, (from.y + to.y) / 2}, false, kMouseButtonHeld);
    Mouse(rig, kMouseMMOV, to, false, kMouseButtonHeld);
    Mouse(rig, kMouseLBUP, to);
}

// The middle left of a frame's title bar, away from its buttons.
CPoint TitlePoint(CFrame* f)
{
    return RootPoint(f->m_pCaption, 3 * SkinMetrics::CellSize, SkinMetrics::CellSize / 2);
}

// The first knob (else slider) below a window that is bound to a parameter.
template <class T>
CControl* FindControl(CWnd* w)
{
    for (CWnd* c = w->m_pFirstChild; c; c = c->m_pNext) {
        T* t = dynamic_cast<T*>(c);
        if (t && t->GetParam() && t->m_bVisible) return t;
        if (CControl* inner = FindControl<T>(c)) return inner;
    }
    return nullptr;
}

// A frame whose panel has a knob (else a slider: the stand-in panel of a module without a
// panel of its own has a level slider).
CFrame* FrameWithKnob(CInstrumentWindowComponent* w, CControl** knob)
{
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < w->m_iFrameCount; i++) {
            CFrame* f = w->m_pFrames[i];
            *knob = pass == 0 ? FindControl<CKnobControl>(f) : FindControl<CSliderControl>(f);
            if (*knob) return f;
        }
    return nullptr;
}

}   // namespace

TEST(EditMarks, EditsCountAndLookingOrLoadingDoesNot)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    rig.Paint();
    EXPECT_EQ(rig.synth->TakeEditCount(), 0) << "opening the editor is no edit";

    // A knob dragged downwards changes its parameter.
    CControl* knob = nullptr;
    CFrame* frame = FrameWithKnob(w, &knob);
    ASSERT_NE(frame, nullptr);
    const float before = knob->GetParam()->m_fValue;
    const CPoint k = RootPoint(knob, knob->m_rcClient.right / 2, knob->m_rcClient.bottom / 2);
    Drag(rig, k, CPoint{k.x, k.y + 40});
    EXPECT_NE(knob->GetParam()->m_fValue, before);
    EXPECT_GT(rig.synth->TakeEditCount(), 0) << "knob";
    EXPECT_EQ(rig.synth->TakeEditCount(), 0) << "the count starts again";

    // A click on the knob without moving it changes nothing.
    Mouse(rig, kMouseMMOV, k);
    Mouse(rig, kMouseLBDN, k);
    Mouse(rig, kMouseLBUP, k);
    EXPECT_EQ(rig.synth->TakeEditCount(), 0) << "a click on a knob";

    // A frame dragged by its title bar moves; a click on the title bar does not.
    CFrame* other = w->m_pFrames[0] == frame ? w->m_pFrames[1] : w->m_pFrames[0];
    const CPoint t = TitlePoint(other);
    Mouse(rig, kMouseMMOV, t);
    Mouse(rig, kMouseLBDN, t);
    Mouse(rig, kMouseLBUP, t);
    EXPECT_EQ(rig.synth->TakeEditCount(), 0) << "a click on a title bar";
    const int x0 = other->m_pBox->m_iX;
    Drag(rig, t, CPoint{t.x + 3 * SkinMetrics::CellSize, t.y});
    EXPECT_NE(other->m_pBox->m_iX, x0);
    EXPECT_GT(rig.synth->TakeEditCount(), 0) << "move";

    // A wire: Control-press on one title bar, then a press on another frame's.
    const int inputs = other->m_pBox->m_iInputCount;
    const CPoint from = TitlePoint(frame), to = TitlePoint(other);
    Mouse(rig, kMouseMMOV, from, true);
    Mouse(rig, kMouseLBDN, from, true);
    Mouse(rig, kMouseLBUP, from, true);
    Mouse(rig, kMouseMMOV, to);
    Mouse(rig, kMouseLBDN, to);
    Mouse(rig, kMouseLBUP, to);
    EXPECT_NE(other->m_pBox->m_iInputCount, inputs) << "the wire was made (or taken away)";
    EXPECT_GT(rig.synth->TakeEditCount(), 0) << "wire";

    // Another module of a box.
    CMenuControl* menu = frame->m_pCaption ? frame->m_pCaption->m_pMenu : nullptr;
    ASSERT_NE(menu, nullptr);
    ASSERT_GT(frame->m_pBox->m_iCount, 1);
    const int row = frame->m_pBox->m_iSelected == 0 ? 1 : 0;
    menu->m_iSelected = row;
    CCmdTarget::DispatchCommand(frame, kFrameRebuild);
    EXPECT_EQ(frame->m_pBox->m_iSelected, row);
    EXPECT_GT(rig.synth->TakeEditCount(), 0) << "module switch";

    // A program load (here the host's, completed at the idle tick) is reported to the host as a
    // program change, not as an edit.
    rig.synth->LoadProgram(0, 1);
    rig.synth->EditorIdle();
    EXPECT_STRNE(w->GetProgramBox()->GetPatchName(), "Saw Voice");
    EXPECT_EQ(rig.synth->TakeEditCount(), 0) << "load";
}
