/*
 * Implements the host-facing side of an Audio Unit effect. A selector is turned by AULookup into a
 * free function, which finds the unit in its AUPlugInBlock and calls the matching method. Property
 * reads pass through GetPropertyInfo for scope, element and size before GetProperty copies bytes
 * out. Audio runs from DoRender through Render and PullInput to ProcessBufferLists or the bypass
 * copy, with m_pOutput set for that span. SetProperty refuses to change formats and slice size
 * while the unit is initialised, since DoInitialize depends on both. Listener calls use copies of
 * the lists and are recorded as sends, so a removal can wait for them.
 */
#include "AUBase.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ausdk {

namespace {

// Handed out by pointer from SupportedNumChannels, so it needs static storage. DoInitialize
// compares both stream formats with it.
const AUChannelInfo kStereoInOut = {2, 2};
// Buffers of a host's list looked at (a list is never walked further).
constexpr uint32_t kMaxListBuffers = 64;

// Byte counts describe one channel, as is usual for non-interleaved audio, so they stay at 4
// whether channels is 1 or 2.
AudioStreamBasicDescription CanonicalFormat(double rate, uint32_t channels)
{
    AudioStreamBasicDescription f;
    // Clears padding and whatever the lines below leave unset, because GetProperty copies the
    // whole struct out to the host.
    std::memset(&f, 0, sizeof f);
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsCanonical;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// Both limits are included: 1000 Hz and 10 MHz pass. NaN and infinity fail, so they can never be
// stored as a rate by SetProperty.
bool UsableRate(double r)
{
    return std::isfinite(r) && r >= 1000.0 && r <= 1.0e7;
}

// Lowest byte first whatever the machine's byte order, so saved state reads the same everywhere:
// 0x12345678 becomes 78 56 34 12.
void PutLE32(uint8_t* p, uint32_t x)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(x >> (8 * i));
}
// Inverse of PutLE32. Each byte is widened to unsigned 32 bits before its shift; otherwise p[3] <<
// 24 would be done in signed int and could reach the sign bit.
uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// AudioBufferList ends in an array whose real length is chosen at allocation, so the size is the
// header plus one AudioBuffer for each entry. calloc leaves the data pointers null. The result may
// be null and is released with std::free in FreeBuffers.
AudioBufferList* NewList(uint32_t buffers)
{
    const size_t size = offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * buffers;
    AudioBufferList* l = static_cast<AudioBufferList*>(std::calloc(1, size));
    if (l) l->mNumberBuffers = buffers;
    return l;
}

// Gives null for a null handle and for a block that holds no unit, as after a failed AUOpen. The
// selector functions below answer both cases with an error, or with 0 for the version.
AUMIDIEffectBase* UnitOf(void* self)
{
    return self ? static_cast<AUPlugInBlock*>(self)->unit : nullptr;
}

}   // namespace

// Both sides start in a format that matches kStereoInOut, so a host that sets no format can still
// initialise the unit.
AUMIDIEffectBase::AUMIDIEffectBase(AudioComponentInstance instance, const AUIdentity& identity)
    : m_instance(instance), m_identity(identity)
{
    // Index 0 is the input side and 1 the output side; GetProperty and SetProperty choose between
    // them by scope in the same way.
    m_format[0] = CanonicalFormat(44100.0, kChannels);
    m_format[1] = CanonicalFormat(44100.0, kChannels);
    for (auto& p : m_params) p.store(0.0f, std::memory_order_relaxed);
}

// Releases buffers but does not run Cleanup. That is the work of DoUninitialize, which AUClose
// calls before it destroys the unit.
AUMIDIEffectBase::~AUMIDIEffectBase()
{
    FreeBuffers();
}

// ---- initialisation ----

bool AUMIDIEffectBase::AllocateBuffers()
{
    // Dropping earlier buffers first lets this run again without leaking them.
    FreeBuffers();
    // One plane of m_uMaxFrames floats for each channel, back to back: with 512 frames, channel 1
    // starts at float 512. The cast makes the product a size_t, not a 32-bit one.
    const size_t n = size_t(m_uMaxFrames) * kChannels;
    m_pInputData = static_cast<float*>(std::calloc(n, sizeof(float)));
    m_pOutputData = static_cast<float*>(std::calloc(n, sizeof(float)));
    m_pInputList = NewList(kChannels);
    m_pOwnOutput = NewList(kChannels);
    // It is all four or none. FreeBuffers copes with a partial set because std::free accepts null.
    if (!m_pInputData || !m_pOutputData || !m_pInputList || !m_pOwnOutput) {
        FreeBuffers();
        return false;
    }
    return true;
}

// The pointers are nulled so that a second call does nothing, and because null is also a signal:
// DoRender tests m_pOwnOutput and PullInput tests m_pInputList to see whether the unit can render.
void AUMIDIEffectBase::FreeBuffers()
{
    std::free(m_pInputData);
    std::free(m_pOutputData);
    std::free(m_pInputList);
    std::free(m_pOwnOutput);
    m_pInputData = m_pOutputData = nullptr;
    m_pInputList = m_pOwnOutput = nullptr;
}

// A second call on an initialised unit succeeds and changes nothing. On failure the flag stays
// false and no buffers are kept.
OSStatus AUMIDIEffectBase::DoInitialize()
{
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    if (IsInitialized()) return noErr;
    const AUChannelInfo* config = nullptr;
    // The first configuration is the one compared, and by equality. CheckFormat accepts a mono
    // input, but here 1 differs from the 2 in kStereoInOut and initialisation is refused.
    if (SupportedNumChannels(&config) > 0 && config) {
        if (m_format[0].mChannelsPerFrame != uint32_t(config->inChannels) ||
            m_format[1].mChannelsPerFrame != uint32_t(config->outChannels))
            return kAudioUnitErr_FormatNotSupported;
    }
    // Buffers come before Initialize so that its code can count on them; if it fails they are
    // released again.
    if (!AllocateBuffers()) return kAudioUnitErr_FailedInitialization;
    const OSStatus err = Initialize();
    if (err != noErr) {
        FreeBuffers();
        return err;
    }
    // Set last, so the flag does not appear before the buffers and the work of Initialize are
    // complete. The release order keeps those writes ahead of it for a thread that loads the flag
    // with acquire.
    m_bInitialized.store(true, std::memory_order_release);
    return noErr;
}

// Undoes DoInitialize in reverse: the flag drops first so that new DoRender calls are refused,
// then Cleanup runs while the buffers still exist, then they go. DoRender does not take this
// mutex, so a host must have finished its render call before it uninitialises.
OSStatus AUMIDIEffectBase::DoUninitialize()
{
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    if (!IsInitialized()) return noErr;
    m_bInitialized.store(false, std::memory_order_release);
    Cleanup();
    FreeBuffers();
    return noErr;
}

// Reset runs under the mutex that DoInitialize and DoUninitialize also take, so neither can run on
// another thread meanwhile.
OSStatus AUMIDIEffectBase::DoReset(AudioUnitScope scope, AudioUnitElement element)
{
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    return Reset(scope, element);
}

// Returns the number of configurations. The pointer is optional: GetPropertyInfo passes null
// because it needs just the count to work out a size.
uint32_t AUMIDIEffectBase::SupportedNumChannels(const AUChannelInfo** out)
{
    if (out) *out = &kStereoInOut;
    return 1;
}

// ---- parameters ----

void AUMIDIEffectBase::UseIndexedGlobalParameters(uint32_t count)
{
    // Valid ids are 0 to count - 1. A count over the limit is cut down, not refused, and calling
    // this again puts the values back to 0.
    m_uParamCount = count > kMaxGlobalParameters ? uint32_t(kMaxGlobalParameters) : count;
    for (auto& p : m_params) p.store(0.0f, std::memory_order_relaxed);
}

// Unknown ids and non-finite values are dropped without an error, which RestoreState relies on. No
// listener is told. Relaxed order is enough because each value stands alone and publishes no other
// data.
void AUMIDIEffectBase::SetGlobalParameter(AudioUnitParameterID id, AudioUnitParameterValue value)
{
    if (id < m_uParamCount && std::isfinite(value)) m_params[id].store(value, std::memory_order_relaxed);
}

// An unknown id reads as 0, the same as a parameter that is really 0; GetParameter is the call
// that tells the two apart.
AudioUnitParameterValue AUMIDIEffectBase::GlobalParameter(AudioUnitParameterID id) const
{
    return id < m_uParamCount ? m_params[id].load(std::memory_order_relaxed) : 0.0f;
}

OSStatus AUMIDIEffectBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                                        AudioUnitParameterValue& outValue)
{
    if (scope != kAudioUnitScope_Global || id >= m_uParamCount) return kAudioUnitErr_InvalidParameter;
    outValue = GlobalParameter(id);
    return noErr;
}

// Two errors keep the causes apart: a wrong scope or id is an invalid parameter, a NaN or infinity
// a bad argument. A finite value is stored as given, without clamping. The unnamed last argument
// is the offset in the buffer; it is ignored, so the change applies at once.
OSStatus AUMIDIEffectBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement,
                                        AudioUnitParameterValue value, uint32_t)
{
    if (scope != kAudioUnitScope_Global || id >= m_uParamCount) return kAudioUnitErr_InvalidParameter;
    if (!std::isfinite(value)) return kAudio_ParamError;
    SetGlobalParameter(id, value);
    return noErr;
}

OSStatus AUMIDIEffectBase::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    if (scope != kAudioUnitScope_Global || id >= m_uParamCount) return kAudioUnitErr_InvalidParameter;
    // Zeroing sets the minimum and default to 0 and leaves the name empty, so the generic answer
    // is an unnamed value from 0 to 1.
    std::memset(&info, 0, sizeof info);
    info.unit = kAudioUnitParameterUnit_Generic;
    info.maxValue = 1.0f;
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    return noErr;
}

// ---- properties ----

OSStatus AUMIDIEffectBase::CheckFormat(const AudioStreamBasicDescription& f) const
{
    // Accepts one layout: 32-bit float with a separate buffer for each channel. Two flags are
    // tested and others tolerated; SetProperty then stores CanonicalFormat built from the rate and
    // channel count, so extra flags are not kept.
    const bool ok = UsableRate(f.mSampleRate) && f.mFormatID == kAudioFormatLinearPCM &&
        (f.mFormatFlags & kAudioFormatFlagIsFloat) && (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) &&
        f.mBitsPerChannel == 32 && f.mBytesPerFrame == 4 && f.mFramesPerPacket == 1 && f.mBytesPerPacket == 4 &&
        f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= kChannels;
    return ok ? noErr : kAudioUnitErr_FormatNotSupported;
}

// The gate for reads: DispatchGetProperty calls this first, and GetProperty relies on the scope
// and element checks and on the size given here. A new property therefore needs a case in both.
// Writable starts as false and each settable case turns it on.
OSStatus AUMIDIEffectBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                           uint32_t& outSize, bool& outWritable)
{
    const bool global = scope == kAudioUnitScope_Global;
    const bool io = scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
    outWritable = false;
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (!global) return kAudioUnitErr_InvalidScope;
        // The size of the state is not fixed, so it has to be saved and measured to answer.
        AUClassInfo state;
        const OSStatus err = SaveState(state);
        if (err != noErr) return err;
        outSize = uint32_t(state.SerialisedSize());
        outWritable = true;
        return noErr;
    }
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat:
        if (!io) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        outSize = id == kAudioUnitProperty_SampleRate ? sizeof(double) : sizeof(AudioStreamBasicDescription);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ParameterList:
        // Scopes other than global have no parameters and report size 0 instead of an error. Three
        // global parameters give 12 bytes.
        outSize = (global ? m_uParamCount : 0) * sizeof(AudioUnitParameterID);
        return noErr;
    case kAudioUnitProperty_ParameterInfo: outSize = sizeof(AudioUnitParameterInfo); return noErr;
    case kAudioUnitProperty_ElementCount: outSize = sizeof(uint32_t); return noErr;
    case kAudioUnitProperty_Latency:
        if (!global) return kAudioUnitErr_InvalidScope;
        outSize = sizeof(double);
        return noErr;
    case kAudioUnitProperty_TailTime:
        if (!global) return kAudioUnitErr_InvalidScope;
        // A unit without a tail reports the property as unknown, which differs from a tail of 0
        // seconds.
        if (!SupportsTail()) return kAudioUnitErr_InvalidProperty;
        outSize = sizeof(double);
        return noErr;
    case kAudioUnitProperty_SupportedNumChannels:
        if (!global) return kAudioUnitErr_InvalidScope;
        outSize = SupportedNumChannels(nullptr) * sizeof(AUChannelInfo);
        return noErr;
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_OfflineRender:
        if (!global) return kAudioUnitErr_InvalidScope;
        outSize = sizeof(uint32_t);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_ParameterValueStrings: return GetParameterValueStrings(scope, element);
    case kAudioUnitProperty_LastRenderError:
        if (!global) return kAudioUnitErr_InvalidScope;
        outSize = sizeof(OSStatus);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        outSize = sizeof(AURenderCallbackStruct);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_HostCallbacks:
        if (!global) return kAudioUnitErr_InvalidScope;
        outSize = sizeof(HostCallbackInfo);
        outWritable = true;
        return noErr;
    case kAudioUnitProperty_AUHostIdentifier:
        if (!global) return kAudioUnitErr_InvalidScope;
        outSize = sizeof(AUHostVersionIdentifier);
        outWritable = true;
        return noErr;
    default: return kAudioUnitErr_InvalidProperty;
    }
}

// Takes no size, so the caller must already have checked that data has room, as
// DispatchGetProperty does. Values go out through memcpy because the host's pointer carries no
// promise of alignment.
OSStatus AUMIDIEffectBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                       void* data)
{
    switch (id) {
    case kAudioUnitProperty_SampleRate: {
        const double r = m_format[scope == kAudioUnitScope_Output ? 1 : 0].mSampleRate;
        std::memcpy(data, &r, sizeof r);
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat:
        std::memcpy(data, &m_format[scope == kAudioUnitScope_Output ? 1 : 0], sizeof(AudioStreamBasicDescription));
        return noErr;
    case kAudioUnitProperty_ParameterList:
        // Ids are simply the indices, so entry i holds the number i at byte 4 * i. For other
        // scopes nothing is written, in line with the size of 0.
        if (scope == kAudioUnitScope_Global)
            for (uint32_t i = 0; i < m_uParamCount; ++i) std::memcpy(static_cast<uint8_t*>(data) + 4 * i, &i, sizeof i);
        return noErr;
    case kAudioUnitProperty_ParameterInfo: {
        AudioUnitParameterInfo info;
        std::memset(&info, 0, sizeof info);
        // For this property the element argument carries the parameter id. An unknown id is found
        // here, since GetPropertyInfo reports the size without looking at it.
        const OSStatus err = GetParameterInfo(scope, element, info);
        if (err != noErr) return err;
        // Forces both strings to end inside their arrays, even if GetParameterInfo filled one to
        // its last byte.
        info.name[sizeof info.name - 1] = 0;
        info.cfNameString[sizeof info.cfNameString - 1] = 0;
        std::memcpy(data, &info, sizeof info);
        return noErr;
    }
    case kAudioUnitProperty_ElementCount: {
        // Global, input and output are scopes 0, 1 and 2 and have one element each; higher scopes
        // have none.
        const uint32_t n = scope <= kAudioUnitScope_Output ? 1 : 0;
        std::memcpy(data, &n, sizeof n);
        return noErr;
    }
    case kAudioUnitProperty_Latency: {
        const double l = GetLatency();
        std::memcpy(data, &l, sizeof l);
        return noErr;
    }
    case kAudioUnitProperty_TailTime: {
        const double t = GetTailTime();
        std::memcpy(data, &t, sizeof t);
        return noErr;
    }
    case kAudioUnitProperty_SupportedNumChannels: {
        const AUChannelInfo* config = nullptr;
        const uint32_t n = SupportedNumChannels(&config);
        if (n && config) std::memcpy(data, config, n * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: std::memcpy(data, &m_uMaxFrames, sizeof m_uMaxFrames); return noErr;
    case kAudioUnitProperty_BypassEffect: {
        const uint32_t b = IsBypassed() ? 1 : 0;
        std::memcpy(data, &b, sizeof b);
        return noErr;
    }
    case kAudioUnitProperty_OfflineRender: {
        const uint32_t o = IsOfflineRender() ? 1 : 0;
        std::memcpy(data, &o, sizeof o);
        return noErr;
    }
    case kAudioUnitProperty_LastRenderError:
        std::memcpy(data, &m_lastRenderError, sizeof m_lastRenderError);
        // Reading clears the error, so the host sees a failed render once. DoRender leaves the
        // value alone on success, so an error stays until it is read.
        m_lastRenderError = noErr;
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        const AURenderCallbackStruct cb = m_input.Get();
        std::memcpy(data, &cb, sizeof cb);
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
        const HostCallbackInfo h = m_host.Get();
        std::memcpy(data, &h, sizeof h);
        return noErr;
    }
    // Answers with zeros because SetProperty accepts a host identifier without storing it.
    case kAudioUnitProperty_AUHostIdentifier: std::memset(data, 0, sizeof(AUHostVersionIdentifier)); return noErr;
    default: return kAudioUnitErr_InvalidProperty;
    }
}

// The cases share an order: scope, element, size, value, then whether the unit is initialised, and
// last the store and the notices. A refusal in these checks therefore changes nothing. Payloads
// are copied to a local with memcpy before use, since data may be unaligned.
OSStatus AUMIDIEffectBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                       const void* data, uint32_t size)
{
    if (!data) return kAudio_ParamError;
    const bool global = scope == kAudioUnitScope_Global;
    const bool io = scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
    const int side = scope == kAudioUnitScope_Output ? 1 : 0;
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (!global) return kAudioUnitErr_InvalidScope;
        AUClassInfo state;
        // The bytes must parse before RestoreState sees them, and listeners hear of the new state
        // only when the restore succeeds.
        if (!state.Parse(data, size)) return kAudioUnitErr_InvalidPropertyValue;
        const OSStatus err = RestoreState(state);
        if (err == noErr) PropertyChanged(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
        return err;
    }
    case kAudioUnitProperty_SampleRate: {
        if (!io) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        if (size != sizeof(double)) return kAudio_ParamError;
        double r;
        std::memcpy(&r, data, sizeof r);
        if (!UsableRate(r)) return kAudioUnitErr_InvalidPropertyValue;
        // Tested after the value, so a bad rate is reported as bad even while the unit is
        // initialised.
        if (IsInitialized()) return kAudioUnitErr_Initialized;
        m_format[side].mSampleRate = r;
        PropertyChanged(kAudioUnitProperty_SampleRate, scope, 0);
        // The rate is also a field of the stream format, so both properties have changed. Latency
        // is reported in seconds, so a fixed delay in samples shifts with the output rate: 441
        // samples last 10 ms at 44100 Hz but 5 ms at 88200 Hz.
        PropertyChanged(kAudioUnitProperty_StreamFormat, scope, 0);
        if (side == 1) PropertyChanged(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat: {
        if (!io) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        if (size != sizeof(AudioStreamBasicDescription)) return kAudio_ParamError;
        AudioStreamBasicDescription f;
        std::memcpy(&f, data, sizeof f);
        const OSStatus err = CheckFormat(f);
        if (err != noErr) return err;
        if (IsInitialized()) return kAudioUnitErr_Initialized;
        // Stores a rebuilt format, not the host's own struct, so the fields that CheckFormat does
        // not test have known values.
        m_format[side] = CanonicalFormat(f.mSampleRate, f.mChannelsPerFrame);
        PropertyChanged(kAudioUnitProperty_StreamFormat, scope, 0);
        if (side == 1) PropertyChanged(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (!global) return kAudioUnitErr_InvalidScope;
        if (size != sizeof(uint32_t)) return kAudio_ParamError;
        uint32_t n;
        std::memcpy(&n, data, sizeof n);
        // Zero would leave buffers with no room, and the upper limit bounds what AllocateBuffers
        // may ask for.
        if (n < 1 || n > uint32_t(kMaxFramesLimit)) return kAudioUnitErr_InvalidPropertyValue;
        // The limit is also the distance between channels in the buffers. Changing it after they
        // were allocated would move channel 1 to an offset they were not sized for.
        if (IsInitialized()) return kAudioUnitErr_Initialized;
        m_uMaxFrames = n;
        PropertyChanged(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_BypassEffect: {
        if (!global) return kAudioUnitErr_InvalidScope;
        if (size != sizeof(uint32_t)) return kAudio_ParamError;
        uint32_t b;
        std::memcpy(&b, data, sizeof b);
        // The exchange stores the flag and fetches the old one in a single step, so just one
        // caller sees a given change. Nonzero counts as on: writing 1 and then 2 to a unit that
        // was off sends one notice.
        const bool was = m_bBypassed.exchange(b != 0, std::memory_order_relaxed);
        if (was != (b != 0)) PropertyChanged(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_OfflineRender: {
        if (!global) return kAudioUnitErr_InvalidScope;
        if (size != sizeof(uint32_t)) return kAudio_ParamError;
        uint32_t o;
        std::memcpy(&o, data, sizeof o);
        // Same pattern as bypass: a write that leaves the flag as it was sends no notice.
        const bool was = m_bOfflineRender.exchange(o != 0, std::memory_order_relaxed);
        if (was != (o != 0)) PropertyChanged(kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
        if (element != 0) return kAudioUnitErr_InvalidElement;
        if (size != sizeof(AURenderCallbackStruct)) return kAudio_ParamError;
        AURenderCallbackStruct cb;
        std::memcpy(&cb, data, sizeof cb);
        // Replaces the whole struct, so a null inputProc disconnects the input and later renders
        // end in kAudioUnitErr_NoConnection.
        m_input.Set(cb);
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
        if (!global) return kAudioUnitErr_InvalidScope;
        if (size != sizeof(HostCallbackInfo)) return kAudio_ParamError;
        HostCallbackInfo h;
        std::memcpy(&h, data, sizeof h);
        m_host.Set(h);
        return noErr;
    }
    case kAudioUnitProperty_AUHostIdentifier:
        if (!global) return kAudioUnitErr_InvalidScope;
        // Just the size is checked; the identifier is accepted and dropped.
        return size == sizeof(AUHostVersionIdentifier) ? noErr : kAudio_ParamError;
    // These can be read but not set, and get their own error so that a host can tell them from ids
    // the unit does not know.
    case kAudioUnitProperty_ParameterList:
    case kAudioUnitProperty_ParameterInfo:
    case kAudioUnitProperty_ElementCount:
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_SupportedNumChannels:
    case kAudioUnitProperty_LastRenderError: return kAudioUnitErr_PropertyNotWritable;
    default: return kAudioUnitErr_InvalidProperty;
    }
}

// Results are collected in locals, so the host's variables stay untouched on an error. Either
// pointer may be null when the host wants one answer.
OSStatus AUMIDIEffectBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                                   AudioUnitElement element, uint32_t* outSize, Boolean* outWritable)
{
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    uint32_t size = 0;
    bool writable = false;
    const OSStatus err = GetPropertyInfo(id, scope, element, size, writable);
    if (err != noErr) return err;
    if (outSize) *outSize = size;
    if (outWritable) *outWritable = writable ? 1 : 0;
    return noErr;
}

OSStatus AUMIDIEffectBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                               void* data, uint32_t* ioSize)
{
    if (!data || !ioSize) return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    // This branch is what answers a read of the state, as GetProperty has no case for it. Another
    // scope falls through to GetPropertyInfo, which refuses it.
    if (id == kAudioUnitProperty_ClassInfo && scope == kAudioUnitScope_Global) {
        // Saved once: the image handed out is exactly the one measured.
        AUClassInfo state;
        const OSStatus err = SaveState(state);
        if (err != noErr) return err;
        const std::vector<uint8_t> image = state.Serialise();
        // A buffer that is too small gets an error with nothing written and *ioSize left alone. A
        // larger one is fine; *ioSize then comes back as the bytes really used.
        if (*ioSize < image.size()) return kAudio_ParamError;
        std::memcpy(data, image.data(), image.size());
        *ioSize = uint32_t(image.size());
        return noErr;
    }
    uint32_t size = 0;
    bool writable = false;
    OSStatus err = GetPropertyInfo(id, scope, element, size, writable);
    if (err != noErr) return err;
    // Must come before GetProperty, which writes its full size unchecked. For a double, a host
    // offering 4 bytes is refused and one offering 16 gets 8 back in *ioSize.
    if (*ioSize < size) return kAudio_ParamError;
    err = GetProperty(id, scope, element, data);
    if (err == noErr) *ioSize = size;
    return err;
}

OSStatus AUMIDIEffectBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                               const void* data, uint32_t size)
{
    // For the properties picked here a set does not wait for a thread that holds the mutex. Their
    // cases in SetProperty must therefore touch just state that guards itself, as the atomic
    // bypass and offline flags do.
    if (SetsWithoutMutex(id, scope)) return SetProperty(id, scope, element, data, size);
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    return SetProperty(id, scope, element, data, size);
}

// ---- listeners and notifications ----

OSStatus AUMIDIEffectBase::AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    if (!proc) return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    // Registering the same id, function and refCon twice succeeds but keeps one entry, so the
    // listener is called once for each change and one removal is enough.
    for (int i = 0; i < m_iPropListeners; ++i) {
        const PropertyListener& l = m_propListeners[i];
        if (l.id == id && l.proc == proc && l.refCon == refCon) return noErr;
    }
    // The table has a fixed size, which lets SendPropertyChanged copy it to the stack; when it is
    // full the listener is refused.
    if (m_iPropListeners >= kMaxPropertyListeners) return kAudio_ParamError;
    m_propListeners[m_iPropListeners++] = PropertyListener{id, proc, refCon};
    return noErr;
}

// Works in two steps: take the entry out under the mutex, then wait for sends that may have copied
// it before. On return no other thread's send still calls the listener, so its refCon may be
// released, unless the caller is itself inside such a send.
OSStatus AUMIDIEffectBase::RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                                  void* refCon)
{
    uint64_t sent = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(Mutex());
        int i = 0;
        while (i < m_iPropListeners) {
            const PropertyListener& l = m_propListeners[i];
            if (l.id == id && l.proc == proc && l.refCon == refCon) break;
            ++i;
        }
        if (i == m_iPropListeners) return noErr;
        // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        m_propListeners[i] = m_propListeners[--m_iPropListeners];
        // Read while the mutex is still held. Sends copy the list and take their number under the
        // same mutex, so those that could hold the removed entry are numbered up to this value,
        // and later ones cannot.
        sent = SendSerial();
    }
    // Done after this function's hold on the mutex ends, because a listener still running may need
    // that mutex to finish.
    WaitForSends(sent);
    return noErr;
}

// Event listeners have no property id: each one gets every event. Duplicates and a full table are
// handled as in AddPropertyListener.
OSStatus AUMIDIEffectBase::AddEventListener(AUEventListenerProc proc, void* userData)
{
    if (!proc) return kAudio_ParamError;
    std::lock_guard<std::recursive_mutex> hold(Mutex());
    for (int i = 0; i < m_iEventListeners; ++i)
        if (m_eventListeners[i].proc == proc && m_eventListeners[i].userData == userData) return noErr;
    if (m_iEventListeners >= kMaxEventListeners) return kAudio_ParamError;
    m_eventListeners[m_iEventListeners++] = EventListener{proc, userData};
    return noErr;
}

// Follows the same steps as RemovePropertyListener: remove, note the last send, release the mutex,
// wait.
OSStatus AUMIDIEffectBase::RemoveEventListener(AUEventListenerProc proc, void* userData)
{
    uint64_t sent = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(Mutex());
        int i = 0;
        while (i < m_iEventListeners && !(m_eventListeners[i].proc == proc && m_eventListeners[i].userData == userData))
            ++i;
        if (i == m_iEventListeners) return noErr;
        m_eventListeners[i] = m_eventListeners[--m_iEventListeners];
        sent = SendSerial();
    }
    WaitForSends(sent);
    return noErr;
}

// Call it with the mutex held, in the same hold that copies the listener list, and pair it with
// EndSend. The order of locks is the mutex first, then m_sendLock. Numbers start at 1 if the
// counter starts at 0 and only rise; the thread id lets WaitForSends pass over the caller's own
// sends.
uint64_t AUMIDIEffectBase::BeginSend()
{
    std::lock_guard<std::mutex> hold(m_sendLock);
    m_sending.push_back(Send{++m_uSendSerial, std::this_thread::get_id()});
    return m_uSendSerial;
}

// Sends on different threads can end in any order, so the entry is looked up by its number and may
// sit in the middle of the list.
void AUMIDIEffectBase::EndSend(uint64_t serial)
{
    {
        std::lock_guard<std::mutex> hold(m_sendLock);
        for (size_t i = 0; i < m_sending.size(); ++i)
            if (m_sending[i].serial == serial) {
                m_sending.erase(m_sending.begin() + std::ptrdiff_t(i));
                break;
            }
    }
    // Waiters are woken after the lock is released so that they can take it at once. All are woken
    // because each removal waits for its own number.
    m_sendDone.notify_all();
}

// The number most recently given out, whether or not that send has ended.
uint64_t AUMIDIEffectBase::SendSerial()
{
    std::lock_guard<std::mutex> hold(m_sendLock);
    return m_uSendSerial;
}

// Blocks until the other threads' sends numbered upTo or lower are over. If 5 and 6 are running
// and the removal noted 5, it waits for 5 alone; a steady flow of newer sends cannot hold it up.
void AUMIDIEffectBase::WaitForSends(uint64_t upTo)
{
    // The calling thread's own sends are not waited for: a listener may remove listeners.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m_sendLock);
    auto pending = [&] {
        for (const Send& s : m_sending)
            if (s.serial <= upTo && s.thread != self) return true;
        return false;
    };
    // With nothing to wait for it leaves before the counter moves, so m_iRemovalsWaiting counts
    // just removals that really block.
    if (!pending()) return;
    ++m_iRemovalsWaiting;
    // The wait gives up m_sendLock while it sleeps, which lets EndSend take its entry out, and
    // tests the condition again under the lock after each wake-up.
    m_sendDone.wait(hold, [&] { return !pending(); });
    --m_iRemovalsWaiting;
}

// A snapshot: the number may have changed by the time the caller looks at it.
int AUMIDIEffectBase::ListenerRemovalsWaiting()
{
    std::lock_guard<std::mutex> hold(m_sendLock);
    return m_iRemovalsWaiting;
}

void AUMIDIEffectBase::PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    SendPropertyChanged(id, scope, element);
}

// Tells property listeners registered for this id first, then the event listeners, on the calling
// thread.
void AUMIDIEffectBase::SendPropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    // The lists are copied under the mutex and called after it is released: a listener may
    // wait for a host thread that saves the state, and it may add or remove listeners. A
    // removal on another thread returns once this send no longer calls the copies.
    PropertyListener props[kMaxPropertyListeners];
    int np = 0;
    EventListener events[kMaxEventListeners];
    int ne = 0;
    uint64_t send = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(Mutex());
        // Property listeners are filtered by id here, while event listeners are copied whole and
        // told of every property.
        for (int i = 0; i < m_iPropListeners; ++i)
            if (m_propListeners[i].id == id) props[np++] = m_propListeners[i];
        ne = m_iEventListeners;
        std::memcpy(events, m_eventListeners, sizeof(EventListener) * size_t(ne));
        // Must stay in the same hold as the copying. If the mutex were let go in between, a
        // removal could read an older number and return while this copy was still to be called.
        send = BeginSend();
    }
    for (int i = 0; i < np; ++i) props[i].proc(props[i].refCon, m_instance, id, scope, element);
    const AudioUnitEvent e = {kAudioUnitEvent_PropertyChange, m_instance, id, scope, element};
    // A property event has no parameter value, so 0 is passed.
    for (int i = 0; i < ne; ++i) events[i].proc(events[i].userData, &e, 0.0f);
    EndSend(send);
}

// Reaches event listeners alone, as property listeners have no part in parameter events. The scope
// is fixed as global and the element as 0. Copying and numbering follow the pattern of
// SendPropertyChanged.
void AUMIDIEffectBase::NotifyParameterEvent(uint32_t type, AudioUnitParameterID id, AudioUnitParameterValue value)
{
    EventListener events[kMaxEventListeners];
    int ne = 0;
    uint64_t send = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(Mutex());
        ne = m_iEventListeners;
        std::memcpy(events, m_eventListeners, sizeof(EventListener) * size_t(ne));
        send = BeginSend();
    }
    const AudioUnitEvent e = {type, m_instance, id, kAudioUnitScope_Global, 0};
    for (int i = 0; i < ne; ++i) events[i].proc(events[i].userData, &e, value);
    EndSend(send);
}

// ---- host callbacks ----

bool AUMIDIEffectBase::HasBeatAndTempo() const
{
    return m_host.Get().beatAndTempoProc != nullptr;
}
bool AUMIDIEffectBase::HasTransportState() const
{
    return m_host.Get().transportStateProc != nullptr;
}

OSStatus AUMIDIEffectBase::CallHostBeatAndTempo(double* beat, double* tempo)
{
    // Works on one copy of the callbacks, so the pointer tested is the pointer called even if the
    // host installs others meanwhile. Without a callback the outputs are left untouched.
    const HostCallbackInfo h = m_host.Get();
    if (!h.beatAndTempoProc) return kAudioUnitErr_CannotDoInCurrentContext;
    return h.beatAndTempoProc(h.hostUserData, beat, tempo);
}

OSStatus AUMIDIEffectBase::CallHostTransportState(Boolean* isPlaying, Boolean* changed, double* sampleInTimeLine)
{
    const HostCallbackInfo h = m_host.Get();
    if (!h.transportStateProc) return kAudioUnitErr_CannotDoInCurrentContext;
    return h.transportStateProc(h.hostUserData, isPlaying, changed, sampleInTimeLine);
}

// ---- render ----

bool AUMIDIEffectBase::HasInputConnection() const
{
    return m_input.Get().inputProc != nullptr;
}

// Asks the host for input and hands back the unit's own list, which the next pull overwrites. On
// an error *list stays null; on success it is set, though it may hold no buffers.
OSStatus AUMIDIEffectBase::PullInput(uint32_t frames, const AudioTimeStamp& timeStamp, const AudioBufferList** list)
{
    *list = nullptr;
    const AURenderCallbackStruct cb = m_input.Get();
    if (!cb.inputProc) return kAudioUnitErr_NoConnection;
    // More than m_uMaxFrames frames would run past a channel's part of m_pInputData.
    if (!m_pInputList || frames > m_uMaxFrames) return kAudioUnitErr_Uninitialized;
    const uint32_t channels = m_format[0].mChannelsPerFrame;
    // The list is rebuilt for each pull because the host may have changed its count, sizes and
    // pointers the last time.
    m_pInputList->mNumberBuffers = channels;
    for (uint32_t c = 0; c < channels; ++c) {
        AudioBuffer& b = m_pInputList->mBuffers[c];
        b.mNumberChannels = 1;
        b.mDataByteSize = frames * sizeof(float);
        // Channels are spaced by the maximum, not by this call's length: with a maximum of 512 and
        // 128 frames, channel 1 still starts at float 512.
        b.mData = m_pInputData + size_t(c) * m_uMaxFrames;
    }
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus err = cb.inputProc(cb.inputProcRefCon, &flags, &timeStamp, 0, frames, m_pInputList);
    if (err != noErr) return err;
    // What the host handed back is used only when every buffer it names holds the frames (the
    // host may point the buffers at its own memory); otherwise the input counts as silent.
    bool usable = m_pInputList->mNumberBuffers >= 1 && m_pInputList->mNumberBuffers <= uint32_t(kChannels);
    // The count is checked first, since the list was allocated with kChannels entries. The product
    // is taken in 64 bits so that it cannot wrap: 128 frames need 512 bytes in a mono buffer and
    // 1024 in one with two interleaved channels.
    for (uint32_t c = 0; usable && c < m_pInputList->mNumberBuffers; ++c) {
        const AudioBuffer& b = m_pInputList->mBuffers[c];
        usable = b.mData && b.mNumberChannels >= 1 &&
            uint64_t(b.mDataByteSize) >= uint64_t(frames) * sizeof(float) * b.mNumberChannels;
    }
    // Zero buffers is how silence is passed on. CopyInputToOutput then fills the output with
    // zeros, and a ProcessBufferLists that reads its input must expect an empty list.
    if (!usable) m_pInputList->mNumberBuffers = 0;
    *list = m_pInputList;
    return noErr;
}

// Copies channel by channel; an output channel without a mono input buffer to match becomes
// silent. A null input counts as having no buffers.
void AUMIDIEffectBase::CopyInputToOutput(const AudioBufferList* input, AudioBufferList& output, uint32_t frames)
{
    const uint32_t nIn = input ? input->mNumberBuffers : 0;
    for (uint32_t c = 0; c < output.mNumberBuffers && c < kMaxListBuffers; ++c) {
        AudioBuffer& o = output.mBuffers[c];
        if (!o.mData) continue;
        const AudioBuffer* i = c < nIn ? &input->mBuffers[c] : nullptr;
        if (i && i->mNumberChannels == 1)
            std::memmove(o.mData, i->mData, size_t(frames) * sizeof(float));
        else
            std::memset(o.mData, 0, size_t(frames) * sizeof(float));
    }
}

// Input is pulled even when bypassed, since bypass passes it through; without an input connection
// the render fails. After PullInput succeeds the list is not null, so it can be dereferenced.
OSStatus AUMIDIEffectBase::Render(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, uint32_t frames)
{
    const AudioBufferList* input = nullptr;
    const OSStatus err = PullInput(frames, timeStamp, &input);
    if (err != noErr) return err;
    OSStatus result = noErr;
    if (IsBypassed())
        CopyInputToOutput(input, OutputList(), frames);
    else
        result = ProcessBufferLists(flags, *input, OutputList(), frames);
    // The flag tells the host that the output is silent, so the buffers are cleared to agree with
    // it, whoever set it.
    if (flags & kAudioUnitRenderAction_OutputIsSilence) ZeroList(&OutputList(), frames);
    return result;
}

// Default processing: ignores the input and writes silence.
OSStatus AUMIDIEffectBase::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList&,
                                              AudioBufferList& output, uint32_t frames)
{
    ZeroList(&output, frames);
    return noErr;
}

// Default for a unit that makes no use of MIDI: the message is accepted and dropped.
OSStatus AUMIDIEffectBase::HandleMidiEvent(uint8_t, uint8_t, uint8_t, uint8_t, uint32_t)
{
    return noErr;
}

OSStatus AUMIDIEffectBase::DoMIDIEvent(uint32_t status, uint32_t data1, uint32_t data2, uint32_t offsetSampleFrame)
{
    // A status byte has its top bit set, so lower values are refused. The rest splits into kind
    // and channel: 0x93 becomes 0x90 and 3. For 0xF0 and above the low half is part of the message
    // kind, not a channel.
    if (status < 0x80 || status > 0xFF) return kAudio_ParamError;
    return HandleMidiEvent(uint8_t(status & 0xF0), uint8_t(status & 0x0F), uint8_t(data1 & 0xFF), uint8_t(data2 & 0xFF),
                           offsetSampleFrame);
}

// Demands one channel in each buffer and room for the frames: 256 frames need 1024 bytes. A null
// data pointer passes, as DoRender supplies memory for it. The upper limit on the count comes
// before the loop, so an absurd count is never walked.
bool AUMIDIEffectBase::OutputListUsable(const AudioBufferList* list, uint32_t frames)
{
    if (!list || list->mNumberBuffers < 1 || list->mNumberBuffers > kMaxListBuffers) return false;
    for (uint32_t c = 0; c < list->mNumberBuffers; ++c) {
        const AudioBuffer& b = list->mBuffers[c];
        if (b.mNumberChannels != 1) return false;   // interleaved
        if (b.mData && uint64_t(b.mDataByteSize) < uint64_t(frames) * sizeof(float)) return false;
    }
    return true;
}

// Writes silence into every buffer of a host's list, never past a buffer's stated size.
void AUMIDIEffectBase::ZeroList(AudioBufferList* list, uint32_t frames)
{
    if (!list) return;
    // DoRender also calls this for lists that OutputListUsable has just refused, so it applies its
    // own limit on the count.
    const uint32_t n = list->mNumberBuffers < kMaxListBuffers ? list->mNumberBuffers : kMaxListBuffers;
    for (uint32_t c = 0; c < n; ++c) {
        AudioBuffer& b = list->mBuffers[c];
        if (!b.mData) continue;
        // A channel count of 0 is taken as 1. The product is 64-bit and then cut to the stated
        // size: 256 mono frames ask for 1024 bytes, but a buffer of 600 gets 600.
        uint64_t bytes = uint64_t(frames) * sizeof(float) * (b.mNumberChannels ? b.mNumberChannels : 1);
        if (bytes > b.mDataByteSize) bytes = b.mDataByteSize;
        std::memset(b.mData, 0, size_t(bytes));
    }
}

OSStatus AUMIDIEffectBase::DoRender(AudioUnitRenderActionFlags* ioFlags, const AudioTimeStamp* timeStamp, uint32_t bus,
                                    uint32_t frames, AudioBufferList* ioData)
{
    if (!ioData) return kAudio_ParamError;
    // Nothing to render counts as success, before the bus and the initialised state are looked at.
    if (frames == 0) return noErr;
    OSStatus err = noErr;
    // The first failing check decides the error. The tests on the unit come before the one on the
    // list, and after all have passed the buffers exist and frames fits them.
    if (bus != 0)
        err = kAudioUnitErr_InvalidElement;
    else if (!IsInitialized() || !m_pOwnOutput)
        err = kAudioUnitErr_Uninitialized;
    else if (frames > m_uMaxFrames)
        err = kAudioUnitErr_TooManyFramesToProcess;
    else if (!OutputListUsable(ioData, frames))
        err = kAudioUnitErr_FormatNotSupported;
    if (err != noErr) {
        // The host must not play what its buffers held before.
        ZeroList(ioData, frames);
        // Kept until the host reads kAudioUnitProperty_LastRenderError.
        m_lastRenderError = err;
        return err;
    }
    // Buffers without memory render into the unit's own.
    for (uint32_t c = 0; c < ioData->mNumberBuffers; ++c) {
        // The pointer and size are written into the host's list, which is how it finds the audio.
        // The memory belongs to the unit and is reused by later renders. Buffers past kChannels
        // have no memory here and stay null.
        AudioBuffer& b = ioData->mBuffers[c];
        if (b.mData) continue;
        if (c < uint32_t(kChannels)) {
            b.mData = m_pOutputData + size_t(c) * m_uMaxFrames;
            b.mDataByteSize = frames * sizeof(float);
        }
    }
    // Lets Render take a reference even when the host passes no time stamp.
    static const AudioTimeStamp kNoTime = {0.0, 0, 0, 0};
    // Render works on a local copy because ioFlags may be null; the result goes back to the host
    // at the end.
    AudioUnitRenderActionFlags flags = ioFlags ? *ioFlags : 0;
    // Holds the host's list just while Render runs and is cleared afterwards, so no pointer to the
    // host's memory outlives the call.
    m_pOutput = ioData;
    err = Render(flags, timeStamp ? *timeStamp : kNoTime, frames);
    // Buffers past the channels the unit renders are silent.
    for (uint32_t c = kChannels; c < ioData->mNumberBuffers && c < kMaxListBuffers; ++c)
        if (ioData->mBuffers[c].mData) std::memset(ioData->mBuffers[c].mData, 0, size_t(frames) * sizeof(float));
    m_pOutput = nullptr;
    // A failed render may have written part of the output, so it is wiped.
    if (err != noErr) {
        ZeroList(ioData, frames);
        m_lastRenderError = err;
    }
    // Flags go back even when Render failed, but not when the checks at the top refused the call.
    if (ioFlags) *ioFlags = flags;
    return err;
}

// ---- state ----

OSStatus AUMIDIEffectBase::SaveState(AUClassInfo& state)
{
    // Scratch space reused for each number; the uses below depend on Set copying the bytes before
    // the next PutLE32.
    uint8_t word[4];
    PutLE32(word, 0);
    state.Set("version", word, 4);
    PutLE32(word, m_identity.type);
    state.Set("type", word, 4);
    PutLE32(word, m_identity.subType);
    state.Set("subtype", word, 4);
    PutLE32(word, m_identity.manufacturer);
    state.Set("manufacturer", word, 4);
    // The global parameters: count, then (id, value) pairs, little-endian.
    std::vector<uint8_t> data(4 + 8 * size_t(m_uParamCount));
    // With two parameters the block is 4 + 8 * 2 = 20 bytes: the count at 0, the first pair at 4
    // and 8, the second at 12 and 16.
    PutLE32(data.data(), m_uParamCount);
    for (uint32_t i = 0; i < m_uParamCount; ++i) {
        const float v = GlobalParameter(i);
        uint32_t bits;
        // Saves the exact bits of the float, so a value comes back unchanged.
        std::memcpy(&bits, &v, 4);
        PutLE32(data.data() + 4 + 8 * i, i);
        PutLE32(data.data() + 8 + 8 * i, bits);
    }
    state.Set("data", data);
    const char* name = m_identity.name ? m_identity.name : "";
    // The length leaves out the ending zero. RestoreState does not look at the name.
    state.Set("name", name, std::strlen(name));
    return noErr;
}

OSStatus AUMIDIEffectBase::RestoreState(const AUClassInfo& state)
{
    // Everything is checked before anything changes.
    const std::pair<const char*, uint32_t> ids[] = {{"version", 0},
                                                    {"type", m_identity.type},
                                                    {"subtype", m_identity.subType},
                                                    {"manufacturer", m_identity.manufacturer}};
    // A missing key is accepted, but one that is present must be 4 bytes and match this unit, so
    // another plug-in's state is refused. The version must be 0, the value SaveState writes.
    for (const auto& id : ids) {
        const std::vector<uint8_t>* v = state.Get(id.first);
        if (v && (v->size() != 4 || GetLE32(v->data()) != id.second)) return kAudioUnitErr_InvalidPropertyValue;
    }
    const std::vector<uint8_t>* data = state.Get("data");
    if (data) {
        if (data->size() < 4) return kAudioUnitErr_InvalidPropertyValue;
        const uint32_t count = GetLE32(data->data());
        // The division comes first so that a huge count cannot wrap the multiplication. The second
        // test refuses leftover bytes: for 20 bytes the room is (20 - 4) / 8 = 2, so a count of 3
        // fails the first test and a count of 1, needing 12, fails the second.
        if (count > (data->size() - 4) / 8 || data->size() != 4 + 8 * size_t(count))
            return kAudioUnitErr_InvalidPropertyValue;
        // Parameters not named in the data keep their present values, and if an id occurs twice
        // the last finite value wins.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = GetLE32(data->data() + 4 + 8 * i);
            const uint32_t bits = GetLE32(data->data() + 8 + 8 * i);
            float v;
            std::memcpy(&v, &bits, 4);
            SetGlobalParameter(id, v);   // unknown ids and non-finite values are skipped
        }
    }
    return noErr;
}

// ---- dispatch ----

namespace {

// The functions from here to SelVersion are the plain entry points a host calls through AULookup.
// Their parameter lists are the contract with the host's casts, so changing one breaks callers
// without a compile error.
OSStatus SelInitialize(void* self)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DoInitialize() : kAudio_ParamError;
}
OSStatus SelUninitialize(void* self)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DoUninitialize() : kAudio_ParamError;
}
OSStatus SelGetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                            uint32_t* size, Boolean* writable)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DispatchGetPropertyInfo(id, scope, element, size, writable) : kAudio_ParamError;
}
OSStatus SelGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                        uint32_t* ioSize)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DispatchGetProperty(id, scope, element, data, ioSize) : kAudio_ParamError;
}
OSStatus SelSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                        const void* data, uint32_t size)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DispatchSetProperty(id, scope, element, data, size) : kAudio_ParamError;
}
OSStatus SelAddPropertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->AddPropertyListener(id, proc, refCon) : kAudio_ParamError;
}
OSStatus SelRemovePropertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* refCon)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->RemovePropertyListener(id, proc, refCon) : kAudio_ParamError;
}
OSStatus SelGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                         AudioUnitParameterValue* out)
{
    AUMIDIEffectBase* u = UnitOf(self);
    // Checked here because GetParameter takes a reference and cannot receive null.
    if (!u || !out) return kAudio_ParamError;
    return u->GetParameter(id, scope, element, *out);
}
OSStatus SelSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                         AudioUnitParameterValue value, uint32_t bufferOffset)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->SetParameter(id, scope, element, value, bufferOffset) : kAudio_ParamError;
}
OSStatus SelRender(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                   uint32_t frames, AudioBufferList* io)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DoRender(flags, ts, bus, frames, io) : kAudio_ParamError;
}
OSStatus SelReset(void* self, AudioUnitScope scope, AudioUnitElement element)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DoReset(scope, element) : kAudio_ParamError;
}
OSStatus SelMIDIEvent(void* self, uint32_t status, uint32_t data1, uint32_t data2, uint32_t offset)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->DoMIDIEvent(status, data1, data2, offset) : kAudio_ParamError;
}
OSStatus SelAddEventListener(void* self, AUEventListenerProc proc, void* userData)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->AddEventListener(proc, userData) : kAudio_ParamError;
}
OSStatus SelRemoveEventListener(void* self, AUEventListenerProc proc, void* userData)
{
    AUMIDIEffectBase* u = UnitOf(self);
    return u ? u->RemoveEventListener(proc, userData) : kAudio_ParamError;
}
uint32_t SelVersion(void* self)
{
    AUMIDIEffectBase* u = UnitOf(self);
    // The result is a number and not a status, so a missing unit is reported as version 0.
    return u ? u->GetVersion() : 0;
}

// Erases the function's type so that one table can return them all. The caller must cast back to
// the exact type before calling; calling through another type is undefined behaviour.
template <class F>
AudioComponentMethod Method(F f)
{
    return reinterpret_cast<AudioComponentMethod>(f);
}

}   // namespace

// A selector without an entry gives null, so callers must test the result before they use it.
AudioComponentMethod AULookup(int16_t selector)
{
    switch (selector) {
    case kAUSelect_Initialize: return Method(SelInitialize);
    case kAUSelect_Uninitialize: return Method(SelUninitialize);
    case kAUSelect_GetPropertyInfo: return Method(SelGetPropertyInfo);
    case kAUSelect_GetProperty: return Method(SelGetProperty);
    case kAUSelect_SetProperty: return Method(SelSetProperty);
    case kAUSelect_AddPropertyListener: return Method(SelAddPropertyListener);
    case kAUSelect_RemovePropertyListener: return Method(SelRemovePropertyListener);
    case kAUSelect_GetParameter: return Method(SelGetParameter);
    case kAUSelect_SetParameter: return Method(SelSetParameter);
    case kAUSelect_Render: return Method(SelRender);
    case kAUSelect_Reset: return Method(SelReset);
    case kAUSelect_MIDIEvent: return Method(SelMIDIEvent);
    case kAUSelect_AddEventListener: return Method(SelAddEventListener);
    case kAUSelect_RemoveEventListener: return Method(SelRemoveEventListener);
    case kAUSelect_Version: return Method(SelVersion);
    default: return nullptr;
    }
}

// Builds the unit through the block's own construct function, handing it the block's storage. A
// block that already has a unit is refused. If construct returns null the block itself remains and
// AUClose still has to release it.
OSStatus AUOpen(void* self, AudioComponentInstance instance)
{
    AUPlugInBlock* b = static_cast<AUPlugInBlock*>(self);
    if (!b || b->unit) return kAudio_ParamError;
    b->unit = b->construct(b->storage, instance);
    return b->unit ? noErr : kAudioUnitErr_FailedInitialization;
}

// Ends the unit and the block, so self must not be used afterwards. Also works on a block without
// a unit. The aligned delete requires that the block was allocated with the same alignment of 64.
OSStatus AUClose(void* self)
{
    AUPlugInBlock* b = static_cast<AUPlugInBlock*>(self);
    if (!b) return kAudio_ParamError;
    if (b->unit) {
        // Has to come before destruct, so that Cleanup runs on a unit that is still whole. It does
        // nothing if the unit is not initialised.
        b->unit->DoUninitialize();
        b->destruct(b->unit);
        b->unit = nullptr;
    }
    ::operator delete(static_cast<void*>(b), std::align_val_t(64));
    return noErr;
}

}   // namespace ausdk
