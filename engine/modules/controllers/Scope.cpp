#include "Scope.h"

#include <cmath>
#include <cstring>
#include <new>

#include "FastMath.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"
#include "Tables.h"
#include "modules/modulators/ModulatorUtil.h"

namespace {

// No parameter is evaluated as a signal; the panel reads most of them.
constexpr ParamTableRow kParams[] = {
    Param(&CScope::m_pAmp, "Amp", nullptr, kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CScope::m_pRange, "Range", nullptr, kParamMidiScale, 0.0f, 2.0f, 1.0f),
    Param(&CScope::m_pOffset, "Offset", nullptr, kParamMidiScale, -1.0f, 1.0f, 0.0f),
    Param(&CScope::m_pPhase, "Phase", nullptr, kParamMidiScale, -1.0f, 1.0f, 0.0f),
    Param(&CScope::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pSync, "Sync", nullptr, kParamKindSwitch, 0.0f, 2.0f, 0.0f),
    Param(&CScope::m_pOverlayInput, "Overlay Input", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pFreeze, "Freeze", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pMute, "Mute", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pOverlayControl, "Overlay Control", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CScope::m_pControl, "Control", nullptr, kParamKindSwitch, 0.0f, 3.0f, 0.0f),
};

// A selector value as the index it stands for (-1 for what is no index).
int Index(float v)
{
    return v >= 0.0f && v < 1000.0f ? (int)v : -1;
}

// 0.1 x an approximate log2 of a frequency, from the bits of the float.
float LogControl(float hz)
{
    const float o = (float)BitsFromFloat(hz) * (1.0f / 8388608.0f) - 127.0f;
    const float f = o - std::floor(o);
    return ((f - f * f) * 0.346607f + o) * 0.1f;
}

}   // namespace

CPlaywave::CPlaywave() : m_pWave(nullptr), m_lShowLength(0), m_lWritePos(0), m_iSize(0) {}

CPlaywave::~CPlaywave()
{
    Release();
}

void CPlaywave::Release()
{
    m_iSize = 0;
    if (m_pWave) {
        m_pWave->Free();
        delete m_pWave;
        m_pWave = nullptr;
    }
}

CScope::CScope()
    : m_pLastInput(nullptr), m_pThrough(nullptr), m_fNoteLevel(0.0f), m_fSweepPos(0.0f), m_fFillPos(0.0f),
      m_fSweepLength(0.0f), m_iNotesOn(0), m_fScopeFreq(0.0f), m_pAmp(nullptr), m_pRange(nullptr), m_pOffset(nullptr),
      m_pPhase(nullptr), m_pMode(nullptr), m_pSync(nullptr), m_pOverlayInput(nullptr), m_pFreeze(nullptr),
      m_pMute(nullptr), m_pOverlayControl(nullptr), m_pControl(nullptr), m_bTransportRunning(0), m_dBeatPos(0.0),
      m_bRestart(0)
{
    for (bool& s : m_bTraceSilent) s = false;
    MakeParams(kParams);
    m_pThrough = new (std::nothrow) CSignalBuffer;
    if (m_pThrough) m_pThrough->Init(kBlockFrames, false, 1);
    PostCreate();
    m_pszType = "Scope";
    m_pszCaption = "Scope";
    m_iFlags |= kMachineStereoChoice;
    m_bNoHistory = 1;
}

CScope::~CScope()
{
    ReleaseOutput();
    delete m_pThrough;
    for (CPlaywave& t : m_aTraces) t.Release();
}

CMachine* CScope::CreateVoice(CMachine* master, int voiceIndex)
{
    return NewVoice<CScope>(master, voiceIndex);
}

void CScope::Reset()
{
    CMachine::Reset();
    m_fNoteLevel = 0.0f;
    m_iNotesOn = 0;
    m_bRestart = 1;
}

void CScope::TransportStart()
{
    m_bTransportRunning = 1;
}

void CScope::TransportStop()
{
    m_bTransportRunning = 0;
}

int CScope::TraceSize(int sampleRate)
{
    return (int)((float)sampleRate * 1.090909f + 1.0f);
}

void CScope::ResizeBuffer(CPlaywave& t, int size)
{
    if (size == t.m_iSize) return;
    if (t.m_pWave) {
        t.m_pWave->Free();
        delete t.m_pWave;
        t.m_pWave = nullptr;
    }
    t.m_iSize = 0;
    t.m_lWritePos = 0;
    t.m_lShowLength = 512;
    if (size <= 0) return;
    t.m_pWave = new (std::nothrow) CSignalBuffer;
    if (!t.m_pWave) return;
    t.m_pWave->Init(size, false, 1);
    if (!t.m_pWave->m_pChannel[0] || !t.m_pWave->m_pChannel[1]) {   // out of memory: no trace
        t.m_pWave->Free();
        delete t.m_pWave;
        t.m_pWave = nullptr;
        return;
    }
    t.m_iSize = size;
}

CSignalBuffer* CScope::GetData(int n)
{
    if (!m_bParamsMade || !m_pThrough) return nullptr;
    const bool mute = m_pMute->m_fValue > 0.0f, freeze = m_pFreeze->m_fValue > 0.0f;
    const int sync = Index(m_pSync->m_fValue), control = Index(m_pControl->m_fValue);
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    m_pLastInput = ProcessInput(n);

    if (!m_pInstrument || !m_pInstrument->m_bEditorAttached) {
        // Not shown: a plain pass-through of the input's own block.
        if (mute) {
            GetOutputBuffer(n);
            EndProcess();
            return ClearOutput(n);
        }
        EndProcess();
        return m_pLastInput;
    }

    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const int D = TraceSize(rate);
    if (m_bRestart) {
        for (CPlaywave& t : m_aTraces) t.m_lWritePos = 0;
        m_iNotesOn = 0;
        m_bRestart = 0;
    }
    float* out = GetOutputBuffer(n);
    if (!out) {
        EndProcess();
        return nullptr;
    }
    const bool stereo = m_pOutput->m_iChannels == 2 && m_pOutput->m_pRight;
    for (int k = 0; k < kTraces; k++) {
        ResizeBuffer(m_aTraces[k], D);
        if (m_aTraces[k].m_pWave) m_aTraces[k].m_pWave->SetChannels(k < kTraceControl && stereo ? 2 : 1);
    }
    // The blocks of the first two inputs, already rendered in this block.
    const CSignalBuffer* inputs[2] = {nullptr, nullptr};
    float amounts[2] = {0.0f, 0.0f};
    for (int k = 0; k < 2; k++) {
        CPlaywave& t = m_aTraces[kTraceInput1 + k];
        if (m_iInputCount > k) {
            CMachine* m = InputMachine(k);
            inputs[k] = m ? m->GetData(n) : nullptr;
            amounts[k] = m_fAmounts[k];
        }
        if (inputs[k]) {
            m_bTraceSilent[kTraceInput1 + k] = false;
        } else if (!m_bTraceSilent[kTraceInput1 + k] && t.m_pWave) {
            t.m_pWave->m_iLength = t.m_iSize;
            t.m_pWave->Clear();
            t.m_pWave->m_bSilent = 1;
            m_bTraceSilent[kTraceInput1 + k] = true;
        }
    }

    m_bRotated = 0;
    m_pOutput->m_iLength = n < m_pOutput->m_iCapacity ? n : m_pOutput->m_iCapacity;
    m_pOutput->m_bSilent = 0;
    m_pThrough->SetChannels(stereo ? 2 : 1);
    m_pThrough->m_iLength = n < kBlockFrames ? n : kBlockFrames;
    const int len = m_pOutput->m_iLength < m_pThrough->m_iLength ? m_pOutput->m_iLength : m_pThrough->m_iLength;

    // Show length.
    const int64_t half = D / 2;
    const float range = m_pRange->m_fValue;
    int64_t L = (int64_t)((float)(half - 512) * 0.5f * (range >= 0.0f && range <= 2.0f ? range : 1.0f) + 512.5f);
    const float step = SafeStepLength();
    if (sync == kSyncBpm || sync == kSyncClock) {
        const double grid = std::floor((double)L / step) * step;
        L = grid >= step ? (int64_t)grid : (int64_t)step;
        const int64_t most = (int64_t)(4.0f * step);
        if (L > most) L = most;
    }
    if (L > half) L = half;
    if (L < 1) L = 1;
    for (int k = 0; k < kTraces; k++)
        if (k == kTraceMix || k == kTraceControl || m_aTraces[k].m_iSize) m_aTraces[k].m_lShowLength = L;

    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;
    EvaluateOutputLevel(n);

    const double blockStart = m_bTransportRunning ? g_dSongPosition : m_dBeatPos;
    double beat = blockStart;
    m_dBeatPos = beat;
    const double beatStep = g_dBeatsPerBlock / (n > 0 ? n : 1);

    // The received signals, read at (sample << their log2), never past their end.
    const float* pitch = nullptr;
    int pitchLog2 = 0, pitchLast = 0;
    if (m_bHasPitchSignal && m_pPitchSignal && m_pPitchSignal->m_pLeft && m_pPitchSignal->m_iCapacity > 0) {
        pitch = m_pPitchSignal->m_pLeft;
        pitchLog2 = m_pPitchSignal->m_iOversamplingLog2 < 0 ? 0
            : m_pPitchSignal->m_iOversamplingLog2 > 4       ? 4
                                                            : m_pPitchSignal->m_iOversamplingLog2;
        pitchLast = m_pPitchSignal->m_iCapacity - 1;
    }
    const float* phase = nullptr;
    int phaseLog2 = 0, phaseLast = 0;
    if (m_bHasTriggerSignal && m_pTriggerSignal && m_pTriggerSignal->m_pLeft && m_pTriggerSignal->m_iCapacity > 0) {
        phase = m_pTriggerSignal->m_pLeft;
        phaseLog2 = m_pTriggerSignal->m_iOversamplingLog2 < 0 ? 0
            : m_pTriggerSignal->m_iOversamplingLog2 > 4       ? 4
                                                              : m_pTriggerSignal->m_iOversamplingLog2;
        phaseLast = m_pTriggerSignal->m_iCapacity - 1;
    }

    const CSignalBuffer* in = m_pLastInput;
    const int inLen = in && in->m_pLeft ? (in->m_iLength < len ? in->m_iLength : len) : 0;
    const bool inStereo = in && in->m_iChannels == 2 && in->m_pRight;
    const float sr = (float)rate;
    const float Lf = (float)L;

    for (int j = 0; j < len; j++) {
        ReadFrameEvents(events, m_iEventCursor, j, n, n, untilEvent,
                        [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
                            if ((status & 0xF0) != 0x90 || !NoteEventForVoice(flags, kind, m_iVoiceNumber)) return;
                            if (d2 > 0) {
                                m_fNoteLevel = d1 * 0.007874016f;
                                if (!freeze) m_fSweepPos = 0.0f;
                                if (sync == kSyncTrigger) {
                                    for (CPlaywave& t : m_aTraces) t.m_lWritePos = 0;
                                    m_iNotesOn = 0;
                                }
                                m_fFillPos = 0.0f;
                                // The table entry of the note number itself, four octaves
                                // below the note: the sweep then spans sixteen periods.
                                m_fScopeFreq = (float)g_dNoteFreqTable[d1];
                                m_iNotesOn++;
                            } else {
                                m_iNotesOn = m_iNotesOn > 0 ? m_iNotesOn - 1 : 0;
                            }
                        });
        const float x = j < inLen ? in->m_pLeft[j] : 0.0f;
        const float y = j < inLen && inStereo ? in->m_pRight[j] : x;
        if (pitch) {
            const int64_t at = (int64_t)j << pitchLog2;
            m_fScopeFreq = std::fabs(pitch[at < pitchLast ? at : pitchLast]);
        }
        bool stopped = false;
        switch (sync) {
        case kSyncFreq:
            if (m_fScopeFreq > 0.1f) m_fSweepLength = sr / m_fScopeFreq;
            break;
        case kSyncBpm: m_fSweepLength = step; break;
        case kSyncTrigger:
            m_fSweepLength = 0.0f;
            m_fSweepPos = 0.0f;
            m_fFillPos += 1.0f;
            if (m_fFillPos >= Lf) {
                m_fFillPos = Lf;
                stopped = true;
            }
            break;
        case kSyncClock: {
            m_fSweepLength = Lf;
            m_fSweepPos = -1.0f;
            const float m = std::fmod((float)(beat * 4.0 * step), Lf);
            if (m < 1.0f / Lf) {
                for (CPlaywave& t : m_aTraces) t.m_lWritePos = 0;
                m_iNotesOn = 0;
                m_fSweepPos = 0.0f;
            }
            beat += beatStep;
            m_fFillPos = m;
            break;
        }
        case kSyncNone:
            m_fSweepLength = 0.0f;
            m_fSweepPos = 0.0f;
            break;
        default: break;
        }
        for (int halvings = 0; m_fSweepLength > 1.0f && m_fSweepLength > Lf && halvings < 64; halvings++)
            m_fSweepLength *= 0.5f;

        out[j] = x;
        m_pThrough->m_pLeft[j] = x;
        if (stereo) {
            m_pOutput->m_pRight[j] = y;
            m_pThrough->m_pRight[j] = y;
        }

        if (freeze || stopped) continue;
        auto record = [](CPlaywave& t, float l, float r, bool two) {
            if (!t.m_pWave || t.m_iSize <= 0) return;
            if (t.m_lWritePos < 0 || t.m_lWritePos >= t.m_iSize) t.m_lWritePos = 0;
            t.m_pWave->m_pLeft[t.m_lWritePos] = l;
            if (two) t.m_pWave->m_pRight[t.m_lWritePos] = r;
            if (++t.m_lWritePos >= t.m_iSize) t.m_lWritePos = 0;
        };
        record(m_aTraces[kTraceMix], x, y, stereo);
        for (int k = 0; k < 2; k++) {
            const CSignalBuffer* b = inputs[k];
            if (!b || !b->m_pLeft) continue;
            const bool ok = j < b->m_iLength;
            const float l = ok ? b->m_pLeft[j] * amounts[k] : 0.0f;
            const float r = ok && b->m_iChannels == 2 && b->m_pRight ? b->m_pRight[j] * amounts[k] : l;
            record(m_aTraces[kTraceInput1 + k], l, r, stereo);
        }
        float v = 0.0f;
        switch (control) {
        case kControlFreq: v = LogControl(m_fScopeFreq); break;
        case kControlPhase:
            if (phase) {
                const int64_t at = (int64_t)j << phaseLog2;
                v = phase[at < phaseLast ? at : phaseLast] * 0.5f + 0.5f;
            }
            break;
        case kControlTrigger: v = m_iNotesOn > 0 ? 1.0f : 0.0f; break;
        case kControlNote: v = m_fNoteLevel; break;
        default: break;
        }
        record(m_aTraces[kTraceControl], v, v, false);
        if (m_fSweepLength > 0.0f) {
            m_fSweepPos += 1.0f;
            if (m_fSweepPos >= m_fSweepLength) m_fSweepPos = std::fmod(m_fSweepPos, m_fSweepLength);
        }
    }

    m_dBeatPos = blockStart + g_dBeatsPerBlock;
    ApplyOutputGain(n);
    CSignalBuffer* result = EndProcess();
    if (mute) return ClearOutput(n);
    return result;
}
