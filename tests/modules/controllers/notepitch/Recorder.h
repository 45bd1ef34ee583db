#pragma once
// A recording module for the "NotePitch" tests and a small patch around it.
//
// CRecorder is pulled by the NotePitch under test (and cloned per voice like any module). Per
// block it records the pitch signal, the trigger signal, the voice number, the MIDI tag and
// every event it can read; it follows the note events meant for its voice (a gate with an
// optional release tail) and outputs either a constant level or a sine at the received
// pitch while the gate (or the tail) is open.
#include <cmath>
#include <cstdio>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/controllers/Pitch.h"

struct RecEvent {
    int data1, data2, kind, flags, status, offset;
};

struct RecBlock {
    std::vector<float> pitch;   // the received pitch signal (n x its oversampling)
    int oversampling = 0;
    int oversamplingLog2 = 0;
    bool hasPitch = false;
    bool hasTrigger = false;
    int voiceNumber = -99;
    int tag = 0;
    std::vector<RecEvent> events;   // everything readable with the module's tag
};

class CRecorder : public CMachine {
public:
    enum Output { kConstant, kSine };

    CRecorder(Output output = kConstant, float level = 0.25f, int tail = 0)
        : m_eOutput(output), m_fLevel(level), m_iTail(tail)
    {
        m_pszType = "Recorder";
        m_pszCaption = "Recorder";
        m_iFlags |= kMachineGenerator;
        m_bSource = 1;
        PostCreate();
        Reset();
    }
    ~CRecorder() override { ReleaseOutput(); }

    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        CRecorder* v = new CRecorder(m_eOutput, m_fLevel, m_iTail);
        if (v) v->InitVoice(master, voiceIndex);
        return v;
    }

    // Whether a reader with this module's voice number takes the note event.
    bool Takes(int kind, int flags) const { return (flags & 2) ? kind - 1 == m_iVoiceNumber : kind == -1; }

    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);

        RecBlock r;
        r.hasPitch = m_bHasPitchSignal && m_pPitchSignal;
        r.hasTrigger = m_bHasTriggerSignal && m_pTriggerSignal;
        r.voiceNumber = m_iVoiceNumber;
        r.tag = m_iTag;
        if (r.hasPitch) {
            r.oversampling = m_pPitchSignal->m_iOversampling;
            r.oversamplingLog2 = m_pPitchSignal->m_iOversamplingLog2;
            r.pitch.assign(m_pPitchSignal->m_pLeft, m_pPitchSignal->m_pLeft + m_pPitchSignal->m_iLength);
        }

        // Gate changes at their offsets.
        std::vector<std::pair<int, int>> gates;   // offset, on (1) or off (0)
        if (CMidiEvents* list = GetEvents()) {
            int pos = 0, s = 0;
            while (s < n) {
                int d = list->GetNextEventOffset(pos, s, n, true);
                s += d;
                if (s >= n) break;
                uint8_t d1 = 0, flags = 0, status = 0;
                int8_t d2 = 0, kind = 0;
                int offset = 0;
                if (!list->GetEvent(pos, &d1, &d2, &kind, &flags, &status, &offset)) break;
                r.events.push_back({d1, d2, kind, flags, status, offset});
                if ((status & 0xF0) == 0x90 && Takes(kind, flags)) gates.push_back({s, d2 > 0 ? 1 : 0});
            }
        }

        size_t g = 0;
        int factor = r.hasPitch ? (r.oversampling > 0 ? r.oversampling : 1) : 1;
        for (int i = 0; i < n; i++) {
            while (g < gates.size() && gates[g].first <= i) {
                m_bGate = gates[g].second != 0;
                if (!m_bGate) m_iTailLeft = m_iTail;
                g++;
            }
            bool sounding = m_bGate || m_iTailLeft > 0;
            if (!m_bGate && m_iTailLeft > 0) m_iTailLeft--;
            float x = 0.0f;
            if (sounding) {
                if (m_eOutput == kConstant) {
                    x = m_fLevel;
                } else {
                    double f = r.hasPitch ? r.pitch[(size_t)i * (size_t)factor] : 0.0;
                    x = m_fLevel * (float)std::sin(2.0 * M_PI * m_dPhase);
                    m_dPhase += f / 44100.0;
                    m_dPhase -= std::floor(m_dPhase);
                }
            }
            out[i] = x;
        }
        m_pOutput->m_bSilent = 0;
        m_aBlocks.push_back(std::move(r));
        ApplyOutputGain(n);
        return EndProcess();
    }

    const RecBlock& Last() const { return m_aBlocks.back(); }

    Output m_eOutput;
    float m_fLevel;
    int m_iTail;   // samples the output goes on after a note-off
    bool m_bGate = false;
    int m_iTailLeft = 0;
    double m_dPhase = 0.0;
    std::vector<RecBlock> m_aBlocks;
};

// A patch with one NotePitch pulling one recorder (or a chain given by the test).
class PitchRig {
public:
    explicit PitchRig(int mode, CRecorder* recorder = nullptr, int boxIndex = 2)
    {
        m_pPatch = new CInstrument;
        m_pEvents = m_pPatch->m_pEvents;   // the patch owns its event list
        m_pPitch = new CPitch;
        m_pRec = recorder ? recorder : new CRecorder;
        Attach(m_pPitch, 0, boxIndex);
        Attach(m_pRec, 1, 0);
        Connect(m_pPitch, m_pRec);
        m_pPitch->m_pMode->SetValue((float)mode);
    }
    ~PitchRig()
    {
        for (CMachine* m : m_aOwned) delete m;
        delete m_pPitch;
        delete m_pRec;
        delete m_pPatch;
    }

    void Attach(CMachine* m, int box, int boxIndex)
    {
        std::snprintf(m_aBoxes[box].m_szName, kBoxNameSize, "Box%d", box + 1);
        m_aBoxes[box].m_pMachine = m;
        m->m_pInstrument = m_pPatch;
        m->m_iBoxIndex = boxIndex;
    }
    void Connect(CMachine* target, CMachine* input)
    {
        CBox* b = nullptr;
        for (CBox& x : m_aBoxes)
            if (x.m_pMachine == input) b = &x;
        int k = target->m_iInputCount++;
        target->m_pInputs[k] = b;
        target->m_fAmounts[k] = 1.0f;
        target->m_pFirstInput = target->m_pInputs[0];
    }

    // Queues a host event for the next block (kind -1 for note-ons, -2 for other events).
    void Send(int offset, int status, int d1, int d2)
    {
        int kind = (status & 0xF0) == 0x90 || status == 0 ? kMidiKindHostNote : kMidiKindHostOther;
        m_aPending.push_back({d1, d2, kind, 0, status, offset});
    }
    void NoteOn(int offset, int note, int velocity = 100, int channel = 0)
    {
        Send(offset, 0x90 | channel, note, velocity);
    }
    void NoteOff(int offset, int note, int channel = 0) { Send(offset, 0x90 | channel, note, 0); }

    // Renders one block from the top machine (the NotePitch unless another is given).
    CSignalBuffer* Block(int n = 256, CMachine* top = nullptr)
    {
        m_pPatch->m_lBlock++;
        m_pEvents->Clear();
        for (const RecEvent& e : m_aPending) {
            if (m_pEvents->m_iCount >= kMidiEventCapacity) break;
            MidiEvent& r = m_pEvents->m_Events[m_pEvents->m_iCount++];
            r.data1 = (uint8_t)e.data1;
            r.data2 = (int8_t)e.data2;
            r.kind = (int8_t)e.kind;
            r.flags = (uint8_t)e.flags;
            r.status = (uint8_t)e.status;
            r.offset = e.offset;
        }
        m_aPending.clear();
        m_pPatch->m_lEventTotal += m_pEvents->m_iCount;
        return (top ? top : m_pPitch)->GetData(n);
    }
    void Blocks(int count, int n = 256)
    {
        for (int i = 0; i < count; i++) Block(n);
    }

    // The recorder that renders voice k (the master for 0, its clone k - 1 otherwise).
    CRecorder* Voice(int k) const
    {
        if (k == 0) return m_pRec;
        return k - 1 < kMaxVoices ? static_cast<CRecorder*>(m_pRec->m_pVoices[k - 1]) : nullptr;
    }
    // The pitch signal voice k received in its last block.
    const std::vector<float>& PitchOf(int k) const { return Voice(k)->Last().pitch; }

    CInstrument* m_pPatch;
    CMidiEvents* m_pEvents;
    CPitch* m_pPitch;
    CRecorder* m_pRec;
    CBox m_aBoxes[4];
    std::vector<CMachine*> m_aOwned;   // further modules the test adds
    std::vector<RecEvent> m_aPending;
};

// Frequency of a note with the default tuning table: tuning / 32 x 2^((index - 57) / 12).
inline double NoteHz(int index, double tuning = 440.0)
{
    return tuning * 0.03125 * std::pow(2.0, (index - 57) / 12.0);
}
