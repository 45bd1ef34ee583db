#pragma once
// Voice clones made ahead, on the main thread.
//
// The render makes a module's voice clones when its voice count grows (CMachine::SetVoiceCount).
// A count that only the patch's structure sets is reached in the first block after a load or an
// edit; one that a control can move while the patch plays (a "NotePitch" "Mode", a "Unison"
// "Voices", a "Chorus" "Type" or a sub-patch "Patch" with modulation sources, a host automation
// slot or a sub-patch control) would grow later, inside a block. For those the clones up to the
// top of the control's range are made here instead: a walk from the patch's Output module along
// what every module pulls (its inputs, the sources of its parameters, a sub-patch's inner
// patches) works out the most clones each module can be asked for, and a module whose count a
// control can move gets fresh clones in its empty slots from its count up to that number. They
// wait there, never rendered, until the render's SetVoiceCount takes them as it would have taken
// new ones, so the output is the same bit for bit. The walk also makes the output buffer of
// every module it reaches, which the module's first block takes (CMachine::CreateOutput).
//
// Everything here runs on the main thread while no block renders the patch (a load, or an edit
// under the patch-edit lock).
class CInstrument;
class CMachine;
class CParam;

// Clones are made ahead while this is set (the default); tests clear it to render the same
// blocks with the clones made by the render.
extern bool g_bVoicesAhead;

class CVoicesAhead {
public:
    CVoicesAhead();

    // A module pulled with at most n clones; movable: a control can move that count.
    void Visit(CMachine* m, int n, bool movable);
    // The selected module of each of m's input boxes, with n clones.
    void Inputs(CMachine* m, int n, bool movable);
    // The selected module of each source box of p, with n clones.
    void Sources(CParam* p, int n, bool movable);

    // Whether something besides the user's hand can move the parameter's value while the patch
    // plays: modulation sources, a host automation slot, a sub-patch control.
    static bool Movable(const CParam* p);
    // The largest value of f(whole value) over the whole values the parameter's range reaches
    // (its value alone when nothing can move it), where f maps a whole value to a count.
    static int MostOver(const CParam* p, int (*f)(int value, const void* context), const void* context);

private:
    unsigned m_iWalk;
};

// Makes the clones ahead for the whole program that holds `patch` (walked from its outermost
// patch); nothing while a patch of it is loading (its Load calls this at its end). Called at the
// end of a load (CInstrument::Load, LoadSubPatch), where modulation sources are wired
// (CInstrument::ResolveModulation) and where the editor links a parameter to a host slot, always
// while no block renders the program.
void PrepareVoicesAhead(CInstrument* patch);
// The same for the program of a parameter's module.
void PrepareVoicesAheadFor(CParam* param);

// Trimming (CMachine::TrimVoices). The render frees no clone it trims and makes none when the
// count grows again: a clone out of use for the keep time leaves its slot for its master's
// retired list, and in a slot a control's count can reach again (below the clones made ahead)
// the fresh spare the main thread made for it takes its place, as a new clone would have been
// made there. This is the main thread's side, from the editor's idle while the render runs:
// every module of the program takes the clones the render trimmed, to delete them at a later
// call once the block that trimmed them has ended (freeTaken: the block that ran at the last
// call has ended, or none ran then), and hands a fresh spare for every slot whose clone went
// out of use. Without an idle (no editor) no spare is handed: those clones stay in their slots
// untrimmed, and the trimmed clones of other slots wait for the next load or edit
// (PrepareVoicesAhead deletes them) or the end of their module.
void TendVoiceClones(CInstrument* patch, bool freeTaken);
