// The patch window's New Patch commands: an empty program slot (6204) or a new program from a
// template (8550 + template), each after the question whether the shown patch may go.
#include "KServer_Interface.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "editor/ControlPanel.h"
#include "editor/InstrumentWindow.h"
#include "gui/HostForm.h"

namespace {

// Templates CInstrument::CreateDefaultPatch builds: "Empty Patch" ... "Simple Effect".
constexpr int kTemplates = 4;

}   // namespace

void CInstrumentWindowComponent::NewPatchCommand()
{
    NoteCommand("NewPatchCommand", kCmdNewPatch);
    AskNewPatch(-1);
}

void CInstrumentWindowComponent::NewPatchFromTemplateCommand(uint32_t id)
{
    NoteCommand("NewPatchFromTemplateCommand", id);
    const int type = int(id) - int(kNewPatchMenuFirst);
    if (type < 0 || type >= kTemplates) return;
    AskNewPatch(type);
}

void CInstrumentWindowComponent::AskNewPatch(int type)
{
    if (!m_pPatch) {
        NewPatchFromTemplate(type);
        return;
    }
    CHostForm::AskQuestion(m_pRoot, MB_OKCANCEL, "This will destroy existing patch",
                           CHostForm::Make(NewPatchAnswered, this, type));
}

void CInstrumentWindowComponent::NewPatchAnswered(CHostForm& form, bool answered)
{
    CInstrumentWindowComponent* self = dynamic_cast<CInstrumentWindowComponent*>(form.m_pTarget);
    if (!answered || !self) return;
    // The slot and bank are those of the answer's moment, as with an answer given at once.
    self->NewPatchFromTemplate(form.m_iValue);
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
