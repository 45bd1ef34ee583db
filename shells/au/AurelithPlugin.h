#pragma once
// Aurelith, the Audio Unit plug-in of the instrument edition. One object, VelmoraAU, is the
// unit (an effect base with MIDI input, so that it plays as an instrument and also takes an
// optional stereo input) and at the same time the host-services object (KServer_Interface,
// through CShellPlugin) of the engine library it loads at run time.
//
// What the host sees:
//   one channel configuration, 2 in and 2 out; latency 256 frames; no tail;
//   128 global parameters 0..127, the engine's automatable parameters;
//   MIDI channel messages; MPE support (property 58);
//   state in the ClassInfo keys "PRES" (program and bank name) and "VMOS" (the patch);
//   property 1000: the host-services pointer, for the editor view;
//   property 1001 (not announced): the editor view hands in its editor, which must be one
//   that this binary made (exactly 8 bytes holding a registered editor pointer);
//   property 31: the bundle folder and the view class "Editor_ksynth".
//
// Without an engine the unit stays usable: it renders silence and saves no patch.
#include <atomic>
#include <mutex>
#include <vector>

#include "AUBase.h"
#include "CShellPlugin.h"
#include "HostNotices.h"

class IPluginEditor;

// The unit's description (also written into the bundle's description file).
constexpr uint32_t kAurelithType = FourCC("aumu");
constexpr uint32_t kAurelithSubType = FourCC("Aurl");
constexpr uint32_t kAurelithManufacturer = FourCC("Velm");
constexpr uint32_t kAurelithVersion = 0x00020002;   // 2.0.2
constexpr const char* kAurelithBundleId = "com.velmora.synth";
constexpr const char* kAurelithViewClass = "Editor_ksynth";

// The "PRES" record: program (int32, little-endian), then the bank name in 64 bytes.
enum { kPresSize = 68, kPresNameOffset = 4, kPresNameSize = 64 };

// An editor view's hold on its unit (AurelithView.cpp). A host may dispose the unit before it
// removes the view: the unit then lets go of every view it still has, before its engine goes,
// and such a view reaches nothing of the unit or its engine any more. Both happen on the host's
// main thread, as every call of the view does.
class KAurelithViewLink {
public:
    virtual void UnitGone() = 0;

protected:
    ~KAurelithViewLink() = default;
};

class VelmoraAU : public ausdk::AUMIDIEffectBase, public CShellPlugin {
public:
    enum : AudioUnitPropertyID {
        kServerInterfaceProperty = 1000,
        kPluginEditorProperty = 1001,
    };
    enum { kParameters = 128, kLatencyFrames = 256 };

    explicit VelmoraAU(AudioComponentInstance instance);
    ~VelmoraAU() override;

    // Audio Unit operations.
    // Refused (kAudioUnitErr_FailedInitialization) when the engine library could not be loaded,
    // so that the host reports the unit as failed instead of running a silent one.
    OSStatus Initialize() override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t& outSize,
                             bool& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size) override;
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue& outValue) override;
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value, uint32_t bufferOffset) override;
    OSStatus ProcessBufferLists(AudioUnitRenderActionFlags& flags, const AudioBufferList& input,
                                AudioBufferList& output, uint32_t frames) override;
    OSStatus Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, uint32_t frames) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus SaveState(ausdk::AUClassInfo& state) override;
    OSStatus RestoreState(const ausdk::AUClassInfo& state) override;
    OSStatus GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID) override
    {
        return kAudioUnitErr_InvalidProperty;
    }
    double GetLatency() override;
    bool SupportsTail() override { return false; }
    uint32_t GetVersion() override { return kAurelithVersion; }
    OSStatus HandleMidiEvent(uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, uint32_t startFrame) override;
    // The host's run loop (kAudioUnitProperty_HostRunLoop): its addTimer and remove are called
    // with no lock of the unit's held.
    bool SetsWithoutMutex(AudioUnitPropertyID id, AudioUnitScope scope) override;

    // Host services (GetSynth, GetBankName, LoadPatchDir, UpdateDisplay and the request
    // protocol come from CShellPlugin; GetPluginType answers null).
    void EditorClosed() override;
    void ForceProgramChange(int32_t program, int32_t bank) override;
    void BeginEdit(int32_t index) override;
    void EndEdit(int32_t index) override;
    void PerformEdit(int32_t index, float normalised) override;
    bool ResizeVSTWindow(int32_t width, int32_t height) override;
    void InitiateBankUpdate(const char* bankName) override;
    // Inside a host call every property notice, the base's own ones too, waits for the shell's
    // timer (HostIdle).
    void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) override;

    KServer_Interface* Server() { return this; }
    // The editor views open on this unit (each let go of when the unit goes first).
    void AddView(KAurelithViewLink* view);
    void RemoveView(KAurelithViewLink* view);
    IPluginEditor* Editor() const { return m_pEditor; }
    bool EchoFlag() const { return m_bEcho.load(std::memory_order_relaxed); }
    // Units now closing that wait for their timer's calls on other threads to return (tests).
    static int ShellTimerStopsWaiting();

private:
    // The bundle folder of this binary, when it lies in a bundle with the unit's identifier.
    bool FindBundle(char* out, size_t size) const;
    // CShellPlugin: the parameter table read again (false, as it was, while the engine is busy)
    // and its values copied into the unit's global parameters; the property notices (those
    // owed from inside host calls first; the parameter list for titles, the parameter info for
    // values, the ClassInfo for an edit).
    bool RefreshHostTables() override;
    void SendNotices(uint32_t notices) override;
    bool OwesOwnNotices() override;
    // The shell's timer on the run loop the host hands over (kAudioUnitProperty_HostRunLoop).
    // Each registration is a record of its own, whose address the host holds as the timer's
    // user pointer: a removal takes away only its own registration, even on the same loop, and
    // a call with a record the host was asked to remove, or one of a unit that has gone, does
    // nothing. What to add and remove is decided under the records' lock; the host's addTimer
    // and remove are called after it is released, never under a lock of the unit's.
    struct TimerRecord;
    struct TimerRegistry;
    static TimerRegistry& Timers();
    // Registers the timer on this loop, taking it away from the one it was on.
    OSStatus UseHostRunLoop(const AUHostRunLoop& loop);
    // Takes the timer away for good (closing): once it returns, no call of the timer runs
    // into this unit on another thread, and none starts.
    void StopShellTimer();
    // Asks the host to remove a record given up (or leaves it to the thread still adding it).
    static void RemoveTimer(TimerRecord* record);
    static void OnShellTimer(void* user);

    std::recursive_mutex m_mutex;
    std::atomic<bool> m_bEcho{false};
    IPluginEditor* m_pEditor = nullptr;
    // The parameters' names and values as the host reads them (the last whole table).
    KHostParameterTable m_table;
    // Under the records' lock: the registration in force, and whether the unit is closing.
    TimerRecord* m_pTimer = nullptr;
    bool m_bTimerStopped = false;
    // Property notices owed from inside host calls (each once, in the order first made).
    struct OwedProperty {
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement element;
    };
    std::mutex m_owedLock;
    std::vector<OwedProperty> m_owedProperties;
    char m_szBundle[kShellPathSize] = {0};
    std::mutex m_viewLock;
    std::vector<KAurelithViewLink*> m_views;
};
