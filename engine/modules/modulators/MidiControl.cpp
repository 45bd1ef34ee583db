#include "MidiControl.h"

#include "FastMath.h"
#include "HostTiming.h"
#include "MidiEvents.h"
#include "ModulatorUtil.h"
#include "Param.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

constexpr float kInv127 = 0.007874016f;   // controller number of a learned "Control"
constexpr float kInv128 = 0.0078125f;   // 7-bit data values
constexpr float kInv16384 = 6.1035156e-05f;   // 14-bit pitch bend
constexpr float kSmoothScale = 0.45323598f;   // 2 pi / (20 ln 2)

constexpr int kDataVersion = 2;

// Kinds of channel messages (status with the channel cleared).
constexpr int kKindPolyPressure = 0xA0;
constexpr int kKindController = 0xB0;
constexpr int kKindChannelPressure = 0xD0;
constexpr int kKindPitchBend = 0xE0;
constexpr int kTimbreController = 74;

// Whether a message other than a note belongs to this instance: one no voice allocator
// addressed (kind byte -2), or one an allocator addressed to this voice (flag bit value 4 or 8,
// kind byte = voice number + 1).
bool MessageForVoice(uint8_t flags, int8_t kind, int voiceNumber)
{
    if (kind == kMidiKindHostOther) return true;
    return (flags & (4 | 8)) != 0 && (int)kind - 1 == voiceNumber;
}

float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// "Control" shows the controller number in hexadecimal ("0x%x", " R" for 121..127).
constexpr ParamTableRow kParams[] = {
    kModulatorOutRow,
    Param(&CMidiControl::m_pControl, "Control", "Control", kParamMidiScale, 0.0f, 1.0f, 0.0f).Display(kDisplayHex),
    Param(&CMidiControl::m_pValue, "Value", nullptr, kParamKnob, 0.0f, 1.0f, 0.5f),
    Param(&CMidiControl::m_pType, "Type", "Type", kParamKindSwitch, 0.0f, 4.0f, 4.0f),
    Param(&CMidiControl::m_pBipolar, "Bipolar", nullptr, kParamKindSwitch, 0.0f, 1.0f, 1.0f),
    Param(&CMidiControl::m_pMidiLearn, "MidiLearn", "Midi Learn", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CMidiControl::m_pBias, "Bias", nullptr, kParamKnob, -1.0f, 1.0f, 0.0f),
    Param(&CMidiControl::m_pSmooth, "Smooth", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f),
    Param(&CMidiControl::m_pInv, "Inv", "Invert", kParamKindSwitch, 0.0f, 1.0f, 0.0f),
    Param(&CMidiControl::m_pDelta, "Delta", nullptr, kParamKindSwitch, 0.0f, 1.0f, 0.0f),
};

}   // namespace

CMidiControl::CMidiControl()
{
    MakeParams(kParams);

    m_ValueRamp.Init(64);
    m_BiasRamp.Init(64);
    m_SmoothRamp.Init(64);

    m_iVersion = kDataVersion;
    m_bSource = 1;   // renders without inputs
    FinishModule("MidiData", "MidiData", kMachineModulator);
}

void CMidiControl::Load(CStorage* storage)
{
    CMachine::Load(storage);
    if (!m_pType) return;
    // Older patches had no "Timbre": their source 3 was the knob.
    if (m_iLoadedVersion <= 1 && m_pType->m_fValue == 3.0f) m_pType->SetValue(4.0f);
    if (m_pType->m_fValue > 4.0f) m_pType->SetValue(4.0f);
}

void CMidiControl::Reset()
{
    CMachine::Reset();
    m_fCurrent = 0.5f;
    m_fAnchor = -1.0f;
    m_fBase = 0.0f;
    m_iLastType = -1;
    m_bLearned = 0;
    m_iHeldNote = -1;
    m_fSmoothed = 0.0f;
    m_BiasRamp.SetSteps(4096);
    m_SmoothRamp.SetSteps(1024);
}

float CMidiControl::SmoothingCoefficient(float smooth, float invRate)
{
    float x = 16.6f - 16.6f * smooth;
    float f = exp2a(x);
    return 1.0f - exp2a(-kSmoothScale * f * invRate);
}

bool CMidiControl::TakeLearned()
{
    bool learned = m_bLearned != 0;
    m_bLearned = 0;
    return learned;
}

// A value MIDI learn writes as if the user had turned the control. A voice clone takes its
// parameters from its master before every block, so the master's control (the one the editor
// shows) is written too, and the master raises the mark the editor polls.
void CMidiControl::Learn(CParam* param, float value)
{
    param->SetValue(value);
    m_bLearned = 1;
    if (m_pMaster && m_pMaster != this && m_iVoiceIndex >= 0) {
        CMidiControl* master = static_cast<CMidiControl*>(m_pMaster);
        CParam* mp = param == m_pType ? master->m_pType : master->m_pControl;
        if (mp) mp->SetValue(value);
        master->m_bLearned = 1;
    }
}

CSignalBuffer* CMidiControl::GetData(int n)
{
    const bool bipolar = m_pBipolar && m_pBipolar->m_fValue == 1.0f;
    const bool learn = m_pMidiLearn && m_pMidiLearn->m_fValue == 1.0f;
    const bool invert = m_pInv && m_pInv->m_fValue == 1.0f;
    if (CSignalBuffer* done = BeginProcess(n)) return done;
    if (!m_bParamsMade) return ClearOutput(n);   // a parameter could not be created

    float* out = GetOutputBuffer(n);
    if (!out) return EndProcess();
    const int len = m_pOutput ? m_pOutput->m_iLength : 0;

    m_ValueRamp.SetTarget(ClampValue(GetParamSignal(0, m_pValue, n), m_pValue->m_fMin, m_pValue->m_fMax));
    EvaluateOutputLevel(n);

    // Selector and controller number; values a damaged patch could hold outside the ranges of
    // the controls read no source (type) or match no controller (number).
    int type = ClampedIndex(m_pType->m_fValue, -1, kManual + 1);
    int controller = ClampedIndex(m_pControl->m_fValue * 127.0f + 0.5f, -1, 128);
    if (type != m_iLastType) {
        m_iLastType = type;
        m_fAnchor = -1.0f;
    }

    m_BiasRamp.SetTarget(ClampValue(GetParamSignal(1, m_pBias, n), m_pBias->m_fMin, m_pBias->m_fMax));
    m_SmoothRamp.SetTarget(ClampValue(GetParamSignal(2, m_pSmooth, n), m_pSmooth->m_fMin, m_pSmooth->m_fMax));

    CMidiEvents* events = GetEvents();
    int untilEvent = events ? events->GetNextEventOffset(m_iEventCursor, 0, n, true) : n;
    const bool delta = m_pDelta->m_fValue > 0.0f;
    const float* modValue = m_bParamModulated[0] ? m_pParamCursor[0] : nullptr;
    const float* modBias = m_bParamModulated[1] ? m_pParamCursor[1] : nullptr;
    const float* modSmooth = m_bParamModulated[2] ? m_pParamCursor[2] : nullptr;
    const float* level = m_bParamModulated[kOutSlot] ? m_pParamCursor[kOutSlot] : nullptr;
    int noteOnFrame = -1;
    const int rate = g_iSampleRate > 0 ? g_iSampleRate : kDefaultSampleRate;
    const float invRate = 1.0f / (float)rate;
    float k = 0.0f;

    for (int i = 0; i < len; i++) {
        // 1. The knobs of this frame.
        const bool smoothMoved = m_SmoothRamp.IsRunning();
        m_ValueRamp.Advance();
        m_BiasRamp.Advance();
        m_SmoothRamp.Advance();
        const float value = modValue ? modValue[i] : m_ValueRamp.m_fValue;
        const float bias = modBias ? modBias[i] : m_BiasRamp.m_fValue;
        const float smooth = modSmooth ? modSmooth[i] : m_SmoothRamp.m_fValue;

        // 2. The events of this frame.
        auto onEvent = [&](uint8_t d1, int8_t d2, int8_t kind, uint8_t flags, uint8_t status) {
            const int msg = status & 0xF0;
            if (msg == kStatusNoteOn) {
                if (NoteEventForVoice(flags, kind, m_iVoiceNumber)) {
                    if (d2 >= 1) {
                        m_iHeldNote = d1;
                        m_fBase = 0.5f;
                        if (type == kAftertouch) {
                            m_fAnchor = 0.0f;
                            m_fCurrent = delta ? 0.5f : 0.0f;
                        }
                        noteOnFrame = i;
                    } else {
                        m_iHeldNote = -1;
                        m_fAnchor = -1.0f;
                        noteOnFrame = -1;
                    }
                }
            } else if (MessageForVoice(flags, kind, m_iVoiceNumber) && d1 <= 127) {
                // A first data byte with its top bit set is no MIDI data: neither learnt
                // nor read (it would take a value or a control beyond its range).
                if (learn) {
                    bool learned = false;
                    // Program changes and other kinds teach nothing.
                    if (msg == kKindPolyPressure || msg == kKindChannelPressure) {
                        Learn(m_pType, (float)kAftertouch);
                        learned = true;
                    } else if (msg == kKindController) {
                        if (d1 == kControllerAllNotesOff) {
                            Reset();
                        } else {
                            Learn(m_pType, (float)kController);
                            Learn(m_pControl, (float)d1 * kInv127);
                            learned = true;
                        }
                    } else if (msg == kKindPitchBend) {
                        Learn(m_pType, (float)kPitchbend);
                        learned = true;
                    }
                    if (learned) {
                        type = ClampedIndex(m_pType->m_fValue, -1, kManual + 1);
                        controller = ClampedIndex(m_pControl->m_fValue * 127.0f + 0.5f, -1, 128);
                    }
                }

                float v = -1.0f;
                switch (type) {
                case kPitchbend:
                    if (msg == kKindPitchBend) v = (float)((int)d2 * 128 + (int)d1) * kInv16384;
                    break;
                case kController:
                    if (msg == kKindController && (int)d1 == controller) v = (float)d2 * kInv128;
                    break;
                case kAftertouch:
                    if (msg == kKindChannelPressure)
                        v = (float)d1 * kInv128;
                    else if (msg == kKindPolyPressure && (int)d1 == m_iHeldNote)
                        v = (float)d2 * kInv128;
                    break;
                case kTimbre:
                    if (msg == kKindController && d1 == kTimbreController) v = (float)d2 * kInv128;
                    break;
                default: break;
                }
                if (v >= 0.0f) {
                    if (i == noteOnFrame || m_iHeldNote == -1 || m_fAnchor == -1.0f) m_fAnchor = v;
                    if (delta && m_iHeldNote != -1) v = Clamp01(v - m_fAnchor + m_fBase);
                    m_fCurrent = v;
                }
            }
        };
        ReadFrameEvents(events, m_iEventCursor, i, n, len, untilEvent, onEvent);

        // 3. The knob as the source.
        if (type == kManual) {
            float v = value;
            if (m_iHeldNote == -1 || m_fAnchor == -1.0f) m_fAnchor = v;
            if (delta && m_iHeldNote != -1) v = Clamp01(v - m_fAnchor + m_fBase);
            m_fCurrent = v;
        }

        // 4.-5. Smoothing.
        if (i == 0 || smoothMoved || modSmooth) k = SmoothingCoefficient(smooth, invRate);
        if (k < 0.5f)
            m_fSmoothed += (m_fCurrent - m_fSmoothed) * k;
        else
            m_fSmoothed = m_fCurrent;

        // 6.-7. Bias, inversion, range and level.
        float u = m_fSmoothed + bias * 0.5f;
        if (invert) u = 1.0f - u;
        const float g = OutLevelAt(m_OutRamp, level, i);
        out[i] = (bipolar ? 4.0f * u - 2.0f : 2.0f * u - 2.0f) * g;
    }
    return EndProcess();
}
