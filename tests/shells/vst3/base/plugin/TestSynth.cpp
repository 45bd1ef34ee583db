/*
 * Renders sine voices mixed with two stereo inputs, and keeps one set of normalised values for
 * both sides of the plug-in. Host automation enters through process(), which hands each point to
 * applyChange(); controller edits arrive through triggerUpdates(), which uses applyChange() as
 * well or loads a whole preset. Notes claim and release slots in a fixed voice array that
 * renderSynth() advances by one sample per call. loadProgram() and setState() write the values
 * directly, then copy them to the controller's parameters with the update handler detached. The
 * factory functions at the end make the class available to a host.
 */
#include "TestSynth.h"
#include "Vst3Streams.h"

#include <cmath>

namespace testsynth {

namespace {
// Sixteen characters plus the terminating zero: the sixteen are the length of a class id.
const char kClassId[17] = "MERVANE V3 TESTS";
const uint8 kStateMagic[4] = {'V', '3', 'T', 'S'};
const int32 kStateVersion = 1;
// 36 bytes: magic at 0, version at 4, program at 8, then the doubles at 12, 20 and 28. getState()
// and setState() use these offsets as plain numbers, so a new field means changing both.
const int32 kStateSize = 4 + 4 + 4 + 3 * 8;

struct Preset {
    const char* name;
    // All normalised to 0 ... 1, not in dB: a gain of 0.4 is -48 + 60 * 0.4 = -24 dB, and 1.0 is
    // +12 dB.
    double gain, sideMix, synthOn;
};
const Preset kPresets[] = {
    {"Init", 0.8, 0., 1.},
    {"Quiet", 0.4, 0., 1.},
    {"Loud", 1.0, 0.5, 1.},
    {"Input Only", 0.8, 1., 0.},
};
// Must equal the number of rows above: it bounds the program index and scales it to the normalised
// program parameter.
const int kPresetCount = 4;

// Maps 0 ... 1 linearly onto -48 ... +12 dB and then to a factor: 0.8 gives 0 dB, a factor of 1.
// The lowest setting is still about 0.004, not silence.
double DbToGain(double normalized)
{
    return std::pow(10., (-48. + 60. * normalized) / 20.);
}

// Stores the bit pattern lowest byte first by shifting, so the saved bytes do not depend on the
// machine's byte order.
void PutDouble(uint8* p, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = (uint8)(u >> (8 * i));
}
double GetDouble(const uint8* p)
{
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= (uint64_t)p[i] << (8 * i);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}
void PutInt(uint8* p, int32 v)
{
    for (int i = 0; i < 4; ++i) p[i] = (uint8)((uint32)v >> (8 * i));
}
int32 GetInt(const uint8* p)
{
    return (int32)((uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24));
}
}   // namespace

TestSynth::TestSynth()
{
    setProcessContextRequirements(kNeedTempo | kNeedTransportState | kNeedProjectTimeMusic);
}

FUnknown* TestSynth::create(void*)
{
    // Several bases derive from FUnknown, so a direct conversion would be ambiguous; going through
    // IAudioProcessor picks one path.
    return static_cast<IAudioProcessor*>(new TestSynth());
}

tresult TestSynth::queryInterface(const TUID iid, void** obj)
{
    // The interfaces added by this class are tried first; everything else, null arguments
    // included, is left to the base.
    if (obj && iid && (QueryAs<IMidiMapping>(this, iid, obj) || QueryAs<IMidiLearn>(this, iid, obj))) return kResultOk;
    return SingleComponentEffect::queryInterface(iid, obj);
}

tresult TestSynth::initialize(FUnknown* context)
{
    tresult r = SingleComponentEffect::initialize(context);
    if (r != kResultOk) return r;
    addAudioInput("Main In", SpeakerArr::kStereo);
    // The order of these calls sets the bus indices: process() reads bus 0 as the main input and
    // bus 1 as the side chain.
    addAudioInput("Side In", SpeakerArr::kStereo, kAux);
    addAudioOutput("Main Out", SpeakerArr::kStereo);
    addEventInput("MIDI In", 16);

    addUnit(new Unit("Root", kRootUnitId, kNoParentUnitId, 0));
    // List id 0 has the same value as kProgramId and is the id passed to
    // notifyProgramListChange().
    ProgramList* list = new ProgramList("Presets", 0, kRootUnitId);
    // Names go in table order, so a program's index in the list is also its row in kPresets.
    for (const Preset& p : kPresets) list->addProgram(p.name);
    addProgramList(list);

    parameters.setUpdateHandler(this);
    Parameter* program = list->getParameter();
    // process() drops points for this parameter, so it must not be offered for automation.
    program->getInfo().flags &= ~ParameterInfo::kCanAutomate;
    parameters.addParameter(program);
    // The default of 0 dB is (0 + 48) / 60 = 0.8 normalised, the initial value of m_gain. The
    // range must agree with DbToGain().
    parameters.addParameter(new RangeParameter("Gain", kGainId, "dB", -48., 12., 0.));
    parameters.addParameter("Side Mix", nullptr, 0, 0., ParameterInfo::kCanAutomate, kSideMixId);
    parameters.addParameter("Synth", nullptr, 1, 1., ParameterInfo::kCanAutomate, kSynthOnId);
    parameters.addParameter("Peak", nullptr, 0, 0., ParameterInfo::kIsReadOnly, kPeakId);
    parameters.addParameter("Hidden", nullptr, 0, 0.5, ParameterInfo::kIsHidden, kHiddenId);
    return kResultOk;
}

tresult TestSynth::terminate()
{
    return SingleComponentEffect::terminate();
}

tresult TestSynth::setActive(TBool state)
{
    // Cleared on activation and deactivation alike, so no note carries over. m_noteCounter runs
    // on, since only the order of ages matters.
    for (Voice& v : m_voices) v = Voice();
    return SingleComponentEffect::setActive(state);
}

tresult TestSynth::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                      int32 numOuts)
{
    // Stereo everywhere, nothing else.
    return SingleComponentEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
}

// Finds out which parameter changed by comparing object pointers, updates the processor's value,
// and passes the message on to the base in either case.
tresult TestSynth::triggerUpdates(FUnknown* object, int32 message)
{
    Parameter* program = parameters.getParameter(kProgramId);
    if (program && object == program) {
        int p = (int)program->toPlain(program->getNormalized());
        // Setting the program that is already current does nothing, so values edited since it was
        // loaded are kept.
        if (p != m_program) loadProgram(p);
    } else {
        for (ParamID id : {kGainId, kSideMixId, kSynthOnId}) {
            Parameter* q = parameters.getParameter(id);
            if (q && object == q) applyChange(id, q->getNormalized());
        }
    }
    return UpdateHandler::triggerUpdates(object, message);
}

// An index outside the table is ignored and leaves everything as it was.
void TestSynth::loadProgram(int program)
{
    if (program < 0 || program >= kPresetCount) return;
    m_program = program;
    const Preset& p = kPresets[program];
    m_gain = p.gain;
    m_sideMix = p.sideMix;
    m_synthOn = p.synthOn;
    // Mirror the values in the controller without reporting them back here.
    parameters.setUpdateHandler(nullptr);
    parameters.getParameter(kGainId)->setNormalized(p.gain);
    parameters.getParameter(kSideMixId)->setNormalized(p.sideMix);
    parameters.getParameter(kSynthOnId)->setNormalized(p.synthOn);
    // Inverse of toPlain() in triggerUpdates(): program 2 of 4 becomes 2/3.
    parameters.getParameter(kProgramId)->setNormalized((double)program / (kPresetCount - 1));
    // Has to be restored before returning, or later controller edits would no longer reach m_gain
    // and the others.
    parameters.setUpdateHandler(this);
    // The values changed without the host's doing, so it is told to read them again; -1 below
    // stands for all programs of the list.
    restartComponent(kParamValuesChanged);
    notifyProgramListChange(0, -1);
}

void TestSynth::applyChange(ParamID id, ParamValue value)
{
    // NaN would pass the clamp below, as both comparisons are false for it, and then spoil every
    // sample. Infinities are dropped too, not clamped.
    if (!std::isfinite(value)) return;
    value = value < 0. ? 0. : value > 1. ? 1. : value;
    switch (id) {
    case kGainId: m_gain = value; break;
    case kSideMixId: m_sideMix = value; break;
    case kSynthOnId: m_synthOn = value; break;
    default: break;
    }
}

// Takes the first free slot, or else the voice with the smallest age. The slot is reset
// completely, so even a stolen voice starts at phase 0 and level 0.
void TestSynth::noteOn(int channel, int pitch, float velocity)
{
    Voice* slot = nullptr;
    for (Voice& v : m_voices)
        if (v.pitch < 0) {
            slot = &v;
            break;
        }
    if (!slot) {   // steal the oldest
        slot = &m_voices[0];
        for (Voice& v : m_voices)
            if (v.age < slot->age) slot = &v;
    }
    double rate = getProcessSetup().sampleRate;
    *slot = Voice();
    slot->pitch = pitch;
    slot->channel = channel;
    // Cycles per sample: pitch 69 at 44100 Hz gives 440 / 44100, about 0.00998, and pitch 81 twice
    // that.
    slot->step = 440. * std::pow(2., (pitch - 69) / 12.) / rate;
    slot->velocity = velocity < 0.f ? 0. : velocity > 1.f ? 1. : velocity;
    slot->age = ++m_noteCounter;
}

// Releases all matching voices, so one note-off ends a note that was struck twice. A slot stays
// taken until renderSynth() has faded it out.
void TestSynth::noteOff(int channel, int pitch)
{
    for (Voice& v : m_voices)
        if (v.pitch == pitch && v.channel == channel && !v.releasing) v.releasing = true;
}

// Advances every sounding voice by one sample, so it must run once per frame. While the synth is
// switched off it is not called, and the voices stand still until it is on again.
float TestSynth::renderSynth()
{
    // 5 ms attack and 20 ms release, linear.
    double rate = getProcessSetup().sampleRate;
    // Level change per sample: at 44100 Hz, 1/220.5 up and 1/882 down. The slope is fixed, so a
    // note released at half level fades in half the time.
    double up = 1. / (0.005 * rate), down = 1. / (0.020 * rate);
    double sum = 0.;
    for (Voice& v : m_voices) {
        if (v.pitch < 0) continue;
        if (v.releasing) {
            v.level -= down;
            if (v.level <= 0.) {
                // Frees the slot for noteOn(); skipping the rest keeps a negative level out of the
                // sum.
                v.pitch = -1;
                continue;
            }
        } else if (v.level < 1.) {
            v.level = v.level + up > 1. ? 1. : v.level + up;
        }
        sum += std::sin(6.283185307179586 * v.phase) * v.level * v.velocity;
        v.phase += v.step;
        // Keeps the phase in 0 ... 1, so sin() does not lose precision on long notes.
        v.phase -= std::floor(v.phase);
    }
    return (float)sum;
}

// Gathers parameter points and events into fixed arrays first, then walks the block frame by frame
// and applies each at its offset. Points beyond 64 and events beyond 128 are dropped.
tresult TestSynth::process(ProcessData& data)
{
    // Parameter changes: each point applies from its sample offset on.
    struct Point {
        int32 offset;
        ParamID id;
        ParamValue value;
    };
    Point points[64];
    int pointCount = 0;
    if (IParameterChanges* changes = data.inputParameterChanges) {
        int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            ParamID id = queue->getParameterId();
            int32 n = queue->getPointCount();
            for (int32 k = 0; k < n && pointCount < 64; ++k) {
                int32 offset;
                ParamValue value;
                if (queue->getPoint(k, offset, value) != kResultOk) continue;
                if (id == kProgramId) continue;   // programs change on the controller side
                points[pointCount++] = {offset, id, value};
            }
        }
    }
    Event events[128];
    int eventCount = 0;
    if (IEventList* list = data.inputEvents) {
        int32 n = list->getEventCount();
        for (int32 i = 0; i < n && eventCount < 128; ++i)
            if (list->getEvent(i, events[eventCount]) == kResultOk) ++eventCount;
    }

    const int32 frames = data.numSamples > 0 ? data.numSamples : 0;
    // A missing bus or channel stays null; the loop then skips that input or that write.
    float* out[2] = {nullptr, nullptr};
    const float* in[2] = {nullptr, nullptr};
    const float* side[2] = {nullptr, nullptr};
    if (data.numOutputs > 0 && data.outputs && data.outputs[0].channelBuffers32)
        for (int c = 0; c < 2 && c < data.outputs[0].numChannels; ++c) out[c] = data.outputs[0].channelBuffers32[c];
    if (data.numInputs > 0 && data.inputs && data.inputs[0].channelBuffers32)
        for (int c = 0; c < 2 && c < data.inputs[0].numChannels; ++c) in[c] = data.inputs[0].channelBuffers32[c];
    if (data.numInputs > 1 && data.inputs && data.inputs[1].channelBuffers32)
        for (int c = 0; c < 2 && c < data.inputs[1].numChannels; ++c) side[c] = data.inputs[1].channelBuffers32[c];

    // Events are taken in list order and the loop stops at the first later one, so this relies on
    // the list being sorted by offset.
    int nextEvent = 0;
    float peak = 0.f;
    // Runs one pass more than there are frames. With 256 frames, a point at offset 256 is applied
    // at i = 256 and is heard from the next block on. With 0 frames the single pass still applies
    // everything.
    for (int32 i = 0; i <= frames; ++i) {
        // Changes and events at this offset (those at or past the end apply after the last frame).
        for (int p = 0; p < pointCount; ++p)
            if (points[p].offset == i || (i == frames && points[p].offset > frames) || (i == 0 && points[p].offset < 0))
                applyChange(points[p].id, points[p].value);
        while (nextEvent < eventCount && (events[nextEvent].sampleOffset <= i || i == frames)) {
            const Event& e = events[nextEvent++];
            if (e.type == Event::kNoteOnEvent) {
                // A note-on with velocity 0 counts as a note-off, as in MIDI.
                if (e.noteOn.velocity > 0.f)
                    noteOn(e.noteOn.channel, e.noteOn.pitch, e.noteOn.velocity);
                else
                    noteOff(e.noteOn.channel, e.noteOn.pitch);
            } else if (e.type == Event::kNoteOffEvent) {
                noteOff(e.noteOff.channel, e.noteOff.pitch);
            }
        }
        if (i == frames) break;
        float synth = m_synthOn >= 0.5 ? renderSynth() : 0.f;
        // Worked out for each frame, because a point may have changed m_gain just above.
        float gain = (float)DbToGain(m_gain);
        for (int c = 0; c < 2; ++c) {
            float x = synth;
            if (in[c]) x += in[c][i];
            if (side[c]) x += (float)m_sideMix * side[c][i];
            x *= gain;
            if (out[c]) out[c][i] = x;
            peak = std::fabs(x) > peak ? std::fabs(x) : peak;
        }
    }
    if (data.numOutputs > 0 && data.outputs) {
        // Any further output channels or busses stay silent.
        for (int32 b = 0; b < data.numOutputs; ++b) {
            AudioBusBuffers& bus = data.outputs[b];
            if (!bus.channelBuffers32) continue;
            // Bus 0 had its first two channels written above, so clearing starts at its third;
            // other busses are cleared from channel 0.
            for (int32 c = (b == 0 ? 2 : 0); c < bus.numChannels; ++c)
                if (bus.channelBuffers32[c]) std::memset(bus.channelBuffers32[c], 0, sizeof(float) * (size_t)frames);
        }
        // One bit per channel: 3 marks left and right as silent, set only if every computed sample
        // was zero.
        data.outputs[0].silenceFlags = (frames > 0 && peak == 0.f) ? 3 : 0;
    }
    return kResultOk;
}

tresult TestSynth::getState(IBStream* state)
{
    uint8 bytes[kStateSize];
    std::memcpy(bytes, kStateMagic, 4);
    PutInt(bytes + 4, kStateVersion);
    PutInt(bytes + 8, m_program);
    PutDouble(bytes + 12, m_gain);
    PutDouble(bytes + 20, m_sideMix);
    PutDouble(bytes + 28, m_synthOn);
    return WriteExactly(state, bytes, kStateSize) ? kResultOk : kResultFalse;
}

tresult TestSynth::setState(IBStream* state)
{
    uint8 bytes[kStateSize];
    // Everything is read and checked before anything changes.
    if (!ReadExactly(state, bytes, kStateSize)) return kResultFalse;
    // A state of any other version is refused, so a change of layout needs a new kStateVersion and
    // a branch for the old one here.
    if (std::memcmp(bytes, kStateMagic, 4) != 0 || GetInt(bytes + 4) != kStateVersion) return kResultFalse;
    int32 program = GetInt(bytes + 8);
    double values[3] = {GetDouble(bytes + 12), GetDouble(bytes + 20), GetDouble(bytes + 28)};
    if (program < 0 || program >= kPresetCount) return kResultFalse;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    for (double v : values)
        if (!(v >= 0. && v <= 1.)) return kResultFalse;
    m_program = program;
    m_gain = values[0];
    m_sideMix = values[1];
    m_synthOn = values[2];
    // Detached as in loadProgram(): otherwise setting the program parameter could load its preset
    // over the values just restored.
    parameters.setUpdateHandler(nullptr);
    if (Parameter* p = parameters.getParameter(kProgramId)) p->setNormalized((double)program / (kPresetCount - 1));
    if (Parameter* p = parameters.getParameter(kGainId)) p->setNormalized(values[0]);
    if (Parameter* p = parameters.getParameter(kSideMixId)) p->setNormalized(values[1]);
    if (Parameter* p = parameters.getParameter(kSynthOnId)) p->setNormalized(values[2]);
    parameters.setUpdateHandler(this);
    return kResultOk;
}

// Maps controller 7, channel volume, to the gain on every channel of bus 0.
tresult TestSynth::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber cc, ParamID& id)
{
    if (busIndex == 0 && cc == 7) {
        id = kGainId;
        return kResultTrue;
    }
    return kResultFalse;
}

tresult TestSynth::onLiveMIDIControllerInput(int32 busIndex, int16 channel, CtrlNumber cc)
{
    // Reports each controller as unused, so nothing is learned from live input.
    return kResultFalse;
}

// ---- factory and module ----

PluginFactory* MakeFactory()
{
    PluginFactory* f = new PluginFactory(MakeFactoryInfo("Velmora Test", "https://velmora.example/test",
                                                         "test@velmora.example", PFactoryInfo::kUnicode));
    f->registerClass(MakeClassInfo2(kClassId, kManyInstances, "Audio Module Class", "V3 Test Synth", 0, "Instrument|Fx",
                                    "", "1.0.0", "VST 3.7.11"),
                     TestSynth::create);
    return f;
}

bool InitModule()
{
    // There is no module-wide state to set up or release, so both functions just report success.
    return true;
}
bool DeinitModule()
{
    return true;
}

}   // namespace testsynth

VST3_MODULE_ENTRY_POINTS(testsynth::MakeFactory, testsynth::InitModule, testsynth::DeinitModule)
