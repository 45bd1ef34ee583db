#pragma once
// The patch window on the real engine, the built bank "Velmora Bass" and the skin "Ivory",
// opened as a shell opens it, with a root whose menu callbacks and host services record every
// call, and a clock the test plays.
#include <map>
#include <string>
#include <vector>

#include "Box.h"
#include "EngineLock.h"
#include "Instrument.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "TestSupport.h"
#include "WindowAccess.h"
#include "editor/InstrumentWindow.h"
#include "gui/KGUI.h"

namespace windowtest {

struct Menu {
    std::vector<std::pair<std::string, int>> items;   // text, id (-1 submenu)
    std::map<int, int> states;
};
extern std::map<int, Menu> g_menus;
extern std::vector<int> g_shown;   // handles of the menus shown, in order
extern std::vector<std::string> g_alerts;
extern double g_now;   // seconds of the GUI's monotonic clock
int Handle(void* nativeMenu);

class Host : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return synth; }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override { calls.push_back("UpdateDisplay"); }
    void ForceProgramChange(int32_t p, int32_t) override
    {
        calls.push_back("ForceProgramChange(" + std::to_string(p) + ")");
    }
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t w, int32_t h) override
    {
        calls.push_back("ResizeVSTWindow(" + std::to_string(w) + ", " + std::to_string(h) + ")");
        lastResize = calls.back();
        // A host's resize may wait for a thread of its own that waits for the engine lock.
        resizesUnderLock += EngineLockHeld() ? 1 : 0;
        return true;
    }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool automatic) override
    {
        calls.push_back(std::string("InitiateUpdateCheck(") + (automatic ? "true" : "false") + ")");
    }
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
    KSynth_Interface* synth = nullptr;
    std::vector<std::string> calls;
    std::string lastResize;   // the last ResizeVSTWindow call, also from the rig's opening
    int resizesUnderLock = 0;   // ResizeVSTWindow calls made with the engine lock held
};

bool HaveBuiltData();

// The engine with the editor open on "Velmora Bass" program 0 ("Saw Voice").
struct WindowRig {
    testsupport::TempDir data;
    Host host;
    KSynth* synth = nullptr;
    int parent = 0;
    double (*savedClock)() = nullptr;

    // copyPatches: the data folder holds a copy of the built banks (for tests that write them)
    // instead of a link to them.
    // editorFlags: the shell's editor flags (KSynth_Interface::SetEditorFlags; 1 opens the
    // simplex view) set before the patch window is built.
    explicit WindowRig(bool simplexAllowed = false, bool copyPatches = false, uint32_t editorFlags = 0);
    ~WindowRig();
    CInstrumentWindowComponent* W() const { return synth->PatchWindow(); }
    KGUI* Root() const { return synth->GetGUI(); }
    void Paint();
    const Menu& Shown(size_t k) { return g_menus[g_shown.at(k)]; }
    // Line 1 or 2 of the control panel's display.
    std::string Line(int n) const;
};

}   // namespace windowtest
