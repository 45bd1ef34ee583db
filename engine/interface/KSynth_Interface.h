#pragma once
// The engine's interface towards the plug-in shells. The shells are built apart from the
// engine library and reach it only through this table of virtual operations and the two
// exported functions below, so the order of the operations is a binary contract: never
// insert, remove or reorder one. The interface has no virtual destructor (an engine is
// freed only through DestroySynth); its destructor is protected so that nobody can delete
// an engine through this pointer.
#include <cstdint>

class KGUI;
class KSynth;
class CStorage;
class CInstrument;
class KServer_Interface;

// Number of operations in the table of KSynth_Interface.
constexpr int kSynthInterfaceSlots = 79;

// Most banks the engine and the shells keep (bank indices 0 .. kMaxBanks - 1). The shells'
// bank table and the engine's list of installed bank names share this capacity.
constexpr int kMaxBanks = 64;
// Bytes of one bank name, terminator included.
constexpr int kBankNameSize = 64;

// Most engine blocks are this many frames; longer blocks are not rendered.
constexpr int kEngineBlockFrames = 256;

// Bytes of a host parameter's name, terminator included (KHostParameter).
constexpr int kHostParameterNameSize = 64;

// One host parameter as ReadHostParameters answers it: the name GetParameterName gives and the
// normalised value GetParameter gives.
struct KHostParameter {
    char name[kHostParameterNameSize];
    float value;
};

// The four-character editor kind that makes KSynth_Interface::OpenEditor build the patch
// window inside an existing root window ('STRT', first character in the highest byte).
constexpr uint32_t kEditorKindStart = ('S' << 24) | ('T' << 16) | ('R' << 8) | 'T';

// The render and the loads exclude each other through three calls. Per host process call a
// shell first calls SetProcessing(true) and LockGUI(true), and only then asks IsBusy(); when
// it answers true the shell undoes both (LockGUI(false), SetProcessing(false)) and outputs
// silence, else it renders its blocks and undoes both afterwards. A load raises the engine's
// busy counter and then waits for the processing flag to clear, so asking IsBusy() before
// SetProcessing(true) would let a load swap the patch under the render.
class KSynth_Interface {
public:
    virtual void SetGUI(KGUI* gui) = 0;   // 0
    virtual KGUI* GetGUI() = 0;   // 1
    virtual void Init(const char* dataPath) = 0;   // 2
    // Whether the host renders offline (a bounce, faster or slower than real time): the render
    // may then wait, briefly and boundedly, for work the engine does on threads of its own
    // (the "Pad" module's tables), so that it sounds as a live render would. Off until set; a
    // live render never waits. Any thread; it counts from the next block. The slot was unused
    // before: a shell built for an engine without it must not call it.
    virtual void SetOfflineRender(bool offline) = 0;   // 3
    virtual void CheckForUpdate(int type) = 0;   // 4
    virtual bool IsBusy() = 0;   // 5
    virtual void SetBusy(bool on) = 0;   // 6
    virtual void SetEditorFlags(uint32_t flags) = 0;   // 7
    virtual uint32_t GetEditorFlags() = 0;   // 8
    virtual bool SetProcessing(bool on) = 0;   // 9
    virtual bool LockGUI(bool on) = 0;   // 10
    virtual void SetSharedInt(int value) = 0;   // 11
    virtual int GetSharedInt() = 0;   // 12
    virtual void Shutdown() = 0;   // 13
    virtual void OpenEditor(void* parent, uint32_t kind, uint8_t option, int currentWidth,
                            int currentHeight) = 0;   // 14
    virtual int GetInstances(KSynth** list) = 0;   // 15
    virtual void CloseEditor() = 0;   // 16
    virtual bool IsEditorOpen() = 0;   // 17
    virtual void GetVersion(char* buffer) = 0;   // 18 (40 bytes)
    virtual void SetWindowSize(int width, int height) = 0;   // 19
    virtual void GetWindowSize(int* width, int* height) = 0;   // 20
    virtual void EditorIdle() = 0;   // 21
    virtual const char* GetProgramName(int index) = 0;   // 22
    virtual void SetProgramName(int index, const char* name) = 0;   // 23
    virtual void LoadPatchDir(int bankIndex, const char* bankName) = 0;   // 24
    virtual int GetBank() = 0;   // 25
    virtual void Reset() = 0;   // 26
    virtual void Suspend() = 0;   // 27
    virtual void Resume() = 0;   // 28
    virtual void TransportStart() = 0;   // 29
    virtual void TransportStop() = 0;   // 30
    virtual void SetSampleRate(int rate) = 0;   // 31
    virtual void SetStepLength(float samplesPerSixteenth) = 0;   // 32
    virtual void SetSongPosition(double beatPosition, double beatsPerBlock) = 0;   // 33
    virtual void SetBlockLength(int frames) = 0;   // 34
    virtual void SetTempo(int beatsPerMinute) = 0;   // 35
    virtual CInstrument* SelectProgram(int n) = 0;   // 36
    virtual int LoadProgram(int bankIndex, int program) = 0;   // 37
    virtual void SetMPE(bool enable, int value, int memberChannels) = 0;   // 38
    virtual bool GetMPE() = 0;   // 39
    virtual void SetMPEPitchBendRange(int semitones) = 0;   // 40
    virtual int GetMPEPitchBendRange() = 0;   // 41
    virtual void SetBankUpdate(int index, const char* text) = 0;   // 42
    virtual CStorage* NewStorage() = 0;   // 43
    virtual void DeleteStorage(CStorage* storage) = 0;   // 44
    virtual void FillStorage(CStorage* storage, const void* data, int size) = 0;   // 45
    // Returns the storage when it was not taken over, else null.
    virtual CStorage* SetChunk(int bankIndex, int program, CStorage* storage) = 0;   // 46
    // Non-zero when the storage received the current program.
    virtual int GetChunk(int bankIndex, int program, CStorage* storage) = 0;   // 47
    // One MIDI message of the block; time is the shell's block position plus 1 (0 .. 255).
    virtual void QueueMidiEvent(uint8_t data1, uint8_t data2, int time, int status) = 0;   // 48
    // channels: main left, main right, side-chain left, side-chain right.
    virtual void SetInputs(float** channels, int frames, int streams) = 0;   // 49
    virtual bool ProcessAccumulate(float** outputs, int frames, int channels) = 0;   // 50
    virtual bool Process(float** outputs, int frames, int channels) = 0;   // 51
    virtual bool IsOutputSilent() = 0;   // 52
    virtual void GetParameterName(int index, char* buffer) = 0;   // 53
    virtual void GetParameterDisplay(int index, char* buffer) = 0;   // 54
    virtual void GetParameterLabel(int index, char* buffer) = 0;   // 55
    virtual int GetProgram() = 0;   // 56
    virtual CInstrument* GetInstrument() = 0;   // 57
    virtual void SetParameter(int index, float normalised) = 0;   // 58
    virtual float GetParameter(int index) = 0;   // 59
    virtual bool ToggleDisplayFlag() = 0;   // 60
    // The names and values of host parameters first .. first + count - 1, all read at one
    // moment of the same patch. False, with nothing written, when the engine is busy (a load or
    // an edit is under way: GetParameterName and GetParameter would answer "" and 0 then) or
    // the range lies outside 0 .. 127; any thread. The slot was unused before: a shell built
    // for an engine without it must not call it.
    virtual bool ReadHostParameters(int first, int count, KHostParameter* out) = 0;   // 61
    virtual uint32_t GetStoredWindowSize() = 0;   // 62
    virtual bool GetRetina() = 0;   // 63
    // Edits the user made in the editor since the last call (0 when none), and starts the
    // count again; main thread. The shells poll it from the editor's idle call and tell the
    // host that the plug-in's state changed. An engine that does not count answers 0.
    virtual int TakeEditCount() = 0;   // 64
    virtual void SetHostName(const char* name) = 0;   // 65
    virtual void SetHostVersion(const char* version) = 0;   // 66
    // The current patch into the storage, with the index of the bank it was loaded from and its
    // own program number, read under the same engine read: a host's saved state then never
    // pairs one program's number with another program's data, nor one bank's name with another
    // bank's patch.
    // Non-zero when the storage received the patch; bankIndex and program (either may be null)
    // are written then (program -1 for a patch that is no program of the bank); any thread. The
    // slot was unused before: a shell built for an engine without it must not call it.
    virtual int GetCurrentChunk(CStorage* storage, int* bankIndex, int* program) = 0;   // 67
    virtual void SetBankName(int index, const char* name) = 0;   // 68
    // The names a host lists for the bank's programs, all read under one engine read: host
    // program i is the i-th entry of the bank's list that is not a separator ("-"), named as
    // GetProgramName names that entry (the current program by its patch's name, an empty
    // entry "<free>", every program "<empty>" without a bank). Writes at most count names of
    // size bytes each (terminated, cut to fit) to out, one after another, and returns how many
    // it wrote (fewer when the list ends; 0 for a null out, a count below 1 or a size below 1);
    // any thread. The slot was unused before: a shell built for an engine without it must not
    // call it.
    virtual int CopyProgramNames(char* out, int count, int size) = 0;   // 69
    virtual int OnKeyDown(int key, int repeat, int flags) = 0;   // 70
    virtual int OnKeyUp(int key, int repeat, int flags) = 0;   // 71
    virtual int OnMouseWheel(int modifiers, int delta, long pass1, long pass2) = 0;   // 72
    virtual void OnMouseLeave() = 0;   // 73
    virtual void* GetParentWindow() = 0;   // 74
    virtual void* GetWindowUserData() = 0;   // 75
    virtual uint32_t GetEditorKind() = 0;   // 76
    virtual KGUI* GetGUIForward() = 0;   // 77
    virtual int CallWindowCallback(uint8_t code, long argument) = 0;   // 78

protected:
    ~KSynth_Interface() = default;
};

// The engine library's two exports (unmangled). The shells never link them: they look
// them up by name in the library they load at run time.
#define MERVANE_EXPORT __attribute__((visibility("default")))
extern "C" {
MERVANE_EXPORT KSynth_Interface* CreateSynth(KServer_Interface* server, const char* dataPath);
MERVANE_EXPORT void DestroySynth(KSynth_Interface* synth);
}
typedef KSynth_Interface* (*CreateSynthProc)(KServer_Interface* server, const char* dataPath);
typedef void (*DestroySynthProc)(KSynth_Interface* synth);
