#include "TessivoPlugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "IPluginEditor.h"
#include "KSynth_Interface.h"
#include "PluginFactory.h"
#include "StorageLayout.h"
#include "TessivoState.h"
#include "TessivoView.h"
#include "X11App.h"
#include "Vst3Strings.h"

namespace Steinberg {
namespace Vst {

namespace {

constexpr ParamID kProgramParamId = 0;
constexpr ProgramListID kProgramListId = 0;
// Bytes of one program name read from the engine, terminator included.
constexpr int kProgramNameBytes = 128;
// Parameter queues and events taken from one process call (a host never needs more: there are
// 2209 parameters, and the MIDI ring holds 1023 events).
constexpr int32 kMaxQueuesPerCall = 4096;
constexpr int32 kMaxEventsPerCall = 4096;

ParamValue Clamp01(ParamValue v)
{
    return v < 0. ? 0. : v > 1. ? 1. : v;
}

// True when the engine plays a program of the bank other than this one.
bool PlaysOtherProgram(KSynth_Interface* engine, int program)
{
    const int playing = engine->GetProgram();
    return playing >= 0 && playing != program;
}

// The program a normalised value of the program-change parameter names.
int ProgramOfValue(ParamValue v, int programs)
{
    return int(double(programs - 1) * Clamp01(v) + 0.5);
}

}   // namespace

// ---- program-change parameter ----

ProgramChangeParameter::ProgramChangeParameter(const char* title, ParamID id, int32 programs, UnitID unitId)
    : Parameter(title, id, nullptr, 0., programs > 1 ? programs - 1 : 0,
                ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, unitId),
      m_names(size_t(programs > 0 ? programs : 0))
{
}

bool ProgramChangeParameter::setName(int32 index, const char* name)
{
    if (index < 0 || index >= int32(m_names.size())) return false;
    String128 s;
    Utf8ToString128(name, s);
    m_names[size_t(index)] = s;
    return true;
}

void ProgramChangeParameter::label(int32 index, String128 string) const
{
    const std::u16string& name = m_names[size_t(index)];
    bool shared = false;
    for (size_t i = 0; i < m_names.size() && !shared; ++i) shared = int32(i) != index && m_names[i] == name;
    if (!shared) {
        CopyString128(string, name.c_str());
        return;
    }
    std::string text = Utf16ToUtf8(name.c_str(), 127);
    char number[16];
    std::snprintf(number, sizeof number, " (%d)", index + 1);
    // Keep the number whole when the name fills the field.
    const size_t room = 127 - std::strlen(number);
    if (text.size() > room) {
        text.resize(room);
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
    }
    text += number;
    Utf8ToString128(text.c_str(), string);
}

void ProgramChangeParameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string) return;
    string[0] = 0;
    if (m_names.empty()) return;
    const int32 index = int32(toPlain(std::isnan(valueNormalized) ? 0. : valueNormalized));
    if (index >= 0 && index < int32(m_names.size())) label(index, string);
}

bool ProgramChangeParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    if (!string) return false;
    const int32 length = StrLen16(string, 128);
    for (int32 i = 0; i < int32(m_names.size()); ++i) {
        String128 text;
        label(i, text);
        if (StrLen16(text, 128) == length && std::memcmp(text, string, sizeof(TChar) * size_t(length)) == 0) {
            valueNormalized = toNormalized(ParamValue(i));
            return true;
        }
    }
    return false;
}

// ---- the shell's timer ----

// The timer the shell registers with the host's run loop for the plug-in's whole life: what
// the host is owed goes out from it, on the UI thread and outside the host's calls.
class ShellTimer final : public Linux::ITimerHandler {
public:
    explicit ShellTimer(VMOVst3* plugin) : m_pPlugin(plugin) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (IidEqual(iid, FUnknown::iid) || IidEqual(iid, Linux::ITimerHandler::iid)) {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 addRef() override { return m_refs.add(); }
    uint32 release() override
    {
        const uint32 left = m_refs.remove();
        if (left == 0) delete this;
        return left;
    }
    void onTimer() override
    {
        if (m_pPlugin) m_pPlugin->HostIdle();
    }
    // The plug-in stops the timer before it goes; a host that still calls it reaches nothing.
    void Detach() { m_pPlugin = nullptr; }

private:
    ~ShellTimer() = default;
    RefCounter m_refs;
    VMOVst3* m_pPlugin;
};

bool VMOVst3::StartShellTimer(FUnknown* context)
{
    StopShellTimer();
    IPtr<Linux::IRunLoop> loop = context ? QueryInterfaceOf<Linux::IRunLoop>(context) : IPtr<Linux::IRunLoop>();
    if (!loop) {
        // The context the host gave the factory, as some hosts offer the run loop only there.
        if (FUnknown* factoryContext = ModuleHostContext()) {
            loop = QueryInterfaceOf<Linux::IRunLoop>(factoryContext);
            factoryContext->release();
        }
    }
    return loop && StartShellTimerOn(loop.get());
}

bool VMOVst3::StartShellTimerOn(Linux::IRunLoop* loop)
{
    if (!loop || m_pTimer) return false;
    ShellTimer* timer = new (std::nothrow) ShellTimer(this);
    if (!timer) return false;
    if (loop->registerTimer(timer, kShellTimerMs) != kResultOk) {
        timer->Detach();
        timer->release();
        return false;
    }
    m_pRunLoop = loop;
    m_pRunLoop->addRef();
    m_pTimer = timer;
    SetHostRunLoop(true);
    return true;
}

void VMOVst3::ViewAttached(Linux::IRunLoop* frameLoop)
{
    // A host whose context offers no run loop (Ardour 7.3) offers one through the editor's plug
    // frame and its component handler once the editor exists: the shell's timer stays there
    // until terminate, so that what the host is owed with the editor closed again still goes.
    if (m_pTimer) return;
    if (StartShellTimerOn(frameLoop)) return;
    if (IComponentHandler* handler = getComponentHandler()) {
        IPtr<Linux::IRunLoop> loop = QueryInterfaceOf<Linux::IRunLoop>(handler);
        if (loop) StartShellTimerOn(loop.get());
    }
}

void VMOVst3::StopShellTimer()
{
    if (m_pRunLoop && m_pTimer) m_pRunLoop->unregisterTimer(m_pTimer);
    if (m_pTimer) {
        m_pTimer->Detach();
        m_pTimer->release();
        m_pTimer = nullptr;
    }
    if (m_pRunLoop) {
        m_pRunLoop->release();
        m_pRunLoop = nullptr;
    }
    SetHostRunLoop(false);
}

// ---- plug-in ----

VMOVst3::VMOVst3() : CShellPlugin(kShellVst3, "Tessivo")
{
    setProcessContextRequirements(kNeedTempo | kNeedTransportState | kNeedProjectTimeMusic);
}

VMOVst3::~VMOVst3()
{
    const KHostCall call;
    StopShellTimer();
    // The engine may call back into this object while it shuts down, so it goes first.
    UnloadEngine();
}

FUnknown* VMOVst3::createInstance(void*)
{
    return static_cast<IAudioProcessor*>(new VMOVst3());
}

tresult VMOVst3::queryInterface(const TUID iid, void** obj)
{
    if (obj && iid && (QueryAs<IMidiLearn>(this, iid, obj) || QueryAs<IMidiMapping>(this, iid, obj))) return kResultOk;
    return SingleComponentEffect::queryInterface(iid, obj);
}

tresult VMOVst3::initialize(FUnknown* context)
{
    const KHostCall call;
    tresult r = SingleComponentEffect::initialize(context);
    if (r != kResultOk) return r;

    addAudioInput("Stereo In", SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addAudioInput("Stereo In", SpeakerArr::kStereo, kAux, BusInfo::kDefaultActive);
    addAudioOutput("Stereo Out", SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    addEventInput("MIDI Input", 1, kMain, BusInfo::kDefaultActive);

    m_iLastProgram = -1;
    m_iCurrentProgram = 0;
    ClearRequests();
    ForgetNotices();
    m_bSuspended = false;

    // Without an engine the component refuses to start (LoadEngine says why): the host then
    // reports the plug-in as failed instead of running one that can only be silent. What the
    // base set up goes again, whether or not the host calls terminate afterwards.
    KSynth_Interface* engine = LoadEngine() ? Synth() : nullptr;
    if (!engine) {
        terminate();
        return kResultFalse;
    }

    if (engine && context) {
        IPtr<IHostApplication> app = QueryInterfaceOf<IHostApplication>(context);
        if (app) {
            String128 name = {0};
            if (app->getName(name) == kResultOk) {
                char host[128];
                Utf16ToUtf8(name, host, int32(sizeof host), 128);
                engine->SetHostName(host);
                engine->SetHostVersion("");
            }
        }
    }

    // The default bank, or the first bank when it is not installed.
    const int bank = SelectDefaultBank("Velmora Effect");

    CreateParameters();

    // Program 0 of that bank becomes the current patch; the engine reports it back.
    LoadFirstProgram(bank);

    // Last, once the parameters exist: what the host is owed goes out from the run loop its
    // context offers, whether or not the editor is ever opened; without one, from the first
    // one the editor's frame offers (ViewAttached), and until then from nowhere.
    StartShellTimer(context);
    return kResultOk;
}

void VMOVst3::CreateParameters()
{
    addUnit(new Unit("Root", kRootUnitId, kNoParentUnitId, kProgramListId));
    m_pProgramList = new ProgramList("Bank", kProgramListId, kRootUnitId);
    for (int i = 1; i <= kProgramCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Prog %d", i);
        m_pProgramList->addProgram(name);
    }
    if (!addProgramList(m_pProgramList)) m_pProgramList = nullptr;

    parameters.reserve(1 + kHostParams + 16 * kControllersPerChannel);
    parameters.setUpdateHandler(this);
    m_pProgramParam = new ProgramChangeParameter("Bank", kProgramParamId, kProgramCount, kRootUnitId);
    for (int i = 0; i < kProgramCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Prog %d", i + 1);
        m_pProgramParam->setName(i, name);
    }
    parameters.addParameter(m_pProgramParam);
    for (int i = kFirstHostParam; i < kFirstHostParam + kHostParams; ++i) {
        char title[32];
        std::snprintf(title, sizeof title, "Param %d", i);
        parameters.addParameter(title, nullptr, 0, 0.5, ParameterInfo::kCanAutomate, ParamID(i), kRootUnitId);
    }
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < kControllersPerChannel; ++k) {
            char title[32];
            std::snprintf(title, sizeof title, "MIDI CC %d|%d", c, k);
            parameters.addParameter(title, nullptr, 0, 0.5, ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden,
                                    ParamID(kFirstControllerParam + c * kControllersPerChannel + k), kRootUnitId);
        }
}

tresult VMOVst3::terminate()
{
    const KHostCall call;
    StopShellTimer();
    // A view the host left attached closes before the engine goes.
    if (m_pView && m_pView->IsAttached()) m_pView->removed();
    UnloadEngine();
    m_pProgramParam = nullptr;
    m_pProgramList = nullptr;
    m_iLastProgram = -1;
    ClearRequests();
    ForgetNotices();
    return SingleComponentEffect::terminate();
}

// ---- component ----

tresult VMOVst3::setActive(TBool state)
{
    const KHostCall call;
    KSynth_Interface* engine = Synth();
    if (state) {
        m_bSuspended = false;
        if (engine) engine->Resume();
    } else {
        m_bSuspended = true;
        if (engine) engine->Suspend();
    }
    SingleComponentEffect::setActive(state);
    return kResultOk;
}

tresult VMOVst3::getState(IBStream* state)
{
    const KHostCall call;
    KSynth_Interface* engine = Synth();
    if (!engine || !state) return kResultFalse;
    KStateHeader header;
    header.version = kStateVersion;

    CStorage* storage = engine->NewStorage();
    if (!storage) return kResultFalse;
    // The patch, its bank and its program number come from one read of the engine: a program
    // change or a restore on another thread can never pair one program's number or bank with
    // another's data. A patch that is no program of the bank is saved under the program the
    // engine last reported.
    int bank = -1, program = -1;
    bool ok = engine->GetCurrentChunk(storage, &bank, &program) != 0;
    if (ok) {
        header.program = program >= 0 ? program : m_iCurrentProgram.load();
        CopyBankName(bank, header.bankName, sizeof header.bankName);
        // The used bytes run from the start of the buffer to the position.
        const uint64_t used = StoragePosition(storage);
        const unsigned char* bytes = StorageBuffer(storage);
        ok = used <= StorageSize(storage) && used <= uint64_t(INT32_MAX) && (used == 0 || bytes);
        if (ok) {
            header.dataSize = int32_t(used);
            header.reserved = 0;
            ok = WriteHostState(state, header, bytes);
        }
    }
    engine->DeleteStorage(storage);
    return ok ? kResultOk : kResultFalse;
}

tresult VMOVst3::setState(IBStream* state)
{
    // What the restore changes reaches the host from the shell's timer, not from inside this call.
    const KHostCall call;
    KSynth_Interface* engine = Synth();
    if (!engine) return kResultFalse;
    // Everything is read before anything changes: a short or broken stream changes nothing.
    KStateHeader header;
    uint8_t* data = nullptr;
    if (!ReadHostState(state, &header, &data)) return kResultFalse;
    CStorage* storage = engine->NewStorage();
    if (!storage) {
        std::free(data);
        return kResultFalse;
    }
    engine->FillStorage(storage, data, header.dataSize);
    std::free(data);

    // The saved bank is selected again when it is installed, so that the engine's bank index
    // and its bank folder agree; when it is gone the current bank stays.
    char bankName[kBankNameSize];
    int bank = FindBankIndex(header.bankName, bankName, sizeof bankName);
    if (bank >= 0)
        engine->LoadPatchDir(bank, bankName);
    else
        bank = engine->GetBank();
    // The saved program, when it is one of the list's. The engine reports it once the patch is
    // in place (ForceProgramChange): a program change another thread makes meanwhile is
    // compared with the program really loaded, not with one still on its way.
    const int32_t program =
        header.program >= 0 && header.program < kProgramCount ? header.program : m_iCurrentProgram.load();
    CStorage* left = engine->SetChunk(bank, program, storage);
    if (left) engine->DeleteStorage(left);
    return kResultOk;
}

// ---- audio processor ----

tresult VMOVst3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                    int32 numOuts)
{
    const KHostCall call;
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
    if (numOuts != 1 || numIns != audioInputs.size()) return kResultFalse;
    AudioBus* main = audioInputs.audioAt(0);
    AudioBus* side = audioInputs.audioAt(1);
    AudioBus* out = audioOutputs.audioAt(0);
    if (!main || !out) return kResultFalse;
    // Two channels on every bus: the audio road reads two channels from each input.
    const bool twoEach = SpeakerArr::getChannelCount(inputs[0]) == 2 && SpeakerArr::getChannelCount(outputs[0]) == 2 &&
        (!side || SpeakerArr::getChannelCount(inputs[1]) == 2);
    if (twoEach) {
        main->setArrangement(inputs[0]);
        if (side) side->setArrangement(inputs[1]);
        out->setArrangement(outputs[0]);
        return kResultTrue;
    }
    // Refused: the busses go back to (or stay) stereo.
    main->setArrangement(SpeakerArr::kStereo);
    if (side) side->setArrangement(SpeakerArr::kStereo);
    out->setArrangement(SpeakerArr::kStereo);
    return kResultFalse;
}

tresult VMOVst3::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult VMOVst3::setupProcessing(ProcessSetup& setup)
{
    const KHostCall call;
    // The sample rate is taken from each call's process context.
    const tresult result = SingleComponentEffect::setupProcessing(setup);
    // An offline bounce may wait for what the engine prepares in the background; real-time and
    // prefetch processing never do.
    if (result == kResultOk)
        if (KSynth_Interface* engine = Synth()) engine->SetOfflineRender(setup.processMode == kOffline);
    return result;
}

void VMOVst3::TakeParameterChanges(ProcessData& data, KSynth_Interface* engine)
{
    IParameterChanges* changes = data.inputParameterChanges;
    if (!changes || !engine) return;
    int32 count = changes->getParameterCount();
    if (count > kMaxQueuesPerCall) count = kMaxQueuesPerCall;
    for (int32 q = 0; q < count; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        if (points <= 0) continue;
        // Only the last point of a queue counts.
        int32 offset = 0;
        ParamValue value = 0.;
        if (queue->getPoint(points - 1, offset, value) != kResultOk || std::isnan(value)) continue;
        const ParamID id = queue->getParameterId();
        if (id >= ParamID(kFirstHostParam) && id < ParamID(kFirstHostParam + kHostParams)) {
            engine->SetParameter(int(id) - kFirstHostParam, float(Clamp01(value)));
        } else if (id >= ParamID(kFirstControllerParam) && id <= ParamID(kLastControllerParam)) {
            KMidiMessage msg;
            if (Vst3ControllerParamMessage(int(id), value, &msg)) QueueMessage(msg, offset);
        }
        // Program changes arrive through the controller side (triggerUpdates).
    }
}

void VMOVst3::TakeEvents(ProcessData& data, KSynth_Interface* engine)
{
    IEventList* list = data.inputEvents;
    if (!list) return;
    int32 count = list->getEventCount();
    if (count > kMaxEventsPerCall) count = kMaxEventsPerCall;
    for (int32 i = 0; i < count; ++i) {
        Event e;
        std::memset(&e, 0, sizeof e);
        if (list->getEvent(i, e) != kResultOk) continue;
        KMidiMessage msg;
        switch (e.type) {
        case Event::kNoteOnEvent:
            if (engine && Vst3NoteMessage(true, e.noteOn.channel, e.noteOn.pitch, e.noteOn.velocity, &msg))
                QueueMessage(msg, e.sampleOffset);
            break;
        case Event::kNoteOffEvent:
            if (engine && Vst3NoteMessage(false, e.noteOff.channel, e.noteOff.pitch, 0.f, &msg))
                QueueMessage(msg, e.sampleOffset);
            break;
        case Event::kPolyPressureEvent:
            if (Vst3PolyPressureMessage(e.polyPressure.channel, e.polyPressure.pitch, e.polyPressure.pressure, &msg))
                QueueMessage(msg, e.sampleOffset);
            break;
        default: break;   // data, note expression, chord and scale events are not used
        }
    }
}

tresult VMOVst3::process(ProcessData& data)
{
    if (data.symbolicSampleSize != kSample32) {
        ClearOutputs(data);
        return kResultFalse;
    }
    KSynth_Interface* engine = Synth();
    TakeParameterChanges(data, engine);
    TakeEvents(data, engine);

    const int32 frames = data.numSamples;
    if (frames <= 0 || data.numOutputs <= 0 || !data.outputs) return kResultOk;

    // Main and side-chain input: two channels each, zeros for a bus the call lacks.
    float* inputs[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int32 b = 0; b < 2 && b < data.numInputs && data.inputs; ++b) {
        const AudioBusBuffers& bus = data.inputs[b];
        if (bus.numChannels >= 2 && bus.channelBuffers32) {
            inputs[2 * b] = bus.channelBuffers32[0];
            inputs[2 * b + 1] = bus.channelBuffers32[1];
        }
    }
    AudioBusBuffers& main = data.outputs[0];
    KProcessCall call;
    call.inputs = inputs;
    if (main.channelBuffers32) {
        if (main.numChannels >= 1) call.outputs[0] = main.channelBuffers32[0];
        if (main.numChannels >= 2) call.outputs[1] = main.channelBuffers32[1];
    }
    call.frames = frames;
    KHostTiming timing;
    if (const ProcessContext* ctx = data.processContext) {
        timing = Vst3Timing(ctx->sampleRate, (ctx->state & ProcessContext::kTempoValid) != 0, ctx->tempo,
                            (ctx->state & ProcessContext::kProjectTimeMusicValid) != 0, ctx->projectTimeMusic,
                            (ctx->state & ProcessContext::kPlaying) != 0);
        call.timing = &timing;
    }
    call.replace = true;
    call.suspended = m_bSuspended.load(std::memory_order_relaxed);
    bool silent = false;
    Audio().Process(call, &silent);

    // Channels and busses beyond the stereo output are always written too.
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        if (!bus.channelBuffers32) continue;
        for (int32 c = b == 0 ? 2 : 0; c < bus.numChannels; ++c)
            if (bus.channelBuffers32[c]) std::memset(bus.channelBuffers32[c], 0, sizeof(float) * size_t(frames));
        if (b > 0) bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
    }
    if (main.numChannels > 0) {
        const uint64 all = main.numChannels >= 64 ? ~uint64(0) : (uint64(1) << main.numChannels) - 1;
        main.silenceFlags = silent ? all : (all & ~uint64(3));
    }
    return kResultOk;
}

// ---- edit controller ----

tresult VMOVst3::setComponentState(IBStream* state)
{
    const KHostCall call;
    return SingleComponentEffect::setComponentState(state);
}
tresult VMOVst3::setEditorState(IBStream*)
{
    return kResultOk;
}
tresult VMOVst3::getEditorState(IBStream*)
{
    return kResultOk;
}

tresult VMOVst3::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::getParameterInfo(paramIndex, info);
}

tresult VMOVst3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::getParamStringByValue(id, valueNormalized, string);
}

tresult VMOVst3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::getParamValueByString(id, string, valueNormalized);
}

ParamValue VMOVst3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::normalizedParamToPlain(id, valueNormalized);
}

ParamValue VMOVst3::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::plainParamToNormalized(id, plainValue);
}

ParamValue VMOVst3::getParamNormalized(ParamID id)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::getParamNormalized(id);
}

tresult VMOVst3::setParamNormalized(ParamID id, ParamValue value)
{
    const KHostCall call;
    Parameter* p = nullptr;
    ParamValue stored = 0.;
    {
        // The value is stored under the lock; what it sets off (a program load, the engine's
        // parameter) runs without it, so that readers on other threads never wait for a load.
        std::lock_guard<std::recursive_mutex> hold(m_tableLock);
        p = parameters.getParameter(id);
        if (!p) return kResultFalse;
        if (std::isnan(value)) return kInvalidArgument;
        p->storeNormalized(value);
        stored = p->getNormalized();
    }
    // What the change sets off uses the value this call stored, not the parameter read again:
    // another thread's report may show another value in it by then.
    if (p == m_pProgramParam) {
        ChangeProgram(p, ProgramOfValue(stored, kProgramCount), IDependent::kChanged);
    } else if (id >= ParamID(kFirstHostParam) && id < ParamID(kFirstHostParam + kHostParams)) {
        if (KSynth_Interface* engine = Synth()) engine->SetParameter(int(id) - kFirstHostParam, float(stored));
        UpdateHandler::triggerUpdates(p, IDependent::kChanged);
    } else {
        p->changed();
    }
    return kResultOk;
}

tresult VMOVst3::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::getProgramListInfo(listIndex, info);
}

tresult VMOVst3::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    return SingleComponentEffect::getProgramName(listId, programIndex, name);
}

IPlugView* VMOVst3::createView(FIDString name)
{
    if (!name || std::strcmp(name, "editor") != 0 || !Synth()) return nullptr;
    X11SetEdition(kX11EditionVst3);
    return new (std::nothrow) TessivoEditorView(this);
}

tresult VMOVst3::onLiveMIDIControllerInput(int32, int16, CtrlNumber)
{
    return kResultFalse;
}

tresult VMOVst3::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                             ParamID& id)
{
    int param = 0;
    if (!Vst3ControllerAssignment(busIndex, channel, midiControllerNumber, &param)) return kResultFalse;
    id = ParamID(param);
    return kResultTrue;
}

void VMOVst3::SetQuietly(Parameter* p, ParamValue value)
{
    if (!p) return;
    // Only the value changes: the parameter's update handler stays, so that another thread's
    // change of the same parameter, reported meanwhile, still reaches it.
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    p->storeNormalized(value);
}

void VMOVst3::MirrorProgram(int32_t program)
{
    m_iCurrentProgram = program;
    m_iLastProgram = program;
    Parameter* p = m_pProgramParam;
    if (!p) return;
    const int32_t shown = program < 0 ? 0 : program >= kProgramCount ? kProgramCount - 1 : program;
    SetQuietly(p, double(shown) / double(kProgramCount - 1));
    // The change still reaches the update handler's dependents, but loads nothing. It goes to
    // them directly instead of through this object's triggerUpdates, so that no flag has to
    // tell a mirror from a host's program change on another thread (which would be skipped
    // while the flag was up).
    UpdateHandler::triggerUpdates(p, IDependent::kChanged);
}

void VMOVst3::ChangeProgram(Parameter* p, int program, int32 message)
{
    KSynth_Interface* engine = Synth();
    // The requested program counts as the last one at once: an engine that finds the slot
    // empty reports no program, and the host must still be able to go back to the program it
    // had. One exchange: of two threads asking for the same program, one loads it. The engine
    // is asked too: a report of an earlier load that arrives late may have made the program
    // look current while another one plays (an empty slot, or a busy engine, answers no
    // program, and the last program counts then).
    if (engine && (m_iLastProgram.exchange(program) != program || PlaysOtherProgram(engine, program))) {
        engine->LoadProgram(engine->GetBank(), program);
        return;
    }
    UpdateHandler::triggerUpdates(p, message);
}

tresult VMOVst3::triggerUpdates(FUnknown* object, int32 message)
{
    if (!object) return kInvalidArgument;
    const KHostCall call;
    KSynth_Interface* engine = Synth();
    if (m_pProgramParam && object == static_cast<FUnknown*>(m_pProgramParam)) {
        // A change of the parameter made by other code than the host's setParamNormalized.
        ChangeProgram(m_pProgramParam, ProgramOfValue(getParamNormalized(kProgramParamId), kProgramCount), message);
        return kResultOk;
    } else if (engine) {
        for (int32 i = 1; i <= kHostParams; ++i) {
            Parameter* p = parameters.getParameterByIndex(i);
            if (p && object == static_cast<FUnknown*>(p) && p->getID() == ParamID(i)) {
                engine->SetParameter(i - kFirstHostParam, float(getParamNormalized(ParamID(i))));
                break;
            }
        }
    }
    return UpdateHandler::triggerUpdates(object, message);
}

// ---- host services ----

bool VMOVst3::ResizeVSTWindow(int32_t width, int32_t height)
{
    if (m_pView) m_pView->ResizeVSTWindow(width, height);
    return true;
}

void VMOVst3::InitiateBankUpdate(const char* bankName)
{
    // The open editor serves the request with this name; a second one while one runs is ignored.
    if (RequestBeingServed()) return;
    if (IPluginEditor* editor = m_pView ? m_pView->X11().Editor() : nullptr)
        editor->SetInstallBankName(bankName ? bankName : "");
    CShellPlugin::InitiateBankUpdate(bankName);
}

// Gestures and edits are the user's, in the editor: inside a host call (the engine reporting a
// change the host asked for) nothing is reported back as an edit.
void VMOVst3::BeginEdit(int32_t index)
{
    if (index >= 0 && index < kHostParams && !KHostCall::Inside()) beginEdit(ParamID(index + kFirstHostParam));
}

void VMOVst3::EndEdit(int32_t index)
{
    if (index >= 0 && index < kHostParams && !KHostCall::Inside()) endEdit(ParamID(index + kFirstHostParam));
}

void VMOVst3::PerformEdit(int32_t index, float normalised)
{
    if (index < 0 || index >= kHostParams || std::isnan(normalised)) return;
    const ParamValue value = Clamp01(double(normalised));
    if (KHostCall::Inside()) {
        // The parameter shows the engine's value (a key the view passed on); the host hears of
        // it from the shell's timer and reads it then.
        SetQuietly(parameters.getParameter(ParamID(index + kFirstHostParam)), value);
        OweNotices(KHostNotices::kParamValues);
        return;
    }
    performEdit(ParamID(index + kFirstHostParam), value);
}

void VMOVst3::ForceProgramChange(int32_t program, int32_t)
{
    MirrorProgram(program);
}

void VMOVst3::UpdateProgramList()
{
    // All names come from one engine read, and are written under the table lock.
    char names[kProgramCount][kProgramNameBytes];
    KSynth_Interface* engine = Synth();
    int read = engine ? engine->CopyProgramNames(&names[0][0], kProgramCount, kProgramNameBytes) : 0;
    if (read < 0 || read > kProgramCount) read = 0;
    for (int i = read; i < kProgramCount; ++i) names[i][0] = 0;
    for (int i = 0; i < read; ++i) names[i][kProgramNameBytes - 1] = 0;
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    for (int i = 0; i < kProgramCount; ++i) {
        if (m_pProgramList) m_pProgramList->setProgramName(i, names[i]);
        if (m_pProgramParam) m_pProgramParam->setName(i, names[i]);
    }
}

bool VMOVst3::UpdateParameters()
{
    // Only a whole table of the engine's answers replaces the parameters: while the engine is
    // busy it answers empty names and zero values, which are no program's.
    KHostParameter table[KHostParameterTable::kCount];
    if (!ReadHostTable(Synth(), table)) return false;
    std::lock_guard<std::recursive_mutex> hold(m_tableLock);
    for (int32 i = 0; i < kHostParams; ++i) {
        Parameter* p = parameters.getParameter(ParamID(i + kFirstHostParam));
        if (!p) continue;
        const ParamValue v = Clamp01(double(table[i].value));
        p->setTitle(table[i].name);
        std::memset(p->getInfo().units, 0, sizeof p->getInfo().units);
        p->getInfo().stepCount = 0;
        p->getInfo().defaultNormalizedValue = v;
        p->getInfo().flags = ParameterInfo::kCanAutomate;
        p->getInfo().unitId = kRootUnitId;
        SetQuietly(p, v);
    }
    // The controller parameters start over as at start-up.
    for (int32 id = kFirstControllerParam; id <= kLastControllerParam; ++id)
        if (Parameter* p = parameters.getParameter(ParamID(id))) SetQuietly(p, 0.5);
    return true;
}

bool VMOVst3::RefreshHostTables()
{
    UpdateProgramList();
    return UpdateParameters();
}

// Of the notices, Ardour 7.3 (the version Debian 12 ships) froze on a restartComponent with
// kParamValuesChanged sent from inside its own preset load (its answer takes the lock the load
// already holds); none is sent from inside a host call (HostNotices.h). It keeps the program
// names it read first as its factory presets: it answers notifyProgramListChange by looking the
// program up in that list, and its preset lists are emptied only when another instance of the
// plug-in reports a change (never the one that did); of restartComponent it acts on reload,
// values, latency and busses, not on titles. Later versions tolerate the values notice inside
// the preset load and read the titles again. Ardour does not read the values again after its
// own program change: it waits for the values notice, so it is sent whether or not the editor
// is open. Hosts that read the list again (the program parameter's names, getProgramName) see
// the new bank's names.
void VMOVst3::SendNotices(uint32_t notices)
{
    if (notices & KHostNotices::kProgramList) notifyProgramListChange(kProgramListId, -1);
    int32 flags = 0;
    if (notices & KHostNotices::kParamValues) flags |= kParamValuesChanged;
    if (notices & KHostNotices::kParamTitles) flags |= kParamTitlesChanged;
    if (flags) restartComponent(flags);
    if (notices & KHostNotices::kStateChanged) setDirty(true);
}

}   // namespace Vst
}   // namespace Steinberg
