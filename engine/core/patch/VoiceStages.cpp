/*
 * Gathers, from the clones passed in, the input clones that can render as one group, and hands
 * them to their master's callback in a single call.
 */
#include "VoiceStages.h"

#include "Box.h"
#include "Machine.h"

void RenderInputVoices(CMachine* const* voices, int count, int n)
{
    if (count < 2) return;
    CMachine* inputs[kMaxVoices];
    CMachine* master = nullptr;
    int ready = 0;
    for (int i = 0; i < count && ready < kMaxVoices; i++) {
        const CMachine* v = voices[i];
        // The input as ProcessInput picks it: the clone of the same index, when it has one.
        if (v->m_iInputCount != 1 || v->m_fAmounts[0] != 1.0f || v->m_iVoiceIndex < 0) continue;
        const CBox* box = v->m_pInputs[0];
        CMachine* m = box ? box->m_pMachine : nullptr;
        if (!m || !m->m_pfnRenderVoices || v->m_iVoiceIndex >= m->m_iVoiceCount || v->m_iVoiceIndex >= kMaxVoices)
            continue;
        CMachine* c = m->m_pVoices[v->m_iVoiceIndex];
        if (!c || c->m_lBlock == c->BlockCounter()) continue;
        // The first input clone to pass the tests fixes the master; clones of another are skipped,
        // since one callback takes the whole array.
        if (!master) master = m;
        if (m != master) continue;
        inputs[ready++] = c;
    }
    // A nonzero ready implies master was set, so the call needs no null test.
    if (ready > 1) master->m_pfnRenderVoices(inputs, ready, n);
}
