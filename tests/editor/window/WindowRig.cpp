/*
 * Runs the real engine on a temporary data folder and opens its editor, with the root's menu,
 * alert and coordinate callbacks replaced by the functions here. Those write into namespace
 * globals, which a test reads after sending its commands. The constructor empties the menu, shown
 * and alert records, so they describe one rig at a time. It also redirects the engine's clock
 * pointer to g_now, and the destructor puts the earlier one back.
 */
#include "WindowRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "MsgBox.h"
#include "PluginEditor.h"
#include "editor/ControlPanelDisplay.h"
#include "gui/Control.h"
#include "gui/Controls.h"

namespace windowtest {

std::map<int, Menu> g_menus;
std::vector<int> g_shown;
std::vector<std::string> g_alerts;
double g_now = 100.0;
// Starts at 1 so that no handle is a null pointer, and goes on counting across rigs, so a cleared
// menu's number is not used again.
int g_nextMenu = 1;

namespace {

double FakeSeconds()
{
    return g_now;
}

}   // namespace

int Handle(void* m)
{
    return int(reinterpret_cast<intptr_t>(m));
}
namespace {

void* AppCreateMenu()
{
    g_menus[g_nextMenu] = Menu();
    return reinterpret_cast<void*>(intptr_t(g_nextMenu++));
}
// Nothing is erased, so a menu's record can still be read after the editor has destroyed it.
void AppDestroyMenu(void*) {}
void AppAddMenuItem(void* m, const char* text, int id)
{
    g_menus[Handle(m)].items.push_back({text, id});
}
void AppAddMenu(void* m, const char* text, void*)
{
    g_menus[Handle(m)].items.push_back({text, -1});
}
void AppSetMenuItem(void* m, int index, int state)
{
    g_menus[Handle(m)].states[index] = state;
}
void AppClearMenu(void* m)
{
    g_menus[Handle(m)].items.clear();
}
int AppShowMenu(int, int, void* m, void*)
{
    g_shown.push_back(Handle(m));
    return -1;
}
void NoConversion(int*, int*, void*) {}
int AppAlert(const char*, const char* text, const char**, int)
{
    g_alerts.push_back(text ? text : "");
    return 1000;
}

}   // namespace

bool HaveBuiltData()
{
    struct stat st;
    const std::string d = std::string(MERVANE_BINARY_DIR) + "/data";
    return stat((d + "/Skins/Ivory.zip").c_str(), &st) == 0 && stat((d + "/Patches/Velmora Bass").c_str(), &st) == 0;
}

WindowRig::WindowRig(bool simplexAllowed, bool copyPatches, uint32_t editorFlags)
{
    const std::string built = std::string(MERVANE_BINARY_DIR) + "/data";
    EXPECT_EQ(symlink((built + "/Skins").c_str(), data.file("Skins").c_str()), 0);
    if (copyPatches) {
        std::error_code error;
        // The error_code form reports a failure through the expectation below instead of throwing
        // out of the constructor.
        std::filesystem::copy(built + "/Patches", data.file("Patches"), std::filesystem::copy_options::recursive,
                              error);
        EXPECT_FALSE(error) << error.message();
    } else {
        EXPECT_EQ(symlink((built + "/Patches").c_str(), data.file("Patches").c_str()), 0);
    }
    mkdir(data.file("Presets").c_str(), 0755);
    mkdir(data.file("Waveforms").c_str(), 0755);
    g_menus.clear();
    g_shown.clear();
    g_alerts.clear();
    savedClock = g_pfnMonotonicSeconds;
    g_pfnMonotonicSeconds = &FakeSeconds;
    synth = static_cast<KSynth*>(KSynthCreate(&host, data.path().c_str()));
    host.synth = synth;
    synth->LoadPatchDir(0, "Velmora Bass");
    synth->LoadProgram(0, 0);
    // This first opening comes before the callbacks are set, because they are stored in the root
    // that GetGUI returns. The flags follow, ahead of the second opening.
    synth->OpenEditor(&parent, 0, simplexAllowed ? 1 : 0, 1500, 750);
    KGUI* root = synth->GetGUI();
    root->AppCreateMenu = AppCreateMenu;
    root->AppDestroyMenu = AppDestroyMenu;
    root->AppAddMenuItem = AppAddMenuItem;
    root->AppAddMenu = AppAddMenu;
    root->AppSetMenuItem = AppSetMenuItem;
    root->AppClearMenu = AppClearMenu;
    root->AppShowMenu = AppShowMenu;
    root->AppClientToScreen = NoConversion;
    root->AppScreenToClient = NoConversion;
    root->AppAlert = AppAlert;
    synth->SetEditorFlags(editorFlags);
    synth->OpenEditor(&parent, kEditorKindStart, 0, 1500, 750);
    // Drops the calls made while opening, so a test sees its own; lastResize and resizesUnderLock
    // keep their values.
    host.calls.clear();
}

WindowRig::~WindowRig()
{
    // The engine goes while the fake clock is still in place; host and data are members, so they
    // outlive it.
    KSynthDestroy(synth);
    g_pfnMonotonicSeconds = savedClock;
    MsgBoxSetCallback(nullptr);
}

void WindowRig::Paint()
{
    PaintWindowTree(Root(), CRect{0, 0, Root()->m_iWidth, Root()->m_iHeight});
}

std::string WindowRig::Line(int n) const
{
    CControlPanelDisplay* d = W()->m_pControlPanel->m_pPanelDisplay;
    return (n == 1 ? d->m_pLine1 : d->m_pLine2)->m_szText;
}

}   // namespace windowtest
