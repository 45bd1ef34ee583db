#pragma once
// The Audio Unit interface as this project speaks it on Linux: the plain types, the published
// property ids, scopes, error codes, flags and event kinds, and our own table of entry points
// (selectors) through which a host reaches a unit. Only what the Aurelith plug-in and its test
// host use is here. Everything is C-compatible: units and hosts are built apart and meet
// through the factory's function tables.
#include <cstddef>
#include <cstdint>

typedef int32_t OSStatus;
typedef uint8_t Boolean;
typedef uint32_t AudioUnitPropertyID;
typedef uint32_t AudioUnitScope;
typedef uint32_t AudioUnitElement;
typedef uint32_t AudioUnitParameterID;
typedef float AudioUnitParameterValue;
typedef uint32_t AudioUnitRenderActionFlags;
// The host's handle of an open unit; the unit only hands it back in its notifications.
typedef struct OpaqueAudioComponentInstance* AudioComponentInstance;

enum : OSStatus {
    noErr = 0,
    kAudio_ParamError = -50,
    fnfErr = -43,   // file (here: the unit's bundle) not found
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_InvalidFile = -10871,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_Initialized = -10849,
};

enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,
    kAudioUnitScope_Part = 4,
};

enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,   // AUClassInfo image (AUClassInfo.h)
    kAudioUnitProperty_SampleRate = 2,   // double, input/output scope
    kAudioUnitProperty_ParameterList = 3,   // AudioUnitParameterID[]
    kAudioUnitProperty_ParameterInfo = 4,   // AudioUnitParameterInfo, element = parameter id
    kAudioUnitProperty_StreamFormat = 8,   // AudioStreamBasicDescription, input/output scope
    kAudioUnitProperty_ElementCount = 11,   // uint32_t
    kAudioUnitProperty_Latency = 12,   // double seconds
    kAudioUnitProperty_SupportedNumChannels = 13,   // AUChannelInfo[]
    kAudioUnitProperty_MaximumFramesPerSlice = 14,   // uint32_t
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_TailTime = 20,   // double seconds
    kAudioUnitProperty_BypassEffect = 21,   // uint32_t, 0 or 1
    kAudioUnitProperty_LastRenderError = 22,   // OSStatus
    kAudioUnitProperty_SetRenderCallback = 23,   // AURenderCallbackStruct, input scope
    kAudioUnitProperty_HostCallbacks = 27,   // HostCallbackInfo
    kAudioUnitProperty_CocoaUI = 31,   // AudioUnitCocoaViewInfo
    kAudioUnitProperty_OfflineRender = 37,   // uint32_t, 0 or 1: the host renders offline
    kAudioUnitProperty_AUHostIdentifier = 46,   // AUHostVersionIdentifier
    kAudioUnitProperty_SupportsMPE = 58,   // uint32_t
    // Linux only: the host's run loop on its main thread (AUHostRunLoop), which a Mac unit
    // reaches as the main run loop. The host sets it once it has opened the unit; the unit
    // registers what it runs for its whole life there and undoes it when it closes.
    kAudioUnitProperty_HostRunLoop = 64000,
};

enum : AudioUnitRenderActionFlags {
    kAudioUnitRenderAction_PreRender = 1u << 2,
    kAudioUnitRenderAction_PostRender = 1u << 3,
    kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
};

enum : uint32_t {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

// Stream formats: this layer speaks 32-bit float, one channel per buffer (non-interleaved).
enum : uint32_t {
    kAudioFormatLinearPCM = 0x6C70636D,   // 'lpcm'
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagsCanonical = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
};

struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};

struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};

// A list of mNumberBuffers buffers; allocated with room for as many as it holds.
struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};

struct AudioTimeStamp {
    double mSampleTime;
    uint64_t mHostTime;
    uint32_t mFlags;
    uint32_t mReserved;
};

struct AUChannelInfo {
    int16_t inChannels;
    int16_t outChannels;
};

// The host pulls nothing itself: a unit with an input asks the host for it through this
// callback, handing it a buffer list to fill (or to point at the host's own buffers).
typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber, uint32_t inNumberFrames,
                                     AudioBufferList* ioData);
struct AURenderCallbackStruct {
    AURenderCallback inputProc;   // null: disconnect
    void* inputProcRefCon;
};

// Tempo and transport of the host; either callback may be null.
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* inHostUserData, double* outCurrentBeat, double* outCurrentTempo);
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
                                                   Boolean* outTransportStateChanged,
                                                   double* outCurrentSampleInTimeLine);
struct HostCallbackInfo {
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetTransportState transportStateProc;
};

struct AudioUnitParameterInfo {
    char name[52];   // UTF-8, terminated
    char cfNameString[128];   // the full name (flag HasCFNameString), terminated
    uint32_t unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    uint32_t flags;
};

// The unit's editor: where its bundle lies and the name of its view class.
struct AudioUnitCocoaViewInfo {
    const char* mCocoaAUViewBundleLocation;   // bundle folder
    const char* mCocoaAUViewClass;
};

// The host's name and version. hostVersion reads as a packed version number: major in the top
// byte, minor in the next four bits, bug-fix release in the four below.
struct AUHostVersionIdentifier {
    const char* hostName;
    uint32_t hostVersion;
};

// Notifications to a host's listeners.
enum : uint32_t {
    kAudioUnitEvent_ParameterValueChange = 0,
    kAudioUnitEvent_BeginParameterChangeGesture = 1,
    kAudioUnitEvent_EndParameterChangeGesture = 2,
    kAudioUnitEvent_PropertyChange = 3,
};
struct AudioUnitEvent {
    uint32_t mEventType;
    AudioComponentInstance mUnit;
    uint32_t mID;   // parameter id, or property id for kAudioUnitEvent_PropertyChange
    AudioUnitScope mScope;
    AudioUnitElement mElement;
};
typedef void (*AUEventListenerProc)(void* inUserData, const AudioUnitEvent* inEvent, AudioUnitParameterValue inValue);
typedef void (*AudioUnitPropertyListenerProc)(void* inRefCon, AudioComponentInstance inUnit, AudioUnitPropertyID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement);

// What the factory is asked to make (from the bundle's description).
struct AudioComponentDescription {
    uint32_t componentType;
    uint32_t componentSubType;
    uint32_t componentManufacturer;
    uint32_t componentFlags;
    uint32_t componentFlagsMask;
};

// The entry points of a unit. Lookup hands out a function of the listed signature; every one
// takes the plug-in interface pointer (self) first.
enum AUSelector : int16_t {
    kAUSelect_Initialize = 1,   // OSStatus (self)
    kAUSelect_Uninitialize = 2,   // OSStatus (self)
    kAUSelect_GetPropertyInfo = 3,   // OSStatus (self, id, scope, element, uint32_t* size, Boolean* writable)
    kAUSelect_GetProperty = 4,   // OSStatus (self, id, scope, element, void* data, uint32_t* ioSize)
    kAUSelect_SetProperty = 5,   // OSStatus (self, id, scope, element, const void* data, uint32_t size)
    kAUSelect_AddPropertyListener = 6,   // OSStatus (self, id, AudioUnitPropertyListenerProc, void* refCon)
    kAUSelect_RemovePropertyListener = 7,   // OSStatus (self, id, AudioUnitPropertyListenerProc, void* refCon)
    kAUSelect_GetParameter = 8,   // OSStatus (self, id, scope, element, AudioUnitParameterValue* out)
    kAUSelect_SetParameter = 9,   // OSStatus (self, id, scope, element, value, uint32_t bufferOffset)
    kAUSelect_Render = 10,   // OSStatus (self, flags*, const AudioTimeStamp*, bus, frames, AudioBufferList*)
    kAUSelect_Reset = 11,   // OSStatus (self, scope, element)
    kAUSelect_MIDIEvent = 12,   // OSStatus (self, uint32_t status, data1, data2, offsetSampleFrame)
    kAUSelect_AddEventListener = 13,   // OSStatus (self, AUEventListenerProc, void* userData)
    kAUSelect_RemoveEventListener = 14,   // OSStatus (self, AUEventListenerProc, void* userData)
    kAUSelect_Version = 15,   // uint32_t (self): major << 16 | minor << 8 | revision
};

typedef void (*AudioComponentMethod)(void);
struct AudioComponentPlugInInterface {
    OSStatus (*Open)(void* self, AudioComponentInstance instance);
    OSStatus (*Close)(void* self);   // destroys the unit and frees the interface block
    AudioComponentMethod (*Lookup)(int16_t selector);
    void* reserved;
};
// A bundle's factory export.
typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(const AudioComponentDescription* inDesc);

// Four-character codes as 32-bit words, first character in the top byte.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
        uint32_t(uint8_t(s[3]));
}

// The host's run loop on its main thread, as C function pointers (kAudioUnitProperty_HostRunLoop;
// an editor view gets the same loop). Every registration is undone by `remove` with the same
// user pointer.
struct AUHostRunLoop {
    void* context;
    // Calls onReady(user) whenever fd is readable; 0 on success.
    int (*addFd)(void* context, int fd, void (*onReady)(void* user), void* user);
    // Calls onTimer(user) every ms milliseconds; 0 on success.
    int (*addTimer)(void* context, uint32_t ms, void (*onTimer)(void* user), void* user);
    void (*remove)(void* context, void* user);
};
