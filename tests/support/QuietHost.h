#pragma once
// Host services that answer every call with nothing: no update request, no bank names, edits
// and display requests dropped. GetSynth() answers the engine stored in `synth`, which any
// thread may read. Tests and benches derive from it to record or answer the calls they look at.
// Header only (the benches use it without the test support library).
#include <atomic>
#include <cstdint>

#include "KServer_Interface.h"

namespace testsupport {

class QuietHost : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return synth.load(); }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override {}
    void ForceProgramChange(int32_t, int32_t) override {}
    void BeginEdit(int32_t) override {}
    void EndEdit(int32_t) override {}
    void PerformEdit(int32_t, float) override {}
    bool ResizeVSTWindow(int32_t, int32_t) override { return true; }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}

    std::atomic<KSynth_Interface*> synth{nullptr};
};

}   // namespace testsupport
