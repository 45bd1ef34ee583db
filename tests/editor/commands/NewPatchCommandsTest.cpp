// The New Patch commands: after the question, the slot gets a new program built from a
// template (or none), the window shows it, and the engine plays it as after a load.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "MsgBox.h"
#include "PatchBoxes.h"
#include "WindowRig.h"
#include "editor/Frame.h"

using namespace windowtest;

namespace {

int g_answer = 0;
int Answer(const char*, const char* text, const char**, int)
{
    g_alerts.push_back(text ? text : "");
    return 1000 + g_answer;
}

std::multiset<std::string> FrameCategories(const CInstrumentWindowComponent* w)
{
    std::multiset<std::string> out;
    for (int i = 0; i < w->m_iFrameCount; i++)
        if (w->m_pFrames[i] && w->m_pFrames[i]->m_pBox) out.insert(w->m_pFrames[i]->m_pBox->m_szName);
    return out;
}

}   // namespace

TEST(NewPatchCommands, ATemplateReplacesTheSlotsProgramAfterTheQuestion)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    // The question is asked through the editor's own alert.
    rig.Root()->AppAlert = Answer;
    CInstrumentWindowComponent* w = rig.W();
    CInstrumentBox* saw = w->GetProgramBox();

    // Cancel keeps "Saw Voice".
    g_answer = 1;
    w->SendCommand(kNewPatchMenuFirst + 1);
    ASSERT_EQ(g_alerts, std::vector<std::string>{"This will destroy existing patch"});
    EXPECT_EQ(w->GetProgramBox(), saw);
    EXPECT_EQ(rig.Line(1), " 1: Saw Voice");

    // OK: "Simple Synth", one box of each category and the Output, played by the engine.
    g_answer = 0;
    w->SendCommand(kNewPatchMenuFirst + 1);
    CInstrumentBox* box = w->GetProgramBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box, rig.synth->Bank()->GetCurrentBox());
    EXPECT_EQ(rig.synth->m_pInstrument.load(), box->GetInstrument()) << "no engine pointer keeps the old patch";
    EXPECT_EQ(FrameCategories(w), (std::multiset<std::string>{"Amplifier1", "Controller1", "Effect1", "Filter1",
                                                               "Generator1", "Modulator1", "Output1"}));
    EXPECT_EQ(box->GetInstrument()->m_iProgram, 0) << "the slot keeps its program number";

    // "Empty Patch": the Output alone.
    w->SendCommand(kNewPatchMenuFirst + 0);
    EXPECT_EQ(FrameCategories(w), std::multiset<std::string>{"Output1"});
    EXPECT_EQ(rig.synth->m_pInstrument.load(), w->GetProgramBox()->GetInstrument());

    // Ids past the four templates do nothing.
    g_alerts.clear();
    CInstrumentBox* empty = w->GetProgramBox();
    w->SendCommand(kNewPatchMenuFirst + 9);
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_EQ(w->GetProgramBox(), empty);

    // New Patch empties the slot: no frames, nothing for the engine to play.
    w->SendCommand(kCmdNewPatch);
    EXPECT_EQ(w->GetProgramBox(), nullptr);
    EXPECT_EQ(w->m_iFrameCount, 0);
    EXPECT_EQ(rig.synth->Bank()->GetCurrentBox(), nullptr);
    EXPECT_EQ(rig.synth->m_pInstrument.load(), nullptr);
    // With no patch shown no question is asked.
    g_alerts.clear();
    w->SendCommand(kNewPatchMenuFirst + 3);
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_EQ(FrameCategories(w), (std::multiset<std::string>{"Generator1", "Output1"}));
    rig.synth->EditorIdle();
    rig.Paint();
}
