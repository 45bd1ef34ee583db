#pragma once
// Drives the built engine library (MERVANE_LIBRARY) as a shell does: loaded with dlopen, an
// engine made with its export CreateSynth, everything else through KSynth_Interface. The host
// services write down every call. Data folders with banks of patch files are made here with
// the engine's own patch classes (linked in-process only to write the fixtures).
#include <cstdint>
#include <string>
#include <vector>

#include "KServer_Interface.h"
#include "KSynth_Interface.h"
#include "TestSupport.h"

// The library, opened once per test program and kept open.
struct EngineLibrary {
    static CreateSynthProc Create();
    static DestroySynthProc Destroy();
    static void* Symbol(const char* name);
};

class RecordingServer : public KServer_Interface {
public:
    std::vector<std::string> calls;
    KSynth_Interface* synth = nullptr;

    KSynth_Interface* GetSynth() override { return synth; }
    void EditorClosed() override { calls.push_back("EditorClosed"); }
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override { calls.push_back("UpdateDisplay"); }
    void ForceProgramChange(int32_t program, int32_t bank) override;
    void BeginEdit(int32_t index) override;
    void EndEdit(int32_t index) override;
    void PerformEdit(int32_t index, float normalised) override;
    bool ResizeVSTWindow(int32_t width, int32_t height) override;
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
};

// One patch file of a bank: its listed name and the default patch type it holds (0 an Output
// box only, 1 a chain through every category; kPannedPatch an Output box whose "Pan" is
// driven by automation slot 3).
constexpr int kPannedPatch = 100;
struct PatchSpec {
    std::string name;
    int type = 1;
};

// A data folder with bank "Demo" whose index lists the given names ("-" is a separator); a
// patch file is written for each spec.
void WriteBank(const testsupport::TempDir& data, const std::vector<std::string>& index,
               const std::vector<PatchSpec>& files, const std::string& bank = "Demo");
// The image a patch file or host state holds for a default patch of that type and name.
std::string PatchImage(int type, const std::string& name);

// One engine of the library with its own data folder and recording host services.
struct EngineRig {
    testsupport::TempDir data;
    RecordingServer server;
    KSynth_Interface* engine = nullptr;

    EngineRig() = default;
    ~EngineRig() { Stop(); }
    // Creates the engine; false when the library refused.
    bool Start();
    void Stop();
    // The shell's start-up with bank "Demo": name the host, register and select the bank.
    void SelectDemoBank();
    // The state image of the current program (empty when GetChunk refuses).
    std::string SaveState();
    // Restores a state image the way the shells do.
    void RestoreState(const std::string& image, int program);
    // One host process call of one block, as the shells make it; false when the engine was busy.
    bool RenderBlock(float* left, float* right, int frames = 256);
};
