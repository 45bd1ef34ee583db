// The tools of the patch window's Shift+Control right-click menu: "Load Patch Script..." builds
// a whole program from a patch script (PatchScript.h) in a new slot box, and "Save
// screenshot..." writes the window's picture as a 32-bit BMP file.
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "Box.h"
#include "Instrument.h"
#include "KFile.h"
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MachineRegistry.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "editor/ControlPanel.h"
#include "editor/InstrumentWindow.h"
#include "editor/PatchScript.h"
#include "gui/Bitmap.h"
#include "gui/HostFile.h"
#include "gui/KGUI.h"
#include "gui/PixelBlock.h"

namespace {

// Builds the modules a script defines into a patch and keeps the table of module numbers.
class CScriptBuilder : public CPatchScriptSink {
public:
    // The edit object is held by value, so the caller may pass a temporary, as LoadPatchScript
    // does.
    explicit CScriptBuilder(const CPatchEdit& edit) : m_Edit(edit), m_pPatch(edit.Patch()) {}

    // Makes a box for the type and files it under number n. The entry is cleared first, so after a
    // failure the number names nothing, and a number defined twice refers to the later box. Type
    // names are compared without regard to case.
    bool DefineModule(int n, const char* type, int line) override
    {
        if (n < 0 || n >= kScriptModules) return false;
        m_pBoxes[n] = nullptr;
        CBox* box = nullptr;
        if (strcasecmp(type, "output") == 0) {
            // A second Output box replaces the first: no number may keep the one that goes.
            CBox* old = m_pPatch->GetOutputBox();
            box = AddBox("Output", nullptr);
            // The new box is stored under its number only after this loop, so it cannot be cleared
            // here even if it has the address of the old one.
            for (CBox*& b : m_pBoxes)
                if (old && b == old) b = nullptr;
        } else {
            const char* name = nullptr;
            const char* category = nullptr;
            for (int i = 0; i < MachineRegistry.GetCount() && !name; i++) {
                CMachineProxyBase* proxy = MachineRegistry.Get(i);
                if (proxy && proxy->GetName() && strcasecmp(proxy->GetName(), type) == 0) {
                    // The registry's own spelling goes on to AddBox, not the script's, which may
                    // differ in case. The first match ends the search.
                    name = proxy->GetName();
                    category = proxy->GetCategory();
                }
            }
            if (!name) {
                MsgBox(0, "%s module not found in line", KShownName(type).c_str());
                return false;
            }
            box = AddBox(category, name);
            if (!box) {
                MsgBox(0, "Sorry, only up to %d instances of this module is allowed !", kMaxCategoryBoxes);
                return false;
            }
        }
        m_pBoxes[n] = box;
        return box != nullptr;
    }
    // Checks the range before it reads the table, so SetParameter and FindParameter can pass any
    // number through it.
    bool HasModule(int n) override { return n >= 0 && n < kScriptModules && m_pBoxes[n]; }
    void SetParameter(int n, const char* name, int value) override
    {
        CBox* box = HasModule(n) ? m_pBoxes[n] : nullptr;
        if (!box) return;
        char text[kScriptTokenSize];
        std::snprintf(text, sizeof text, "%s", name);
        const char* key = TrimSpaces(text);
        if (strcasecmp(key, "stereo") == 0) {
            // "stereo" is no parameter but the channel count, kept in both the box and its
            // machine, so both are written. Any value but 0 gives two channels.
            box->m_iChannels = value ? 2 : 1;
            if (box->m_pMachine) box->m_pMachine->m_iChannels = box->m_iChannels;
            return;
        }
        CParam* q = Find(box, key);
        if (!q) return;
        if (q->m_iFlags & kParamMidiScale) {
            // 0..127 over the range; a range around 0 puts 0 in its middle.
            const float v = float(q->m_fMin < 0.0f && q->m_fMax > 0.0f ? value + 63 : value);
            // Over a range of -1 to 1, value -63 gives -1, 64 gives 1 and 0 gives -1 + 2 * 63 /
            // 127, about -0.008. Over 0 to 10 there is no shift, and 127 gives 10.
            q->SetValue(q->m_fMin + (q->m_fMax - q->m_fMin) * v / 127.0f);
        } else if (q->m_iFlags & (kParamKindCode2 | kParamKindCode3)) {
            // These kinds take the script's number unscaled. A parameter with none of the tested
            // flags keeps its value.
            q->SetValue(float(value));
        }
    }
    int FindParameter(int n, const char* name) override
    {
        CBox* box = HasModule(n) ? m_pBoxes[n] : nullptr;
        CMachine* m = box ? box->m_pMachine : nullptr;
        if (!m) return kScriptAudioInput;
        char text[kScriptTokenSize];
        std::snprintf(text, sizeof text, "%s", name);
        const char* key = TrimSpaces(text);
        // kScriptAudioInput also means "not found", so a connection to an unknown name goes to the
        // audio input. The search stays below that number, which keeps a real parameter index from
        // being mistaken for it.
        int found = kScriptAudioInput;
        const int count = m->m_iParamCount < kMaxParams ? m->m_iParamCount : kMaxParams;
        for (int i = 0; i < count && i < kScriptAudioInput; i++)
            if (m->m_pParams[i] && m->m_pParams[i]->m_pszName && strcasecmp(m->m_pParams[i]->m_pszName, key) == 0)
                found = i;
        return found;
    }
    void Message(const char* text) override { MsgBox(0, "%s", text); }

    // Connects the items in file order (each line toggles its connection).
    void Apply(const uint32_t* items, int count)
    {
        for (int k = 0; k < count; k++) {
            const uint32_t item = items[k];
            CBox* source = m_pBoxes[ScriptItemSource(item)];
            CBox* target = m_pBoxes[ScriptItemTarget(item)];
            // A number with no box, such as one whose Output was replaced, drops its connection
            // and the remaining ones still go through.
            if (!source || !target) continue;
            // The amount is scaled by the kind of target: an audio input divides by 127, a
            // modulation depth by 64. An amount of 32 is thus about 0.252 as audio gain but 0.5 as
            // depth, and a missing amount is 1.0 for both.
            const int amount = ScriptItemAmount(item);
            const int p = ScriptItemParam(item);
            CMachine* m = target->m_pMachine;
            if (p == kScriptAudioInput || !m || p >= m->m_iParamCount || !m->m_pParams[p]) {
                m_Edit.ToggleInput(target, source, amount == kScriptNoAmount ? 1.0f : float(amount) * (1.0f / 127.0f),
                                   nullptr);
                continue;
            }
            // A repeated line takes the source away: only a remaining last source gets a depth.
            m_Edit.ToggleModSourceDepth(m->m_pParams[p], target, source->m_szName,
                                        amount == kScriptNoAmount ? 1.0f : float(amount) * (1.0f / 64.0f), nullptr);
        }
    }

private:
    CBox* AddBox(const char* category, const char* type)
    {
        CPatchChange change;
        m_Edit.AddBox(category, type, &change);
        // The edit reports its new box through the change record; an empty record means nothing
        // was added and gives null.
        return change.m_iAdded > 0 ? change.m_pAdded[0] : nullptr;
    }
    static CParam* Find(CBox* box, const char* key)
    {
        CMachine* m = box->m_pMachine;
        CParam* found = nullptr;
        const int count = m ? (m->m_iParamCount < kMaxParams ? m->m_iParamCount : kMaxParams) : 0;
        // The loop does not stop at a match, so of several parameters with the same name the last
        // one wins, as in FindParameter.
        for (int i = 0; i < count; i++)
            if (m->m_pParams[i] && m->m_pParams[i]->m_pszName && strcasecmp(m->m_pParams[i]->m_pszName, key) == 0)
                found = m->m_pParams[i];
        return found;
    }

    CPatchEdit m_Edit;
    CInstrument* m_pPatch;
    // Starts out all null, so HasModule answers false for a number until it is defined.
    CBox* m_pBoxes[kScriptModules] = {};
};

}   // namespace

void CInstrumentWindowComponent::OnToolCommand(uint32_t id)
{
    NoteCommand("OnToolCommand", id);
    if (id >= kCmdMpeMenuFirst && id <= kCmdMpeMenuLast) {
        OnMpeCommand(id);
    } else if (id == kCmdLoadPatchScript) {
        CHostFile::AskOpen(m_pRoot, CHostFile::Make(ToolFileChosen, this, int(id)), "txt\0", "txt",
                           "Load Patch Script");
    } else if (id == kCmdSaveScreenshot) {
        // SaveScreenshot writes the pixels the window's block holds once a file is chosen, so a
        // full repaint is asked for before the dialog opens.
        SetFullRepaint();
        m_bDirty = true;
        CHostFile::AskSave(m_pRoot, CHostFile::Make(ToolFileChosen, this, int(id)), "ScreenShot0.bmp", "bmp",
                           "Save Screenshot");
    }
}

void CInstrumentWindowComponent::ToolFileChosen(CHostFile& dialog, bool chosen)
{
    CInstrumentWindowComponent* self = dynamic_cast<CInstrumentWindowComponent*>(dialog.m_pTarget);
    if (!chosen || !self) return;
    // The dialog brings back the command id it was made with, which tells the two uses apart.
    if (dialog.m_iValue == int(kCmdLoadPatchScript)) {
        char path[kAppPathSize];
        std::snprintf(path, sizeof path, "%s", dialog.Path());
        self->LoadPatchScript(path);
    } else {
        self->SaveScreenshot(dialog.Path());
    }
}

void CInstrumentWindowComponent::SaveScreenshot(const char* path)
{
    // A window without a block or pixels gives the same message as a failed write.
    CPixelBlock* block = TargetBlockOf(this);
    if (!block || !block->m_pPixels || !WriteBitmapFile(path, block->m_iWidth, block->m_iHeight, block->m_pPixels))
        MsgBox(0, "Unable To Write File: %s", KShownName(path).c_str());
}

// Builds the script's program under the edit lock, in this order: clear the canvas, make a new
// program box, empty its patch, read the script, connect the modules, rebuild the canvas.
// Arranging comes after the lock is released.
void CInstrumentWindowComponent::LoadPatchScript(const char* path)
{
    KSynth* synth = Synth();
    if (!synth || !m_pBank) return;
    // LeaveEditLock below has to match this call and its arguments. There is no return between the
    // two, so failures must go on to the end as well.
    EnterEditLock(true, true);
    // The script's program replaces the slot's box, which the engine plays from the next block.
    ClearCanvasForNewProgram();
    CInstrumentBox* box = synth->NewEditorProgram(0);
    CInstrument* patch = box ? box->GetInstrument() : nullptr;
    if (patch) {
        EditOf(patch).ClearPatch(nullptr);   // not even an Output box until the script names one
        KFile file;
        if (!path || !file.Open(path)) {
            MsgBox(0, "Unable to read script.");
        } else {
            uint32_t* items = new (std::nothrow) uint32_t[kScriptItems];
            CScriptBuilder* builder = new (std::nothrow) CScriptBuilder(EditOf(patch));
            if (items && builder) {
                int count = 0;
                // Reading collects the connections in items, and Apply makes them only after the
                // whole script has been read.
                ReadPatchScript(reinterpret_cast<const char*>(file.GetBuffer()), size_t(file.GetLength()), builder,
                                items, &count);
                file.Close();
                builder->Apply(items, count);
            }
            // Deleting null does nothing, so this also covers the case where just one of the two
            // allocations succeeded.
            delete builder;
            delete[] items;
        }
    }
    // The rebuilt panels (the Output's links its knob) and the arrangement send commands of
    // their own; the command record keeps the tool command.
    const char* handler = m_pszLastHandler;
    const uint32_t id = m_uLastId;
    // Runs even when no program was made or read, since the canvas has already been cleared and
    // needs to be set up again.
    RebuildFromPatch(box);
    LeaveEditLock(true, true);
    AutoArrange();
    m_pszLastHandler = handler;
    m_uLastId = id;
    Invalidate();
}
