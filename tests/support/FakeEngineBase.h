/*
 * Answers each engine call with a fixed value and keeps no state, so a setter never changes what
 * its getter returns and calls may come in any order. Data moves only through caller-supplied
 * pointers: the audio buffers that Process clears, the text buffers and size fields that are
 * filled in, and the storage pointer that SetChunk hands back. A derived fake that needs a value
 * to persist must override both the setter and the getter.
 */
#pragma once
// The one stand-in for the engine that tests of the shells and the hosts build on: every
// operation of KSynth_Interface, answering as an engine with no patch, no editor and no
// sound would (silence, program 0, no storage, bend range 48). A test's fake derives from it
// and overrides only what it records or plays. Header only, so that the small engine
// libraries the tests load at run time need nothing else.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KSynth_Interface.h"

class FakeEngineBase : public KSynth_Interface {
public:
    virtual ~FakeEngineBase() = default;

    void SetGUI(KGUI*) override {}
    KGUI* GetGUI() override { return nullptr; }
    void Init(const char*) override {}
    void Reserved3() override {}
    void CheckForUpdate(int) override {}
    bool IsBusy() override { return false; }
    void SetBusy(bool) override {}
    void SetEditorFlags(uint32_t) override {}
    uint32_t GetEditorFlags() override { return 0; }
    bool SetProcessing(bool) override { return true; }
    bool LockGUI(bool) override { return false; }
    void SetSharedInt(int) override {}
    int GetSharedInt() override { return 0; }
    void Shutdown() override {}
    void OpenEditor(void*, uint32_t, uint8_t, int, int) override {}
    // Reports one instance but leaves the array argument untouched, so a caller must not read an
    // entry it has not filled itself.
    int GetInstances(KSynth**) override { return 1; }
    void CloseEditor() override {}
    bool IsEditorOpen() override { return false; }
    // Writes five bytes, the four letters and the terminator, well within the limit of 40.
    void GetVersion(char* b) override { std::snprintf(b, 40, "fake"); }
    void SetWindowSize(int, int) override {}
    // Both pointers are written without a null check, so callers must pass two valid ones.
    void GetWindowSize(int* w, int* h) override { *w = *h = 0; }
    void EditorIdle() override {}
    const char* GetProgramName(int) override { return "<free>"; }
    void SetProgramName(int, const char*) override {}
    void LoadPatchDir(int, const char*) override {}
    int GetBank() override { return 0; }
    void Reset() override {}
    void Suspend() override {}
    void Resume() override {}
    void TransportStart() override {}
    void TransportStop() override {}
    void SetSampleRate(int) override {}
    void SetStepLength(float) override {}
    void SetSongPosition(double, double) override {}
    void SetBlockLength(int) override {}
    void SetTempo(int) override {}
    CInstrument* SelectProgram(int) override { return nullptr; }
    int LoadProgram(int, int) override { return 1; }
    void SetMPE(bool, int, int) override {}
    bool GetMPE() override { return false; }
    void SetMPEPitchBendRange(int) override {}
    // Stays 48 even after SetMPEPitchBendRange(12), since that call discards its argument.
    int GetMPEPitchBendRange() override { return 48; }
    void SetBankUpdate(int, const char*) override {}
    CStorage* NewStorage() override { return nullptr; }
    void DeleteStorage(CStorage*) override {}
    void FillStorage(CStorage*, const void*, int) override {}
    // Hands the caller's own pointer back unread, so null in gives null out and ownership does not
    // move.
    CStorage* SetChunk(int, int, CStorage* s) override { return s; }
    int GetChunk(int, int, CStorage*) override { return 0; }
    void QueueMidiEvent(uint8_t, uint8_t, int, int) override {}
    void SetInputs(float**, int, int) override {}
    // Leaves the buffers alone: adding silence to what they already hold changes nothing, whereas
    // Process has to overwrite them.
    bool ProcessAccumulate(float**, int, int) override { return true; }
    bool Process(float** out, int frames, int channels) override
    {
        // Clears at most two channels: with channels 1 only out[0] is touched, with 4 out[2] and
        // out[3] keep their contents. The size is in bytes, so 256 frames of 4-byte floats clear
        // 1024; frames must not be negative, as the cast to size_t would make it huge.
        for (int c = 0; c < channels && c < 2; ++c) std::memset(out[c], 0, sizeof(float) * size_t(frames));
        return true;
    }
    // False even though Process writes zeros, so this answer says nothing about the buffer
    // contents.
    bool IsOutputSilent() override { return false; }
    // Storing just the terminator leaves a valid empty string, so the buffer needs room for at
    // least one char.
    void GetParameterName(int, char* b) override { b[0] = 0; }
    void GetParameterDisplay(int, char* b) override { b[0] = 0; }
    void GetParameterLabel(int, char* b) override { b[0] = 0; }
    int GetProgram() override { return 0; }
    CInstrument* GetInstrument() override { return nullptr; }
    void SetParameter(int, float) override {}
    float GetParameter(int) override { return 0.0f; }
    bool ToggleDisplayFlag() override { return false; }
    void Reserved61() override {}
    uint32_t GetStoredWindowSize() override { return 0; }
    bool GetRetina() override { return false; }
    int Reserved64() override { return 0; }
    void SetHostName(const char*) override {}
    void SetHostVersion(const char*) override {}
    void Reserved67() override {}
    void SetBankName(int, const char*) override {}
    void Reserved69() override {}
    int OnKeyDown(int, int, int) override { return 0; }
    int OnKeyUp(int, int, int) override { return 0; }
    int OnMouseWheel(int, int, long, long) override { return 0; }
    void OnMouseLeave() override {}
    void* GetParentWindow() override { return nullptr; }
    void* GetWindowUserData() override { return nullptr; }
    uint32_t GetEditorKind() override { return 0; }
    KGUI* GetGUIForward() override { return nullptr; }
    int CallWindowCallback(uint8_t, long) override { return 1; }
};
