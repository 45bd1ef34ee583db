// The Options menu's commands on the real engine with the editor open: the stored window size
// and its limits, the custom size dialog, the wire type (no patch edit), the MPE items of the
// tool menu and Hide Modulation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "Box.h"
#include "CReg.h"
#include "EditorSettings.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "Param.h"
#include "WaitFor.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"

using namespace windowtest;

namespace {

int Setting(const char* key, int def)
{
    CReg reg;
    return reg.GetInt(key, def);
}

void Store(const char* key, int value)
{
    CReg reg;
    reg.SetInt(key, value);
}

int Packed(int w, int h)
{
    return int((uint32_t(w) << 16) | uint32_t(h));
}

const Menu& Native(const CPopupMenu* menu)
{
    return g_menus[Handle(menu->m_pNative)];
}

std::string g_width, g_height;
int AnswerSize(char* width, char* height, const char*, void*)
{
    std::snprintf(width, kAppTextSize, "%s", g_width.c_str());
    std::snprintf(height, kAppTextSize, "%s", g_height.c_str());
    return 1;
}

const char kInvalidSize[] =
    "Invalid window size\nWidth should be between 400 and 8192.\nHeight should be between 400 and 4096.";

}   // namespace

// A stored size outside 400..8192 x 400..4096 counts as the default everywhere it is read: the
// menu checks "Default" and the engine reports no stored size.
TEST(OptionCommands, AStoredSizeOutsideTheLimitsCountsAsTheDefault)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    const struct {
        int stored;
        bool custom;
    } cases[] = {
        {0, false},
        {1, false},
        {Packed(400, 400), true},
        {Packed(8192, 4096), true},
        {Packed(1000, 600), true},
        {Packed(399, 600), false},
        {Packed(8193, 600), false},
        {Packed(1000, 4097), false},
        {Packed(1000, 399), false},
        {-1, false},
    };
    for (const auto& c : cases) {
        Store("WindowSize", c.stored);
        Internals(rig.W()).BuildOptionsMenu();
        const Menu& size = Native(Internals(rig.W()).m_pWindowSizeMenu);
        ASSERT_EQ(size.items.size(), 3u);
        EXPECT_EQ(size.states.at(0), c.custom ? 4 : 3) << c.stored;
        EXPECT_EQ(size.states.at(2), c.custom ? 3 : 4) << c.stored;
        EXPECT_EQ(rig.synth->GetStoredWindowSize(), c.custom ? uint32_t(c.stored) : 0u) << c.stored;
    }
}

// The custom size dialog: sizes at the limits are stored (and the editor rebuilt at that size);
// one past a limit shows the message and stores nothing.
TEST(OptionCommands, TheCustomSizeDialogTakesOnlySizesWithinTheLimits)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    const struct {
        const char *w, *h;
        bool accepted;
    } cases[] = {
        {"400", "400", true}, {"8192", "4096", true}, {"399", "600", false},
        {"8193", "600", false}, {"1000", "4097", false}, {"x", "600", false},
    };
    for (const auto& c : cases) {
        Store("WindowSize", 0);
        g_alerts.clear();
        g_width = c.w;
        g_height = c.h;
        rig.Root()->AppDialogSize = AnswerSize;
        rig.W()->SendCommand(6224);
        if (c.accepted) {
            EXPECT_EQ(Setting("WindowSize", -1), Packed(std::atoi(c.w), std::atoi(c.h))) << c.w << "x" << c.h;
            EXPECT_TRUE(g_alerts.empty());
            ASSERT_NE(rig.W(), nullptr);
            // The new window has the size, in the skin's cell, that the setting names.
            EXPECT_EQ(Internals(rig.W()).m_iWidth, SkinMetrics::CellSize * std::atoi(c.w) / 25);
        } else {
            EXPECT_EQ(Setting("WindowSize", -1), 0) << c.w << "x" << c.h;
            ASSERT_EQ(g_alerts.size(), 1u) << c.w << "x" << c.h;
            EXPECT_EQ(g_alerts[0], kInvalidSize);
        }
    }
    // Default stores 0 again.
    Store("WindowSize", Packed(1000, 600));
    rig.W()->SendCommand(6223);
    EXPECT_EQ(Setting("WindowSize", -1), 0);
    ASSERT_NE(rig.W(), nullptr);
    EXPECT_EQ(Internals(rig.W()).m_iWidth, SkinMetrics::CellSize * 60);
}

// A wire type is a look only: it is stored and drawn without a patch edit, so a block that is
// rendering (the audio-busy word up) does not hold it up and the engine never goes busy.
TEST(OptionCommands, TheWireTypeTakesNoPatchEdit)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    for (uint32_t id : {6226u, 6227u, 6225u}) {
        w->m_iAudioBusy.store(1);
        auto done = std::async(std::launch::async, [w, id] { w->SendCommand(id); });
        const bool finished = done.wait_for(testsupport::kWaitBound) == std::future_status::ready;
        w->m_iAudioBusy.store(0);
        done.wait();
        EXPECT_TRUE(finished) << id << " waited for the render";
        EXPECT_EQ(Setting("WireType", -1), int(id - 6225));
        EXPECT_EQ(g_pResource->m_iWireType, int(id - 6225));
        EXPECT_EQ(w->m_iEditCounter.load(), 0);
        EXPECT_FALSE(rig.synth->IsBusy());
        EXPECT_EQ(g_iEngineLock.load(), 0);
    }
    // Out of range in the settings: Linear, checked as such.
    Store("WireType", 7);
    Internals(w).BuildOptionsMenu();
    EXPECT_EQ(g_pResource->m_iWireType, 0);
    EXPECT_EQ(Native(Internals(w).m_pWireMenu).states.at(0), 3);
}

// The tool menu's MPE items act on the shown patch and the settings.
TEST(OptionCommands, TheMpeItemsSwitchThePatchAndStoreTheGlobalChoices)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    CInstrument* patch = w->m_pPatch;
    ASSERT_NE(patch, nullptr);
    rig.synth->SetMPE(false, 0, 0);
    Store("MPE", 0);

    // "Force On" with MPE off switches it on with 15 member channels.
    w->SendCommand(9366);
    EXPECT_EQ(Setting("MPE", -1), 1);
    EXPECT_TRUE(patch->Mpe().on);
    EXPECT_EQ(patch->Mpe().channels, 15);
    // With MPE on it only stores.
    Store("MPE", 0);
    rig.synth->SetMPE(true, 0, 7);
    w->SendCommand(9366);
    EXPECT_EQ(Setting("MPE", -1), 1);
    EXPECT_EQ(patch->Mpe().channels, 7);
    w->SendCommand(9365);
    EXPECT_EQ(Setting("MPE", -1), 0);
    EXPECT_TRUE(patch->Mpe().on);
    // "MPE Enabled" toggles.
    w->SendCommand(9364);
    EXPECT_FALSE(patch->Mpe().on);
    w->SendCommand(9364);
    EXPECT_TRUE(patch->Mpe().on);
    EXPECT_EQ(patch->Mpe().channels, 15);

    // The ranges in id order.
    const int ranges[] = {2, 4, 12, 24, 48, 96};
    for (int i = 0; i < 6; i++) {
        w->SendCommand(9367 + uint32_t(i));
        EXPECT_EQ(Setting("MPE_PB_RANGE", -1), ranges[i]);
    }
    // A stored range that is none of the six shows (and counts as) 48.
    Store("MPE_PB_RANGE", 7);
    Internals(w).BuildMPEMenu();
    const Menu& mpe = Native(Internals(w).m_pMpeMenu);
    ASSERT_EQ(mpe.items.size(), 3u);
    EXPECT_EQ(mpe.items[0].first, "MPE Enabled\t[On]");
    EXPECT_EQ(mpe.items[1].first, "MPE Global\t[Auto]");
    EXPECT_EQ(mpe.items[2].first, "MPE Global PB Range\t[ 48]");
    EXPECT_EQ(Native(Internals(w).m_pMpeRangeMenu).states.at(4), 3);
    {
        CReg reg;
        EXPECT_EQ(ReadMpeBendRange(reg), 48);
    }
    Store("MPE", 5);
    Internals(w).BuildMPEMenu();
    EXPECT_EQ(Native(Internals(w).m_pMpeMenu).items[1].first, "MPE Global\t[Auto]");
}

// Hide Modulation turns the switch off and clears the show-modulation byte of every modulated
// parameter on a knob or slider, except those of kind 4 and those without a source.
TEST(OptionCommands, HideModulationClearsOnlyModulatedParameters)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    w->NewPatchFromTemplate(0);
    CInstrument* p = w->m_pPatch;
    ASSERT_NE(p, nullptr);
    CBox* osc = p->AddBox("Generator");
    CBox* lfo = p->AddBox("Modulator");
    ASSERT_TRUE(osc && lfo);
    osc->SelectMachine(osc->FindMachine("Osc 1"));
    lfo->SelectMachine(lfo->FindMachine("LFO"));
    w->RebuildFromPatch(w->GetProgramBox());
    CFrame* frame = w->FindFrame(osc);
    ASSERT_TRUE(frame && frame->m_pComponent);
    // The parameters of the Osc panel's knobs and sliders.
    std::vector<CParam*> params;
    CControl* const* tables[2] = {frame->m_pComponent->m_pKnobs, frame->m_pComponent->m_pSliders};
    for (CControl* const* table : tables)
        for (int k = 0; k < 20; k++) {
            CControl* c = table[k];
            CParam* q = c ? c->GetParam() : nullptr;
            if (!q && c)
                if (CModControl* m = dynamic_cast<CModControl*>(c)) q = m->m_pInner ? m->m_pInner->GetParam() : nullptr;
            if (q && (q->m_iFlags & kParamModulatable) && !q->IsSwitch()) params.push_back(q);
        }
    ASSERT_GE(params.size(), 3u);
    CParam* modulated = params[0];
    CParam* kindFour = params[1];
    CParam* plain = params[2];
    ASSERT_TRUE(modulated->ToggleModSource(lfo->m_szName));
    ASSERT_TRUE(kindFour->ToggleModSource(lfo->m_szName));
    p->ResolveModulation(osc);
    const unsigned kindFourFlags = kindFour->m_iFlags;
    kindFour->m_iFlags = (kindFour->m_iFlags & ~unsigned(kParamKindMask)) | kParamKindSwitch;
    for (CParam* q : {modulated, kindFour, plain}) {
        q->m_bShowModulation = 2;
        q->m_bChanged = 0;
    }
    w->SendCommand(6271);
    EXPECT_EQ(g_iShowModulation, 1);
    EXPECT_EQ(Native(Internals(w).m_pOptionsMenu).states.at(5), 3);
    w->SendCommand(6272);
    EXPECT_EQ(g_iShowModulation, 0);
    EXPECT_EQ(Native(Internals(w).m_pOptionsMenu).states.at(5), 4);
    EXPECT_EQ(modulated->m_bShowModulation, 0);
    EXPECT_EQ(modulated->m_bChanged, 1);
    EXPECT_EQ(kindFour->m_bShowModulation, 2);
    EXPECT_EQ(kindFour->m_bChanged, 0);
    EXPECT_EQ(plain->m_bShowModulation, 2);
    EXPECT_EQ(plain->m_bChanged, 0);
    kindFour->m_iFlags = kindFourFlags;
}

// The update check: the engine's start-up check asks the shell for an automatic check while
// "AutoUpdate" is 1; 6300 toggles the setting and its mark, 6301 asks for a check now.
TEST(OptionCommands, UpdateChecksReachTheShell)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    Store("AutoUpdate", 1);
    rig.synth->CheckForUpdate(2);
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"InitiateUpdateCheck(true)"}));
    rig.host.calls.clear();
    Internals(w).BuildOptionsMenu();
    w->SendCommand(6300);
    EXPECT_EQ(Setting("AutoUpdate", -1), 0);
    EXPECT_EQ(Native(Internals(w).m_pOptionsMenu).states.at(17), 4);
    rig.synth->CheckForUpdate(2);
    EXPECT_TRUE(rig.host.calls.empty());
    w->SendCommand(6300);
    EXPECT_EQ(Setting("AutoUpdate", -1), 1);
    EXPECT_EQ(Native(Internals(w).m_pOptionsMenu).states.at(17), 3);
    w->SendCommand(6301);
    EXPECT_EQ(rig.host.calls, (std::vector<std::string>{"InitiateUpdateCheck(false)"}));
}
