#include "StandInModules.h"

#include <cstring>

#include "MsgBox.h"
#include "SignalBuffer.h"
#include "Storage.h"

CStandInMachine::CStandInMachine(const char* name, const char* category)
{
    m_pszType = name ? name : "";
    m_pszCaption = m_pszType;
    m_pszCategory = category ? category : "";
}

void CStandInMachine::Save(CStorage* s)
{
    if (!m_bStored) {
        CMachine::Save(s);
        return;
    }
    // The error context the base would set, then the bytes as they were loaded.
    s->m_pszMachine = m_pszType;
    s->m_iVersion = m_iVersion;
    s->m_iParamCount = m_iParamCount;
    s->m_iParamIndex = -1;
    s->m_iMachineCount++;
    if (!m_Stored.empty()) s->WriteBytes(m_Stored.data(), m_Stored.size());
}

void CStandInMachine::Load(CStorage* s)
{
    ForgetStored();
    // The module's chunk is open: everything up to its end is the module's.
    const uint64_t n = s->Remaining();
    if (s->ReadFailed()) {
        // Nothing readable: the base's defaults are saved.
    } else if (n <= kStandInKeepLimit) {
        if (n) m_Stored.assign(s->m_pBuffer + s->m_nPos, s->m_pBuffer + s->m_nPos + n);
        m_bStored = true;
    } else {
        MsgBox(0,
               "The module \"%s\" is not built yet and its stored data (%llu bytes) is larger than the %llu bytes "
               "kept: saving the patch again will lose its settings.",
               m_pszType, (unsigned long long)n, (unsigned long long)kStandInKeepLimit);
    }
    // The base reads its mode word and the parameters it knows ("Out" comes first in every
    // module); the rest of the chunk is the real module's own, kept above.
    CMachine::Load(s);
    s->SeekChunkEnd();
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
