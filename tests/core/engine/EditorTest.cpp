// The engine's editor life as the shells drive it, through the built library: opening sizes
// the window from the settings, and loads the host asks for while the editor is open are
// completed by the editor's idle call (or, at the latest, when the editor closes).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "gui/KGUI.h"

namespace {

constexpr uint32_t kKindVst = ('V' << 24) | ('S' << 16) | ('T' << 8) | ' ';

class EngineEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteBank(rig.data, {"Lead", "Pad"}, {{"Lead", 1}, {"Pad", 0}});
        rig.data.write("Aurelith.ini", "WindowScale = 1\r\n");
        ASSERT_TRUE(rig.Start());
        rig.SelectDemoBank();
        e = rig.engine;
        ASSERT_EQ(e->LoadProgram(0, 0), 1);
        lead = rig.SaveState();
        pad = PatchImage(0, "Pad");
    }
    // Opens the editor and builds its patch window.
    void Open()
    {
        e->OpenEditor(&parent, kKindVst, 0, 3000, 1500);
        e->OpenEditor(&parent, kEditorKindStart, 0, 0, 0);
        ASSERT_TRUE(e->LockGUI(true)) << "the patch window exists";
        e->LockGUI(false);
        rig.server.calls.clear();
    }
    EngineRig rig;
    KSynth_Interface* e = nullptr;
    int parent = 0;
    std::string lead, pad;
};

}   // namespace

TEST_F(EngineEditor, DoubleScaleAsksTheHostForTwiceTheLogicalSize)
{
    rig.server.calls.clear();
    e->OpenEditor(&parent, kKindVst, 0, 640, 480);
    EXPECT_TRUE(e->IsEditorOpen());
    EXPECT_EQ(e->GetParentWindow(), &parent);
    EXPECT_EQ(e->GetEditorKind(), kKindVst);
    ASSERT_FALSE(rig.server.calls.empty());
    EXPECT_EQ(rig.server.calls.front(), "ResizeVSTWindow(3000, 1500)");
    KGUI* root = e->GetGUI();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->m_iWidth, 1500);
    EXPECT_EQ(root->m_iHeight, 750);
    EXPECT_EQ(root->m_iScale, 512);
    int w = 0, h = 0;
    e->GetWindowSize(&w, &h);
    EXPECT_EQ(w, 3000);
    EXPECT_EQ(h, 1500);
    EXPECT_FALSE(e->LockGUI(true)) << "no patch window before the skin resources are there";
    e->CloseEditor();
    EXPECT_FALSE(e->IsEditorOpen());
    EXPECT_EQ(e->GetGUI(), nullptr);
}

TEST_F(EngineEditor, HostStateWaitsForTheEditorIdle)
{
    Open();
    rig.RestoreState(pad, 1);
    EXPECT_TRUE(rig.server.calls.empty()) << "nothing is loaded before the idle call";
    EXPECT_EQ(e->GetInstrument(), nullptr);
    EXPECT_EQ(rig.SaveState(), pad) << "a save answers the state the host set, loaded or not";
    e->EditorIdle();
    EXPECT_EQ(rig.SaveState(), pad);
    EXPECT_EQ(e->GetProgram(), 1);
    // The host's own state is not reported back to it as edits: the program and the display
    // update only.
    ASSERT_EQ(rig.server.calls.size(), 2u);
    EXPECT_EQ(rig.server.calls.front(), "ForceProgramChange(1, 1)");
    EXPECT_EQ(rig.server.calls.back(), "UpdateDisplay");
    rig.server.calls.clear();
    e->EditorIdle();
    EXPECT_TRUE(rig.server.calls.empty()) << "a load runs once";
    e->CloseEditor();
}

TEST_F(EngineEditor, ProgramChangeWaitsForTheEditorIdle)
{
    Open();
    EXPECT_EQ(e->LoadProgram(0, 1), 1);
    EXPECT_EQ(e->GetInstrument(), nullptr) << "nothing renders until the next block selects the slot";
    EXPECT_EQ(rig.SaveState(), pad) << "a save answers the program the host asked for, loaded or not";
    e->SetBusy(true);
    e->EditorIdle();
    EXPECT_EQ(e->GetInstrument(), nullptr) << "the idle call waits while the engine is busy";
    e->SetBusy(false);
    e->EditorIdle();
    EXPECT_NE(e->GetInstrument(), nullptr);
    EXPECT_EQ(rig.SaveState(), pad);
    EXPECT_EQ(e->GetProgram(), 1);
    e->CloseEditor();
}

TEST_F(EngineEditor, StateHandedToTheEditorIsRestoredWhenItClosesFirst)
{
    Open();
    rig.RestoreState(pad, 1);
    rig.RestoreState(lead, 0);   // the newer state replaces the waiting one
    e->CloseEditor();
    EXPECT_EQ(rig.SaveState(), lead);
    EXPECT_EQ(e->GetProgram(), 0);
    EXPECT_FALSE(rig.server.calls.empty());
}
