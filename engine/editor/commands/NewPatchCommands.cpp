// The patch window's New Patch commands: an empty program slot (6204) or a new program from a
// template (8550 + template), each after the question whether the shown patch may go.
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "editor/ControlPanel.h"
#include "editor/InstrumentWindow.h"

namespace {

// Templates CInstrument::CreateDefaultPatch builds: "Empty Patch" ... "Simple Effect".
constexpr int kTemplates = 4;

}   // namespace

void CInstrumentWindowComponent::NewPatchCommand()
{
    NoteCommand("NewPatchCommand", kCmdNewPatch);
    if (m_pPatch && MsgBox(2, "This will destroy existing patch") != 1) return;
    NewPatchFromTemplate(-1);
}

void CInstrumentWindowComponent::NewPatchFromTemplateCommand(uint32_t id)
{
    NoteCommand("NewPatchFromTemplateCommand", id);
    const int type = int(id) - int(kNewPatchMenuFirst);
    if (type < 0 || type >= kTemplates) return;
    if (m_pPatch && MsgBox(2, "This will destroy existing patch") != 1) return;
    NewPatchFromTemplate(type);
}

void CInstrumentWindowComponent::NewPatchFromTemplate(int type)
{
    KSynth* synth = Synth();
    if (!synth || !m_pBank) return;
    EnterEditLock(true, true);
    // The frames and the panel let go of the patch the slot's new box replaces; the engine
    // plays the new box from the next block, as after a load.
    ClearCanvasForNewProgram();
    synth->NewEditorProgram(type);
    RebuildFromPatch(m_pBank->GetCurrentBox());
    LeaveEditLock(true, true);
    Invalidate();
}
