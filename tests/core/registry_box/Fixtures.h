#pragma once
// Helpers of the registry and box tests: a source module that plays a given signal, and a
// small graph of boxes around one module.
#include <cmath>
#include <functional>
#include <vector>

#include "Box.h"
#include "Machine.h"
#include "SignalBuffer.h"

// Plays left(i) and right(i) of a running sample counter; stereo when asked.
class CTestSource : public CMachine {
public:
    explicit CTestSource(std::function<float(long)> left, std::function<float(long)> right = nullptr)
        : m_Left(std::move(left)), m_Right(std::move(right))
    {
        m_pszType = "TestSource";
        m_iFlags = kMachineGenerator;
        m_bSource = 1;
        m_iChannels = m_Right ? 2 : 1;
    }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* l = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        CSignalBuffer* o = m_pOutput;
        for (int i = 0; i < o->m_iLength; i++) {
            l[i] = m_bSilentSource ? 0.0f : m_Left(m_lSample + i);
            if (o->m_iChannels == 2) o->m_pRight[i] = m_bSilentSource ? 0.0f : m_Right(m_lSample + i);
        }
        m_lSample += o->m_iLength;
        if (m_bSilentSource) o->m_bSilent = 1;
        m_fSeenLevelFactor = m_fVoiceContext[2];
        ApplyOutputGain(n);
        return EndProcess();
    }

    std::function<float(long)> m_Left, m_Right;
    long m_lSample = 0;
    bool m_bSilentSource = false;
    float m_fSeenLevelFactor = -1.0f;
};

// A box holding exactly one given module, selected.
inline CBox* BoxWith(CMachine* m, const char* name, int channels = 1)
{
    CBox* b = new CBox;
    std::snprintf(b->m_szName, sizeof b->m_szName, "%s", name);
    b->m_iChannels = channels;
    b->AddCandidate(m);
    b->SelectMachine(0);
    return b;
}

// Renders `blocks` blocks of n frames from a module; returns the channels concatenated.
struct Rendered {
    std::vector<float> left, right;
    bool silent = false;
};
inline Rendered Render(CMachine* m, int blocks, int n = 256)
{
    Rendered r;
    for (int b = 0; b < blocks; b++) {
        CSignalBuffer* o = m->GetData(n);
        if (!o) break;
        r.silent = o->m_bSilent != 0;
        r.left.insert(r.left.end(), o->m_pLeft, o->m_pLeft + o->m_iLength);
        const float* right = o->m_iChannels == 2 ? o->m_pRight : o->m_pLeft;
        r.right.insert(r.right.end(), right, right + o->m_iLength);
    }
    return r;
}
