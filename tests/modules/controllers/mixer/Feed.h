#pragma once
// A second input for the mixer tests: a module that plays a generated signal (mono or
// stereo) and counts its renders, attached to a module as one more input box.
#include <cstdio>
#include <cstring>
#include <vector>

#include "Box.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "SignalBuffer.h"
#include "Tables.h"

inline void BuildTables()
{
    static bool built = g_LookupTables.Build();
    (void)built;
}

class CFeed : public CMachine {
public:
    CFeed(testsupport::Signal left, testsupport::Signal right, bool stereo)
        : m_Left(left), m_Right(right), m_bStereo(stereo)
    {
        m_bSource = 1;
        m_bNoHistory = 1;
        m_pszType = "Feed";
        m_iChannels = stereo ? 2 : 1;
        std::snprintf(m_Box.m_szName, sizeof m_Box.m_szName, "Feed%p", (void*)this);
        m_Box.m_pMachine = this;
    }
    ~CFeed() override
    {
        m_Box.m_pMachine = nullptr;
        ReleaseOutput();
    }

    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        m_iRenders++;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        std::vector<float> l = testsupport::Generate(m_Left, m_lFrame, (size_t)n, 44100.0);
        std::memcpy(out, l.data(), sizeof(float) * (size_t)n);
        if (m_bStereo) {
            std::vector<float> r = testsupport::Generate(m_Right, m_lFrame, (size_t)n, 44100.0);
            std::memcpy(m_pOutput->m_pRight, r.data(), sizeof(float) * (size_t)n);
        }
        m_lFrame += n;
        m_pOutput->m_bSilent = m_Left.kind == testsupport::Signal::kSilence ? 1 : 0;
        return EndProcess();
    }

    // Appends this feed to the module's inputs with the given amount.
    void AttachTo(CMachine* module, float amount = 1.0f)
    {
        m_pInstrument = module->m_pInstrument;
        int i = module->m_iInputCount;
        module->m_pInputs[i] = &m_Box;
        module->m_fAmounts[i] = amount;
        module->m_iInputCount = i + 1;
        if (i == 0) module->m_pFirstInput = &m_Box;
    }

    testsupport::Signal m_Left, m_Right;
    bool m_bStereo;
    long m_lFrame = 0;
    int m_iRenders = 0;
    CBox m_Box;
};
