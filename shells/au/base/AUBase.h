#pragma once
// A small base for Audio Unit effects and instruments with MIDI input, written for this
// project on the interface of AUTypes.h. It keeps what every such unit has: one input and one
// output element with their stream formats, the global parameters, the properties a host
// expects of any unit, the input connection through the host's render callback, the host's
// tempo and transport callbacks, listeners for property changes and for parameter events,
// the saved state (ClassInfo), and the dispatch of the entry points. A unit derives from it
// and overrides what it does differently.
//
// Left out on purpose: parameter changes scheduled inside a render call (a parameter set with
// a buffer offset takes effect at once), connections to other units (input comes only
// through the render callback), presets, and interleaved formats (streams are 32-bit float,
// one channel per buffer).
//
// Threads: properties, state, the listener lists and initialisation run under the unit's mutex
// (a recursive one, which the unit may supply); render, MIDI and parameters are not locked and
// never allocate. A notification copies the listeners under the mutex and calls them after
// releasing it, so a listener may wait for a host thread that saves the state meanwhile. A
// property whose setting calls the host back (SetsWithoutMutex) is set without the mutex.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "AUClassInfo.h"
#include "AUTypes.h"

namespace ausdk {

// The description a unit saves with its state and checks when it is restored.
struct AUIdentity {
    uint32_t type = 0, subType = 0, manufacturer = 0;
    const char* name = "";
};

class AUMIDIEffectBase {
public:
    enum {
        kMaxGlobalParameters = 128,
        kChannels = 2,   // channels of each element
        kDefaultMaxFrames = 1156,
        kMaxFramesLimit = 1 << 20,   // largest MaximumFramesPerSlice accepted
        kMaxPropertyListeners = 64,
        kMaxEventListeners = 16,
    };

    AUMIDIEffectBase(AudioComponentInstance instance, const AUIdentity& identity);
    virtual ~AUMIDIEffectBase();
    AUMIDIEffectBase(const AUMIDIEffectBase&) = delete;
    AUMIDIEffectBase& operator=(const AUMIDIEffectBase&) = delete;

    AudioComponentInstance GetComponentInstance() const { return m_instance; }
    // The mutex that guards the unit's main-thread operations (the base's own until set).
    void SetMutex(std::recursive_mutex* mutex) { m_pMutex = mutex ? mutex : &m_ownMutex; }
    std::recursive_mutex& Mutex() { return *m_pMutex; }

    // ---- entry points (the dispatch calls these; they lock where stated above) ----
    OSStatus DoInitialize();
    OSStatus DoUninitialize();
    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     uint32_t* outSize, Boolean* outWritable);
    OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 uint32_t* ioSize);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, uint32_t size);
    OSStatus AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);
    OSStatus RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon);
    OSStatus AddEventListener(AUEventListenerProc proc, void* userData);
    OSStatus RemoveEventListener(AUEventListenerProc proc, void* userData);
    OSStatus DoRender(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                      AudioBufferList* ioData);
    // Splits the status byte into type (upper four bits) and channel for HandleMidiEvent.
    OSStatus DoMIDIEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offsetSampleFrame);
    OSStatus DoReset(AudioUnitScope scope, AudioUnitElement element);

    // ---- what a unit overrides ----
    virtual OSStatus Initialize() { return noErr; }
    virtual void Cleanup() {}
    virtual OSStatus Reset(AudioUnitScope, AudioUnitElement) { return noErr; }
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     uint32_t& outSize, bool& outWritable);
    // data holds at least the size GetPropertyInfo answered.
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, uint32_t size);
    virtual OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue& outValue);
    virtual OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  AudioUnitParameterValue value, uint32_t bufferOffset);
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info);
    virtual OSStatus GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID)
    {
        return kAudioUnitErr_InvalidProperty;
    }
    // The effect render: pulls the input (an unconnected input is an error), copies it to the
    // output while bypassed, else runs ProcessBufferLists over the whole call.
    virtual OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, uint32_t frames);
    virtual OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                        AudioBufferList& output, uint32_t frames);
    virtual OSStatus HandleMidiEvent(uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, uint32_t startFrame);
    virtual OSStatus SaveState(AUClassInfo& state);
    virtual OSStatus RestoreState(const AUClassInfo& state);
    virtual double GetLatency() { return 0.0; }
    virtual double GetTailTime() { return 0.0; }
    virtual bool SupportsTail() { return false; }
    // Configurations of input and output channels; answers their number and, when out is
    // given, the first one (this base keeps one).
    virtual uint32_t SupportedNumChannels(const AUChannelInfo** out);
    virtual uint32_t GetVersion() { return 0; }
    // A property whose setting calls the host (a registration on its run loop): the dispatch
    // sets it without the mutex, and the unit guards what it keeps with a lock of its own that
    // it never holds while it calls the host. None by default.
    virtual bool SetsWithoutMutex(AudioUnitPropertyID, AudioUnitScope) { return false; }

    // ---- for units ----
    bool IsInitialized() const { return m_bInitialized.load(std::memory_order_acquire); }
    bool IsBypassed() const { return m_bBypassed.load(std::memory_order_relaxed); }
    bool IsOfflineRender() const { return m_bOfflineRender.load(std::memory_order_relaxed); }
    double OutputSampleRate() const { return m_format[1].mSampleRate; }
    uint32_t MaxFramesPerSlice() const { return m_uMaxFrames; }
    // Makes the global scope hold count indexed parameters (at most kMaxGlobalParameters),
    // each 0 to start with.
    void UseIndexedGlobalParameters(uint32_t count);
    uint32_t GlobalParameterCount() const { return m_uParamCount; }
    // The base's own copy of a global parameter (id below the count).
    void SetGlobalParameter(AudioUnitParameterID id, AudioUnitParameterValue value);
    AudioUnitParameterValue GlobalParameter(AudioUnitParameterID id) const;

    // Input connection (render thread).
    bool HasInputConnection() const;
    // Asks the host for frames of input; on success *list is the pulled buffer list.
    OSStatus PullInput(uint32_t frames, const AudioTimeStamp& timeStamp, const AudioBufferList** list);
    // The current render call's output list (valid inside Render).
    AudioBufferList& OutputList() { return *m_pOutput; }
    // Copies the input to the output (zeros where there is no input channel).
    void CopyInputToOutput(const AudioBufferList* input, AudioBufferList& output, uint32_t frames);
    // Writes silence into every buffer of a list, never past a buffer's stated size.
    static void ZeroList(AudioBufferList* list, uint32_t frames);

    // Host callbacks (render thread): each answers kAudioUnitErr_CannotDoInCurrentContext
    // when the host gave none.
    bool HasBeatAndTempo() const;
    bool HasTransportState() const;
    OSStatus CallHostBeatAndTempo(double* beat, double* tempo);
    OSStatus CallHostTransportState(Boolean* isPlaying, Boolean* changed, double* sampleInTimeLine);

    // Notifications (main thread). A unit may defer the property notices (the base's own ones
    // too) and send them later through SendPropertyChanged. The base's own ones are made inside
    // SetProperty, under the mutex: a unit whose host waits on other threads inside a listener
    // defers them. SendPropertyChanged and NotifyParameterEvent call the listeners without the
    // mutex, so their caller must not hold it.
    virtual void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    void SendPropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    void NotifyParameterEvent(uint32_t type, AudioUnitParameterID id, AudioUnitParameterValue value);
    // Listener removals on other threads now waiting for a send that still calls the removed
    // listener (tests).
    int ListenerRemovalsWaiting();

private:
    OSStatus CheckFormat(const AudioStreamBasicDescription& f) const;
    bool AllocateBuffers();
    void FreeBuffers();
    static bool OutputListUsable(const AudioBufferList* list, uint32_t frames);

    AudioComponentInstance m_instance;
    AUIdentity m_identity;
    std::recursive_mutex m_ownMutex;
    std::recursive_mutex* m_pMutex = &m_ownMutex;
    std::atomic<bool> m_bInitialized{false};
    std::atomic<bool> m_bBypassed{false};
    std::atomic<bool> m_bOfflineRender{false};
    AudioStreamBasicDescription m_format[2];   // input, output
    uint32_t m_uMaxFrames = kDefaultMaxFrames;
    OSStatus m_lastRenderError = noErr;
    std::atomic<float> m_params[kMaxGlobalParameters];
    uint32_t m_uParamCount = 0;

    // Host-supplied callbacks, published as whole records: a writer fills the spare slot and
    // then switches the index, so the render thread never reads half of a change.
    template <class T>
    struct Published {
        T slot[2] = {};
        std::atomic<int> active{0};
        void Set(const T& v)
        {
            const int next = 1 - active.load(std::memory_order_relaxed);
            slot[next] = v;
            active.store(next, std::memory_order_release);
        }
        T Get() const { return slot[active.load(std::memory_order_acquire)]; }
    };
    Published<AURenderCallbackStruct> m_input;
    Published<HostCallbackInfo> m_host;

    // Buffers of the unit, made by Initialize for MaximumFramesPerSlice frames.
    float* m_pInputData = nullptr;
    float* m_pOutputData = nullptr;
    AudioBufferList* m_pInputList = nullptr;   // two buffers
    AudioBufferList* m_pOwnOutput = nullptr;   // two buffers
    AudioBufferList* m_pOutput = nullptr;   // the output of the running call

    struct PropertyListener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* refCon;
    };
    PropertyListener m_propListeners[kMaxPropertyListeners];
    int m_iPropListeners = 0;
    struct EventListener {
        AUEventListenerProc proc;
        void* userData;
    };
    EventListener m_eventListeners[kMaxEventListeners];
    int m_iEventListeners = 0;

    // The sends calling their copies of the lists now. A listener removed on one thread is not
    // called by a send on another once its removal has returned: the removal waits for the
    // sends that copied the lists before it (never for those of its own thread).
    struct Send {
        uint64_t serial;
        std::thread::id thread;
    };
    std::mutex m_sendLock;
    std::condition_variable m_sendDone;
    std::vector<Send> m_sending;
    uint64_t m_uSendSerial = 0;
    int m_iRemovalsWaiting = 0;
    uint64_t BeginSend();   // under the unit's mutex, as the lists are copied
    void EndSend(uint64_t serial);
    uint64_t SendSerial();
    void WaitForSends(uint64_t upTo);
};

// ---- factory ----

// The block a factory hands out: the plug-in interface, then room for the unit.
struct AUPlugInBlock {
    AudioComponentPlugInInterface itf;
    AUMIDIEffectBase* (*construct)(void* memory, AudioComponentInstance instance);
    void (*destruct)(AUMIDIEffectBase* unit);
    AUMIDIEffectBase* unit;
    alignas(64) unsigned char storage[1];
};

// The lookup entry shared by every unit of this base.
AudioComponentMethod AULookup(int16_t selector);
OSStatus AUOpen(void* self, AudioComponentInstance instance);
OSStatus AUClose(void* self);

// Makes a plug-in block for units of class T, constructed as T(instance) when the host opens it.
template <class T>
AudioComponentPlugInInterface* AUMIDIEffectFactory(const AudioComponentDescription*)
{
    const size_t size = offsetof(AUPlugInBlock, storage) + sizeof(T);
    void* raw = ::operator new(size, std::align_val_t(64), std::nothrow);
    if (!raw) return nullptr;
    AUPlugInBlock* b = static_cast<AUPlugInBlock*>(raw);
    b->itf.Open = AUOpen;
    b->itf.Close = AUClose;
    b->itf.Lookup = AULookup;
    b->itf.reserved = nullptr;
    b->construct = [](void* memory, AudioComponentInstance instance) -> AUMIDIEffectBase* {
        return new (memory) T(instance);
    };
    b->destruct = [](AUMIDIEffectBase* unit) { static_cast<T*>(unit)->~T(); };
    b->unit = nullptr;
    return &b->itf;
}

}   // namespace ausdk
