#pragma once
// CComponentWindowComponent: the patch canvas bound to a patch. It creates a module frame for a
// box, offers the Add Module menu, creates boxes, wires by dragging from a title bar to another
// frame (an audio input) or to a knob (a modulation source), and asks before a connection
// closes a loop. Every change of the patch goes through the patch's edit verbs (Edit(),
// core/patch/PatchEdit.h), which run in the patch-edit scope; the canvas is that scope's gate:
// the audio thread raises its audio-busy word around each process call (KSynth::LockGUI) and
// IsBusy reads its edit counter. EnterEditLock/LeaveEditLock are the two halves of the same
// scope, for edits and loads that span more than one function.
#include <atomic>
#include <cstdint>

#include "PatchEdit.h"
#include "editor/WindowComponent.h"

class CHostForm;

class CBox;
class CInstrument;
class CPopupMenu;
class KServer_Interface;
class KSynth;

// Commands of the canvas.
enum : uint32_t {
    kCanvasBeginWireDrag = 10161,
    kCanvasDropWire = 10162,
    kCanvasCancelWireDrag = 10163,
    kCanvasAddModuleFirst = 12151,
    kCanvasAddModuleLast = 12351,
    kCategoryMenuFirst = 7050,
};

// The category words of the Add Module menu, in menu order.
extern const char* const kAddModuleCategories[6];

class CComponentWindowComponent : public CWindowComponent, public CEditHost, public CPatchEditGate {
public:
    CComponentWindowComponent();
    ~CComponentWindowComponent() override;

    DECLARE_MESSAGE_MAP()

    int OnMouseMove(uint32_t flags, CPoint point) override;
    // An audio wire drag lasts while Control is held: the first tick without it ends the drag
    // (its wire, capture and cursor); then the canvas's own tick.
    void OnIdle() override;
    // The drag's target highlight goes off once its countdown has run out, unless a new drag
    // started meanwhile.
    void OnHighlightEnd() override;

    virtual void BuildInputMenu();
    virtual void NewPatchFromTemplate(int type);
    // True when source may feed target (box names) now, at full amount. A connection that would
    // close a loop is asked about instead (false is returned): the answer "Yes" makes it at zero
    // amount (ConnectBoxes, with the message of a full input list when `tellFull`), "No" nothing;
    // the answer may come after the call.
    virtual bool CheckConnectionLoop(CInstrument* patch, const char* target, const char* source, bool tellFull);
    // Connects source into target (box names) at full or zero amount: the stereo button of a
    // target that became stereo; with `tellFull`, the message of a full input list.
    void ConnectBoxes(const char* target, const char* source, bool zero, bool tellFull);
    static void LoopAnswered(CHostForm& form, bool answered);
    virtual void AddModuleAt(uint32_t id);
    virtual void Reserved3();
    virtual void BeginWireDrag();
    virtual int CancelWireDrag();
    virtual void DropWire();
    void OnCancelWireDrag();
    // The patch window stores the editing flag in the current program.
    void SetEditing(bool flag) override;

    // CEditHost.
    KServer_Interface* GetEditServer() override { return m_pServer; }
    int GetSubPatchLevel() override { return 0; }
    CPatchMachine* GetShownSubPatch() override { return nullptr; }
    void BeginPatchEdit() override { EnterEditLock(true, true); }
    void EndPatchEdit() override { LeaveEditLock(true, true); }
    void BeginPatchRead() override { EnterEditLock(true, true); }
    void EndPatchRead() override { LeaveEditLock(true, true, false); }
    void NotePatchEdited() override;
    // CPatchEditGate: the editing mark goes where SetEditing puts it.
    void MarkEditing(CInstrument* patch, bool on) override;
    // The edit verbs on the patch shown, with this canvas as the scope's gate.
    CPatchEdit Edit() { return CPatchEdit(m_pPatch, Engine(), this); }
    CPatchEdit EditOf(CInstrument* patch) override { return CPatchEdit(patch, Engine(), this); }

    void CreateAddModuleMenu();
    void BuildAddModuleMenu();
    CPopupMenu* BuildCategoryMenu(uint32_t firstId);
    // A new, unconnected box of the category (menu position 0..5) through the edit verb, with
    // the module type named (none: the first) and stereo when asked; null, after a message, at
    // 16 boxes.
    CBox* CreateModuleBox(int categoryIndex, const char* type = nullptr, bool stereo = false);
    CFrame* AddFrameForBox(CBox* box);
    CFrame* CreateFrame(int x, int y);
    // A frame for every box of the patch (in category order), then the wires rebuilt.
    void BuildFramesFromPatch();

    void EnterEditLock(bool take, bool editing);
    // Every edit under the lock counts as a change of the plug-in's state for the host
    // (NotePatchEdited); a load passes edited = false (the host learns of it as a program change).
    void LeaveEditLock(bool release, bool editing, bool edited = true);

    void SetTargetHighlight(bool on);
    // CPulldownHost: the drag as the panels' knobs and sliders see it.
    bool GetWireDrag(CPoint* screenPoint, int* style) override;
    using CWindowPanel::SetLinkHighlight;
    virtual void SetLinkHighlight(bool on, CFrame* frame);

    CInstrument* m_pPatch;
    CPopupMenu* m_pAddModuleMenu;
    CPopupMenu* m_pCategorySubmenus[6];
    CPopupMenu* m_pCategoryMenu;
    CPoint m_ptLastPointer;
    CWnd* m_pCurrent;   // the frame that announced itself, (CWnd*)-1 while a drop is resolved
    int m_iDragKind;   // 0 none, 1 audio, 2 modulation
    uint8_t m_bChain;
    KServer_Interface* m_pServer;
    KSynth* m_pSynth;   // the engine; when null, the host services' engine
    bool m_bTargetHighlight;
    bool m_bLinkHighlight;
    CFrame* m_pLinkFrame;

    KSynth* Engine();
};

#define kNoFrameAnswered (reinterpret_cast<CWnd*>(intptr_t(-1)))
