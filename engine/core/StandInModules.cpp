/*
 * Builds placeholder modules that render silence under a given type name and category. The proxy
 * creates the module, and the module creates its own voices from the same two strings.
 */
#include "StandInModules.h"

#include <cstring>

#include "SignalBuffer.h"

CStandInMachine::CStandInMachine(const char* name, const char* category)
{
    m_pszType = name ? name : "";
    m_pszCaption = m_pszType;
    // Only the pointer is kept, so the string must outlive the module.
    m_pszCategory = category ? category : "";
}

CSignalBuffer* CStandInMachine::GetData(int n)
{
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    float* out = GetOutputBuffer(n);
    EvaluateOutputLevel(n);
    CSignalBuffer* o = m_pOutput;
    if (out && o) {
        int len = o->m_iLength;
        std::memset(out, 0, sizeof(float) * (size_t)len);
        // Skipped when both channels share the buffer just cleared.
        if (o->m_iChannels == 2 && o->m_pRight != out) std::memset(o->m_pRight, 0, sizeof(float) * (size_t)len);
        o->m_bSilent = 1;
    }
    return EndProcess();
}

CMachine* CStandInMachine::CreateVoice(CMachine* master, int voiceIndex)
{
    CStandInMachine* v = new CStandInMachine(m_pszType, m_pszCategory);
    if (v) v->InitVoice(master, voiceIndex);
    return v;
}

CMachine* CStandInProxy::CreateMachine()
{
    return new CStandInMachine(m_pszName, m_pszCategory);
}
