/*
 * Gives module tests a signal whose samples can be worked out in advance, and a small patch to
 * hold the modules. A test hands heap-made probes to ProbePatch::Add, links them with Connect and
 * steps the block number with NextBlock between renders. GetData first asks the base class for a
 * finished buffer; failing that, it fetches input and gain, writes the samples and leaves what it
 * saw in public fields for the test to compare. Voices and the right-channel twin are further
 * CProbe objects with the same settings.
 */
#pragma once
// A small module for the tests of the module base: it writes a constant level (or passes its
// input through) scaled by its "Gain" parameter, and records what it receives.
#include <cmath>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"

class CProbe : public CMachine {
public:
    enum Mode { kConstant, kPass };

    // Gain has to be added first, because GetData reads it as parameter 0. Extra parameters get
    // defaults in steps of 0.1, so the third one, C, starts at 0.3; from the ninth on the names
    // repeat.
    explicit CProbe(Mode mode = kConstant, float level = 0.5f, int extraParams = 0)
        : m_eMode(mode), m_fLevel(level), m_iExtraParams(extraParams)
    {
        m_pGain = new CParam;
        m_pGain->Init("Gain", 0x11, "Probe Gain", 0.0f, 1.0f, 1.0f);
        AddParam(m_pGain);
        for (int i = 0; i < extraParams; i++) {
            CParam* p = new CParam;
            p->Init(kExtraNames[i % 8], 0x11, nullptr, 0.0f, 1.0f, 0.1f * (float)(i + 1));
            AddParam(p);
        }
        m_pszType = "Probe";
        m_pszCaption = "Probe";
        m_iVersion = 3;
        if (mode == kConstant) {
            m_iFlags |= kMachineModulator;
            m_bSource = 1;
        }
        PostCreate();
        Reset();
    }
    ~CProbe() override { ReleaseOutput(); }

    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        CProbe* v = new CProbe(m_eMode, m_fLevel, m_iExtraParams);
        if (v) {
            // Index -2 asks for the twin. Its own flag stays off, so a twin makes no twin of its
            // own.
            v->m_bUseTwin = m_bUseTwin && voiceIndex != -2;
            v->m_iInjectAt = m_iInjectAt;
            v->m_fInject = m_fInject;
            v->InitVoice(master, voiceIndex);
        }
        return v;
    }

    CSignalBuffer* GetData(int n) override
    {
        // A buffer returned here skips the rest, so m_iRenders counts real renders only and the
        // recorded fields keep the values of the last one.
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        CSignalBuffer* in = m_eMode == kPass ? ProcessInput(n) : nullptr;
        float* out = GetOutputBuffer(n);
        float gain = GetParamSignal(0, m_pGain, n, m_bUseEvents ? GetEvents() : nullptr);
        EvaluateOutputLevel(n);
        m_iRenders++;
        m_iLastFrames = n;
        m_iSeenVoiceNumber = m_iVoiceNumber;
        m_bSeenPitch = m_bHasPitchSignal;
        m_pSeenPitch = m_pPitchSignal;
        m_fSeenTargetMax = m_fTargetMax;
        m_iSeenTag = m_iTag;
        m_pSeenInput = in;
        m_fFirstGain = gain;
        const float* g = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
        CSignalBuffer* o = m_pOutput;   // none in a twin, which writes its master's right channel
        bool stereo = o && o->m_iChannels == 2;
        bool chained = m_bUseTwin && stereo;
        // The twin is made on the first chained render and reused after that.
        if (chained && !m_pTwin) m_pTwin = CreateVoice(this, -2);
        const float* x = m_eMode == kPass ? (IsTwin() ? in->m_pRight : in->m_pLeft) : nullptr;
        for (int i = 0; i < n; i++) {
            float k = g ? g[i] : gain;
            out[i] = (x ? x[i] : m_fLevel) * k;
            if (stereo && !chained) o->m_pRight[i] = (x ? in->m_pRight[i] : m_fLevel) * k;
        }
        // The value replaces a sample after the gain parameter but before ApplyOutputGain. It goes
        // into out alone, so the right channel of a plain stereo render keeps its normal sample.
        if (m_iInjectAt >= 0 && m_iInjectAt < n) out[m_iInjectAt] = m_fInject;
        if (chained) ProcessChained(n);
        if (o && m_eMode == kPass && in->m_bSilent) o->m_bSilent = 1;
        ApplyOutputGain(n);
        return EndProcess();
    }

    static constexpr const char* kExtraNames[8] = {"A", "B", "C", "D", "E", "F", "G", "H"};

    Mode m_eMode;
    float m_fLevel;
    int m_iExtraParams;
    CParam* m_pGain;
    bool m_bUseEvents = false;
    bool m_bUseTwin = false;   // a stereo output renders its right channel through a twin
    int m_iInjectAt = -1;   // sample written with m_fInject after rendering
    float m_fInject = 0.0f;
    // What the last render received.
    int m_iRenders = 0;
    int m_iLastFrames = 0;
    int m_iSeenVoiceNumber = -99;
    int m_bSeenPitch = 0;
    CSignalBuffer* m_pSeenPitch = nullptr;
    float m_fSeenTargetMax = 0.0f;
    int m_iSeenTag = 0;
    CSignalBuffer* m_pSeenInput = nullptr;
    float m_fFirstGain = 0.0f;
};

// A patch of probes: owns the modules and their boxes, drives the block counter.
class ProbePatch {
public:
    ProbePatch() { m_pPatch = new CInstrument; }
    ~ProbePatch()
    {
        // The probes point at the patch through m_pInstrument, so they go before it.
        for (int i = 0; i < m_iCount; i++) delete m_pBoxes[i].m_pMachine;
        delete m_pPatch;
    }

    CProbe* Add(CProbe* probe)
    {
        CBox& box = m_pBoxes[m_iCount];
        std::snprintf(box.m_szName, sizeof box.m_szName, "Modulator%d", m_iCount + 1);
        box.m_pMachine = probe;
        probe->m_pInstrument = m_pPatch;
        probe->m_iBoxIndex = m_iCount;
        m_iCount++;
        return probe;
    }
    CBox* BoxOf(CMachine* m)
    {
        for (int i = 0; i < m_iCount; i++)
            if (m_pBoxes[i].m_pMachine == m) return &m_pBoxes[i];
        return nullptr;
    }
    void Connect(CMachine* target, CMachine* input, float amount = 1.0f)
    {
        // Add the input to the patch before connecting it: BoxOf returns null for a module it does
        // not hold, and that null would be stored as the input.
        int k = target->m_iInputCount++;
        target->m_pInputs[k] = BoxOf(input);
        target->m_fAmounts[k] = amount;
        target->m_pFirstInput = target->m_pInputs[0];
    }
    void NextBlock() { m_pPatch->m_lBlock++; }

    CInstrument* m_pPatch;
    CBox m_pBoxes[32];
    int m_iCount = 0;
};
