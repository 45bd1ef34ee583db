#include "AurelithPlugin.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>

#include "IPluginEditor.h"
#include "KSynth_Interface.h"
#include "PluginEditorRegistry.h"
#include "StorageLayout.h"

namespace {

const AudioBufferList kNoInput = {0, {{0, 0, nullptr}}};
// Bytes of an engine parameter name buffer.
constexpr int kNameSize = 256;
// Program numbers a saved "PRES" may carry (the engine's program slots lie below).
constexpr int32_t kPrograms = 128;

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Copies text as printable ASCII (other bytes become '?'), at most size - 1 bytes.
void CopyAscii(char* out, size_t size, const char* text, size_t maxIn)
{
    size_t n = 0;
    for (; text && n < maxIn && text[n] && n + 1 < size; ++n) {
        const unsigned char c = static_cast<unsigned char>(text[n]);
        out[n] = (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    out[n] = 0;
}

// Copies UTF-8 text into size bytes without cutting a character.
void CopyUtf8(char* out, size_t size, const char* text)
{
    size_t n = std::strlen(text);
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
}

void PutLE32(uint8_t* p, int32_t v)
{
    const uint32_t x = uint32_t(v);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(x >> (8 * i));
}
int32_t GetLE32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}   // namespace

VelmoraAU::VelmoraAU(AudioComponentInstance instance)
    : AUMIDIEffectBase(instance,
                       ausdk::AUIdentity{kAurelithType, kAurelithSubType, kAurelithManufacturer, "Velmora: Aurelith"}),
      CShellPlugin(kShellAudioUnit, "Aurelith")
{
    // The host is inside its call that opens the unit: what the first program's report
    // announces waits for the shell's timer.
    const KHostCall call;
    SetMutex(&m_mutex);
    UseIndexedGlobalParameters(kParameters);
    for (uint32_t i = 0; i < kParameters; ++i) SetGlobalParameter(i, 0.5f);
    m_bEcho = false;
    ClearRequests();
    // Without an engine the unit answers the host's questions but does not initialize
    // (LoadEngine says why).
    if (LoadEngine()) {
        // The default bank and its first program, only when the bank is installed.
        const int bank = SelectDefaultBank("Velmora Bass");
        LoadFirstProgram(bank);
    }
}

OSStatus VelmoraAU::Initialize()
{
    const KHostCall call;
    return Synth() ? noErr : kAudioUnitErr_FailedInitialization;
}

VelmoraAU::~VelmoraAU()
{
    const KHostCall call;
    StopShellTimer();
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    if (m_pEditor && IsLivePluginEditor(m_pEditor)) m_pEditor->DetachServer();
    m_pEditor = nullptr;
    // Views the host has not removed yet stop reaching this unit and its engine.
    std::vector<KAurelithViewLink*> views;
    {
        std::lock_guard<std::mutex> list(m_viewLock);
        views.swap(m_views);
    }
    for (KAurelithViewLink* view : views) view->UnitGone();
    m_bEcho = true;
    // The engine may call back into this object while it shuts down, so it goes first.
    UnloadEngine();
    SetMutex(nullptr);
}

// ---- properties ----

OSStatus VelmoraAU::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                    uint32_t& outSize, bool& outWritable)
{
    if (scope == kAudioUnitScope_Global) {
        switch (id) {
        case kServerInterfaceProperty:
            outSize = sizeof(KServer_Interface*);
            outWritable = false;
            return noErr;
        case kAudioUnitProperty_SupportsMPE:
            outSize = sizeof(uint32_t);
            outWritable = false;
            return noErr;
        case kAudioUnitProperty_CocoaUI:
            outSize = sizeof(AudioUnitCocoaViewInfo);
            outWritable = false;
            return noErr;
        case kAudioUnitProperty_HostRunLoop:
            outSize = sizeof(AUHostRunLoop);
            outWritable = true;
            return noErr;
        default: break;
        }
    }
    return AUMIDIEffectBase::GetPropertyInfo(id, scope, element, outSize, outWritable);
}

bool VelmoraAU::FindBundle(char* out, size_t size) const
{
    // This binary is <bundle>/Contents/x86_64-linux/<name>.so; the description file beside it
    // names the bundle's identifier.
    Dl_info info;
    if (!dladdr(reinterpret_cast<const void*>(&kNoInput), &info) || !info.dli_fname) return false;
    std::string so = info.dli_fname;
    const size_t slash = so.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string arch = so.substr(0, slash);
    std::ifstream desc(arch + "/Info.txt");
    bool found = false;
    for (std::string line; !found && std::getline(desc, line);)
        found = line == std::string("identifier = ") + kAurelithBundleId;
    if (!found) return false;
    const std::string suffix = "/Contents/x86_64-linux";
    if (arch.size() <= suffix.size() || arch.compare(arch.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string bundle = arch.substr(0, arch.size() - suffix.size());
    if (bundle.size() + 1 > size) return false;
    std::memcpy(out, bundle.c_str(), bundle.size() + 1);
    return true;
}

OSStatus VelmoraAU::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    const KHostCall call;
    if (scope == kAudioUnitScope_Global) {
        switch (id) {
        case kServerInterfaceProperty: {
            KServer_Interface* server = this;
            std::memcpy(data, &server, sizeof server);
            return noErr;
        }
        case kAudioUnitProperty_SupportsMPE: {
            const uint32_t yes = 1;
            std::memcpy(data, &yes, sizeof yes);
            return noErr;
        }
        case kAudioUnitProperty_CocoaUI: {
            if (!FindBundle(m_szBundle, sizeof m_szBundle)) return fnfErr;
            const AudioUnitCocoaViewInfo view = {m_szBundle, kAurelithViewClass};
            std::memcpy(data, &view, sizeof view);
            return noErr;
        }
        default: break;
        }
    }
    return AUMIDIEffectBase::GetProperty(id, scope, element, data);
}

bool VelmoraAU::SetsWithoutMutex(AudioUnitPropertyID id, AudioUnitScope scope)
{
    return id == kAudioUnitProperty_HostRunLoop && scope == kAudioUnitScope_Global;
}

OSStatus VelmoraAU::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                const void* data, uint32_t size)
{
    const KHostCall call;
    if (scope == kAudioUnitScope_Global && data) {
        KSynth_Interface* engine = Synth();
        switch (id) {
        case kAudioUnitProperty_HostRunLoop: {
            if (size != sizeof(AUHostRunLoop)) return kAudioUnitErr_InvalidPropertyValue;
            AUHostRunLoop loop;
            std::memcpy(&loop, data, sizeof loop);
            if (!loop.addTimer || !loop.remove) return kAudioUnitErr_InvalidPropertyValue;
            return UseHostRunLoop(loop);
        }
        case kPluginEditorProperty: {
            // Only an editor that this binary made and that is alive now is kept.
            if (size != sizeof(IPluginEditor*)) return kAudioUnitErr_InvalidPropertyValue;
            IPluginEditor* editor = nullptr;
            std::memcpy(&editor, data, sizeof editor);
            if (editor && !IsLivePluginEditor(editor)) return kAudioUnitErr_InvalidPropertyValue;
            m_pEditor = editor;
            return noErr;
        }
        case kAudioUnitProperty_AUHostIdentifier:
            if (engine && size == sizeof(AUHostVersionIdentifier)) {
                AUHostVersionIdentifier host;
                std::memcpy(&host, data, sizeof host);
                char name[128];
                CopyAscii(name, sizeof name, host.hostName, 127);
                char version[32];
                std::snprintf(version, sizeof version, "%d.%d", int(host.hostVersion >> 24),
                              int((host.hostVersion >> 20) & 0x0F));
                engine->SetHostName(name);
                engine->SetHostVersion(version);
            }
            break;
        case kAudioUnitProperty_OfflineRender:
            // An offline bounce may wait for what the engine prepares in the background.
            if (engine && size == sizeof(uint32_t)) {
                uint32_t offline;
                std::memcpy(&offline, data, sizeof offline);
                engine->SetOfflineRender(offline != 0);
            }
            break;
        case kAudioUnitProperty_BypassEffect:
            if (engine && size == sizeof(uint32_t)) {
                uint32_t bypass;
                std::memcpy(&bypass, data, sizeof bypass);
                // Every module is reset before the base starts (or stops) bypassing.
                if (bypass)
                    engine->Suspend();
                else
                    engine->Resume();
            }
            break;
        default: break;
        }
    }
    return AUMIDIEffectBase::SetProperty(id, scope, element, data, size);
}

double VelmoraAU::GetLatency()
{
    const double rate = OutputSampleRate();
    return rate > 0.0 ? double(kLatencyFrames) / rate : 0.0;
}

// ---- parameters ----

OSStatus VelmoraAU::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue& outValue)
{
    KSynth_Interface* engine = Synth();
    if (scope == kAudioUnitScope_Global && id < kParameters && engine) {
        // The engine's value when it can answer; while it is busy (a load, an edit) the last
        // whole table's, never the busy answer 0.
        KHostParameter p;
        outValue = engine->ReadHostParameters(int(id), 1, &p) ? Clamp01(p.value) : m_table.Value(int(id));
        return noErr;
    }
    return AUMIDIEffectBase::GetParameter(id, scope, element, outValue);
}

OSStatus VelmoraAU::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                 AudioUnitParameterValue value, uint32_t bufferOffset)
{
    const KHostCall call;
    KSynth_Interface* engine = Synth();
    if (scope == kAudioUnitScope_Global && id < kParameters && engine && !EchoFlag()) {
        if (std::isnan(value)) return kAudio_ParamError;
        engine->SetParameter(int(id), Clamp01(value));
        return noErr;
    }
    // While the user drags a control, the host's echo is kept by the base only.
    return AUMIDIEffectBase::SetParameter(id, scope, element, value, bufferOffset);
}

OSStatus VelmoraAU::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global || id >= kParameters) return kAudioUnitErr_InvalidParameter;
    std::memset(&info, 0, sizeof info);
    // The name from the last whole table: a busy engine would answer an empty one.
    char name[kNameSize];
    std::memset(name, 0, sizeof name);
    if (Synth()) m_table.Name(int(id), name, sizeof name);
    name[kNameSize - 1] = 0;
    CopyAscii(info.cfNameString, sizeof info.cfNameString, name, sizeof name);
    CopyUtf8(info.name, sizeof info.name, info.cfNameString);
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
        kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
    info.unit = kAudioUnitParameterUnit_Generic;
    info.minValue = 0.0f;
    info.maxValue = 1.0f;
    info.defaultValue = 0.5f;
    return noErr;
}

// ---- audio ----

OSStatus VelmoraAU::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, uint32_t frames)
{
    // The input is optional: without a connection the unit plays with no input.
    const AudioBufferList* input = &kNoInput;
    if (HasInputConnection()) {
        const OSStatus err = PullInput(frames, timeStamp, &input);
        if (err != noErr) return err;
    }
    OSStatus result = noErr;
    if (IsBypassed())
        CopyInputToOutput(input, OutputList(), frames);
    else
        result = ProcessBufferLists(flags, *input, OutputList(), frames);
    if (flags & kAudioUnitRenderAction_OutputIsSilence) ZeroList(&OutputList(), frames);
    return result;
}

OSStatus VelmoraAU::ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                       AudioBufferList& output, uint32_t frames)
{
    KProcessCall call;
    // One start per channel, at most two (the base hands over non-interleaved lists only).
    int outs = 0;
    for (uint32_t b = 0; b < output.mNumberBuffers && outs < 2; ++b)
        call.outputs[outs++] = static_cast<float*>(output.mBuffers[b].mData);
    // The input counts only as non-interleaved buffers: the last buffer walked must hold one
    // channel.
    float* ins[2 * KBlockLoop::kStreams] = {};
    int found = 0;
    uint32_t lastChannels = 0;
    for (uint32_t b = 0; b < input.mNumberBuffers && found < 2 * KBlockLoop::kStreams; ++b) {
        const AudioBuffer& buf = input.mBuffers[b];
        lastChannels = buf.mNumberChannels;
        for (uint32_t c = 0; c < buf.mNumberChannels && found < 2 * KBlockLoop::kStreams; ++c)
            ins[found++] = static_cast<float*>(buf.mData) + c;
    }
    const bool useInput = found > 0 && lastChannels == 1;
    call.inputs = useInput ? ins : nullptr;
    call.frames = int(frames);

    // Tempo and transport from the host's callbacks, when it gave them.
    double beat = 0.0, tempo = 120.0;
    const bool haveTempo = HasBeatAndTempo();
    const bool tempoOk = haveTempo && CallHostBeatAndTempo(&beat, &tempo) == noErr;
    Boolean playing = 0, changed = 0;
    double sample = 0.0;
    const bool haveTransport = HasTransportState();
    const bool transportOk = haveTransport && CallHostTransportState(&playing, &changed, &sample) == noErr;
    const KHostTiming timing =
        AudioUnitTiming(OutputSampleRate(), haveTempo, tempoOk, tempo, haveTransport, transportOk, playing != 0);
    call.timing = &timing;
    call.replace = true;
    Audio().Process(call, nullptr);
    flags &= ~kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}

OSStatus VelmoraAU::HandleMidiEvent(uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, uint32_t startFrame)
{
    KMidiMessage msg;
    if (AudioUnitMessage(type, channel, data1, data2, &msg))
        QueueMessage(msg, startFrame > 0x7FFFFFFFu ? 0x7FFFFFFF : int(startFrame));
    return noErr;
}

// ---- state ----

OSStatus VelmoraAU::SaveState(ausdk::AUClassInfo& state)
{
    const KHostCall call;
    const OSStatus err = AUMIDIEffectBase::SaveState(state);
    if (err != noErr) return err;
    KSynth_Interface* engine = Synth();
    if (!engine) return err;
    CStorage* storage = engine->NewStorage();
    if (!storage) return err;
    // The patch, its bank and its program number from one read of the engine: a load or a
    // restore on another thread never pairs one program's number or bank with another's data.
    int bank = -1, program = -1;
    if (engine->GetCurrentChunk(storage, &bank, &program)) {
        // The used bytes run from the start of the buffer to the position.
        const uint64_t used = StoragePosition(storage);
        const unsigned char* bytes = StorageBuffer(storage);
        if (used <= StorageSize(storage) && used <= ausdk::AUClassInfo::kMaxValueBytes && (used == 0 || bytes)) {
            uint8_t pres[kPresSize];
            std::memset(pres, 0, sizeof pres);
            PutLE32(pres, program);
            CopyBankName(bank, reinterpret_cast<char*>(pres + kPresNameOffset), kPresNameSize);
            state.Set("PRES", pres, sizeof pres);
            state.Set("VMOS", bytes, size_t(used));
        }
    }
    engine->DeleteStorage(storage);
    return err;
}

OSStatus VelmoraAU::RestoreState(const ausdk::AUClassInfo& state)
{
    // What the restore changes reaches the host from the shell's timer, not from this call.
    const KHostCall call;
    const OSStatus err = AUMIDIEffectBase::RestoreState(state);
    if (err != noErr) return err;
    KSynth_Interface* engine = Synth();
    if (!engine) return noErr;
    // Nothing of a restore is reported to the host as a parameter change: the engine's reports
    // arrive inside this host call.
    int program = 0;
    const std::vector<uint8_t>* pres = state.Get("PRES");
    if (pres && !pres->empty()) {
        // The name is read only from the bytes there are, and never past the 64 of its field.
        char name[kPresNameSize + 1] = {0};
        if (pres->size() > size_t(kPresNameOffset)) {
            size_t room = pres->size() - kPresNameOffset;
            if (room > size_t(kPresNameSize)) room = kPresNameSize;
            const char* text = reinterpret_cast<const char*>(pres->data() + kPresNameOffset);
            std::memcpy(name, text, strnlen(text, room));
        }
        if (!name[0]) CopyBankName(0, name, sizeof name);
        char entry[kBankNameSize];
        const int index = name[0] ? FindBankIndex(name, entry, sizeof entry) : -1;
        if (index >= 0) engine->LoadPatchDir(index, entry);
        if (pres->size() >= 4) {
            const int32_t saved = GetLE32(pres->data());
            if (saved >= 0 && saved < kPrograms) program = saved;
        }
    }
    const std::vector<uint8_t>* vmos = state.Get("VMOS");
    if (vmos && !vmos->empty() && vmos->size() <= ausdk::AUClassInfo::kMaxValueBytes) {
        if (CStorage* storage = engine->NewStorage()) {
            engine->FillStorage(storage, vmos->data(), int(vmos->size()));
            int bank = engine->GetBank();
            if (bank < 0) bank = 0;
            CStorage* left = engine->SetChunk(bank, program, storage);
            if (left) engine->DeleteStorage(left);
        }
    }
    return noErr;
}

// ---- host services ----

void VelmoraAU::EditorClosed()
{
    m_pEditor = nullptr;
}

void VelmoraAU::AddView(KAurelithViewLink* view)
{
    if (!view) return;
    std::lock_guard<std::mutex> hold(m_viewLock);
    for (KAurelithViewLink* v : m_views)
        if (v == view) return;
    m_views.push_back(view);
}

void VelmoraAU::RemoveView(KAurelithViewLink* view)
{
    std::lock_guard<std::mutex> hold(m_viewLock);
    for (size_t i = 0; i < m_views.size(); ++i)
        if (m_views[i] == view) {
            m_views.erase(m_views.begin() + std::ptrdiff_t(i));
            return;
        }
}

bool VelmoraAU::RefreshHostTables()
{
    if (!m_table.Refresh(Synth())) return false;
    // The unit's own copy (what SaveState writes) follows the program: a load the host asked
    // for is reported without edits.
    KHostParameter table[KHostParameterTable::kCount];
    m_table.Copy(table);
    for (int i = 0; i < kParameters && i < KHostParameterTable::kCount; ++i)
        SetGlobalParameter(AudioUnitParameterID(i), table[i].value);
    return true;
}

void VelmoraAU::PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    if (!KHostCall::Inside()) {
        SendPropertyChanged(id, scope, element);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_owedLock);
        for (const OwedProperty& p : m_owedProperties)
            if (p.id == id && p.scope == scope && p.element == element) return;
        m_owedProperties.push_back({id, scope, element});
    }
}

bool VelmoraAU::OwesOwnNotices()
{
    std::lock_guard<std::mutex> hold(m_owedLock);
    return !m_owedProperties.empty();
}

void VelmoraAU::SendNotices(uint32_t notices)
{
    std::vector<OwedProperty> owedProperties;
    {
        std::lock_guard<std::mutex> hold(m_owedLock);
        owedProperties.swap(m_owedProperties);
    }
    for (const OwedProperty& p : owedProperties) SendPropertyChanged(p.id, p.scope, p.element);
    if (notices & KHostNotices::kParamTitles)
        SendPropertyChanged(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0);
    if (notices & KHostNotices::kParamValues)
        SendPropertyChanged(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 0);
    if (notices & KHostNotices::kStateChanged)
        SendPropertyChanged(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
}

// ---- the shell's timer ----

struct VelmoraAU::TimerRecord {
    VelmoraAU* unit;   // null once the registration is given up: its calls then do nothing
    AUHostRunLoop loop;
    enum State { kAdding, kAdded, kRemoving, kGone } state;
    int calls;   // timer calls running through this record now
};

// Every record the host may still call with, and the threads at work for a unit's timer (a
// run loop being set, a timer call running). Records go when they are removed and no call
// runs through them any more.
struct VelmoraAU::TimerRegistry {
    struct Work {
        const VelmoraAU* unit;
        std::thread::id thread;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<TimerRecord*> records;
    std::vector<Work> working;
    int stopsWaiting = 0;

    bool Live(const TimerRecord* r) const { return std::find(records.begin(), records.end(), r) != records.end(); }
    // The record is gone from the host: it is freed once no call runs through it.
    void Gone(TimerRecord* r)
    {
        r->state = TimerRecord::kGone;
        if (r->calls > 0) return;
        records.erase(std::find(records.begin(), records.end(), r));
        delete r;
    }
    void BeginWork(const VelmoraAU* unit) { working.push_back(Work{unit, std::this_thread::get_id()}); }
    void EndWork(const VelmoraAU* unit)
    {
        const std::thread::id self = std::this_thread::get_id();
        for (size_t i = working.size(); i-- > 0;)
            if (working[i].unit == unit && working[i].thread == self) {
                working.erase(working.begin() + std::ptrdiff_t(i));
                return;
            }
    }
    bool OthersAtWork(const VelmoraAU* unit) const
    {
        const std::thread::id self = std::this_thread::get_id();
        for (const Work& w : working)
            if (w.unit == unit && w.thread != self) return true;
        return false;
    }
};

VelmoraAU::TimerRegistry& VelmoraAU::Timers()
{
    static TimerRegistry registry;
    return registry;
}

int VelmoraAU::ShellTimerStopsWaiting()
{
    TimerRegistry& t = Timers();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.stopsWaiting;
}

void VelmoraAU::OnShellTimer(void* user)
{
    TimerRegistry& t = Timers();
    TimerRecord* record = static_cast<TimerRecord*>(user);
    VelmoraAU* unit = nullptr;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        if (!t.Live(record) || !record->unit) return;
        unit = record->unit;
        ++record->calls;
        t.BeginWork(unit);
    }
    unit->HostIdle();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        t.EndWork(unit);
        if (--record->calls == 0 && record->state == TimerRecord::kGone) t.Gone(record);
    }
    t.changed.notify_all();
}

OSStatus VelmoraAU::UseHostRunLoop(const AUHostRunLoop& loop)
{
    TimerRegistry& t = Timers();
    TimerRecord* fresh = new TimerRecord{this, loop, TimerRecord::kAdding, 0};
    TimerRecord* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        if (m_bTimerStopped) {
            delete fresh;
            return kAudioUnitErr_CannotDoInCurrentContext;
        }
        t.records.push_back(fresh);
        t.BeginWork(this);
        old = m_pTimer;
        if (old) old->unit = nullptr;
        m_pTimer = fresh;
        SetHostRunLoop(false);
    }
    if (old) RemoveTimer(old);
    const bool added = loop.addTimer(loop.context, kShellTimerMs, OnShellTimer, fresh) == 0;
    bool givenUp = false;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        if (!added) {
            if (m_pTimer == fresh) m_pTimer = nullptr;
            fresh->unit = nullptr;
            t.Gone(fresh);
        } else {
            // Another run loop set meanwhile, or the unit closing, gave the record up while it
            // was being added: only this thread can remove it now.
            fresh->state = TimerRecord::kAdded;
            givenUp = fresh->unit == nullptr;
            if (!givenUp) SetHostRunLoop(true);
        }
    }
    if (givenUp) RemoveTimer(fresh);
    {
        std::lock_guard<std::mutex> hold(t.lock);
        t.EndWork(this);
    }
    t.changed.notify_all();
    return noErr;
}

void VelmoraAU::RemoveTimer(TimerRecord* record)
{
    TimerRegistry& t = Timers();
    {
        std::lock_guard<std::mutex> hold(t.lock);
        // Still being added: the adding thread removes it when its addTimer returns.
        if (record->state != TimerRecord::kAdded) return;
        record->state = TimerRecord::kRemoving;
    }
    record->loop.remove(record->loop.context, record);
    std::lock_guard<std::mutex> hold(t.lock);
    t.Gone(record);
}

void VelmoraAU::StopShellTimer()
{
    TimerRegistry& t = Timers();
    TimerRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        m_bTimerStopped = true;
        record = m_pTimer;
        m_pTimer = nullptr;
        if (record) record->unit = nullptr;
        SetHostRunLoop(false);
    }
    if (record) RemoveTimer(record);
    // A timer call already running on another thread, and a run loop being set there, finish
    // first (a record given up while being added is removed by its thread).
    std::unique_lock<std::mutex> hold(t.lock);
    if (!t.OthersAtWork(this)) return;
    ++t.stopsWaiting;
    t.changed.wait(hold, [&] { return !t.OthersAtWork(this); });
    --t.stopsWaiting;
}

void VelmoraAU::ForceProgramChange(int32_t, int32_t) {}

// Gestures and edits are the user's, in the editor: inside a host call (the engine reporting a
// change the host asked for) nothing is reported back as an edit.
void VelmoraAU::BeginEdit(int32_t index)
{
    if (KHostCall::Inside()) return;
    m_bEcho = true;
    if (index >= 0 && index < kParameters)
        NotifyParameterEvent(kAudioUnitEvent_BeginParameterChangeGesture, AudioUnitParameterID(index),
                             GlobalParameter(AudioUnitParameterID(index)));
}

void VelmoraAU::EndEdit(int32_t index)
{
    if (KHostCall::Inside()) return;
    if (index >= 0 && index < kParameters)
        NotifyParameterEvent(kAudioUnitEvent_EndParameterChangeGesture, AudioUnitParameterID(index),
                             GlobalParameter(AudioUnitParameterID(index)));
    m_bEcho = false;
}

void VelmoraAU::PerformEdit(int32_t index, float normalised)
{
    if (index < 0 || index >= kParameters || std::isnan(normalised)) return;
    const float value = Clamp01(normalised);
    if (KHostCall::Inside()) {
        // The unit's own copy shows the engine's value (a key the view passed on); the host
        // hears of it from the shell's timer.
        SetGlobalParameter(AudioUnitParameterID(index), value);
        m_table.SetValue(index, value);
        OweNotices(KHostNotices::kParamValues);
        return;
    }
    const bool echo = m_bEcho.exchange(true);
    SetGlobalParameter(AudioUnitParameterID(index), value);
    if (KSynth_Interface* engine = Synth()) engine->SetParameter(index, value);
    NotifyParameterEvent(kAudioUnitEvent_ParameterValueChange, AudioUnitParameterID(index), value);
    m_bEcho = echo;
}

bool VelmoraAU::ResizeVSTWindow(int32_t width, int32_t height)
{
    KSynth_Interface* engine = Synth();
    if (!engine) return false;
    engine->SetWindowSize(width, height);
    return true;
}

void VelmoraAU::InitiateBankUpdate(const char* bankName)
{
    // Only an open editor serves the request; without one nothing is asked for.
    if (!m_pEditor || !IsLivePluginEditor(m_pEditor)) return;
    if (RequestBeingServed()) return;
    m_pEditor->SetInstallBankName(bankName ? bankName : "");
    CShellPlugin::InitiateBankUpdate(bankName);
}
