#include "VoicesAhead.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"

namespace {

// Walk marks, unique across every engine of the process.
std::atomic<unsigned> s_lastWalk{0};

constexpr int kMostValues = 256;   // whole values looked at in one parameter's range

// Every module of a patch (every candidate of every box, the Output too) and of the patches in
// its sub-patch modules' slots.
template <class Fn>
void ForEachModule(CInstrument* patch, Fn fn, int depth = 0)
{
    if (!patch || depth > 8) return;
    static const int kOrder[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    patch->ForEachBox(kOrder, [&](CBox* b) {
        bool selectedSeen = false;
        for (int c = 0; c < b->m_iCandidateCount && c < kMaxBoxCandidates; c++) {
            CMachine* m = b->m_pCandidates[c];
            if (!m) continue;
            selectedSeen = selectedSeen || m == b->m_pMachine;
            fn(m);
            if (m->m_pszType && std::strcmp(m->m_pszType, "SubPatch") == 0) {
                auto* sub = static_cast<CPatchMachine*>(m);
                for (int s = 0; s < sub->GetSlotCount() && s < kSubPatchSlots; s++)
                    if (CInstrumentBox* box = sub->GetSlotBox(s)) ForEachModule(box->GetInstrument(), fn, depth + 1);
            }
        }
        if (!selectedSeen && b->m_pMachine) fn(b->m_pMachine);   // the Output box's module
    });
}

// The "Scope" modules of a patch and of the patches its selected sub-patch modules hold: with
// the editor attached the render pulls each of them itself (CInstrument::UpdateScopes), also
// where nothing reaches it from an Output module, so what only a scope pulls is walked from
// there too.
void VisitScopes(CVoicesAhead& walk, CInstrument* patch, int depth = 0)
{
    if (!patch || depth > 8) return;
    for (int i = 0; i < patch->m_iBoxCount[kCatController] && i < kMaxCategoryBoxes; i++)
        if (CMachine* scope = patch->ScopeModule(i)) walk.Visit(scope, 0, false);
    static const int kOrder[kBoxCategories] = {0, 1, 2, 3, 4, 5};
    patch->ForEachBox(kOrder, [&](CBox* b) {
        CMachine* m = b->m_pMachine;
        if (!m || !m->m_pszType || std::strcmp(m->m_pszType, "SubPatch") != 0) return;
        auto* sub = static_cast<CPatchMachine*>(m);
        for (int s = 0; s < sub->GetSlotCount() && s < kSubPatchSlots; s++)
            if (CInstrumentBox* box = sub->GetSlotBox(s)) VisitScopes(walk, box->GetInstrument(), depth + 1);
    });
}

}   // namespace

bool g_bVoicesAhead = true;

CVoicesAhead::CVoicesAhead() : m_iWalk(s_lastWalk.fetch_add(1, std::memory_order_relaxed) + 1) {}

void CVoicesAhead::Visit(CMachine* m, int n, bool movable)
{
    if (!m) return;
    if (n < 0) n = 0;
    if (n > kMaxVoices) n = kMaxVoices;
    // Once per walk, and again only for more clones or a count that became movable: a loop in
    // the patch ends because both only grow.
    if (m->m_iAheadWalk == m_iWalk) {
        if (n <= m->m_iAheadCount && (!movable || m->m_bAheadMovable)) return;
        if (n < m->m_iAheadCount) n = m->m_iAheadCount;
        movable = movable || m->m_bAheadMovable;
    }
    if (m->m_iAheadWalk != m_iWalk) m->m_iAheadTop = 0;   // this walk says how far clones are made ahead
    m->m_iAheadWalk = m_iWalk;
    m->m_iAheadCount = n;
    m->m_bAheadMovable = movable ? 1 : 0;
    m->MakeOutputAhead();
    m->MakeVoicesAhead(*this, n, movable);
}

void CVoicesAhead::Inputs(CMachine* m, int n, bool movable)
{
    for (int i = 0; i < m->m_iInputCount && i < kMaxInputs; i++) {
        CBox* b = m->m_pInputs[i];
        if (b && b->m_pMachine && b->m_pMachine != m) Visit(b->m_pMachine, n, movable);
    }
}

void CVoicesAhead::Sources(CParam* p, int n, bool movable)
{
    if (!p) return;
    for (int i = 0; i < p->m_iSourceCount && i < kMaxModSources; i++) {
        CBox* b = p->m_pSources[i];
        if (b && b->m_pMachine) Visit(b->m_pMachine, n, movable);
    }
}

bool CVoicesAhead::Movable(const CParam* p)
{
    return p && (p->m_iSourceCount > 0 || p->m_iAutomationIndex >= 0 || p->ControlOn());
}

int CVoicesAhead::MostOver(const CParam* p, int (*f)(int value, const void* context), const void* context)
{
    if (!p) return f(0, context);
    // Whole values as the modules take them (truncated, as ClampedIndex does).
    auto whole = [](float x) { return int(x < -1e6f ? -1e6f : (x > 1e6f ? 1e6f : x)); };
    const float v = p->m_fValue;
    int most = f(std::isfinite(v) ? whole(v) : 0, context);
    if (!Movable(p)) return most;
    float lo = p->m_fMin < p->m_fMax ? p->m_fMin : p->m_fMax;
    float hi = p->m_fMin < p->m_fMax ? p->m_fMax : p->m_fMin;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return most;
    const int first = whole(lo);
    int last = whole(hi);
    if (last - first >= kMostValues) last = first + kMostValues - 1;
    for (int x = first; x <= last; x++) {
        int c = f(x, context);
        if (c > most) most = c;
    }
    return most;
}

void PrepareVoicesAhead(CInstrument* patch)
{
    // The outermost patch: every count starts from its Output module. A patch still loading
    // (or inside one) waits for the end of the load.
    for (int depth = 0; patch && depth < 16; depth++) {
        if (patch->m_bLoading) return;
        if (!patch->m_pParent || !patch->m_pParent->m_pInstrument) break;
        patch = patch->m_pParent->m_pInstrument;
    }
    if (!patch || patch->m_bLoading) return;
    // The clones the render retired meanwhile go (TendVoiceClones).
    ForEachModule(patch, [](CMachine* m) { m->DropTrimLists(); });
    if (!g_bVoicesAhead) return;
    CVoicesAhead walk;
    walk.Visit(patch->GetOutputMachine(), 0, false);
    // After the Output's walk, which thus sets every count it reaches: a scope adds only
    // modules that nothing else pulls.
    VisitScopes(walk, patch);
}

void PrepareVoicesAheadFor(CParam* param)
{
    CMachine* m = param ? param->m_pOwner : nullptr;
    if (m && m->m_pMaster && m->m_pMaster != m) m = m->m_pMaster;
    if (m && m->m_pInstrument) PrepareVoicesAhead(m->m_pInstrument);
}

void TendVoiceClones(CInstrument* patch, bool freeTaken)
{
    ForEachModule(patch, [freeTaken](CMachine* m) { m->TendTrimmedVoices(freeTaken); });
}
