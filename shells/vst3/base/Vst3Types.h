/*
 * Declares the plain data that passes between host and plug-in: scalar aliases, result codes,
 * class and bus descriptions, and the block handed to audio processing. The structures have no
 * constructors, so a local one holds indeterminate values until it is filled or zeroed.
 * ProcessData ties the processing types together: it points to the audio buses, the parameter
 * changes, the events and the transport context of one block. Two unions need an outside selector:
 * the sample size picks the channel pointers, and the type field picks the event payload. Order
 * and width of members are part of the binary contract and must not change.
 */
#pragma once
// Basic types, result codes, constants and data structures of the VST 3 binary interface,
// written for our plug-in base. Layouts follow the travesty C headers; Vst3Abi.cpp checks
// every structure against them at compile time.
#include <cstdint>
#include <cstring>

#include "travesty/base.h"

namespace Steinberg {

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 tresult;
typedef uint8 TBool;
typedef char16_t TChar;   // UTF-16 code unit
// An array type: as a function parameter it decays to a pointer, so sizeof there gives the size of
// a pointer and the callee has to know the limit of 128 units itself.
typedef TChar String128[128];   // zero-terminated UTF-16 text of at most 127 units
typedef const char* FIDString;
typedef const char* CString;
// Also an array, so == between two identifiers compares addresses; use IidEqual for the contents.
typedef uint8 TUID[16];   // interface and class identifiers

// Result codes (the non-COM values used on Linux).
enum : tresult {
    // Compare with a named code instead of testing a tresult as a bool: in VST 3 success is zero,
    // so a bare test reads the wrong way round.
    kNoInterface = V3_NO_INTERFACE,
    kResultOk = V3_OK,
    kResultTrue = V3_TRUE,
    kResultFalse = V3_FALSE,
    kInvalidArgument = V3_INVALID_ARG,
    kNotImplemented = V3_NOT_IMPLEMENTED,
    kInternalError = V3_INTERNAL_ERR,
    kNotInitialized = V3_NOT_INITIALIZED,
    kOutOfMemory = V3_NOMEM,
};

// Both pointers must lead to 16 readable bytes; there is no null check.
inline bool IidEqual(const uint8* a, const uint8* b)
{
    return std::memcmp(a, b, 16) == 0;
}

// Factory description.
struct PFactoryInfo {
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    // The sizes of the text fields include the terminator, so this one holds at most 63
    // characters.
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

// Goes into the cardinality of a class that may be instantiated any number of times.
enum : int32 { kManyInstances = 0x7FFFFFFF };

struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};

// Begins with the same members in the same order as PClassInfo and appends the rest.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Only name, vendor, version and sdkVersion are 16-bit here; category and subCategories stay
// 8-bit. The 64 counts units, so name takes 128 bytes.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char category[32];
    TChar name[64];
    uint32 classFlags;
    char subCategories[128];
    TChar vendor[64];
    TChar version[64];
    TChar sdkVersion[64];
};

// right and bottom lie just outside the area: left 10 and right 110 give a width of 100. Nothing
// orders the edges, so swapped ones give a negative size.
struct ViewRect {
    int32 left, top, right, bottom;
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};

namespace Vst {

typedef uint32 ParamID;
typedef double ParamValue;
typedef int32 UnitID;
typedef int32 ProgramListID;
typedef int32 MediaType;
typedef int32 BusDirection;
typedef int32 BusType;
typedef int32 IoMode;
typedef int16 CtrlNumber;
typedef uint64 SpeakerArrangement;
typedef uint64 Speaker;
typedef double TQuarterNotes;
typedef double SampleRate;
typedef float Sample32;
typedef double Sample64;
typedef const char* AttrID;

enum MediaTypes : int32 { kAudio = 0, kEvent = 1 };
enum BusDirections : int32 { kInput = 0, kOutput = 1 };
enum BusTypes : int32 { kMain = 0, kAux = 1 };
enum IoModes : int32 { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };

enum : UnitID { kRootUnitId = 0, kNoParentUnitId = -1 };
enum : ProgramListID { kNoProgramListId = -1 };
// The highest 32-bit value is reserved as "none", so no real parameter may use it as its id.
enum : ParamID { kNoParamId = 0xFFFFFFFF };

// Speakers and the arrangements made of them.
enum : Speaker {
    kSpeakerL = 1 << 0,
    kSpeakerR = 1 << 1,
    kSpeakerC = 1 << 2,
    kSpeakerLfe = 1 << 3,
    kSpeakerLs = 1 << 4,
    kSpeakerRs = 1 << 5,
    // Mono has a bit of its own, apart from the centre speaker, so an arrangement of kSpeakerC
    // alone does not equal kMono although both count one channel.
    kSpeakerM = 1 << 19,
};
namespace SpeakerArr {
constexpr SpeakerArrangement kEmpty = 0;
constexpr SpeakerArrangement kMono = kSpeakerM;
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;
// Each turn clears the lowest set bit, so the loop runs once per speaker. For kStereo: 3 & 2
// leaves 2, 2 & 1 leaves 0, and the answer is 2; kEmpty answers 0.
inline int32 getChannelCount(SpeakerArrangement arr)
{
    int32 n = 0;
    while (arr) {
        arr &= arr - 1;
        ++n;
    }
    return n;
}
}   // namespace SpeakerArr

struct BusInfo {
    enum BusFlags : uint32 { kDefaultActive = 1 << 0, kIsControlVoltage = 1 << 1 };
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Counts steps, not values: 0 means continuous, and 3 means four values at 0, 1/3, 2/3 and 1
    // of the normalized range.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo {
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// Flags of IComponentHandler::restartComponent.
enum RestartFlags : int32 {
    // Single bits, so one restart request can carry several reasons joined with OR.
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
};

// Answers of IAudioProcessor::getTailSamples.
constexpr uint32 kNoTail = 0;
// Test for this value before doing arithmetic on a tail: adding 1 wraps to 0, which is kNoTail.
constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, bit 0 for the first channel.
    uint64 silenceFlags;
    // Nothing in this structure tells which pointer is meant; symbolicSampleSize of the
    // surrounding ProcessData decides.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};

struct FrameRate {
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    // The bits named Valid tell which fields below hold usable data, so tempo may be read only
    // when kTempoValid is set. sampleRate and projectTimeSamples have no such bit.
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };
    uint32 state;
    double sampleRate;
    int64 projectTimeSamples;
    int64 systemTime;
    int64 continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// Flags of IProcessContextRequirements.
enum ProcessContextRequirementFlags : uint32 {
    // These bits are numbered differently from the state bits of ProcessContext: tempo is bit 6
    // here and bit 10 there, so one mask cannot stand in for the other.
    kNeedSystemTime = 1 << 0,
    kNeedContinousTimeSamples = 1 << 1,
    kNeedProjectTimeMusic = 1 << 2,
    kNeedBarPositionMusic = 1 << 3,
    kNeedCycleMusic = 1 << 4,
    kNeedSamplesToNextClock = 1 << 5,
    kNeedTempo = 1 << 6,
    kNeedTimeSignature = 1 << 7,
    kNeedChord = 1 << 8,
    kNeedFrameRate = 1 << 9,
    kNeedTransportState = 1 << 10,
};

// Forward declarations are enough, since ProcessData holds nothing but pointers to them.
class IParameterChanges;
class IEventList;

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    // Arrays of numInputs and numOutputs entries respectively.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Events.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};

// The order differs from NoteOnEvent, where tuning comes before velocity; here it comes last, so
// the two cannot be read through each other.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

struct DataEvent {
    uint32 size;
    uint32 type;
    // Copying the event copies this pointer and not the bytes, so a kept event needs its own copy
    // of the data.
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct NoteExpressionValueEvent {
    uint32 typeId;
    int32 noteId;
    double value;
};

struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

// type decides which union member may be read. Text expression events have a type but no member of
// their own in the union.
struct Event {
    enum EventFlags : uint16 { kIsLive = 1 << 0, kUserReserved1 = 1 << 14, kUserReserved2 = 1 << 15 };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        kLegacyMIDICCOutEvent = 65535,
    };
    int32 busIndex;
    // Counted in samples from the start of the current block.
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
        // Room for the largest event kinds that hosts may copy in (text expression events
        // carry one more word than the kinds above); an event received from a host is
        // never written past this structure.
        uint8 reserved[24];
    };
};

}   // namespace Vst
}   // namespace Steinberg
