// Fuzz target of "NotePitch": a stored module image is loaded, raw settings words are set
// from the input, and then a few blocks of arbitrary events are rendered through a small
// chain. Every note number, voice, channel, queue position and table index derived from the
// image or the events must stay in bounds; the output must stay finite.
//
// Input: 16 bytes of settings, a 16-bit image length and the image, then per block a block
// length byte, an event count byte and 6 bytes per event (offset, status, data 1, data 2,
// kind, flags).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "modules/controllers/Pitch.h"

namespace {

class CSine : public CMachine {
public:
    CSine()
    {
        m_pszType = "Sine";
        m_iFlags |= kMachineGenerator;
        m_bSource = 1;
        Reset();
    }
    ~CSine() override { ReleaseOutput(); }
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        CSine* v = new CSine;
        if (v) v->InitVoice(master, voiceIndex);
        return v;
    }
    CSignalBuffer* GetData(int n) override
    {
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        const float* f = m_bHasPitchSignal && m_pPitchSignal ? m_pPitchSignal->m_pLeft : nullptr;
        int step = m_bHasPitchSignal && m_pPitchSignal && m_pPitchSignal->m_iOversampling > 1 ? 16 : 1;
        for (int i = 0; i < n; i++) {
            double hz = f ? f[i * step] : 0.0;
            if (!std::isfinite(hz) || std::fabs(hz) > 22050.0) std::abort();
            out[i] = (float)std::sin(m_dPhase);
            m_dPhase = std::fmod(m_dPhase + hz * (6.283185307179586 / 44100.0), 6.283185307179586);
        }
        ApplyOutputGain(n);
        return EndProcess();
    }
    double m_dPhase = 0.0;
};

struct Reader {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    int Byte() { return at < n ? p[at++] : 0; }
    int Word()
    {
        int lo = Byte();
        return lo | (Byte() << 8);
    }
    bool More() const { return at < n; }
};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_iSampleRate = 44100;
    g_fStepLength = 5512.5f;
    Reader in{data, size};

    CInstrument* patch = new CInstrument;
    CMidiEvents* events = patch->m_pEvents;   // the patch owns its event list
    CPitch* pitch = new CPitch;
    CSine* sine = new CSine;
    CBox box;
    std::snprintf(box.m_szName, sizeof box.m_szName, "Generator1");
    box.m_pMachine = sine;
    sine->m_pInstrument = patch;
    pitch->m_pInstrument = patch;
    pitch->m_pInputs[0] = &box;
    pitch->m_pFirstInput = &box;
    pitch->m_iInputCount = 1;

    // Settings.
    int mode = in.Byte();
    int options = in.Byte();
    pitch->m_iBoxIndex = (int8_t)in.Byte() % 20;   // also outside 0..15
    pitch->m_pNote->m_iRangeIndex = (int16_t)in.Word();
    pitch->m_pNote->m_iPower = in.Word();
    pitch->m_pTune->m_iRangeIndex = (int)(int16_t)in.Word() * 4099;
    pitch->m_pTune->m_iPower = (int8_t)in.Byte();
    pitch->m_pPorta->m_iPower = (int8_t)in.Byte();
    pitch->m_pPorta->m_iRangeIndex = in.Byte() & 1;
    pitch->m_pPorta->SetValue((float)in.Byte() / 127.0f);
    pitch->m_pTune->SetValue((float)((int8_t)in.Byte()) / 64.0f);
    pitch->m_pOctave->SetValue((float)(in.Byte() % 12));
    pitch->SetMpeBendRange(in.Byte());
    pitch->m_pMode->SetValue(mode == 255 ? NAN : (float)(mode % 12) - 1.0f);
    pitch->m_pTrigger->SetValue((options & 1) ? 0.0f : 1.0f);
    if (options & 2) pitch->m_pTune->m_iFlags2 &= ~1;
    MpeSettings mpe = patch->Mpe();
    mpe.on = (options & 4) != 0;
    patch->SetMpe(mpe);
    pitch->m_iChannels = (options & 8) ? 2 : 1;
    CSignalBuffer trigger;
    trigger.Init(kBlockFrames, true, 16);
    if (options & 16) {
        pitch->m_pTriggerSignal = &trigger;
        pitch->m_bHasTriggerSignal = 1;
    }

    // A stored image.
    int length = in.Word();
    if (length > 0 && in.at + (size_t)length <= size) {
        CStorage s;
        s.SetBuffer(data + in.at, (unsigned)length);
        s.ReadObject(pitch);
        in.at += (size_t)length;
    }

    // Blocks of events.
    for (int b = 0; b < 12 && in.More(); b++) {
        int n = in.Byte() + 1;
        int count = in.Byte() * 5;   // up to 1275: the list takes at most 1023
        patch->m_lBlock++;
        events->Clear();
        for (int i = 0; i < count && in.More(); i++) {
            int offset = in.Byte();
            int status = in.Byte();
            int d1 = in.Byte();
            int d2 = in.Byte();
            int kind = in.Byte();
            int flags = in.Byte();
            if (events->m_iCount >= kMidiEventCapacity - 1) continue;
            MidiEvent& e = events->m_Events[events->m_iCount++];
            e = MidiEvent{(uint8_t)d1, (int8_t)d2, (int8_t)kind, (uint8_t)flags, (uint8_t)status, offset};
        }
        patch->m_lEventTotal += events->m_iCount;
        CSignalBuffer* out = pitch->GetData(n);
        for (int i = 0; out && i < n && i < out->m_iLength; i++)
            if (!std::isfinite(out->m_pLeft[i])) std::abort();
        for (int c = 0; c < kMidiChildLists; c++)
            if (events->m_pChildren[c] && events->m_pChildren[c]->m_iCount > kMidiEventCapacity) std::abort();
    }

    pitch->m_pTriggerSignal = nullptr;
    delete pitch;
    delete sine;
    delete patch;
    return 0;
}
