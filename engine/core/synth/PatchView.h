#pragma once
// CPatchView: what the engine asks of the view that shows its patch (the patch window) around
// a program load. The engine keeps the one pending load (KSynth::RequestEditorLoad, a host's
// LoadProgram or SetChunk while the editor is open) and runs it from the view's idle tick, never
// while a dialog of its own instance is up (MsgBoxModalDepth), through KSynth::RunPendingLoad:
//
//     view->PatchWillChange(program, state)   // the view lets go of the patch under the
//                                             // patch-edit lock; false: it took the load over
//                                             // (into a sub-patch module), nothing more runs
//     KSynth::CompleteEditorLoad(...)         // the render held off, the report taken
//     view->PatchChanged(program, loaded, state)   // the view shows the slot, leaves the lock
//     KSynth::SendReport(...)                 // to the shell, the engine lock released
//
// The engine lock is held from taking the pending load until PatchChanged leaves it, so that a
// state save on another thread answers either the pending load or the patch that replaced it.
class CPatchView {
public:
    virtual ~CPatchView() = default;
    // `wholeState`: the load restores a host state (always a whole program).
    virtual bool PatchWillChange(int program, bool wholeState) = 0;
    // `loaded`: the program was read (else the slot holds a patch with only an Output box).
    virtual void PatchChanged(int program, bool loaded, bool wholeState) = 0;
};
