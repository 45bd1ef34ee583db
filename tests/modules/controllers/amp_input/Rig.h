#pragma once
// A small patch for the amplifier and host-input tests, on the module harness: a source module
// feeding an "Amplifier", the patch's event list with its running total, and block rendering
// that collects the output channels.
#include <cmath>
#include <cstdio>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "ModuleHarness.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/controllers/Amplifier.h"

inline void BuildTables()
{
    static bool built = g_LookupTables.Build();
    (void)built;
}

// Writes a constant level per channel (a sine when a frequency is set), one or two channels.
// It can mark its zeros as silent or leave them unmarked, and counts its renders.
class CTestSource : public CMachine {
public:
    CTestSource(float left, float right, int channels) : m_fLeft(left), m_fRight(right)
    {
        m_pszType = "Source";
        m_iFlags |= kMachineGenerator;
        m_bSource = 1;
        m_iChannels = channels;
    }
    ~CTestSource() override { ReleaseOutput(); }

    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        CTestSource* v = new CTestSource(m_fLeft, m_fRight, m_iChannels);
        if (v) {
            v->m_fFrequency = m_fFrequency;
            v->m_bMarkSilence = m_bMarkSilence;
            v->InitVoice(master, voiceIndex);
        }
        return v;
    }

    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        m_iRenders++;
        CSignalBuffer* o = m_pOutput;
        for (int i = 0; i < n; i++) {
            float w = m_fFrequency > 0.0
                ? (float)std::sin(2.0 * 3.14159265358979323846 * m_fFrequency * (double)m_lFrame++ / 44100.0)
                : 1.0f;
            out[i] = m_fLeft * w;
            if (o->m_iChannels == 2) o->m_pRight[i] = m_fRight * w;
        }
        if (m_bMarkSilence && m_fLeft == 0.0f && m_fRight == 0.0f) o->m_bSilent = 1;
        return EndProcess();
    }

    float m_fLeft, m_fRight;
    double m_fFrequency = 0.0;
    long m_lFrame = 0;
    bool m_bMarkSilence = true;
    int m_iRenders = 0;
};

// One patch on the module harness: a source in "Generator1", an amplifier in "Amplifier1" fed
// by it, and as many further sources as a test needs (for modulation).
class AmpRig {
public:
    explicit AmpRig(int outputChannels = 1, float left = 1.0f, float right = 1.0f, int inputChannels = 1)
        : m_Harness(new CAmplifier), m_pPatch(m_Harness.Patch()), m_Events(*m_Harness.EventList())
    {
        BuildTables();
        m_pSource = AddSource(left, right, inputChannels);
        m_pAmp = static_cast<CAmplifier*>(m_Harness.Module());
        Place(m_pAmp, "Amplifier1");
        m_pAmp->m_iChannels = outputChannels;
        m_pAmp->m_pInputs[0] = BoxOf(m_pSource);
        m_pAmp->m_fAmounts[0] = 1.0f;
        m_pAmp->m_iInputCount = 1;
        m_pAmp->m_pFirstInput = m_pAmp->m_pInputs[0];
    }
    ~AmpRig()
    {
        for (int i = 0; i < m_iBoxes; i++)
            if (m_Boxes[i].m_pMachine != m_pAmp) delete m_Boxes[i].m_pMachine;   // the harness owns the amplifier
    }

    CTestSource* AddSource(float left, float right = 0.0f, int channels = 1)
    {
        CTestSource* s = new CTestSource(left, right, channels);
        char name[32];
        std::snprintf(name, sizeof name, "Generator%d", m_iBoxes + 1);
        Place(s, name);
        return s;
    }
    CBox* BoxOf(CMachine* m)
    {
        for (int i = 0; i < m_iBoxes; i++)
            if (m_Boxes[i].m_pMachine == m) return &m_Boxes[i];
        return nullptr;
    }

    // Queues an event of the next block (in offset order, as the engine does).
    void Event(int offset, int status, int data1, int data2, int kind, int flags = 0)
    {
        MidiEvent& e = m_Events.m_Events[m_Events.m_iCount++];
        e.data1 = (uint8_t)data1;
        e.data2 = (int8_t)data2;
        e.kind = (int8_t)kind;
        e.flags = (uint8_t)flags;
        e.status = (uint8_t)status;
        e.offset = offset;
    }
    void NoteOn(int offset, int note, int velocity) { Event(offset, 0x90, note, velocity, kMidiKindHostNote); }
    void NoteOff(int offset, int note) { Event(offset, 0x90, note, 0, kMidiKindHostNote); }

    // Starts a block as the patch does: counter and running event total raised.
    void BeginBlock()
    {
        m_pPatch->m_lBlock++;
        m_pPatch->m_lEventTotal += m_Events.m_iCount;
    }
    void EndBlock() { m_Events.Clear(); }

    // Renders one block of the machine (the amplifier by default) and appends its output.
    CSignalBuffer* Render(int n = kBlockFrames, CMachine* m = nullptr)
    {
        BeginBlock();
        CSignalBuffer* o = (m ? m : m_pAmp)->GetData(n);
        if (o) {
            m_Left.insert(m_Left.end(), o->m_pLeft, o->m_pLeft + n);
            const float* r = o->m_iChannels == 2 ? o->m_pRight : o->m_pLeft;
            m_Right.insert(m_Right.end(), r, r + n);
        }
        EndBlock();
        return o;
    }
    // A block in which the patch runs but does not pull the amplifier.
    void SkipBlock()
    {
        BeginBlock();
        EndBlock();
    }
    void RenderBlocks(int blocks)
    {
        for (int b = 0; b < blocks; b++) Render();
    }

    testsupport::ModuleHarness m_Harness;
    CInstrument* m_pPatch;
    CMidiEvents& m_Events;   // the patch's list
    CBox m_Boxes[8];
    int m_iBoxes = 0;
    CTestSource* m_pSource;
    CAmplifier* m_pAmp;
    std::vector<float> m_Left, m_Right;

private:
    void Place(CMachine* m, const char* name)
    {
        CBox& b = m_Boxes[m_iBoxes++];
        std::snprintf(b.m_szName, sizeof b.m_szName, "%s", name);
        b.m_pMachine = m;
        m->m_pInstrument = m_pPatch;
    }
};
