#pragma once
// One module panel as the patch window shows it: a box of the module on a real canvas, its
// frame built by the canvas (so the panel has its frame and patch window), the build's skin
// loaded, host edits recorded. For tests that look at a panel's module and controls directly.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "BuiltSkin.h"
#include "Instrument.h"
#include "Machine.h"
#include "QuietHost.h"
#include "TestSupport.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/SkinMetrics.h"

namespace testsupport {

// Host services without an engine that write down the edit calls.
class PanelRigServer : public QuietHost {
public:
    void BeginEdit(int32_t i) override { calls.push_back("BeginEdit " + std::to_string(i)); }
    void EndEdit(int32_t i) override { calls.push_back("EndEdit " + std::to_string(i)); }
    void PerformEdit(int32_t i, float) override { calls.push_back("PerformEdit " + std::to_string(i)); }
    std::vector<std::string> calls;
};

inline int PanelRigBox(const char*, const char*, const char**, int)
{
    return 1000;
}

// True when the build's skin is loaded; loads it again when something else (guishot run in
// the same process) pointed the engine at another data folder since.
inline bool PanelRigSkin()
{
    static TempDir data;
    static bool linked = false;
    if (!linked) {
        linked = LoadBuiltSkin(data, &PanelRigBox, "Global.Knob");
        return linked;
    }
    if (std::strcmp(g_szDataPath, data.path().c_str()) == 0 && g_pResource->IsLoaded("Global.Knob")) return true;
    std::strncpy(g_szDataPath, data.path().c_str(), kDataPathSize - 1);
    CReg::SetFolder(data.path().c_str());
    CReg::Unload();
    MsgBoxSetCallback(&PanelRigBox);
    g_pResource->FreeBitmaps();
    g_pResource->Init();
    return g_pResource->IsLoaded("Global.Knob");
}

struct PanelRig {
    KGUI root;
    CInstrument patch;
    CComponentWindowComponent* canvas = nullptr;
    PanelRigServer server;
    CBox* box = nullptr;

    PanelRig()
    {
        root.Init(40 * SkinMetrics::CellSize, 30 * SkinMetrics::CellSize, 256, false, nullptr, "panel");
        canvas = new CComponentWindowComponent;
        canvas->m_pPatch = &patch;
        canvas->m_pServer = &server;
        canvas->CreateIn(0, 0, nullptr, 0, &root);
    }
    ~PanelRig()
    {
        delete canvas;
        root.Destroy();
    }
    // A box of the module type in its category ("Output": the patch's Output box), its panel
    // open; false when it could not be made.
    bool Open(const std::string& category, const std::string& type)
    {
        box = category == "Output" && patch.GetOutputBox() ? patch.GetOutputBox() : patch.AddBox(category.c_str());
        if (!box) return false;
        if (!type.empty()) {
            const int row = box->FindMachine(type.c_str());
            if (row < 0) return false;
            box->SelectMachine(row);
        }
        box->m_iX = 2 * SkinMetrics::CellSize;
        box->m_iY = 2 * SkinMetrics::CellSize;
        box->m_bPanelOpen = 1;
        canvas->BuildFramesFromPatch();
        return Panel() != nullptr;
    }
    CMachine* Module() const { return box ? box->m_pMachine : nullptr; }
    CComponent* Panel() const
    {
        CFrame* f = box ? canvas->FindFrame(box) : nullptr;
        return f ? f->m_pComponent : nullptr;
    }
    // The panel rebuilt and attached again, as after a change of the module's state.
    void Rebuild() { CCmdTarget::DispatchCommand(canvas->FindFrame(box), kFrameRebuildPanel); }
    void Command(uint32_t id) { CCmdTarget::DispatchCommand(Panel(), id); }
    void Tick() { Panel()->OnIdle(); }
    std::string Status() const
    {
        CComponent* p = Panel();
        return p && p->m_pDisplay && p->m_pDisplay->m_pStatus ? p->m_pDisplay->m_pStatus->m_szText : "-";
    }
    // 1 lit, 0 dark, -1 no such switch.
    int Lit(CControl* c) const
    {
        auto* s = dynamic_cast<CSwitch*>(c);
        return s && s->m_pButton ? s->m_pButton->m_iFrame : -1;
    }
};

}   // namespace testsupport
