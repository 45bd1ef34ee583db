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
// new ones, so the output is the same bit for bit; once taken they are never trimmed while the
// walk keeps their slots ahead (see TendVoiceClones below). The walk also makes the output buffer
// of every module it reaches, which the module's first block takes (CMachine::CreateOutput); after
// the Output module it walks from every "Scope" module, which the render pulls by itself while the
// editor is attached (CInstrument::UpdateScopes), so a chain that only a scope watches has its
// buffers too.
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

// Trimming (CMachine::TrimVoices). The clones made ahead are never trimmed: a count a control
// moves down and, after any time, up again takes its clones back as they were, with an editor or
// without. Surplus clones in the other slots (a count the patch's structure set, changed by a load
// or an edit) leave their slots after the keep time; the render frees none of them but puts them
// on their master's retired list, and the main thread deletes them: every load and edit here, and
// the editor's idle through this while the render runs. Every module of the program takes the
// clones the render retired, to delete them at a later call once the block that retired them has
// ended (freeTaken: the block that ran at the last call has ended, or none ran then). What is
// rendered does not depend on whether or when this runs.
void TendVoiceClones(CInstrument* patch, bool freeTaken);
